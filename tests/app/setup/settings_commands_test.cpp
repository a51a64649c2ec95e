// The settings commands as a page meets them, through the dispatcher.
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/sim/files.h"
#include "settings/save.h"
#include "shell/dispatch.h"
#include "settings/support.h"
#include "shell/reply_log.h"

namespace zelmapp::settings {
namespace {

using platform::Reply;
using testing::TestApp;
using testing_support::ReplyLog;

// Sends one command with empty arguments as the "main" window and returns its first reply. The
// checks are EXPECT, because ASSERT needs a function returning void. With no reply it returns a
// Rejection, so a caller's check for Success fails instead of front() being called on an empty
// vector.
Reply send(App& app, std::string name) {
    auto log = std::make_shared<ReplyLog>();
    platform::CommandCall call{std::move(name), nlohmann::json::object(), "main", log->responder()};
    EXPECT_TRUE(lib::dispatch_command(app, std::move(call)));
    EXPECT_TRUE(log->wait_for(1));
    auto replies = log->replies();
    return replies.empty() ? Reply{Reply::Kind::Rejection, "no reply", {}} : replies.front();
}

TEST(SettingsCommands, GetSettingsAnswersTheFortyKeysInOrder) {
    TestApp t;
    testing::fill_state(t.app(), testing::full_record());
    Reply reply = send(t.app(), "get_settings");
    ASSERT_EQ(reply.kind, Reply::Kind::Success);
    // ordered_json keeps the keys as written; plain json would sort them and hide a wrong order.
    auto value = nlohmann::ordered_json::parse(reply.json);
    std::vector<std::string_view> keys;
    // The views point at the keys inside value, so value has to outlive them.
    for (const auto& [key, v] : value.items()) keys.push_back(key);
    EXPECT_EQ(keys, std::vector<std::string_view>(KEYS.begin(), KEYS.end()));
    EXPECT_EQ(value["mic"], "USB Mic \"Pro\" \\ 2");
    EXPECT_EQ(value["prompts"]["set_aside"].size(), 1u);
    EXPECT_TRUE(t.app().get<WholeListTokenStore>().loaded);
}

TEST(SettingsCommands, GetSaveBannerShowsAFailureUntilASaveSucceeds) {
    TestApp t;
    EXPECT_EQ(send(t.app(), "get_save_banner").json, "null");
    // Fails only the next file creation, which is why the second save below succeeds without any
    // reset.
    t.sim.files().fail_next(platform::sim::FileOp::CreateNewFile, platform::fs_code::DISK_FULL);
    ASSERT_FALSE(save_and_notify(t.app()).has_value());
    Reply shown = send(t.app(), "get_save_banner");
    ASSERT_EQ(shown.kind, Reply::Kind::Success);
    // The reply is a quoted JSON string, so it is parsed before it is compared with the bare
    // sentence.
    EXPECT_EQ(nlohmann::json::parse(shown.json),
              "That change was not saved. ZelmApp could not write to your settings file.");
    ASSERT_TRUE(save_and_notify(t.app()).has_value());
    EXPECT_EQ(send(t.app(), "get_save_banner").json, "null");
}

}  // namespace
}  // namespace zelmapp::settings
