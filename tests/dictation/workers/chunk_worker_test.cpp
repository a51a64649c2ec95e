// The Live chunk worker over a fake decoder and a fake delivery: the first
// letter after an unfinished sentence, the seam paragraph, a break said
// alone, the end marker, chunks it drops, and a cancelled session's chunk.

#include <gtest/gtest.h>

#include <deque>
#include <mutex>
#include <thread>

#include "dictation/links.h"
#include "dictation/chunk_queue.h"
#include "delivery/state.h"
#include "delivery/verdict.h"
#include "history/store.h"
#include "recognition/transcribe.h"
#include "dictation/machine.h"
#include "dictation/state.h"
#include "settings/state.h"
#include "dictation/chunk_worker.h"
#include "delivery/failure.h"
#include "dictation/filing.h"
#include "dictation/inject_session.h"
#include "dictation/workers/support.h"

namespace zelmapp::worker_testing {
namespace {

// A chunk that delivered nothing, and a delivery with nothing to send, say so
// at debug level, below the default filter. The filter is read once, when the
// logger is installed, so it is set for this whole binary before any test
// runs; every other target stays at information.
const bool CHUNK_DEBUG_LINES_ON = [] {
    ::setenv(diag::FILTER_VARIABLE, "info,zelmapp_lib::chunk=debug,zelmapp_lib::inject=debug", 1);
    diag::init_logger();
    // Asks the logger itself whether the filter took effect. If something installed the logger
    // earlier, this is false and `SetUp` stops each test with a clear message, rather than letting
    // the debug line checks fail for no visible reason.
    return diag::enabled(diag::Level::Debug, worker::CHUNK_LOG);
}();

// One scripted answer: the text, and the silence the decoder reports before the first word. That
// silence is added to the previous chunk's trailing silence when the pause at the seam is
// measured.
struct Heard {
    std::string text;
    uint32_t leading_silence_ms = 0;
};

// Answers each decode with the next scripted text.
class ScriptedDecoder final : public transcribe::SpeechDecoder {
public:
    bool is_multilingual() const override { return false; }
    transcribe::DecodeAnswer transcribe(std::span<const int16_t>, const transcribe::LanguagePlan&,
                                        const transcribe::PrimingPrompt&, bool, bool live) const override {
        // The interface makes this method const, yet each call uses up the script and adds to the
        // record, hence the mutable members. The lock is needed because one test decodes on a
        // worker thread.
        std::lock_guard lock(mu_);
        // Recorded before the script is looked at, so an empty `lives()` proves that the decoder
        // was not called, not merely that it had nothing to say.
        lives_.push_back(live);
        transcribe::DecodeResult r;
        // With the script used up, the text stays empty and the answer is NothingHeard.
        if (!script_.empty()) {
            r.text = script_.front().text;
            r.leading_silence_ms = script_.front().leading_silence_ms;
            script_.pop_front();
        }
        r.outcome = r.text.empty() ? transcribe::DecodeOutcome::NothingHeard : transcribe::DecodeOutcome::Text;
        r.speech_ms = 800;
        return r;
    }
    void say(Heard h) {
        std::lock_guard lock(mu_);
        script_.push_back(std::move(h));
    }
    std::vector<bool> lives() const {
        std::lock_guard lock(mu_);
        return lives_;
    }

private:
    mutable std::mutex mu_;
    mutable std::deque<Heard> script_;
    mutable std::vector<bool> lives_;
};

// What one call of the deliver link was given. The defaulted comparison covers every field, so a
// test can check a whole delivery at once, including that `row_id` is empty for a break that files
// no row.
struct Delivery {
    uint64_t session = 0;
    std::string text;
    uint8_t lead = 0, trailing = 0;
    std::string row_id;
    bool operator==(const Delivery&) const = default;
};

struct ChunkWorkerTest : ::testing::Test {
    TestApp t;
    std::shared_ptr<ScriptedDecoder> decoder = std::make_shared<ScriptedDecoder>();
    std::mutex mu;
    std::vector<Delivery> deliveries;
    // Returned by the link that `SetUp` installs, for each delivery. A test that needs a refusal
    // sets it before the chunk is handled, and assigning `{}` restores the default.
    worker::DeliveryOutcome answer;

