// The delivery setting commands, the copy command and the target reclaim.
#include <nlohmann/json.hpp>

#include "delivery/reclaim.h"
#include "delivery/settings_commands.h"
#include "shell/surfaces.h"
#include "transforms/settings_commands.h"
#include "shell/dispatch.h"
#include "shell/reply_log.h"
#include "support.h"
#include "transforms/state.h"

namespace zelmapp::delivery_testing {
namespace {

using reclaim::ReclaimOutcome;
using Class = powermode::WindowClassification;
using powermode::TargetKindTag;

// Only the kind is filled in, and the rest of the classification keeps its defaults. The exe says
// something for AnotherApp alone, so the other tags leave it empty.
Class classified(TargetKindTag tag, std::string exe = {}) {
    Class c;
    c.kind = powermode::TargetKind{tag, std::move(exe), 0};
    return c;
}

// The rows share one app and run in order, so a refused word is checked against the method that
// the row before it left stored. The comparison is exact: "type" is accepted and "Type" is
// refused.
TEST(DeliverySettings, OnlyPasteAndTypeAreMethods) {
    struct Row {
        const char* word;
        bool accepted;
        InjectMethod stored;
    };
    const Row rows[] = {{"paste", true, InjectMethod::Paste}, {"type", true, InjectMethod::Type},
                        {"Type", false, InjectMethod::Type}, {"keystrokes", false, InjectMethod::Type},
                        {"", false, InjectMethod::Type}};
    TestApp t;
    LogRecorder log;
    {
        // The method starts as Type so that the first row, "paste", has to change it and the
        // second, "type", has to change it back; neither row can pass by doing nothing.
        auto& s = t.app().get<InjectSettings>();
        std::lock_guard lock(s.method_mu);
        s.method = InjectMethod::Type;
    }
    for (const auto& row : rows) {
        auto set = commands::set_inject_mode_inner(t.app(), row.word);
        EXPECT_EQ(set.has_value(), row.accepted) << row.word;
        if (!set) {
            EXPECT_EQ(set.error().message, "the delivery method must be \"paste\" or \"type\"; nothing was changed");
        }
        auto& s = t.app().get<InjectSettings>();
        // The lock is taken after the command has returned and released at the end of the
        // iteration, before the next row's command has to store a method itself.
        std::lock_guard lock(s.method_mu);
        EXPECT_EQ(s.method, row.stored) << row.word;
        // Refused words leave the type setting the first accepted "type" stored.
    }
    // Three of the five rows are refused, "Type", "keystrokes" and the empty word, and each leaves
    // one such line.
    EXPECT_EQ(log.count_containing("inject: unknown mode"), 3u);
    EXPECT_TRUE(log.contains("settings: inject mode = Type"));
}

// A change of either punctuation setting calls both hooks once, so two changes make two refreshes
// and two announcements. The trailing space is set after the counts are compared, so they say
// nothing about it.
TEST(DeliverySettings, QuickSettingsRefreshTheTrayAndTellThePages) {
    TestApp t;
    int refreshed = 0, announced = 0;
    t.app().get<Surfaces>().refresh_tray_menu = [&](App&) { ++refreshed; };
    t.app().get<Surfaces>().announce_quick_setting = [&](App&) { ++announced; };
    commands::set_punctuation_inner(t.app(), false);
    commands::set_spoken_punctuation_inner(t.app(), true);
    EXPECT_FALSE(t.app().get<Punctuation>().enabled.load());
    EXPECT_TRUE(t.app().get<TransformState>().spoken_punctuation);
    EXPECT_EQ(refreshed, 2);
    EXPECT_EQ(announced, 2);
    commands::set_trailing_space_inner(t.app(), false);
    EXPECT_FALSE(t.app().get<InjectSettings>().trailing_space);
}

TEST(DeliverySettings, ThePagesPunctuationSwitchesReachTheQuickSettings) {
    TestApp t;
    int refreshed = 0;
    t.app().get<Surfaces>().refresh_tray_menu = [&](App&) { ++refreshed; };
    // Sends a command by the dispatcher, as a page would, and returns its first reply. Each call
    // has a log of its own, so one reply cannot be taken for another's, and it waits for the reply
    // before reading it. A rejected call still makes dispatch_command return true: the refusal
    // arrives as a reply.
    auto send = [&](std::string name, nlohmann::json payload) {
        auto log = std::make_shared<testing_support::ReplyLog>();
        EXPECT_TRUE(lib::dispatch_command(t.app(), {std::move(name), std::move(payload), "main", log->responder()}));
        EXPECT_TRUE(log->wait_for(1));
        return log->replies().front();
    };
    auto off = send("set_punctuation", {{"enabled", false}});
    EXPECT_EQ(off.kind, platform::Reply::Kind::Success);
    EXPECT_EQ(off.json, "null");
    EXPECT_FALSE(t.app().get<Punctuation>().enabled.load());
    EXPECT_EQ(send("set_spoken_punctuation", {{"enabled", true}}).kind, platform::Reply::Kind::Success);
    EXPECT_TRUE(t.app().get<TransformState>().spoken_punctuation);
    // An ill-typed argument changes nothing.
    EXPECT_EQ(send("set_punctuation", {{"enabled", "yes"}}).kind, platform::Reply::Kind::Rejection);
    // A missing argument is rejected just like one of the wrong type; there is no default for it.
    EXPECT_EQ(send("set_spoken_punctuation", nlohmann::json::object()).kind, platform::Reply::Kind::Rejection);
    EXPECT_FALSE(t.app().get<Punctuation>().enabled.load());
    EXPECT_TRUE(t.app().get<TransformState>().spoken_punctuation);
    // The two accepted calls account for both refreshes; the two rejected ones must add none.
    EXPECT_EQ(refreshed, 2);
}

TEST(CopyToClipboard, ACopyWaitsBehindAPasteAndAHeldClipboardChangesNothing) {
    TestApp t;
    t.clipboard().copy_from_other_app("theirs");
    // The test thread holds the lock that a paste would hold. It must be given up before the join
    // further down, or the copy would wait for it and the join would not return.
    t.machinery().clipboard_lock.lock();  // a paste in progress
    std::atomic<bool> copied{false};
    std::thread copy([&] {
        EXPECT_TRUE(commands::copy_text(t.app(), "words"));
        copied = true;
    });
    // This pause gives a copy that ignores the lock time to show itself. On a slow machine the
    // thread may not even have started, and the checks below still hold.
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(copied.load());
    EXPECT_EQ(t.clipboard().contents(), "theirs");
    t.machinery().clipboard_lock.unlock();
    copy.join();
    EXPECT_EQ(t.clipboard().contents(), "words");
    EXPECT_TRUE(t.clipboard().last_write_private());

    t.clipboard().set_busy(true);
    auto refused = t.drive([&] { return commands::copy_text(t.app(), "more"); });
    ASSERT_FALSE(refused);
    EXPECT_TRUE(refused.error().message.starts_with("OpenClipboard failed after 10 attempts: "))
        << refused.error().message;
    t.clipboard().set_busy(false);
    EXPECT_EQ(t.clipboard().contents(), "words");
}

// An empty text is written like any other: the clipboard then holds a text of no characters, which
// differs from holding no text at all, and it still carries the privacy format.
TEST(CopyToClipboard, AnEmptyTextIsAnEmptyPrivateText) {
    TestApp t;
    ASSERT_TRUE(commands::copy_text(t.app(), ""));
    EXPECT_EQ(t.clipboard().contents(), "");
    EXPECT_TRUE(t.clipboard().has_format(t.clipboard().format_id("ExcludeClipboardContentFromMonitorProcessing")));
}

struct ReclaimRow {
    const char* what;
    uint64_t generation;     // the memory's generation (the session captured 5)
    bool minimised;
    // The desktop turns down the request to bring the window to the front.
    bool refuse;
    // When false, the request is taken but the window does not come forward.
    bool arrives;
    ReclaimOutcome expected;
};

// The taskbar is in front and the editor is the remembered application. Each row after the first
// changes one condition of the successful one, so its outcome can come from that condition alone.
TEST(Reclaim, BringingTheTargetBack) {
    const ReclaimRow rows[] = {
        {"brought back", 5, false, false, true, ReclaimOutcome::Reclaimed},
        {"did not come", 5, false, false, false, ReclaimOutcome::NotInFrontInTime},
        {"refused", 5, false, true, true, ReclaimOutcome::Refused},
        {"moved on since", 6, false, false, true, ReclaimOutcome::MovedOnSince},
        {"minimised", 5, true, false, true, ReclaimOutcome::WindowMinimised},
    };
    for (const auto& row : rows) {
        TestApp t;
        t.add_app(OTHER, OTHER_EDIT, OTHER_PID, OTHER_THREAD, "C:\\Apps\\Editor.exe", "Edit");
        t.desktop().add_window(900, {0, 3000, "Shell_TrayWnd"});
        t.desktop().set_image_path(3000, "C:\\Windows\\explorer.exe");
        t.desktop().set_foreground(900);
        t.desktop().set_minimised(OTHER, row.minimised);
        t.desktop().refuse_front(row.refuse);
        {
            auto& mem = t.app().get<LastForegroundSlot>();
            std::lock_guard lock(mem.mu);
            mem.value = LastForegroundSlot::Value::Application;
            // The image path, this name and the captured "EDITOR.EXE" differ in case, and the
            // first row still expects the window back, so case must not count.
            mem.exe = "editor.exe";
            mem.root = OTHER;
            mem.generation = row.generation;
        }
        t.desktop().ignore_front(!row.arrives);
        Class captured = classified(TargetKindTag::AnotherApp, "EDITOR.EXE");
        Class current = powermode::classify_window(t.app(), 900);
        // The rows mean something only if window 900 really is classified as the taskbar, so a
        // broken set-up stops the test here.
        ASSERT_EQ(current.kind.tag, TargetKindTag::Taskbar);
        // The last argument is the generation the session captured. With 5 in the memory the two
        // agree; with 6 another window has been remembered since, and the target is left where it
        // is.
        auto r = t.drive([&] { return reclaim::restore_target_foreground(t.app(), captured, current, true, 5); });
        EXPECT_EQ(r.outcome, row.expected) << row.what;
        // A minimised target is given up before any attempt, so the desktop must have seen no
        // request at all.
        if (row.minimised) { EXPECT_TRUE(t.desktop().brought_to_front().empty()) << row.what; }
    }
    EXPECT_TRUE(reclaim::report_sentence(ReclaimOutcome::MovedOnSince, "Windows")
                    .starts_with("not attempted — something other"));
}

// These answers need neither the remembered window nor any waiting, so the calls run directly on
// the test thread.
TEST(Reclaim, NotNeededWhenTheUserChoseTheWindowInFront) {
    TestApp t;
    Class captured = classified(TargetKindTag::AnotherApp, "editor.exe");
    Class current = classified(TargetKindTag::AnotherApp, "other.exe");
    // Another application in front counts as the user's choice, although it is not the captured
    // one.
    EXPECT_EQ(reclaim::restore_target_foreground(t.app(), captured, current, true, 0).outcome, ReclaimOutcome::NotNeeded);
    Class pill = classified(TargetKindTag::OurPill);
    // With our pill in front there is a reason to go back, but an Unknown capture names no window
    // to go back to.
    EXPECT_EQ(reclaim::restore_target_foreground(t.app(), classified(TargetKindTag::Unknown), pill, true, 0).outcome,
              ReclaimOutcome::NoTargetWindow);
    // The false says that there is no session record. That decides the outcome even though the
    // captured application would be a usable target.
    EXPECT_EQ(reclaim::restore_target_foreground(t.app(), captured, pill, false, 0).outcome, ReclaimOutcome::NoSessionRecord);
}

}  // namespace
}  // namespace zelmapp::delivery_testing
