// Copying a notice's words: found by row id, written under the clipboard
// lock, the notice cleared only once the words are on the clipboard.
#include <future>
#include <mutex>
#include <thread>

#include "delivery/support.h"
#include "delivery/clipboard_state.h"
#include "delivery/copy_notice.h"
#include "delivery/notice.h"
#include "history/store.h"
#include "shell/tasks.h"
#include "verdict_support.h"

namespace zelmapp::commands {
namespace {

using namespace std::chrono_literals;
using platform::Reply;
using testing_support::ReplyLog;

// Runs the command's handler on a thread of its own, as its background task
// would; the reply lands in the returned log.
std::shared_ptr<ReplyLog> start_copy(App& app, const std::string& row, std::future<void>& worker) {
    auto log = std::make_shared<ReplyLog>();
    platform::CommandCall call{"copy_notice_text", nlohmann::json{{"row", row}}, "failure", log->responder()};
    worker = std::async(std::launch::async, [&app, row, call = std::move(call)]() mutable {
        args::Values values;
        values.add("row", row);
        copy_notice_text(app, std::move(call), values);
    });
    return log;
}

class CopyNoticeText : public verdict_testing::VerdictTest {
protected:
    std::shared_ptr<ReplyLog> start_copy(const std::string& row) { return commands::start_copy(app, row, worker); }
    Reply copy(const std::string& row) {
        auto log = start_copy(row);
        worker.get();
        return log->replies().at(0);
    }
    void hold_notice(const std::string& row) {
        notice::set_pending(app, "ZelmApp couldn't type that.", notice::RecoveryCard{"Not typed", std::nullopt, true},
                            row);
    }
    bool notice_held() {
        auto& slot = app.get<PendingNotice>();
        std::lock_guard lock(slot.mu);
        return slot.notice.has_value();
    }
    void other_app_copies(const std::string& text) { sim.clipboard().copy_from_other_app(text); }

    bool owner_running_a_job() {
        auto& m = app.get<ClipboardMachinery>();
        std::lock_guard lock(m.running_mu);
        return m.running_since.has_value();
    }
    // The owner thread runs a lane job and sleeps on the clock beside the
    // copy that awaits the job's answer.
    bool owner_between_tries() { return owner_running_a_job() && sim.clock().sleepers() >= 2; }

    // Moves the clock by `step` whenever `ready` holds until the copy has
    // answered. False when it had not answered within a generous real-time
    // bound; the clock is then moved on until the copy and the owner are
    // done, so no thread is left asleep on a clock nobody moves.
    template <class Ready>
    bool drive_until_done(Ready ready, platform::Duration step) {
        auto give_up = std::chrono::steady_clock::now() + 30s;
        while (worker.wait_for(0ms) != std::future_status::ready) {
            if (std::chrono::steady_clock::now() > give_up) {
                for (int i = 0; i < 600 && (worker.wait_for(1ms) != std::future_status::ready || owner_running_a_job()); ++i)
                    sim.clock().advance(1s);
                return false;
            }
            if (ready()) sim.clock().advance(step);
            else std::this_thread::sleep_for(100us);
        }
        // A copy that gave up early leaves the owner trying on its own.
        for (int i = 0; i < 600 && owner_running_a_job(); ++i) {
            std::this_thread::sleep_for(1ms);
            sim.clock().advance(1s);
        }
        return true;
    }

