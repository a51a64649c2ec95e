// Filing a dictation: the order, the heard text, the statistics with the
// keycaps' switch-off, unheard transcripts and a cancelled session's chunk.

#include <gtest/gtest.h>

#include "delivery/state.h"
#include "delivery/verdict.h"
#include "history/persist.h"
#include "history/store.h"
#include "pill/state.h"
#include "dictation/state.h"
#include "settings/save.h"
#include "settings/state.h"
#include "context/identity.h"
#include "dictation/workers/support.h"
#include "dictation/filing.h"

namespace zelmapp::worker_testing {
namespace {

// Only the text is set here. Fillers, backtracks, corrections, snippets and counts keep their
// defaults, so a test that needs them fills them in on the returned object.
transforms::TransformResult result_for(std::string text) {
    transforms::TransformResult r;
    r.text = std::move(text);
    return r;
}

// The filing keeps the address of the result, so the caller's object must outlive the call that
// consumes the filing; the tests here pass a named local for that reason. The recording and the
// duration agree with each other: 16000 samples at 16 per millisecond are the 1000 ms set below.
worker::TranscriptFiling filing(const transforms::TransformResult& result, std::string_view heard, uint64_t session) {
    worker::TranscriptFiling f;
    f.text = result.text;
    f.decoder_text = heard;
    f.result = &result;
    f.elapsed_ms = 420;
    f.provenance = history::Provenance{{}, DictationMode::Flow};
    f.session_id = session;
    f.recording = std::vector<int16_t>(16000, 100);
    f.dictation_ms = 1000;
    return f;
}

// The names stay in the order in which the simulated framework holds its events, which lets a test
// compare the positions of two of them.
std::vector<std::string> event_names(TestApp& t) {
    std::vector<std::string> names;
    for (const auto& e : t.sim.framework().events()) names.push_back(e.event);
    return names;
}

// Takes the statistics lock itself, so it is called outside the scopes in which a test already
// holds that lock.
uint64_t total_words(TestApp& t) {
    auto& s = t.app().get<StatsState>();
    std::lock_guard lock(s.mu);
    return s.data.total_words;
}

TEST(Filing, ATranscriptIsFiledCountedThenAnnounced) {
    TestApp t;
    verdict::open_session(t.app().get<DeliveryVerdict>(), 3);
    auto result = result_for("We met at noon.");
    std::string id = worker::file_transcript(t.app(), filing(result, "  we met at noon ", 3));

    auto rows = history::snapshot_entries(t.app().get<History>());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].id, id);
    EXPECT_EQ(rows[0].text, "We met at noon.");
    // The heard text is kept because, once trimmed, it still differs from the filed text by its
    // capital letter and full stop.
    EXPECT_EQ(rows[0].heard_text, "we met at noon");
    EXPECT_FALSE(rows[0].unheard);
    EXPECT_EQ(total_words(t), 4u);
    EXPECT_TRUE(t.app().get<DeliveryVerdict>().transcribed);

    auto names = event_names(t);
    auto changed = std::ranges::find(names, std::string(history::HISTORY_CHANGED_EVENT));
    auto announced = std::ranges::find(names, std::string(worker::TRANSCRIPTION_EVENT));
    // Both searches must succeed before the positions are compared. If the announcement were
    // missing, its iterator would be end(), and the "less than" below would pass anyway.
    ASSERT_NE(changed, names.end());
    ASSERT_NE(announced, names.end());
    // Iterators into one vector compare by position, so this holds only if the history change was
    // emitted before the announcement.
    EXPECT_LT(changed, announced);
    auto payload = t.sim.framework().events_named(std::string(worker::TRANSCRIPTION_EVENT)).at(0).payload;
    // The payload is compared as dumped text, so a change in key order or an added key fails here
    // as well.
    EXPECT_EQ(payload.dump(), R"({"text":"We met at noon.","elapsed_ms":420,"session_id":3})");
}

// One row goes through all three calls, so the later ones also have to clear what the first one
// stored.
TEST(Filing, HeardTextRule) {
    HistoryEntry row;
    row.text = "Hello there.";
    auto cleaned = result_for("Hello there.");
    cleaned.fillers = {"um"};
    cleaned.backtracks = {"scratch that"};
    worker::apply_heard_text(row, " um hello there ", cleaned);
    EXPECT_EQ(row.heard_text, "um hello there");
    EXPECT_EQ(row.heard_fillers, std::vector<std::string>{"um"});
    EXPECT_EQ(row.heard_backtracks, std::vector<std::string>{"scratch that"});

    worker::apply_heard_text(row, "Hello there.\n", cleaned);  // equal once trimmed: nothing kept
    EXPECT_FALSE(row.heard_text);
    EXPECT_TRUE(row.heard_fillers.empty());
    // Whitespace alone trims to nothing and counts as nothing heard, although an empty text does
    // differ from the row's text.
    worker::apply_heard_text(row, "   ", cleaned);
    EXPECT_FALSE(row.heard_text);
}