    void SetUp() override {
        ASSERT_TRUE(CHUNK_DEBUG_LINES_ON) << "the logger was installed before the filter could be set";
        if (!t.registry->contains<transcribe::Transcriber>()) t.registry->emplace<transcribe::Transcriber>();
        load_model();
        t.app().get<DictationLinks>().deliver = [this](App&, uint64_t session, const std::string& text,
                                                       inject::BreakKind lead, inject::BreakKind trailing,
                                                       const std::string& row_id) {
            std::lock_guard lock(mu);
            // Recorded as counts of line breaks, as the cases give them.
            deliveries.push_back(
                {session, text, static_cast<uint8_t>(lead), static_cast<uint8_t>(trailing), row_id});
            return answer;
        };
        // The tests start with it on, because the paragraph at a seam depends on it; the seam test
        // turns it off for one case.
        format_as_i_speak(true);
    }

    App& app() { return t.app(); }
    void load_model() {
        auto& cell = *app().get<transcribe::Transcriber>().loaded;
        std::lock_guard lock(cell.mu);
        cell.value = transcribe::LoadedModel{{}, decoder};
    }
    // Empties only the cell. The fixture's own pointer keeps the decoder alive, so a later
    // `load_model` puts back the same one, with its script and its record.
    void unload_model() {
        auto& cell = *app().get<transcribe::Transcriber>().loaded;
        std::lock_guard lock(cell.mu);
        cell.value.reset();
    }
    void format_as_i_speak(bool on) {
        auto& s = app().get<TransformState>();
        std::lock_guard lock(s.mu);
        s.spoken_punctuation = on;
    }
    // A session in front of a pasted (or typed) target, current in the verdict.
    void open(uint64_t session, bool typed = false) {
        SessionCapture c;
        c.session_id = session;
        c.delivery = typed ? InjectMethod::Type : InjectMethod::Paste;
        c.flags = typed ? FLAG_TYPED : 0;
        {
            // The capture is in place, and its lock released, before the verdict opens the
            // session.
            auto& capture = app().get<CaptureApp>();
            std::lock_guard lock(capture.mu);
            capture.capture = c;
        }
        verdict::open_session(app().get<DeliveryVerdict>(), session);
    }
    static audio::AudioChunk chunk(uint64_t session, uint32_t trailing_silence_ms = 0,
                                   uint8_t mode = audio::CHUNK_MODE_LIVE) {
        // All chunks carry the same constant samples. What is heard comes from the script alone,
        // so the sound itself has no bearing on a result.
        audio::AudioChunk c(std::vector<int16_t>(16000, 300), session, &audio::DESTROYED_CHUNK_SAMPLES);
        c.trailing_silence_ms = trailing_silence_ms;
        c.session_mode = mode;
        return c;
    }
    // The text is scripted first, because handling the chunk decodes it within the same call. That
    // call runs on the test's own thread, so its deliveries and rows can be checked as soon as
    // this returns.
    void hear(uint64_t session, Heard h, uint32_t trailing_silence_ms = 0) {
        decoder->say(std::move(h));
        worker::handle_chunk(app(), chunk(session, trailing_silence_ms));
    }
    // Returns a copy, so callers can index and compare without holding the lock.
    std::vector<Delivery> delivered() {
        std::lock_guard lock(mu);
        return deliveries;
    }
    std::vector<HistoryEntry> rows() { return history::snapshot_entries(app().get<History>()); }
    uint64_t total_words() {
        auto& s = app().get<StatsState>();
        std::lock_guard lock(s.mu);
        return s.data.total_words;
    }
    SessionOutcome severity() {
        auto& v = app().get<DeliveryVerdict>();
        std::lock_guard lock(v.mu);
        return v.severity;
    }
};

// The first text has no full stop, so "Then" goes on the same sentence and becomes "then". The
// second ends in one, so "It" keeps its capital.
TEST_F(ChunkWorkerTest, TheNextChunkKeepsItsCapitalOnlyAfterAFullSentence) {
    open(4);
    hear(4, {"We met at the station"});
    hear(4, {"Then we took the train."});
    hear(4, {"It was late."});
    auto d = delivered();
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].text, "We met at the station");
    EXPECT_EQ(d[1].text, "then we took the train.");
    EXPECT_EQ(d[2].text, "It was late.");
    // What was heard is lower-cased with it, so History shows no difference.
    auto r = rows();
    ASSERT_EQ(r.size(), 3u);
    for (const auto& row : r) EXPECT_FALSE(row.heard_text.has_value()) << row.text;
    EXPECT_EQ(decoder->lives(), (std::vector<bool>{true, true, true}));
    // Another session starts fresh: its first chunk keeps the capital.
    open(5);
    hear(5, {"Another dictation"});
    // Deliveries pile up across sessions within a test: index 3 is the fourth chunk, the first of
    // session 5.
    EXPECT_EQ(delivered()[3].text, "Another dictation");
}