    std::future<void> worker;
};

TEST_F(CopyNoticeText, RowsThatHoldNoWordsOfTheUser) {
    other_app_copies("the user's own clipboard");
    add_transcript("typed-row");
    HistoryEntry& error_row = add_transcript("error-row", "A sentence ZelmApp wrote.");
    error_row.type = history::EntryKind::Error;
    hold_notice("deleted-row");
    for (const char* row : {"deleted-row", "error-row"}) {
        Reply reply = copy(row);
        EXPECT_EQ(reply.kind, Reply::Kind::Rejection);
        EXPECT_EQ(reply.json, R"("Those words are no longer in History.")") << row;
    }
    EXPECT_EQ(sim.clipboard().contents(), "the user's own clipboard");
    EXPECT_TRUE(notice_held());
}

TEST_F(CopyNoticeText, HeldClipboardAnswersTheBusySentenceAndKeepsTheNotice) {
    other_app_copies("kept");
    add_transcript("row-1", "words to recover");
    hold_notice("row-1");
    sim.clipboard().set_busy(true);
    auto log = start_copy("row-1");
    // Ten tries, ten milliseconds apart on the simulated clock, made by the
    // clipboard owner thread while the copy waits up to 3 s for its answer.
    // That wait is on the clock too, so the clock moves only while the owner
    // sleeps between tries as well: moved earlier, it would spend the 3 s
    // before the tries were made.
    ASSERT_TRUE(drive_until_done([this] { return owner_between_tries(); }, 10ms));
    ASSERT_EQ(log->replies().size(), 1u);
    Reply reply = log->replies().at(0);
    EXPECT_EQ(reply.kind, Reply::Kind::Rejection);
    EXPECT_EQ(reply.json, R"("OpenClipboard failed after 10 attempts: Another program has the clipboard open.")");
    EXPECT_TRUE(notice_held());
    EXPECT_EQ(seams->refreshes, 0);
    EXPECT_EQ(sim.clipboard().contents(), "kept");
}

TEST_F(CopyNoticeText, ANewerNoticeStaysWhenAnOlderRowIsCopied) {
    add_transcript("older", "older words");
    add_transcript("newer", "newer words");
    hold_notice("newer");
    EXPECT_EQ(copy("older").json, "null");
    EXPECT_EQ(sim.clipboard().contents(), "older words");
    EXPECT_TRUE(sim.clipboard().last_write_private());
    EXPECT_TRUE(notice_held());
    EXPECT_EQ(seams->tray_refreshes, 0);

    EXPECT_EQ(copy("newer").json, "null");
    EXPECT_FALSE(notice_held());
    EXPECT_EQ(seams->tray_refreshes, 1);
    EXPECT_EQ(seams->refreshes, 0) << "the card whose Copy it was stays to say Copied, and takes itself down";
}

// A delivery that stopped part way: the card's Copy gives only what was not typed.
TEST_F(CopyNoticeText, APartlyTypedRowOffersOnlyTheRest) {
    add_transcript("row-1", "héllo wörld, the rest");
    notice::set_pending(app, "Keys were held down.",
                        notice::RecoveryCard{"Partly typed — keys were held down", std::nullopt, false, 13}, "row-1");
    EXPECT_EQ(copy("row-1").json, "null");
    EXPECT_EQ(sim.clipboard().contents(), "the rest");
    EXPECT_FALSE(notice_held());
}

// A real paste on the simulated desktop saves the user's clipboard, then
// publishes the dictation, then puts the saved text back (here after 2 s, as
// nothing reads the paste). A copy asked for between the save and the publish
// must wait for the paste: landing there, it would be replaced by the
// dictation and the restore would then put the older saved text back over it.
TEST(CopyNoticeTextDuringAPaste, WaitsForThePasteAndSurvivesTheRestore) {
    using namespace delivery_testing;
    TestApp t;
    tasks::Runtime runtime{t.sim.threads()};
    t.app().tasks = &runtime;
    t.notepad();
    t.clipboard().copy_from_other_app("the user's clipboard");
    history::push(t.app().get<History>(), [] {
        HistoryEntry row;
        row.id = "row-2";
        row.text = "words from the notice";
        return row;
    }());
    notice::set_pending(t.app(), "ZelmApp couldn't type that.", notice::RecoveryCard{"Not typed", std::nullopt, true},
                        "row-2");

    // The paste counts itself pending right after its save and before its
    // publish: the copy is asked for there, and given time to land if it
    // does not wait.
    std::future<void> worker;
    std::shared_ptr<ReplyLog> log;
    bool landed_inside = false;
    t.app().get<DeliveryLinks>().touch_session = [&](App& app, uint64_t) {
        log = start_copy(app, "row-2", worker);
        auto until = std::chrono::steady_clock::now() + 200ms;
        while (!landed_inside && std::chrono::steady_clock::now() < until) {
            landed_inside = !log->replies().empty();
            std::this_thread::sleep_for(1ms);
        }
        return DeliveryHold();
    };
    auto pasted = t.drive([&] { return inject::paste_text(t.app(), "the dictation", [] { return true; }, t.paste_context()); });
    EXPECT_EQ(pasted, inject::SendOutcome{});
    ASSERT_TRUE(log) << "the paste never counted itself";
    EXPECT_FALSE(landed_inside) << "the copy landed between the paste's save and its publish";

    t.finish_restores();
    ASSERT_TRUE(log->wait_for(1));
    worker.get();
    EXPECT_EQ(log->replies()[0].json, "null");
    EXPECT_EQ(t.clipboard().contents(), "words from the notice");
    auto& slot = t.app().get<PendingNotice>();
    std::lock_guard lock(slot.mu);
    EXPECT_FALSE(slot.notice) << "cleared once the words were on the clipboard";
}

}  // namespace
}  // namespace zelmapp::commands
