// The diagnostic commands and open_help against the core on the simulated
// desktop: what they answer, what they log and what they ask of the windows.
#include <filesystem>
#include <fstream>
#include <string>

#include "history/support.h"
#include "platform/sim/files.h"
#include "shell/diag_file.h"
#include "shell/diag_summary.h"
#include "shell/help_window.h"

namespace zelmapp {
namespace {

using history::testing::Pages;
using history::testing::TestApp;
using platform::Framework;
using Choice = Framework::SaveAsChoice;
namespace fs = std::filesystem;

// Three different failures of the save command answer with this one sentence: a dialog error, a
// choice that is no path, and a copy that fails. Only the log tells them apart, so the tests check
// both. The text is compared whole, so a new wording must be changed here too.
constexpr std::string_view SAVE_FAILED =
    "The diagnostic file could not be saved there. Try again, or pick a different folder.";
constexpr std::string_view NOTHING_RECORDED =
    "There is no diagnostic file yet: ZelmApp has had nothing to record on this machine. Describe what happened and "
    "we will take it from there.";

// The order of the members matters: pages is built from t, so t has to be declared before it and
// is destroyed after it.
class Diagnostics : public ::testing::Test {
protected:
    fs::path log_file() const { return t.data_dir() / std::string(diag::LOG_FILE_NAME); }
    // The folder is made first because an ofstream does not create missing folders. Binary mode
    // keeps the bytes as given, which the bad-byte and exact-copy tests depend on. The stream is a
    // temporary, so the file is flushed and closed before the next command reads it.
    void write_log(const std::string& text) {
        fs::create_directories(t.data_dir());
        std::ofstream(log_file(), std::ios::binary) << text;
    }
    // The command replies with a JSON string; parsing it removes the quotes and escapes, so tests
    // can compare plain text with real newlines.
    std::string summary() {
        auto reply = pages.send("get_diagnostic_summary");
        EXPECT_EQ(reply.kind, platform::Reply::Kind::Success);
        return nlohmann::json::parse(reply.json).get<std::string>();
    }
    TestApp t;
    Pages pages{t};
    test_support::LogRecorder log;
};

TEST_F(Diagnostics, SummaryWithoutALogSaysSoAndStaysUnderTheLimit) {
    const std::string text = summary();
    EXPECT_TRUE(text.starts_with(diag::SUMMARY_STABLE_HEADER));
    EXPECT_NE(text.find("App version   : "), std::string::npos) << "the facts block follows the header";
    EXPECT_TRUE(text.ends_with("Log           : no diagnostic log on this machine — ZelmApp has had nothing to record.\n"));
    EXPECT_LT(text.size(), diag::SUMMARY_LIMIT);
    EXPECT_TRUE(log.messages().empty() || log.count_containing("diagnostic summary") == 0u);
}

// The bytes E2 80 begin a three-byte UTF-8 character whose last byte is missing. Both together
// must come out as one U+FFFD (EF BF BD), with the newline after them kept. The count of 2 also
// shows that neither the stable header nor the blank line between the entries is taken for an
// entry.
TEST_F(Diagnostics, ABadByteDoesNotHideTheLog) {
    write_log(std::string(diag::STABLE_HEADER) + "[2026-01-01 00:00:00] INFO  zelmapp_lib — first\n" +
              "\n[2026-01-01 00:00:01] INFO  zelmapp_lib — cut \xE2\x80\n");
    const std::string text = summary();
    EXPECT_NE(text.find("Log           : 2 entries in the full file, 2 shown below"), std::string::npos) << text;
    EXPECT_NE(text.find("— cut \xEF\xBF\xBD\n"), std::string::npos) << "the cut character reads as U+FFFD";
    EXPECT_EQ(log.count_containing("could not read the log"), 0u);
}

TEST_F(Diagnostics, AnUnreadableLogIsSaidInTheText) {
    write_log("[2026-01-01 00:00:00] INFO  zelmapp_lib — first\n");
    // The log exists here and only reading it fails, so the summary still succeeds but must say
    // something other than that there is no log.
    t.sim.files().fail_next(platform::sim::FileOp::ReadFile, platform::fs_code::ACCESS_DENIED, 1,
                            std::string(diag::LOG_FILE_NAME));
    const std::string text = summary();
    EXPECT_NE(text.find("Log           : the diagnostic log could not be read."), std::string::npos);
    EXPECT_EQ(log.count_containing("diagnostic summary: could not read the log ("), 1u);
}

// The missing log is noticed before the user is asked for a place, hence the empty list of dialog
// requests.
TEST_F(Diagnostics, SaveWithoutALogOpensNoDialog) {
    EXPECT_EQ(pages.text("save_diagnostic_file"), "rejected: " + std::string(NOTHING_RECORDED));
    EXPECT_TRUE(t.sim.framework().save_as_requests().empty());
}

TEST_F(Diagnostics, SaveCopiesTheLogExactly) {
    // FF can never occur in valid UTF-8. The summary replaces such bytes, but the saved file must
    // keep them, so the copy may not pass through any text conversion.
    const std::string bytes = std::string(diag::STABLE_HEADER) + "[2026-01-01 00:00:00] INFO  zelmapp_lib — x\xFF\n";
    write_log(bytes);
    auto& fw = t.sim.framework();
    const fs::path to = t.root.path() / "out" / "copy.log";
    fs::create_directories(to.parent_path());
    // The older file is over 4000 bytes, far longer than the log. A copy that wrote over it
    // without truncating would leave its tail behind and fail the comparison below.
    std::ofstream(to) << "an older file that is replaced, and longer than the log itself " << std::string(4000, 'x');
    fw.script_save_as(Choice{Choice::Kind::Path, to.string()});
    // A successful save replies with the chosen path as a JSON string, so the expected value is
    // dumped to get the same quotes and escapes.
    EXPECT_EQ(pages.text("save_diagnostic_file"), nlohmann::json(to.string()).dump());
    EXPECT_EQ(test_support::read_file(to), bytes);
    ASSERT_EQ(fw.save_as_requests().size(), 1u);
    EXPECT_EQ(fw.save_as_requests()[0].filter_name, "Log file");
    EXPECT_EQ(fw.save_as_requests()[0].extension, "log");
    EXPECT_EQ(fw.save_as_requests()[0].suggested_name, "zelmapp-diagnostic.log");
    EXPECT_EQ(log.count_containing("diagnostic save: the log was copied to a chosen location"), 1u);
    // The chosen path belongs in the reply but not in the log, neither whole nor as the bare file
    // name.
    EXPECT_EQ(log.count_containing(to.string()), 0u);
    EXPECT_EQ(log.count_containing("copy.log"), 0u);
}

// One log recorder runs through all the steps. Each count can still be exactly 1 because every
// failure has its own wording.
TEST_F(Diagnostics, SaveOutcomes) {
    write_log("[2026-01-01 00:00:00] INFO  zelmapp_lib — x\n");
    auto& fw = t.sim.framework();
    // Cancelling is a success with null, not a rejection, so the page has no error to show.
    EXPECT_EQ(pages.text("save_diagnostic_file"), "null") << "nothing scripted: the user cancelled";

    fw.script_save_as(std::unexpected(Error{"unavailable", "no display at /tmp/x"}));
    EXPECT_EQ(pages.text("save_diagnostic_file"), "rejected: " + std::string(SAVE_FAILED));
    EXPECT_EQ(log.count_containing("diagnostic save: the save dialog task failed (unavailable)"), 1u);

    fw.script_save_as(Choice{Choice::Kind::NotAPath, "content://elsewhere"});
    EXPECT_EQ(pages.text("save_diagnostic_file"), "rejected: " + std::string(SAVE_FAILED));
    EXPECT_EQ(log.count_containing("diagnostic save: the chosen save path would not resolve ("), 1u);

    // The parent folder is deliberately never created: the dialog step succeeds and the copy
    // itself is what fails.
    const fs::path nowhere = t.root.path() / "no-such-folder" / "copy.log";
    fw.script_save_as(Choice{Choice::Kind::Path, nowhere.string()});
    EXPECT_EQ(pages.text("save_diagnostic_file"), "rejected: " + std::string(SAVE_FAILED));
    EXPECT_EQ(log.count_containing("diagnostic save: the copy failed ("), 1u);
    for (const auto& line : log.messages()) {
        EXPECT_EQ(line.find(t.root.path().string()), std::string::npos) << line;
        EXPECT_EQ(line.find("copy.log"), std::string::npos) << line;
    }
    EXPECT_EQ(fs::exists(nowhere), false);
}

// Source and destination are the same file. Opening it for writing in the usual way would empty it
// before it was read, so the command has to answer with the path and leave the bytes alone.
TEST_F(Diagnostics, ChoosingTheLogItselfLeavesItWhole) {
    const std::string bytes = "[2026-01-01 00:00:00] INFO  zelmapp_lib — keep me\n";
    write_log(bytes);
    t.sim.framework().script_save_as(Choice{Choice::Kind::Path, log_file().string()});
    EXPECT_EQ(pages.text("save_diagnostic_file"), nlohmann::json(log_file().string()).dump());
    EXPECT_EQ(test_support::read_file(log_file()), bytes);
}

class Help : public ::testing::Test {
protected:
    Help() { build(); }
    // Kept apart from the constructor because a gtest ASSERT returns from its function, which a
    // constructor does not allow. The window starts hidden so that a test can see whether
    // open_help showed it.
    void build() {
        platform::WindowSpec shape;
        shape.label = "help";
        shape.page = "help.html";
        shape.visible = false;
        ASSERT_TRUE(fw().build_window(shape));
    }
    platform::sim::SimFramework& fw() { return t.sim.framework(); }
    std::string open(nlohmann::json payload) { return pages.text("open_help", std::move(payload)); }
    // Reading does not clear the recorder, so a test that wants the warnings of its latest call
    // alone runs log.take() first.
    std::vector<std::string> warnings() {
        std::vector<std::string> out;
        for (const auto& line : log.lines())
            if (line.level == diag::Level::Warn && line.target == "zelmapp_lib::commands") out.push_back(line.message);
        return out;
    }
    TestApp t;
    Pages pages{t};
    test_support::LogRecorder log;
};

TEST_F(Help, TopicsScrollToTheirSection) {
    EXPECT_EQ(open({{"topic", "support"}}), "null");
    auto w = fw().window("help");
    EXPECT_TRUE(w->visible);
    EXPECT_TRUE(w->focused);
    EXPECT_EQ(fw().scripts_run(),
              std::vector<std::string>{
                  "help: document.getElementById('help-support')?.scrollIntoView({ block: 'start' });"});
    // A null topic and a missing one mean the same: open the guide at its top. Neither counts as
    // an unknown topic, so no warning is logged.
    EXPECT_EQ(open({{"topic", nullptr}}), "null");
    EXPECT_EQ(open(nlohmann::json::object()), "null");
    EXPECT_EQ(fw().scripts_run().at(1), "help: window.scrollTo(0, 0);");
    EXPECT_EQ(fw().scripts_run().at(2), "help: window.scrollTo(0, 0);");
    EXPECT_TRUE(warnings().empty());
}

// Topics match exactly: another case, the element's full id or a trailing space is refused. The
// refusal comes before any window call, so the window stays hidden and no script runs.
TEST_F(Help, TopicsOutsideTheTableAreRefused) {
    for (const char* topic : {"Support", "help-support", "", "support "}) {
        EXPECT_EQ(open({{"topic", topic}}), "rejected: unknown help topic") << topic;
    }
    EXPECT_FALSE(fw().window("help")->visible);
    EXPECT_TRUE(fw().scripts_run().empty());
    const auto lines = warnings();
    ASSERT_EQ(lines.size(), 4u);
    for (const auto& line : lines) EXPECT_EQ(line, "open_help: refused a topic that is not in HELP_TOPICS");
}

TEST_F(Help, WindowFailures) {
    const Error oops{"broken", "the window manager said no"};
    struct Case {
        const char* op;
        std::string answer;
        std::string warning_prefix;
        bool scrolled;
    };
    // Only a failed show rejects the command. After the others the window may still be usable, so
    // the answer stays null and the scroll is still tried; in the last row the scroll itself is
    // what fails, so no script is recorded.
    const Case cases[] = {
        {"show", "rejected: the help window could not be opened", "open_help: show failed #", false},
        {"unminimize", "null", "open_help: unminimize failed #", true},
        {"focus", "null", "open_help: set_focus failed #", true},
        {"window_minimized", "null", "open_help: could not confirm the window is on screen #", true},
        {"run_script", "null", "open_help: could not position the page #", false},
    };
    for (const auto& c : cases) {
        log.take();
        const std::size_t before = fw().scripts_run().size();
        fw().fail_op(c.op, oops);
        EXPECT_EQ(open({{"topic", "microphone"}}), c.answer) << c.op;
        // Clearing the failure lets the next case meet its own alone; a leftover show failure
        // would reject every later row.
        fw().fail_op(c.op, std::nullopt);
        const auto lines = warnings();
        ASSERT_EQ(lines.size(), 1u) << c.op;
        EXPECT_TRUE(lines[0].starts_with(c.warning_prefix)) << lines[0];
        EXPECT_EQ(lines[0].find("window manager"), std::string::npos) << "only the error's tag";
        EXPECT_EQ(fw().scripts_run().size(), before + (c.scrolled ? 1 : 0)) << c.op;
    }
}

TEST_F(Help, MinimisedWindowIsRestoredOrRefused) {
    ASSERT_TRUE(fw().set_minimised("help", true));
    EXPECT_EQ(open({{"topic", "languages"}}), "null");
    EXPECT_FALSE(fw().window("help")->minimised);
    EXPECT_EQ(fw().scripts_run().back(), "help: document.getElementById('help-languages')?.scrollIntoView({ block: 'start' });");

    ASSERT_TRUE(fw().set_minimised("help", true));
    // From here restoring has no effect, so the command has to look at the window's state again
    // after show instead of relying on the calls having succeeded. The script count stays at 1,
    // the one from the first half.
    fw().keep_minimised("help", true);
    log.take();
    EXPECT_EQ(open({{"topic", "languages"}}), "rejected: the help window could not be opened");
    EXPECT_EQ(warnings(), std::vector<std::string>{"open_help: the help window is still minimized after show"});
    EXPECT_EQ(fw().scripts_run().size(), 1u);
}

TEST_F(Help, NoWindow) {
    ASSERT_TRUE(fw().close_window("help"));
    EXPECT_EQ(open({{"topic", "support"}}), "rejected: the help window is not available");
    EXPECT_EQ(warnings(), std::vector<std::string>{"open_help: no window labelled 'help'"});
}

// The tray's help row and the help command share one routine; its failures
// carry a code by which a caller can tell a window never made from one that
// would not come forward.
TEST(HelpWindow, EachWayOfNotShowingHasItsCode) {
    using platform::sim::SimFramework;
    struct Case {
        const char* what;
        // A plain function pointer, so the lambdas cannot capture and get the framework as an
        // argument. A failed ASSERT inside one leaves only that lambda, not the test.
        void (*arrange)(SimFramework& fw);
        std::optional<Error> expected;
    };
    const Case cases[] = {
        {"shown", [](SimFramework&) {}, std::nullopt},
        {"no window", [](SimFramework& fw) { ASSERT_TRUE(fw.close_window("help")); },
         Error{"not_available", "the help window is not available"}},
        {"show refused", [](SimFramework& fw) { fw.fail_op("show", Error{"broken", "no"}); },
         Error{"not_opened", "the help window could not be opened"}},
        {"stays minimised",
         [](SimFramework& fw) {
             ASSERT_TRUE(fw.set_minimised("help", true));
             fw.keep_minimised("help", true);
         },
         Error{"not_opened", "the help window could not be opened"}},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh app, since a closed window or a scripted failure would otherwise
        // carry over into the next.
        TestApp t;
        platform::WindowSpec shape;
        shape.label = "help";
        shape.page = "help.html";
        shape.visible = false;
        ASSERT_TRUE(t.sim.framework().build_window(shape)) << c.what;
        c.arrange(t.sim.framework());
        auto shown = help::show(t.app(), "tray");
        if (!c.expected) {
            EXPECT_TRUE(shown.has_value()) << c.what;
            // A shown window holds no error, and calling error() on it would be undefined
            // behaviour.
            continue;
        }
        ASSERT_FALSE(shown.has_value()) << c.what;
        EXPECT_EQ(shown.error(), *c.expected) << c.what;
    }
}

}  // namespace
}  // namespace zelmapp