TEST(Filing, DictationTimeAndFixCounts) {
    // 160000 samples at 16 per millisecond are 10000 ms, and taking off 1500 leaves 8500.
    EXPECT_EQ(worker::dictation_ms(160000, 1500), 8500u);
    // 16000 samples are 1000 ms, less than the 2000 to take off, so the result stops at 0 instead
    // of wrapping round to a huge unsigned number.
    EXPECT_EQ(worker::dictation_ms(16000, 2000), 0u);
    auto r = result_for("x");
    r.counts.fillers_removed = 2;
    r.counts.amounts_rewritten = 1;
    // The fix count adds up the number in each entry, not the entries: 3 + 1 gives 4 corrections,
    // and the single snippet fired twice gives 2.
    r.corrections = {{"a", "b", 3}, {"c", "d", 1}};
    r.snippets_fired = {{"sig", 2}};
    auto c = worker::fix_counts(r);
    EXPECT_EQ(c.corrections, 4u);
    EXPECT_EQ(c.snippets, 2u);
    EXPECT_EQ(c.fillers_removed, 2u);
    EXPECT_EQ(c.amounts_rewritten, 1u);
}

// The path lies inside the test's own root. Nothing is created here, so the file exists only once
// something has saved the settings.
fs::path settings_file(TestApp& t) { return t.root.path() / std::string(APP_IDENTIFIER) / "settings.json"; }

// Filing counts a dictation before it is typed; only the ones whose session
// then ended delivered move the keycaps toward their switch-off.
TEST(Filing, TheEighthCountedDictationSwitchesTheKeycapsOffOnce) {
    TestApp t;
    LogRecorder log;
    // The directory is made beforehand, so a missing file later means that nothing was saved and
    // not that there was no place to write it.
    fs::create_directories(settings_file(t).parent_path());
    auto& pill = t.app().get<PillController>();
    // Eight filed dictations, three of them delivered: five ended not typed.
    for (uint64_t session = 1; session <= 8; ++session) {
        worker::record_delivery_stats(t.app(), session, 3, 1000, {});
        // A session has to be recorded before it can be counted as delivered, so this call follows
        // the one above.
        if (session <= 3) worker::count_delivered_session(t.app(), session);
    }
    EXPECT_FALSE(pill.keycaps_auto_hidden);
    EXPECT_FALSE(pill.keycaps_hidden);
    EXPECT_FALSE(fs::exists(settings_file(t)));
    {
        // The inner scope gives the lock back before the calls further down, which change the same
        // statistics.
        auto& s = t.app().get<StatsState>();
        std::lock_guard lock(s.mu);
        EXPECT_EQ(s.data.total_sessions, 8u);
        EXPECT_EQ(s.data.delivered_sessions, 3u);
    }
    // A session that was never counted (no words) does not count as delivered either.
    worker::count_delivered_session(t.app(), 40);
    for (uint64_t session = 9; session <= 12; ++session) {
        worker::record_delivery_stats(t.app(), session, 3, 1000, {});
        worker::count_delivered_session(t.app(), session);
    }
    // Three sessions from the first loop and four from the second make seven. Had the unrecorded
    // session 40 been counted, this would already be the eighth and the keycaps would be off.
    EXPECT_FALSE(pill.keycaps_auto_hidden);  // seven delivered

    worker::record_delivery_stats(t.app(), 13, 3, 1000, {});
    worker::count_delivered_session(t.app(), 13);
    EXPECT_TRUE(pill.keycaps_auto_hidden);
    EXPECT_TRUE(pill.keycaps_hidden);
    ASSERT_TRUE(fs::exists(settings_file(t)));
    auto saved = nlohmann::json::parse(read_file(settings_file(t)));
    EXPECT_EQ(saved["shortcut_on_pill_auto_hidden"], true);
    EXPECT_EQ(saved["show_shortcut_on_pill"], false);
    EXPECT_EQ(log.count_containing("pill: the shortcut keycaps have been shown through 8 delivered dictations"), 1u);

    // Removing the file makes a second save visible: the ninth delivered session must not write
    // the settings again.
    fs::remove(settings_file(t));
    worker::record_delivery_stats(t.app(), 14, 3, 1000, {});
    worker::count_delivered_session(t.app(), 14);
    EXPECT_FALSE(fs::exists(settings_file(t)));
}

