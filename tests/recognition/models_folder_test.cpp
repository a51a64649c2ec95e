// The models folder commands: the download slot behind
// model_download_in_progress, and open_models_dir's rules.
#include <gtest/gtest.h>

#include "recognition/download_slot.h"
#include "recognition/open_folder.h"
#include "support.h"

namespace zelmapp::models {
namespace {

using namespace recognition_test;

std::optional<platform::Reply> ask(TestApp& t, const std::string& command) {
    return t.sim.framework().call(command, nlohmann::json::object()).get();
}

TEST(DownloadSlot, OneDownloadAtATimeAndTheCommandNamesIt) {
    TestApp t;
    EXPECT_EQ(nlohmann::json::parse(ask(t, "model_download_in_progress")->json), nullptr);
    {
        auto held = claim_download_slot("preview-model");
        ASSERT_TRUE(held.has_value());
        EXPECT_EQ(claim_download_slot("preview-model").error(), THIS_ONE_DOWNLOADING);
        EXPECT_EQ(claim_download_slot("ggml-small.bin").error(), ANOTHER_DOWNLOADING);
        clear_download_marker("ggml-small.bin");  // not the holder: no effect
        auto reply = ask(t, "model_download_in_progress");
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->kind, platform::Reply::Kind::Success);
        EXPECT_EQ(nlohmann::json::parse(reply->json), "preview-model");
    }
    EXPECT_EQ(download_in_progress(), std::nullopt);
    // A marker cleared by id lets the guard go without touching a newer claim.
    auto first = claim_download_slot("a.bin");
    ASSERT_TRUE(first.has_value());
    clear_download_marker("a.bin");
    auto second = claim_download_slot("b.bin");
    ASSERT_TRUE(second.has_value());
    { auto gone = std::move(*first); }
    EXPECT_EQ(download_in_progress(), "b.bin");
}

TEST(OpenModelsDir, OpensTheFolderOrSaysWhyNot) {
    struct Opened {
        fs::path folder;
        std::string shown;
    };
    TestApp t;
    std::vector<Opened> opened;
    std::optional<std::string> refusal;
    FolderOpener opener = [&](const fs::path& folder, std::string_view shown) -> Status {
        opened.push_back({folder, std::string(shown)});
        if (refusal) return fail("unavailable", *refusal);
        return {};
    };

    EXPECT_TRUE(open_models_dir(t.app, opener).has_value());
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].folder, t.models_dir());
    EXPECT_EQ(opened[0].shown, "models");

    // Deleted after start-up: resolving makes it again, so it opens.
    fs::remove_all(t.models_dir());
    EXPECT_TRUE(open_models_dir(t.app, opener).has_value());
    EXPECT_TRUE(fs::is_directory(t.models_dir()));

    // The file manager's refusal is passed on as it is.
    refusal = "the file manager did not start";
    EXPECT_EQ(open_models_dir(t.app, opener).error().message, "the file manager did not start");

    // A file where the folder should be is not opened.
    opened.clear();
    fs::remove_all(t.models_dir());
    write_bytes(t.models_dir(), "not a folder");
    EXPECT_EQ(open_models_dir(t.app, opener).error().message, "the folder is not there");
    fs::remove(t.models_dir());

    // A link to a folder counts as the folder.
    fs::create_directories(t.root.path() / "elsewhere");
    fs::create_directory_symlink(t.root.path() / "elsewhere", t.models_dir());
    refusal.reset();
    EXPECT_TRUE(open_models_dir(t.app, opener).has_value());
    EXPECT_EQ(opened.size(), 1u);

    // No data folder at all.
    t.sim.system().set_local_data_root(std::nullopt);
    EXPECT_EQ(open_models_dir(t.app, opener).error().message, "could not resolve the models folder");
}

}  // namespace
}  // namespace zelmapp::models
