// The clipboard owner, its lane and the ordinary clipboard routines.
#include "delivery/clipboard_lane.h"
#include "support.h"

namespace zelmapp::delivery_testing {
namespace {

using clipboard::ReadRecord;
using clipboard::SaveCompleteness;
using clipboard::TargetMatch;
using clipboard_lane::Job;
using clipboard_lane::SubmitOutcome;

// The terminator is made part of the string because Windows expects CF_UNICODETEXT to end in a
// null; "late" thus becomes five units. The format registration must succeed here, as its result
// is used unchecked, so a test that makes registration fail cannot build its job with this.
Job publish(const std::u16string& text, App& app) {
    Job job{Job::Kind::Publish};
    job.publish_text = text + u'\0';
    job.privacy_formats = *clipboard::register_format(app);
    return job;
}

// The publication puts up a promise of the text, not yet open to readers. Setting the targets
// opens it, the first reader after that decides the record, and later readers get the text without
// changing the record.
TEST(ClipboardLane, NobodyGetsTheTextBeforeTheChordAndTheFirstReaderIsRecorded) {
    struct Row {
        const char* what;
        TargetMatch targets;
        WindowId reader_window;
        uint32_t reader_pid;
        ReadRecord::Kind recorded;
    };
    // A process id of 0 is a reader that could not be identified. A strict list records it as
    // Unidentified, the lenient list records the one with a window as Other, and AnyReader takes
    // it for the target. This process counts as Other even under AnyReader, unless it is itself
    // listed for a paste into its own window, as in the last row.
    const Row rows[] = {
        {"listed reader", {TargetMatch::Kind::Listed, {NOTEPAD_PID}}, NOTEPAD, NOTEPAD_PID, ReadRecord::Kind::Target},
        {"unlisted reader", {TargetMatch::Kind::Listed, {NOTEPAD_PID}}, OTHER, OTHER_PID, ReadRecord::Kind::Other},
        {"unidentified, listed", {TargetMatch::Kind::Listed, {NOTEPAD_PID}}, 0, 0, ReadRecord::Kind::Unidentified},
        {"unidentified, lenient", {TargetMatch::Kind::ListedLenient, {NOTEPAD_PID}}, OTHER, 0, ReadRecord::Kind::Other},
        {"unidentified, any reader", {TargetMatch::Kind::AnyReader, {}}, 0, 0, ReadRecord::Kind::Target},
        {"this process", {TargetMatch::Kind::AnyReader, {}}, OTHER, platform::sim::SimDesktop::OWN_PID,
         ReadRecord::Kind::Other},
        {"this process, pasted into its own window",
         {TargetMatch::Kind::ListedLenient, {platform::sim::SimDesktop::OWN_PID}, true}, OTHER,
         platform::sim::SimDesktop::OWN_PID, ReadRecord::Kind::Target},
    };
    for (const auto& row : rows) {
        // A record is settled by its first reader, so every row needs a fresh app and a fresh
        // publication.
        TestApp t;
        auto out = clipboard_lane::submit(t.app(), publish(u"dictated", t.app()), 3s);
        ASSERT_EQ(out.kind, SubmitOutcome::Kind::Answered) << row.what;
        ASSERT_TRUE(out.answer->publish) << row.what;
        uint64_t id = out.answer->publish->paste_id;
        // This early reader is the very process that some rows list later. It still gets nothing,
        // and the check below shows that it was not recorded as the first reader either.
        EXPECT_EQ(t.clipboard().read_as(NOTEPAD, NOTEPAD_PID), std::nullopt) << row.what;
        EXPECT_EQ(clipboard::paste_in_flight(t.app(), id).live->kind, ReadRecord::Kind::NotYet) << row.what;
        {
            // The targets belong to the watched paste and are changed under its mutex. The lock is
            // dropped before the next read, which is judged by those targets.
            std::lock_guard lock(t.machinery().watched_mu);
            t.machinery().watched->targets = row.targets;
        }
        EXPECT_EQ(t.clipboard().read_as(row.reader_window, row.reader_pid), "dictated") << row.what;
        // A later reader takes the rendered text and changes nothing.
        EXPECT_EQ(t.clipboard().read_as(NOTEPAD, NOTEPAD_PID), "dictated") << row.what;
        EXPECT_EQ(clipboard::paste_in_flight(t.app(), id).live->kind, row.recorded) << row.what;
        EXPECT_TRUE(t.clipboard().has_format(t.clipboard().format_id("CanUploadToCloudClipboard"))) << row.what;
    }
}

// The owner runs one job at a time. Its open hangs for 2.5 s: the read, willing to wait 3 s,
// outlasts that, the write gives up after 0.5 s, and a third job sent at 2 s is turned away.
TEST(ClipboardLane, AJobWhoseCallerGaveUpNeverRunsAndAStuckJobRefusesTheNext) {
    TestApp t;
    t.clipboard().copy_from_other_app("mine");
    t.clipboard().hang_open_for(2500ms);
    std::optional<SubmitOutcome> first;
    std::thread reader([&] { first = clipboard_lane::submit(t.app(), Job{Job::Kind::Read}, 3s); });
    ASSERT_TRUE(t.clock().wait_for_sleepers(2));  // the owner hangs in the open, the caller waits
    std::optional<SubmitOutcome> second;
    std::thread writer([&] {
        Job write{Job::Kind::Write};
        write.text = "never";
        second = clipboard_lane::submit(t.app(), std::move(write), 500ms);
    });
    // The third sleeper is the writer in its wait. Moving the clock before it got there could
    // start its 500 ms too late for the steps below.
    ASSERT_TRUE(t.clock().wait_for_sleepers(3));
    t.run_for(2s, 10ms);
    writer.join();
    EXPECT_EQ(second->kind, SubmitOutcome::Kind::NoAnswer);
    // Two seconds into the stuck job: refused at once, without waiting its timeout.
    auto refused = clipboard_lane::submit(t.app(), Job{Job::Kind::Read}, 3s);
    // The test thread, which moves the clock, makes this call itself, so it has to come back
    // without any time passing.
    EXPECT_EQ(refused.kind, SubmitOutcome::Kind::Refused);
    // This brings the total to 2.6 s, past the end of the hang at 2.5 s but short of the reader's
    // 3 s, so the reader must get its answer.
    t.run_for(600ms, 10ms);
    reader.join();
    EXPECT_EQ(first->kind, SubmitOutcome::Kind::Answered);
    EXPECT_EQ(first->answer->saved.text, "mine");
    EXPECT_EQ(t.clipboard().contents(), "mine");  // the abandoned write never ran
}

// The caller stops waiting at 0.5 s while the owner is still in its write until 1 s. The
// publication then succeeds with nobody to use it, so the lane has to retire it by itself.
TEST(ClipboardLane, APublishFinishedAfterItsCallerGaveUpIsRetiredWithItsSequence) {
    TestApp t;
    LogRecorder log;
    auto& m = t.machinery();
    Job job = publish(u"late", t.app());
    t.clipboard().hang_set_data_for(1s);
    std::optional<SubmitOutcome> out;
    std::thread caller([&] { out = clipboard_lane::submit(t.app(), std::move(job), 500ms); });
    ASSERT_TRUE(t.clock().wait_for_sleepers(2));  // the caller waits, the owner hangs in its write
    t.run_for(1100ms, 10ms);
    caller.join();
    EXPECT_EQ(out->kind, SubmitOutcome::Kind::NoAnswer);
    // The clock has been moved past the hang, but the owner's thread still needs real time to
    // finish. This polls for its log line for about two seconds at most, 400 times 5 ms.
    for (int i = 0; i < 400 && !log.contains("finished after the paste gave up"); ++i) std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(log.contains("clipboard: a paste's publication finished after the paste gave up — retired"));
    {
        std::lock_guard lock(m.watched_mu);
        EXPECT_FALSE(m.watched.has_value());
    }
    // Retiring the paste must still note the sequence number of its write, so that what now lies
    // on the clipboard can be told from somebody else's copy.
    std::lock_guard lock(m.last_own_write_mu);
    ASSERT_TRUE(m.last_own_write.has_value());
    EXPECT_EQ(*m.last_own_write, t.clipboard().sequence_number());
}

// The lane reports NoOwner, and the ordinary read and write routines then do their work on the
// calling thread with the same results, privacy included. A detached job has no caller to fall
// back on, so queueing it just returns false.
TEST(ClipboardLane, WithoutAnOwnerEveryCallerWorksOnItsOwnThread) {
    TestApp t;
    LogRecorder log;
    // The owner window does not exist yet when the app has been built, so setting this before the
    // first submit is early enough to make its creation fail.
    t.clipboard().fail_owner_window(true);
    t.clipboard().copy_from_other_app("mine");
    EXPECT_EQ(clipboard_lane::submit(t.app(), Job{Job::Kind::Read}, 3s).kind, SubmitOutcome::Kind::NoOwner);
    auto saved = clipboard::read_contents(t.app(), 3s);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->text, "mine");
    EXPECT_EQ(saved->completeness, SaveCompleteness::Complete);
    ASSERT_TRUE(clipboard::write_text(t.app(), "copied", false));
    EXPECT_EQ(t.clipboard().contents(), "copied");
    EXPECT_TRUE(t.clipboard().last_write_private());
    EXPECT_FALSE(clipboard_lane::queue_detached(t.app(), Job{Job::Kind::Forget}));
    EXPECT_TRUE(log.contains("clipboard: the paste owner window could not be created"));
}

// Completeness says whether putting the saved text back would restore what was there. A picture or
// files beside the text, or content without any text, make the save Lossy, while an empty
// clipboard is Complete.
TEST(ClipboardSave, CompletenessOfWhatTheClipboardHolds) {
    struct Row {
        const char* what;
        std::optional<std::string> text;
        std::vector<std::string> registered;  // registered formats put beside the text
        std::vector<uint32_t> standard;
        bool image_name_fails;
        bool listing_fails;
        SaveCompleteness expected;
    };
    // An image name that cannot be registered matters only when another registered format is
    // present, since that one might be the image: the result is Unknown. With plain text alone
    // there is nothing to doubt and it stays Complete.
    const Row rows[] = {
        {"empty", std::nullopt, {}, {}, false, false, SaveCompleteness::Complete},
        {"only a bitmap", std::nullopt, {}, {2}, false, false, SaveCompleteness::Lossy},
        {"text and PNG", "hi", {"PNG"}, {}, false, false, SaveCompleteness::Lossy},
        {"text and files", "hi", {}, {15}, false, false, SaveCompleteness::Lossy},
        {"text and another format", "hi", {"Rich Text Format"}, {}, false, false, SaveCompleteness::Complete},
        {"same, an image name unregistered", "hi", {"Rich Text Format"}, {}, true, false, SaveCompleteness::Unknown},
        {"plain text, an image name unregistered", "hi", {}, {}, true, false, SaveCompleteness::Complete},
        {"listing fails", "hi", {}, {}, false, true, SaveCompleteness::Unknown},
        {"something, none of it text", std::nullopt, {"Rich Text Format"}, {}, false, false, SaveCompleteness::Lossy},
    };
    for (const auto& row : rows) {
        TestApp t;
        std::vector<uint32_t> formats = row.standard;
        // Registered formats get their ids from this row's own clipboard, so the names are turned
        // into ids here and not in the table.
        for (const auto& name : row.registered) formats.push_back(t.clipboard().format_id(name));
        t.clipboard().copy_formats_from_other_app(row.text, formats);
        if (row.image_name_fails) t.clipboard().fail_register("image/avif");
        t.clipboard().fail_listing(row.listing_fails);
        auto saved = clipboard::read_contents(t.app(), 3s);
        ASSERT_TRUE(saved) << row.what;
        // The text is handed back even when the save is Lossy or Unknown; the completeness is a
        // separate answer that the caller has to look at.
        EXPECT_EQ(saved->text, row.text) << row.what;
        EXPECT_EQ(saved->completeness, row.expected) << row.what;
    }
}

// The failure comes after the clipboard was emptied, so the old text is lost. The new one must not
// stay behind without all its privacy formats, which is why the clipboard ends up with no text.
TEST(ClipboardWrite, AFailureOnTheThirdPrivacyFormatLeavesTheClipboardEmpty) {
    TestApp t;
    t.clipboard().copy_from_other_app("mine");
    t.clipboard().fail_set_data(t.clipboard().format_id("CanUploadToCloudClipboard"));
    auto r = clipboard::run_lane_job(t.app(), "dictated", false, 0, {});
    EXPECT_EQ(r.kind, clipboard::WriteResult::Kind::FailedAfterEmpty);
    EXPECT_TRUE(r.message.starts_with("SetClipboardData(format ")) << r.message;
    // The result carries the sequence number even on this failure, because the emptying itself
    // changed the clipboard.
    EXPECT_EQ(r.sequence, t.clipboard().sequence_number());
    EXPECT_EQ(t.clipboard().contents(), std::nullopt);
    // The failing path has to close the clipboard too, or other programs could not open it.
    EXPECT_FALSE(t.clipboard().is_open());
}

TEST(ClipboardWrite, TheSequenceCheckLeavesSomebodyElsesCopy) {
    TestApp t;
    t.clipboard().copy_from_other_app("theirs");
    uint32_t before = t.clipboard().sequence_number();
    // The true asks for the sequence check, and the expected number is one behind the current one,
    // as if somebody had copied since it was noted. The write must stop before emptying anything.
    auto r = clipboard::run_lane_job(t.app(), "restore", true, before - 1, {});
    EXPECT_EQ(r.kind, clipboard::WriteResult::Kind::Changed);
    EXPECT_EQ(t.clipboard().contents(), "theirs");
    EXPECT_EQ(clipboard::busy_message(clipboard::from_write_result(r)),
              "the clipboard changed before the write, so it was left alone");
}

// The format names are registered before the clipboard is emptied. A refusal is therefore a plain
// Failed with the old text still in place, unlike FailedAfterEmpty, where it is gone.
TEST(ClipboardWrite, ARefusedRegistrationStopsBeforeTheClipboardIsTouched) {
    TestApp t;
    t.clipboard().copy_from_other_app("mine");
    t.clipboard().fail_register("CanIncludeInClipboardHistory");
    auto r = clipboard::run_lane_job(t.app(), "x", false, 0, {});
    EXPECT_EQ(r.kind, clipboard::WriteResult::Kind::Failed);
    EXPECT_EQ(r.message, "RegisterClipboardFormatW(\"CanIncludeInClipboardHistory\") failed");
    EXPECT_EQ(t.clipboard().contents(), "mine");
}

// A caller may branch on the code of a clipboard routine's failure; the
// message stays the sentence the log shows.
TEST(ClipboardRoutines, EachFailureCarriesItsCode) {
    // The script puts the app into the failing state and the call returns the routine's error. Two
    // rows need no script, since emptying or writing a clipboard that was not opened fails by
    // itself.
    struct Row {
        const char* what;
        std::function<void(TestApp&)> script;
        std::function<Error(TestApp&)> call;
        std::string_view code;
        const char* message_start;
    };
    const Row rows[] = {
        {"open while another program holds it", [](TestApp& t) { t.clipboard().set_busy(true); },
         [](TestApp& t) { return t.drive([&] { return clipboard::open_with_retry(t.app()); }).error(); },
         clipboard::OPEN_FAILED, "OpenClipboard failed after 10 attempts: "},
        {"empty without opening", [](TestApp&) {}, [](TestApp& t) { return clipboard::empty(t.app()).error(); },
         clipboard::EMPTY_FAILED, "EmptyClipboard failed: "},
        {"write without opening", [](TestApp&) {},
         [](TestApp& t) { return clipboard::set_data(t.app(), platform::CF_UNICODETEXT, {0, 0}).error(); },
         clipboard::SET_FAILED, "SetClipboardData(format 13) failed: "},
        {"a refused format name", [](TestApp& t) { t.clipboard().fail_register("CanIncludeInClipboardHistory"); },
         [](TestApp& t) {
             // If the registration succeeded against expectation, an empty Error is returned, and
             // the comparison of codes then fails instead of an error being read from a success.
             auto ids = clipboard::register_format(t.app());
             return ids ? Error{} : ids.error();
         },
         clipboard::REGISTER_FAILED,
         "RegisterClipboardFormatW(\"CanIncludeInClipboardHistory\") failed"},
    };
    for (const auto& row : rows) {
        TestApp t;
        row.script(t);
        Error e = row.call(t);
        EXPECT_EQ(e.code, row.code) << row.what;
        // Only the start of the message is compared; what follows it in some rows is the reason
        // for the failure.
        EXPECT_TRUE(e.message.starts_with(row.message_start)) << row.what << ": " << e.message;
    }
}

// Of 33 retired pastes the first has to make room for the last: id 1 is forgotten, and id 2 is now
// the oldest one kept.
TEST(ReadRecords, TheLast32RetirementsAreKept) {
    TestApp t;
    auto& m = t.machinery();
    for (uint64_t id = 1; id <= 33; ++id) {
        // The caller of retire_watched_paste holds watched_mu, since the function takes the paste
        // out of the shared machinery. The lock ends with each round, before the queries below.
        std::lock_guard lock(m.watched_mu);
        m.watched = clipboard::WatchedPaste{};
        m.watched->paste_id = id;
        m.watched->read = ReadRecord{ReadRecord::Kind::Other};
        clipboard::retire_watched_paste(m);
    }
    EXPECT_FALSE(clipboard::paste_in_flight(t.app(), 1).record.has_value());
    auto second = clipboard::paste_in_flight(t.app(), 2);
    // A retired paste is no longer live; what its reader was is found in the kept record instead.
    EXPECT_FALSE(second.live.has_value());
    EXPECT_EQ(second.record->kind, ReadRecord::Kind::Other);
    // An id that was not used gets no record, rather than that of the latest paste.
    EXPECT_FALSE(clipboard::paste_in_flight(t.app(), 99).record.has_value());
}

}  // namespace
}  // namespace zelmapp::delivery_testing
