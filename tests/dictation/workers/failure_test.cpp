// Delivery failure kinds: each kind's texts, card and level, and how its
// outcome is filed in History.

#include <gtest/gtest.h>

#include "delivery/notice.h"
#include "delivery/verdict.h"
#include "history/store.h"
#include "dictation/workers/support.h"
#include "delivery/failure.h"

namespace zelmapp::worker_testing {
namespace {

using worker::DeliveryFailure;
using worker::RecoveryCard;
using K = DeliveryFailure::Kind;

// Ties each kind's number to its name, so inserting or moving a kind shows up here.
TEST(FailureKinds, NumberedInTheirOrder) {
    const std::string_view names[] = {"NoAudio",       "NoSpeech",          "ModelUnavailable", "InferenceFailed",
                                      "SilentModel",   "Hallucination",     "PromptEcho",       "EmptyAfterTransforms",
                                      "TooLateToInject", "TargetMoved",     "PillInTheWay",     "OurWindowInTheWay",
                                      "ShellInTheWay", "NoTextField",       "InjectFailed",     "DeliveryUnanswered",
                                      "ClipboardBusy", "KeysHeld"};
    // A kind added without a name in this list stops the test at this point, before the loop casts
    // indexes to kinds.
    ASSERT_EQ(std::size(names), worker::DELIVERY_FAILURE_KINDS);
    for (uint8_t i = 0; i < std::size(names); ++i) EXPECT_EQ(worker::failure_name(static_cast<K>(i)), names[i]) << int(i);
    // Checked apart from the loop because the loop compares names by position; these two pin the
    // enumerators themselves to their numbers.
    EXPECT_EQ(int(K::SilentModel), 4);
    EXPECT_EQ(int(K::ClipboardBusy), 16);
    // Kinds that carry a value show it in brackets in the log: milliseconds, the repeat flag, or
    // the error text.
    EXPECT_EQ(worker::failure_log_form(DeliveryFailure::silent_model(2500)), "SilentModel(speech_ms 2500)");
    EXPECT_EQ(worker::failure_log_form(DeliveryFailure::clipboard_busy(true)), "ClipboardBusy(repeat true)");
    EXPECT_EQ(worker::failure_log_form(DeliveryFailure::inject_failed("boom")), "InjectFailed(boom)");
}

// Flattens a card to one line so that a mismatch prints as readable words. A missing card and a
// missing detail get their own wording, so neither can pass for an empty string, and the fault
// flag shows only when it is set.
std::string card_text(const std::optional<RecoveryCard>& card) {
    if (!card) return "no card";
    return card->headline + " | " + card->detail.value_or("(no detail)") + (card->fault ? " | fault" : "");
}

// What one failure has to produce. No sentence means the user is told nothing, and no card means
// no notice can be raised.
struct TextCase {
    DeliveryFailure failure;
    std::optional<std::string> sentence;
    std::optional<RecoveryCard> card;
    SessionOutcome level;
};

TEST(FailureKinds, TextsCardsAndLevels) {
    const std::string unanswered =
        "The application didn't answer when ZelmApp sent it your text, so that text may not have arrived — check the "
        "document; it's saved in History.";
    const std::string busy =
        "Another app has stopped responding and is holding the clipboard, so ZelmApp couldn't paste that text — it's "
        "saved in History.";
    // Three groups. The nothing-heard kinds have neither sentence nor card. The model kinds have a
    // sentence but no card, as there is no finished text to recover. The delivery kinds have both,
    // apart from the repeated clipboard failure. Only InjectFailed sets the card's fault flag, and
    // only DeliveryUnanswered is Unconfirmed, because its text may have arrived after all.
    const TextCase cases[] = {
        {K::NoAudio, std::nullopt, std::nullopt, SessionOutcome::NothingHeard},
        {K::NoSpeech, std::nullopt, std::nullopt, SessionOutcome::NothingHeard},
        {K::Hallucination, std::nullopt, std::nullopt, SessionOutcome::NothingHeard},
        {K::PromptEcho, std::nullopt, std::nullopt, SessionOutcome::NothingHeard},
        {K::EmptyAfterTransforms, std::nullopt, std::nullopt, SessionOutcome::NothingHeard},
        {K::ModelUnavailable,
         "The speech model isn't loaded, so part of that dictation was lost. Wait for it to finish loading, then try "
         "again.",
         std::nullopt, SessionOutcome::Problem},
        {K::InferenceFailed, "Transcription failed partway through that dictation, so some of what you said was lost.",
         std::nullopt, SessionOutcome::Problem},
        {DeliveryFailure::silent_model(2500),
         "Your microphone caught about 3 seconds of what sounded like speech, but the speech model built no text from "
         "it. Music or loud noise under your voice can do this. If it happens every time in a quiet room, the model is "
         "the likely cause, not your microphone: pick a different model in Settings.",
         std::nullopt, SessionOutcome::Problem},
        {K::TooLateToInject,
         "A phrase finished transcribing after that dictation had ended, so it wasn't typed — it's saved in History.",
         RecoveryCard{"Not typed — the dictation had ended", std::nullopt, false}, SessionOutcome::Problem},
        {K::TargetMoved,
         "That text finished transcribing after you had switched to another application, so it wasn't typed — it's "
         "saved in History.",
         RecoveryCard{"Not typed — you'd switched applications", std::nullopt, false}, SessionOutcome::Problem},
        {K::PillInTheWay,
         "ZelmApp's dictation bar had the keyboard when that text was ready, so it wasn't typed into your app — it's "
         "saved in History. Starting and stopping with the keyboard shortcut avoids this.",
         RecoveryCard{"Not typed — ZelmApp's dictation bar had the keyboard",
                      "Starting and stopping with the keyboard shortcut avoids this.", false},
         SessionOutcome::Problem},
        {K::OurWindowInTheWay,
         "A ZelmApp window was in front when that text was ready, so it wasn't typed where you dictated it — it's "
         "saved in History.",
         RecoveryCard{"Not typed — a ZelmApp window was in front", std::nullopt, false}, SessionOutcome::Problem},
        {K::ShellInTheWay,
         "The taskbar was in front when that text was ready, so it wasn't typed — it's saved in History.",
         RecoveryCard{"Not typed — the taskbar was in front",
                      "Click where you want the words before you start, or start with the keyboard shortcut.", false},
         SessionOutcome::Problem},
        {K::NoTextField, "Nothing to type into — click a text box first. The words are saved in History.",
         RecoveryCard{"Not typed — there was no text box to type into", "Click in a text box before you start.", false},
         SessionOutcome::Problem},
        {DeliveryFailure::inject_failed("The keyboard could not be driven."), "The keyboard could not be driven.",
         RecoveryCard{"Typing failed", "The keyboard could not be driven.", true}, SessionOutcome::Problem},
        {K::DeliveryUnanswered, unanswered,
         RecoveryCard{"Maybe not typed — the application didn't answer", "Check the document before pasting it again.",
                      false},
         SessionOutcome::Unconfirmed},
        {DeliveryFailure::clipboard_busy(false), busy,
         RecoveryCard{"Not pasted — another app is holding the clipboard", "Pasting works again once that app responds.",
                      false},
         SessionOutcome::Problem},
        // A repeat keeps its sentence and History outcome but has no card, so no notice.
        {DeliveryFailure::clipboard_busy(true), busy, std::nullopt, SessionOutcome::Problem},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(worker::failure_log_form(c.failure));
        EXPECT_EQ(worker::failure_sentence(c.failure), c.sentence);
        EXPECT_EQ(card_text(worker::recovery_card(c.failure)), card_text(c.card));
        // The level depends on the kind alone, so both clipboard rows, first and repeat, must come
        // out as Problem.
        EXPECT_EQ(worker::failure_level(c.failure.kind), c.level);
    }
    // The constants and the function must give the same words; the ReportFailure test below
    // compares against the constant.
    EXPECT_EQ(worker::failure_sentence(K::TargetMoved), std::string(worker::TARGET_MOVED));
    EXPECT_EQ(worker::failure_sentence(K::PillInTheWay), std::string(worker::PILL_IN_THE_WAY));
}

// Works like adding 500 ms and dividing by 1000: 2499 becomes 2999 and gives 2, while 2500 becomes
// 3000 and gives 3. The wording keeps "seconds" even for 1.
TEST(FailureKinds, SilentModelRoundsToTheNearestSecondHalvesUp) {
    const std::pair<uint32_t, std::string_view> cases[] = {
        {499, "about 0 seconds"}, {500, "about 1 seconds"}, {2499, "about 2 seconds"}, {2500, "about 3 seconds"}};
    for (auto [ms, words] : cases)
        EXPECT_NE(worker::failure_sentence(DeliveryFailure::silent_model(ms))->find(words), std::string::npos) << ms;
}

// One failure, with or without a transcript row in History to mark.
struct FilingCase {
    DeliveryFailure failure;
    bool with_row;
    // Expected: a mark on the row with this tag, or an own row of this severity.
    std::optional<history::RowTag> tag;
    // Read only when tag is empty; in rows that expect a mark it has no effect.
    history::RowSeverity own_severity;
};

TEST(RecordOutcome, MarksTheRowOrFilesAnOwnRow) {
    using history::RowSeverity;
    using history::RowTag;
    // A mark needs both a row and a delivery kind. If either is missing, the failure becomes an
    // error row of its own, a Notice for the nothing-heard kinds and a Problem for the others.
    const FilingCase cases[] = {
        {K::TargetMoved, true, RowTag::NotTyped, RowSeverity::Problem},
        {K::NoTextField, true, RowTag::NotTyped, RowSeverity::Problem},
        {DeliveryFailure::clipboard_busy(true), true, RowTag::NotTyped, RowSeverity::Problem},
        {DeliveryFailure::inject_failed("x"), true, RowTag::TypingFailed, RowSeverity::Problem},
        {K::DeliveryUnanswered, true, RowTag::MaybeNotTyped, RowSeverity::Problem},
        // Without a row the text was never filed: a problem row of its own holds the sentence.
        {K::TargetMoved, false, std::nullopt, RowSeverity::Problem},
        {K::DeliveryUnanswered, false, std::nullopt, RowSeverity::Problem},
        // Nothing-heard and model kinds never mark a transcript row.
        {K::EmptyAfterTransforms, true, std::nullopt, RowSeverity::Notice},
        {K::NoSpeech, false, std::nullopt, RowSeverity::Notice},
        {K::ModelUnavailable, true, std::nullopt, RowSeverity::Problem},
        {DeliveryFailure::silent_model(3000), true, std::nullopt, RowSeverity::Problem},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(worker::failure_log_form(c.failure) + (c.with_row ? " with row" : " no row"));
        // A new app and session for each case, so the severity checked at the end comes from this
        // failure alone and not from a worse one before it.
        TestApp t;
        auto& verdict = t.app().get<DeliveryVerdict>();
        // The id has to be the one passed to record_outcome; a failure from any other session
        // leaves the verdict as it is.
        verdict::open_session(verdict, 5);
        std::optional<std::string> row = c.with_row ? std::optional<std::string>("row-9") : std::nullopt;
        auto filing = worker::record_outcome(t.app(), verdict, 5, c.failure, row, "the sentence");
        if (c.tag) {
            // The filing holds either a mark for an existing row or a whole new row. get_if gives
            // null for the wrong one, and the ASSERT ends the test before the pointer is used.
            auto* mark = std::get_if<SessionReport::Outcome>(&filing.value);
            ASSERT_NE(mark, nullptr);
            EXPECT_EQ(mark->row_id, "row-9");
            ASSERT_TRUE(mark->outcome);
            EXPECT_EQ(mark->outcome->tag, *c.tag);
            EXPECT_EQ(mark->outcome->reason, "the sentence");
            EXPECT_FALSE(mark->notice_flag);  // the fallback row is always a problem
        } else {
            auto* own = std::get_if<SessionReport::Row>(&filing.value);
            ASSERT_NE(own, nullptr);
            EXPECT_EQ(own->entry.type, history::EntryKind::Error);
            EXPECT_EQ(own->entry.text, "the sentence");
            EXPECT_EQ(own->entry.severity, c.own_severity);
            EXPECT_GT(own->entry.timestamp_ms, 0u);
        }
        // Holds on both paths. The verdict takes the level of the kind, not the row's severity:
        // DeliveryUnanswered without a row files a Problem row but leaves the verdict at
        // Unconfirmed.
        EXPECT_EQ(verdict.severity, worker::failure_level(c.failure.kind));
    }
}

TEST(RecordOutcome, RaisesOnlyTheCurrentSessionAndNeverLowers) {
    TestApp t;
    auto& verdict = t.app().get<DeliveryVerdict>();
    verdict::open_session(verdict, 5);
    (void)worker::record_outcome(t.app(), verdict, 5, K::TargetMoved, "r", "s");
    (void)worker::record_outcome(t.app(), verdict, 5, K::DeliveryUnanswered, "r", "s");
    // The second failure is only Unconfirmed, which ranks below the Problem already there, so the
    // verdict stays put.
    EXPECT_EQ(verdict.severity, SessionOutcome::Problem);

    // Opening a session starts the verdict again at Delivered, which makes any change by the late
    // report for session 5 visible.
    verdict::open_session(verdict, 6);
    auto late = worker::record_outcome(t.app(), verdict, 5, K::TargetMoved, std::nullopt, "s");
    EXPECT_EQ(verdict.severity, SessionOutcome::Delivered);  // the newer session is untouched
    EXPECT_TRUE(std::holds_alternative<SessionReport::Row>(late.value));  // its row is still filed
}

// Follows one failure through all its effects: the mark on the History row, the pending notice,
// the event to the pages and the session's verdict.
TEST(ReportFailure, FilesTheOutcomeThenKeepsTheCardAsTheNotice) {
    TestApp t;
    auto& verdict = t.app().get<DeliveryVerdict>();
    verdict::open_session(verdict, 5);
    HistoryEntry row;
    row.text = "We met at noon.";
    // This id links everything: report_failure is given the same one, finds the row by it, and the
    // notice carries it on.
    row.id = "row-1";
    history::push(t.app().get<History>(), row);

    auto report = worker::report_failure(t.app(), 5, K::TargetMoved, std::string("row-1"));
    EXPECT_EQ(report.sentence, std::string(worker::TARGET_MOVED));
    auto rows = history::snapshot_entries(t.app().get<History>());
    // Still one row: the outcome was put on the transcript itself, and no second row was filed
    // beside it.
    ASSERT_EQ(rows.size(), 1u);
    ASSERT_TRUE(rows[0].outcome);
    EXPECT_EQ(rows[0].outcome->tag, history::RowTag::NotTyped);
    EXPECT_EQ(rows[0].outcome->reason, worker::TARGET_MOVED);
    {
        auto& p = t.app().get<PendingNotice>();
        // The notice is guarded by its own mutex, held only for this block.
        std::lock_guard lock(p.mu);
        ASSERT_TRUE(p.notice);
        EXPECT_EQ(p.notice->headline, "Not typed — you'd switched applications");
        EXPECT_EQ(p.notice->row, "row-1");
        EXPECT_EQ(p.notice->message, worker::TARGET_MOVED);
    }
    // Exactly one event, so one failure never announces its notice twice.
    EXPECT_EQ(t.sim.framework().events_named(std::string(notice::NOTICE_EVENT)).size(), 1u);
    EXPECT_EQ(verdict.severity, SessionOutcome::Problem);
}

TEST(ReportFailure, NoCardNoNoticeAndNothingHeardFilesNothing) {
    TestApp t;
    verdict::open_session(t.app().get<DeliveryVerdict>(), 5);
    // No row id is passed, so the sentence goes into a problem row of its own.
    auto busy = worker::report_failure(t.app(), 5, DeliveryFailure::clipboard_busy(true), std::nullopt);
    EXPECT_TRUE(busy.sentence);
    EXPECT_FALSE(busy.card_without_row);  // a repeat has no card at all
    // TargetMoved does have a card, but there is no transcript row for it to point to.
    // card_without_row tells the caller so, and no notice is kept.
    auto moved = worker::report_failure(t.app(), 5, K::TargetMoved, std::nullopt);
    EXPECT_TRUE(moved.card_without_row);
    EXPECT_EQ(history::snapshot_entries(t.app().get<History>()).size(), 2u);  // two problem rows of their own
    {
        auto& p = t.app().get<PendingNotice>();
        std::lock_guard lock(p.mu);
        // Empty for two different reasons: the repeat had no card, and the moved target had a card
        // but no row.
        EXPECT_FALSE(p.notice);
    }
    // A nothing-heard kind has no sentence, so History gets no row and the count below stays at
    // two.
    auto heard = worker::report_failure(t.app(), 5, K::Hallucination, std::nullopt);
    EXPECT_FALSE(heard.sentence);
    EXPECT_EQ(history::snapshot_entries(t.app().get<History>()).size(), 2u);
    // The pill shows only some kinds: a held clipboard does appear there, a moved target does not.
    EXPECT_TRUE(worker::shows_on_pill(K::ClipboardBusy));
    EXPECT_FALSE(worker::shows_on_pill(K::TargetMoved));
}

}  // namespace
}  // namespace zelmapp::worker_testing