TEST_F(ChunkWorkerTest, ALongPauseAfterASentenceStartsAParagraphInAPastedSessionOnly) {
    struct Case {
        uint32_t trailing_ms, leading_ms;
        bool typed, format;
        std::string first;
        uint8_t lead;
    };
    // The pause is the first chunk's trailing silence plus the second's leading silence. 1000 +
    // 500 = 1500 ms gives a paragraph of two line breaks, and 1000 + 499 = 1499 ms gives none. The
    // last three cases pause for 4000 ms, well past that limit, so each fails for its one other
    // reason: typed target, formatting off, or no finished sentence.
    const Case cases[] = {
        {1000, 500, false, true, "First one.", 2},
        {1000, 499, false, true, "First one.", 0},
        {4000, 0, true, true, "First one.", 0},
        {4000, 0, false, false, "First one.", 0},
        {4000, 0, false, true, "First one", 0},  // no sentence ended at the seam
    };
    uint64_t session = 10;
    for (const auto& c : cases) {
        format_as_i_speak(c.format);
        // Each case opens a session of its own, so the seam left by the case before it cannot
        // reach this one.
        open(++session, c.typed);
        std::size_t before = delivered().size();
        hear(session, {c.first}, c.trailing_ms);
        hear(session, {"Second one.", c.leading_ms});
        auto d = delivered();
        ASSERT_EQ(d.size(), before + 2);
        // The paragraph travels with the second chunk as its leading break, since the length of
        // the pause is known only once that chunk has been decoded.
        EXPECT_EQ(d.back().lead, c.lead) << c.trailing_ms << "+" << c.leading_ms << " typed " << c.typed;
        EXPECT_EQ(d.back().trailing, 0);
    }
}

TEST_F(ChunkWorkerTest, ABreakSaidAloneIsDeliveredUpToTwoLineBreaks) {
    open(7);
    hear(7, {"New paragraph."});
    hear(7, {"Hello there, new line"});
    hear(7, {"New paragraph."});
    hear(7, {"New paragraph."});
    auto d = delivered();
    ASSERT_EQ(d.size(), 3u);
    // A break said alone sends empty text with two trailing line breaks, and an empty row id
    // because nothing is filed for it.
    EXPECT_EQ(d[0], (Delivery{7, "", 0, 2, ""}));
    // The spoken "new line" is cut from the end of the text and becomes one trailing line break;
    // the comma before it stays.
    EXPECT_EQ(d[1].text, "Hello there,");
    EXPECT_EQ(d[1].trailing, 1);
    // One line break was already typed, so only one more makes the paragraph;
    // the next one finds two already there and types nothing.
    EXPECT_EQ(d[2], (Delivery{7, "", 0, 1, ""}));
    // Of the four chunks, only the one with words left a row.
    EXPECT_EQ(rows().size(), 1u);
}