TEST(Filing, NoWordsOrStatisticsOffCountNothing) {
    TestApp t;
    {
        auto& s = t.app().get<StatsState>();
        std::lock_guard lock(s.mu);
        // Starting above the threshold means that a single delivery counted by mistake would be
        // enough to switch the keycaps off.
        s.data.delivered_sessions = 20;  // past the keycap threshold already
    }
    // Zero words: the session is not recorded, so the delivery reported for it next has nothing to
    // attach to.
    worker::record_delivery_stats(t.app(), 1, 0, 1000, {});
    worker::count_delivered_session(t.app(), 1);
    EXPECT_FALSE(t.app().get<PillController>().keycaps_auto_hidden);
    {
        auto& s = t.app().get<StatsState>();
        std::lock_guard lock(s.mu);
        s.enabled = false;
    }
    // This session does have words, so only the disabled statistics can keep it from being
    // counted.
    worker::record_delivery_stats(t.app(), 2, 5, 1000, {});
    worker::count_delivered_session(t.app(), 2);
    EXPECT_EQ(total_words(t), 0u);
    EXPECT_FALSE(t.app().get<PillController>().keycaps_auto_hidden);
}

TEST(Filing, AnUnheardTranscriptIsFiledCleanedAndUncounted) {
    TestApp t;
    transforms::TransformSnapshot snapshot;
    worker::file_history(t.app(), "  hello there ", snapshot, 0, 30, {}, 4, {});
    auto rows = history::snapshot_entries(t.app().get<History>());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, "hello there");
    EXPECT_TRUE(rows[0].unheard);
    EXPECT_FALSE(rows[0].heard_text);
    EXPECT_EQ(total_words(t), 0u);
    EXPECT_TRUE(t.sim.framework().events_named(std::string(worker::TRANSCRIPTION_EVENT)).empty());

    // The dictionary entry replaces the whole phrase with nothing. The row count stays at one
    // because the first row is still there and no second one joins it.
    snapshot.dictionary = {{"hello there", ""}};
    worker::file_history(t.app(), "hello there", snapshot, 0, 30, {}, 4, {});
    EXPECT_EQ(history::snapshot_entries(t.app().get<History>()).size(), 1u);  // emptied: not filed at all
}

TEST(Filing, ACancelledSessionsChunkIsFiledNotTypedAndNothingIsCounted) {
    TestApp t;
    auto& verdict = t.app().get<DeliveryVerdict>();
    verdict::open_session(verdict, 5);
    {
        auto& c = t.app().get<CancelledSessions>();
        std::lock_guard lock(c.mu);
        // The session is marked as cancelled before its chunk arrives, the situation of a decoder
        // finishing after the user gave up.
        c.ids.push_back(5);
    }
    auto result = result_for("Half a thought");
    auto filed = worker::file_chunk(t.app(), filing(result, "half a thought", 5));
    EXPECT_TRUE(filed.cancelled);
    auto rows = history::snapshot_entries(t.app().get<History>());
    ASSERT_EQ(rows.size(), 1u);
    // The chunk still gets a row in the history, and the returned row id lets the caller find it
    // again.
    EXPECT_EQ(rows[0].id, filed.row_id);
    ASSERT_TRUE(rows[0].outcome);
    EXPECT_EQ(rows[0].outcome->tag, history::RowTag::NotTyped);
    EXPECT_EQ(rows[0].outcome->reason, worker::CANCELLED_NOT_TYPED);
    EXPECT_EQ(total_words(t), 0u);
    EXPECT_TRUE(t.sim.framework().events_named(std::string(worker::TRANSCRIPTION_EVENT)).empty());
    // The verdict opened for session 5 is left as it was: neither marked as transcribed nor given
    // a worse severity, and no notice is left pending.
    EXPECT_FALSE(verdict.transcribed);
    EXPECT_EQ(verdict.severity, SessionOutcome::Delivered);
    {
        auto& p = t.app().get<PendingNotice>();
        std::lock_guard lock(p.mu);
        EXPECT_FALSE(p.notice);
    }

    // The same chunk of a live session is counted and announced.
    auto live = worker::file_chunk(t.app(), filing(result, "half a thought", 6));
    EXPECT_FALSE(live.cancelled);
    // "Half a thought" has three words. A total of exactly three shows that the cancelled chunk,
    // filed from the same result, added none.
    EXPECT_EQ(total_words(t), 3u);
    EXPECT_EQ(t.sim.framework().events_named(std::string(worker::TRANSCRIPTION_EVENT)).size(), 1u);
}

}  // namespace
}  // namespace zelmapp::worker_testing