TEST_F(ChunkWorkerTest, TheEndMarkerSettlesAfterTheChunksSentBeforeIt) {
    open(3);
    auto ends = audio::make_chunk_channel();
    LogRecorder log;
    // Both texts are scripted before the worker starts, so neither chunk can meet an empty script.
    decoder->say({"One."});
    decoder->say({"Two."});
    for (int i = 0; i < 2; ++i) {
        auto c = chunk(3);
        ASSERT_EQ(ends.sender.try_send(c), audio::SendResult::Sent);
    }
    // The marker goes through the same channel as the audio, after it. This order is what lets the
    // worker settle the verdict only once both chunks are done.
    auto marker = verdict::add_pending_delivery(app(), 3);
    ASSERT_EQ(ends.sender.try_send(marker), audio::SendResult::Sent);
    {
        auto& v = app().get<DeliveryVerdict>();
        std::lock_guard lock(v.mu);
        EXPECT_FALSE(v.settled);
    }
    // Started only now, so the check above saw the verdict while nothing had yet been taken from
    // the channel. The receiver is moved on the new thread, and this one goes on using only the
    // sender.
    std::thread worker([&] { worker::run_chunk_worker(app(), std::move(ends.receiver)); });
    {
        auto& v = app().get<DeliveryVerdict>();
        std::unique_lock lock(v.mu);
        // Both conditions are tested under the verdict's lock, so a change made before the wait
        // began is not missed.
        ASSERT_TRUE(v.changed.wait_for(lock, std::chrono::seconds(20), [&] { return v.settled && v.pending == 0; }));
    }
    // Checked before the channel is closed: both texts had been delivered by the time the verdict
    // settled, not while the worker was winding down.
    EXPECT_EQ(delivered().size(), 2u);
    // Closing the sender is what ends the worker's loop. The join comes before the log checks,
    // because the exit line is written at the very end.
    ends.sender.close();
    worker.join();
    // This line belongs to the marker: both real chunks were delivered, and the marker has no
    // audio of its own. It leaves the severity at Delivered.
    EXPECT_TRUE(log.has(diag::Level::Debug, "chunk (session 3) delivered nothing: NoAudio"));
    EXPECT_TRUE(log.has(diag::Level::Info, "chunk worker: channel closed, exiting"));
    EXPECT_EQ(severity(), SessionOutcome::Delivered);
    EXPECT_EQ(rows().size(), 2u);
}

TEST_F(ChunkWorkerTest, AChunkWithNoModeIsDroppedAsNoAudio) {
    open(8);
    LogRecorder log;
    // Scripted on purpose: if the chunk did reach the decoder, this text would show up in the
    // deliveries and in History.
    decoder->say({"Never heard."});
    worker::handle_chunk(app(), chunk(8, 0, audio::CHUNK_MODE_NONE));
    EXPECT_TRUE(log.has(diag::Level::Error, "chunk (session 8): audio with no session mode — dropping"));
    EXPECT_TRUE(log.has(diag::Level::Debug, "chunk (session 8) delivered nothing: NoAudio"));
    EXPECT_TRUE(decoder->lives().empty());
    EXPECT_TRUE(delivered().empty());
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(severity(), SessionOutcome::Delivered);
    // Taken, not lost: nothing counts as destroyed audio.
    EXPECT_EQ(audio::take_destroyed_for_session(8), 0u);
}

TEST_F(ChunkWorkerTest, WithoutAModelEachChunkReportsItAndTheWorkerGoesOn) {
    open(9);
    unload_model();
    LogRecorder log;
    worker::handle_chunk(app(), chunk(9));
    worker::handle_chunk(app(), chunk(9));
    auto sentence = *worker::failure_sentence(worker::DeliveryFailure::ModelUnavailable);
    EXPECT_EQ(log.count_containing("chunk: Whisper context unavailable, dropping chunk"), 2u);
    // Each dropped chunk leaves a row that holds the failure sentence in place of the words, so
    // the user can see where speech is missing.
    auto r = rows();
    ASSERT_EQ(r.size(), 2u);
    for (const auto& row : r) EXPECT_EQ(row.text, sentence);
    EXPECT_EQ(severity(), SessionOutcome::Problem);
    // Not a delivery issue: the pill and the pages hear nothing of it.
    EXPECT_TRUE(t.sim.framework().events_named("zelmapp://inject-error").empty());

    load_model();
    // Session 9 is not opened again, which shows that the earlier failures did not end it.
    hear(9, {"Back again."});
    EXPECT_EQ(delivered().size(), 1u);
}

TEST_F(ChunkWorkerTest, ACancelledSessionsChunkIsFiledNotTypedAndNotCounted) {
    open(12);
    hear(12, {"Counted words here."});
    uint64_t words = total_words();
    EXPECT_EQ(words, 3u);
    // From here on the session counts as cancelled, although its first chunk has already been
    // delivered and counted. That part stays as it is; only what follows changes.
    machine::remember_cancelled(app(), 12);
    // The first chunk was announced too, so the test compares with this count rather than with
    // zero.
    auto announced = t.sim.framework().events_named("zelmapp://transcription").size();
    hear(12, {"Never typed at all."});

    EXPECT_EQ(delivered().size(), 1u);
    EXPECT_EQ(total_words(), words);
    EXPECT_EQ(t.sim.framework().events_named("zelmapp://transcription").size(), announced);
    auto r = rows();
    ASSERT_EQ(r.size(), 2u);
    // Found by its text, so the test does not depend on the order in which History returns its
    // rows.
    auto cancelled = std::find_if(r.begin(), r.end(), [](const auto& row) { return row.text == "Never typed at all."; });
    ASSERT_NE(cancelled, r.end());
    ASSERT_TRUE(cancelled->outcome.has_value());
    EXPECT_EQ(cancelled->outcome->tag, history::RowTag::NotTyped);
    EXPECT_EQ(cancelled->outcome->reason, worker::CANCELLED_NOT_TYPED);
    EXPECT_EQ(severity(), SessionOutcome::Delivered);

    // A break said alone in a cancelled session is not typed either.
    hear(12, {"New paragraph."});
    EXPECT_EQ(delivered().size(), 1u);
}

// Cancelled after the chunk was filed, while it waited for the previous
// paste: the delivery refuses it, and its row stops looking typed.
TEST_F(ChunkWorkerTest, AChunkCancelledWhileItWaitsToBeTypedIsMarkedNotTyped) {
    open(13);
    t.app().get<DictationLinks>().deliver = [this](App& a, uint64_t session, const std::string& text, inject::BreakKind,
                                                   inject::BreakKind, const std::string& row_id) {
        // Cancelling inside the link hits the moment this test is about: the row is already filed,
        // since its id was passed in, but the text has not been typed.
        machine::remember_cancelled(a, session);
        std::lock_guard lock(mu);
        deliveries.push_back({session, text, 0, 0, row_id});
        return worker::DeliveryOutcome{worker::DeliveryOutcome::Kind::Cancelled, {}, {}};
    };
    hear(13, {"Cancelled on its way."});
    ASSERT_EQ(delivered().size(), 1u);
    auto r = rows();
    ASSERT_EQ(r.size(), 1u);
    // The id given to the link is that of the History row, which ties the refused delivery to the
    // entry that must be marked.
    EXPECT_EQ(r[0].id, delivered()[0].row_id);
    ASSERT_TRUE(r[0].outcome.has_value());
    EXPECT_EQ(r[0].outcome->tag, history::RowTag::NotTyped);
    EXPECT_EQ(r[0].outcome->reason, worker::CANCELLED_NOT_TYPED);
    EXPECT_EQ(severity(), SessionOutcome::Delivered) << "a cancel is not a delivery problem";
}

TEST_F(ChunkWorkerTest, ARefusedDeliveryReportsOnThePillAndForgetsTheSeam) {
    open(14);
    // Set before the chunk is handled, so the very first delivery of the session is refused.
    answer = worker::DeliveryOutcome{worker::DeliveryOutcome::Kind::NotTyped,
                                   worker::TargetCheck{worker::TargetCheckKind::NoTextField}, {}};
    // A finished sentence and 3000 ms of silence, twice what a paragraph needs. Had this text
    // arrived, the next chunk would have started a new paragraph.
    hear(14, {"First sentence."}, 3000);
    auto sentence = *worker::failure_sentence(worker::DeliveryFailure::NoTextField);
    auto errors = t.sim.framework().events_named("zelmapp://inject-error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].payload["error"], sentence);
    auto r = rows();
    ASSERT_EQ(r.size(), 1u);
    ASSERT_TRUE(r[0].outcome.has_value());
    EXPECT_EQ(r[0].outcome->reason, sentence);
    EXPECT_EQ(severity(), SessionOutcome::Problem);

    // The pause after text that never arrived makes no paragraph.
    answer = {};
    hear(14, {"Second sentence."});
    // Zero here can come only from the refusal, because the punctuation, the pause, the pasted
    // target and the formatting setting all call for a paragraph.
    EXPECT_EQ(delivered().back().lead, 0);
}

}  // namespace
}  // namespace zelmapp::worker_testing
