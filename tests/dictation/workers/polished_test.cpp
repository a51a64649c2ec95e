// The Polished worker end to end on the simulated desktop, with a decoder
// that answers a fixed text and a delivery that answers a fixed outcome:
// what is filed, announced and typed, in which order, and where the machine
// ends up.

#include <gtest/gtest.h>

#include "history/recordings.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "dictation/links.h"
#include "delivery/state.h"
#include "delivery/verdict.h"
#include "history/persist.h"
#include "history/store.h"
#include "recognition/transcribe.h"
#include "dictation/machine.h"
#include "dictation/state.h"
#include "dictation/polished.h"
#include "settings/state.h"
#include "dictation/workers/support.h"
#include "delivery/failure.h"
#include "dictation/filing.h"
#include "dictation/inject_session.h"

namespace zelmapp::worker_testing {
namespace {

using namespace std::chrono_literals;

// The session id, the open verdict, the capture and the worker's argument all use this one number,
// so that they belong to the same session.
constexpr uint64_t SESSION = 7;

// Answers whatever it is given with the same result and notes how it was asked. The notes are
// mutable because the interface's transcribe is const.
class FixedDecoder final : public transcribe::SpeechDecoder {
public:
    FixedDecoder(platform::sim::SimClock& clock, transcribe::DecodeAnswer answer)
        : clock_(clock), answer_(std::move(answer)) {}
    bool is_multilingual() const override { return false; }
    transcribe::DecodeAnswer transcribe(std::span<const int16_t>, const transcribe::LanguagePlan&,
                                        const transcribe::PrimingPrompt&, bool skip_token_times,
                                        bool allow_short) const override {
        ++calls;
        skipped_timings = skip_token_times;
        short_ctx = allow_short;
        // Simulated time moves only when it is advanced, so this is what makes the row, the event
        // and the log line of the success test read exactly 420 ms.
        clock_.advance(420ms);  // the decode's own time, which the worker reports
        return answer_;
    }
    mutable int calls = 0;
    // Both flags start as the opposite of what the success test expects, so that test cannot pass
    // on values the worker never set.
    mutable bool skipped_timings = false;
    mutable bool short_ctx = true;

private:
    platform::sim::SimClock& clock_;
    transcribe::DecodeAnswer answer_;
};

// A result that counts as real speech unless a test says less: 1500 ms by default, while the
// unheard test passes 80.
transcribe::DecodeResult heard(std::string text, uint32_t speech_ms = 1500) {
    transcribe::DecodeResult r;
    r.text = std::move(text);
    r.outcome = transcribe::DecodeOutcome::Text;
    r.speech_ms = speech_ms;
    r.speech_rms = 500;
    return r;
}

// Thinking as the worker finds it, without starting the machine's own worker.
void into_thinking(App& a) {
    auto& h = a.get<StateHolder>();
    std::lock_guard lock(h.mu);
    // Written straight into the holder, so no state event goes out; the success test can therefore
    // expect exactly "typing" then "idle".
    h.state = AppState::Thinking;
}

// What the delivery was handed, with a picture of the program at that moment. The *_then fields
// are what let a test prove order, since after the run only the end result is left to see.
struct Delivery {
    std::string text;
    // 9 is a count no case expects, so a value that was not filled in shows up as a mismatch.
    uint8_t lead = 9, trailing = 9;
    std::string row_id;
    AppState state_then = AppState::Idle;
    std::size_t rows_then = 0;
    std::vector<std::string> events_then;
};

class PolishedWorker : public ::testing::Test {
protected:
    TestApp t;
    App& app = t.app();
    std::vector<Delivery> deliveries;
    worker::DeliveryOutcome answer;  // Delivered unless a test says otherwise

    void SetUp() override {
        app.get<SessionId>().value.store(SESSION);
        verdict::open_session(app.get<DeliveryVerdict>(), SESSION);
        into_thinking(app);
        app.get<DictationLinks>().deliver = [this](App& a, uint64_t session, const std::string& text,
                                                    inject::BreakKind lead, inject::BreakKind trailing,
                                                    const std::string& row_id) {
            EXPECT_EQ(session, SESSION);
            // Recorded as counts of line breaks, as the cases give them.
            deliveries.push_back(Delivery{text, static_cast<uint8_t>(lead), static_cast<uint8_t>(trailing), row_id, state(),
                                          rows().size(), event_names()});
            (void)a;
            // Read at the time of the call, so a test may set answer at any point before it calls
            // run.
            return answer;
        };
    }
    // A thread still running after a test fails that test by name, which also covers the linger
    // thread.
    void TearDown() override {
        auto left = t.sim.settle_threads();
        EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
    }

    AppState state() {
        auto& h = app.get<StateHolder>();
        std::lock_guard lock(h.mu);
        return h.state;
    }
    std::vector<HistoryEntry> rows() { return history::snapshot_entries(app.get<History>()); }
    std::vector<std::string> event_names() {
        std::vector<std::string> names;
        for (const auto& e : t.sim.framework().events()) names.push_back(e.event);
        return names;
    }
    // Taken from the events the pages receive, in the order they were sent, so it shows states
    // passed through as well as the last one.
    std::vector<std::string> states_entered() {
        std::vector<std::string> out;
        for (const auto& e : t.sim.framework().events_named("zelmapp://state"))
            out.push_back(e.payload["state"].get<std::string>());
        return out;
    }
    DeliveryVerdict& verdict() { return app.get<DeliveryVerdict>(); }
    SessionOutcome level() {
        std::lock_guard lock(verdict().mu);
        return verdict().severity;
    }
    bool settled() {
        std::lock_guard lock(verdict().mu);
        return verdict().settled;
    }
    std::optional<DeliveryNotice> pending_notice() {
        auto& n = app.get<PendingNotice>();
        std::lock_guard lock(n.mu);
        return n.notice;
    }
    // Without a capture the worker treats the session as typed. A test that needs pasting must
    // call this with flags that leave out CAPTURE_TYPED.
    void set_capture(uint32_t flags) {
        SessionCapture capture;
        capture.session_id = SESSION;
        capture.flags = flags;
        auto& c = app.get<CaptureApp>();
        std::lock_guard lock(c.mu);
        c.capture = capture;
    }
    void spoken_punctuation() {
        auto& s = app.get<TransformState>();
        std::lock_guard lock(s.mu);
        s.spoken_punctuation = true;
    }

    std::shared_ptr<FixedDecoder> decoder_for(transcribe::DecodeAnswer answer) {
        return std::make_shared<FixedDecoder>(t.sim.clock(), std::move(answer));
    }
    // A null decoder stands for a model that did not load. Work the worker posted to the main loop
    // is still waiting when it returns, so the loop is pumped before anything is checked.
    void run(std::shared_ptr<FixedDecoder> decoder, std::vector<int16_t> recording = std::vector<int16_t>(32000, 100)) {
        std::optional<transcribe::LoadedModel> model;
        if (decoder) model = transcribe::LoadedModel{{}, decoder};
        worker::run_transcription(app, std::move(recording), std::move(model), SESSION);
        t.sim.framework().pump_until_idle();
    }
    // Waits in real time, up to 20 s, for the linger thread to go to sleep on the simulated clock.
    // Advancing that clock sooner would spend the time before the thread's wait had begun.
    bool linger_asleep() {
        const auto bound = std::chrono::steady_clock::now() + 20s;
        while (std::chrono::steady_clock::now() < bound) {
            for (auto id : t.sim.threads().running_ids(machine::LINGER_THREAD))
                if (t.sim.clock().sleeping(id)) return true;
            std::this_thread::sleep_for(100us);
        }
        return false;
    }
};

TEST_F(PolishedWorker, ASilentMicrophoneGoesIdleWithNothingFiled) {
    // The verdict already says no sound was heard before the empty recording arrives. Without
    // this, an empty recording files a problem row, as the EmptyRecording case below shows.
    verdict::raise(verdict(), SESSION, SessionOutcome::NoSound);
    run(decoder_for(heard("unused")), {});
    EXPECT_TRUE(rows().empty());
    EXPECT_EQ(level(), SessionOutcome::NoSound);
    EXPECT_TRUE(settled());
    EXPECT_EQ(state(), AppState::Idle);
}

// Ways a run can stop before there is any text. A null log means that the case checks no log line.
struct StoppingFailure {
    const char* name;
    bool empty_recording;
    bool model;
    const char* sentence;
    const char* log;
};

class StoppingFailures : public PolishedWorker, public ::testing::WithParamInterface<StoppingFailure> {};

TEST_P(StoppingFailures, FileOneProblemRowAndGoIdle) {
    const auto& c = GetParam();
    LogRecorder log;
    // This decoder would fail if asked, so the first two cases also show that the worker stopped
    // before reaching it.
    auto decoder = decoder_for(fail("inference", "out of memory"));
    std::optional<transcribe::LoadedModel> model;
    // The decoder is kept even when no model is passed, so its call count can still be read below.
    if (c.model) model = transcribe::LoadedModel{{}, decoder};
    worker::run_transcription(app, c.empty_recording ? std::vector<int16_t>{} : std::vector<int16_t>(16000, 100),
                              std::move(model), SESSION);
    t.sim.framework().pump_until_idle();

    auto filed = rows();
    ASSERT_EQ(filed.size(), 1u);
    EXPECT_EQ(filed[0].type, history::EntryKind::Error);
    EXPECT_EQ(filed[0].severity, history::RowSeverity::Problem);
    EXPECT_EQ(filed[0].text, c.sentence);
    EXPECT_EQ(level(), SessionOutcome::Problem);
    EXPECT_TRUE(settled());
    if (c.log) {
        EXPECT_TRUE(log.has(diag::Level::Warn, c.log) || log.has(diag::Level::Error, c.log)) << c.log;
    }
    // The condition covers both halves of the "or": 0 calls when the recording is empty or the
    // model is missing, otherwise 1.
    EXPECT_EQ(decoder->calls, c.empty_recording || !c.model ? 0 : 1);
    EXPECT_TRUE(deliveries.empty());
    EXPECT_EQ(state(), AppState::Idle);
}

INSTANTIATE_TEST_SUITE_P(
    PolishedWorker, StoppingFailures,
    ::testing::Values(
        StoppingFailure{"EmptyRecording", true, true,
                        "No audio was captured — check that the right microphone is selected.", nullptr},
        StoppingFailure{"NoModel", false, false,
                        "The speech model isn't loaded yet — wait for it to finish, then try again.",
                        "run_transcription: speech model unavailable (model load failed?)"},
        StoppingFailure{"DecoderError", false, true,
                        "Transcription failed. A very long recording is the usual cause — try shorter sessions or "
                        "Live mode.",
                        "transcribe failed: out of memory"}),
    [](const auto& info) { return std::string(info.param.name); });

// Results that end without typing though the decoder did answer. Severity is compared only when a
// row is expected, so its value means nothing where row is empty.
struct Skip {
    const char* name;
    transcribe::DecodeResult decoded;
    bool remove_fillers;
    std::optional<std::string> row;  // the one row filed, if any
    history::RowSeverity severity;
    SessionOutcome level;
};

// Speech was measured but no words came back. The 2500 ms must match the figure given to
// failure_sentence in the SilentModel case, or the expected row text would differ.
transcribe::DecodeResult silent_model() {
    transcribe::DecodeResult r = heard("", 2500);
    r.outcome = transcribe::DecodeOutcome::SilentModel;
    return r;
}

class Skips : public PolishedWorker, public ::testing::WithParamInterface<Skip> {};

TEST_P(Skips, FileByTheirReasonAndTypeNothing) {
    const auto& c = GetParam();
    {
        auto& s = app.get<TransformState>();
        // The inner block lets the lock go before the run, so the worker can take it to read the
        // same settings.
        std::lock_guard lock(s.mu);
        s.remove_fillers = c.remove_fillers;
    }
    run(decoder_for(c.decoded));
    auto filed = rows();
    if (c.row) {
        ASSERT_EQ(filed.size(), 1u);
        EXPECT_EQ(filed[0].text, *c.row);
        EXPECT_EQ(filed[0].severity, c.severity);
    } else {
        EXPECT_TRUE(filed.empty());
    }
    EXPECT_TRUE(deliveries.empty());
    // A skipped dictation is not announced as a transcription either, even when a row is filed for
    // it.
    EXPECT_TRUE(t.sim.framework().events_named(std::string(worker::TRANSCRIPTION_EVENT)).empty());
    EXPECT_EQ(level(), c.level);
    EXPECT_TRUE(settled());
    EXPECT_EQ(state(), AppState::Idle);
}

INSTANTIATE_TEST_SUITE_P(
    PolishedWorker, Skips,
    ::testing::Values(
        Skip{"ThankYou", heard("Thank you."), false, std::nullopt, {}, SessionOutcome::NothingHeard},
        Skip{"CleanupEmptied", heard("Um, uh."), true, std::string(verdict::CLEANUP_EMPTIED),
             history::RowSeverity::Notice, SessionOutcome::NothingHeard},
        Skip{"SilentModel", silent_model(), false,
             *worker::failure_sentence(worker::DeliveryFailure::silent_model(2500)), history::RowSeverity::Problem,
             SessionOutcome::Problem}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PolishedWorker, EightyMillisecondsOfSpeechAreFiledUnheardAndNotTyped) {
    // A writer takes the clip: a row names only a recording that is being written.
    recordings::start_writer(t.app());
    // The same path as a success but for the 80 ms of speech: the words are kept in the row,
    // marked unheard, and neither announced nor typed.
    run(decoder_for(heard("Buy more oat milk.", 80)));
    recordings::stop_writer(t.app());
    auto filed = rows();
    ASSERT_EQ(filed.size(), 1u);
    EXPECT_EQ(filed[0].text, "Buy more oat milk.");
    EXPECT_TRUE(filed[0].unheard);
    EXPECT_TRUE(filed[0].audio.has_value()) << "the recording is kept with the row";
    EXPECT_TRUE(deliveries.empty());
    EXPECT_TRUE(t.sim.framework().events_named(std::string(worker::TRANSCRIPTION_EVENT)).empty());
    EXPECT_EQ(level(), SessionOutcome::NothingHeard);
    EXPECT_EQ(state(), AppState::Idle);
}

TEST_F(PolishedWorker, ASuccessIsFiledAnnouncedThenTypedThenIdle) {
    LogRecorder log;
    // The leading space is deliberate. It is trimmed from the row and the typed text, which hold
    // 14 characters, while the log line below counts the decoder's own 15.
    auto decoder = decoder_for(heard(" we met at noon"));
    run(decoder, std::vector<int16_t>(32000, 100));

    auto filed = rows();
    ASSERT_EQ(filed.size(), 1u);
    EXPECT_EQ(filed[0].text, "we met at noon");
    EXPECT_TRUE(filed[0].elapsed_ms == static_cast<unsigned __int128>(420));
    EXPECT_FALSE(filed[0].outcome.has_value());
    ASSERT_EQ(deliveries.size(), 1u);
    const auto& d = deliveries[0];
    EXPECT_EQ(d.text, "we met at noon");
    EXPECT_EQ(d.lead, 0);
    EXPECT_EQ(d.trailing, 0);
    // The delivery gets the id of the row already filed, which ties a later outcome to the right
    // entry.
    EXPECT_EQ(d.row_id, filed[0].id);
    EXPECT_EQ(d.rows_then, 1u) << "the row exists before the text is typed";
    EXPECT_EQ(d.state_then, AppState::Typing);

    // History first, then the pages' announcement, then typing; idle after the delivery.
    const auto& before = d.events_then;
    // Searched in the events seen at delivery time, so finding both shows that they came before
    // typing as well as in the right order between themselves.
    auto changed = std::ranges::find(before, std::string(history::HISTORY_CHANGED_EVENT));
    auto announced = std::ranges::find(before, std::string(worker::TRANSCRIPTION_EVENT));
    ASSERT_NE(changed, before.end());
    ASSERT_NE(announced, before.end());
    EXPECT_LT(changed, announced);
    EXPECT_EQ(before.back(), "zelmapp://state") << "typing is entered after the announcement";
    EXPECT_EQ(states_entered(), (std::vector<std::string>{"typing", "idle"}));
    auto payload = t.sim.framework().events_named(std::string(worker::TRANSCRIPTION_EVENT)).at(0).payload;
    EXPECT_EQ(payload["elapsed_ms"], 420);

    EXPECT_TRUE(log.has(diag::Level::Info, "transcribe: 15 chars in 420 ms (32000 samples in)"));
    EXPECT_FALSE(decoder->short_ctx) << "a Polished decode is not a Live one";
    EXPECT_TRUE(decoder->skipped_timings) << "no capture: typed, so no pause paragraphs need timings";
    EXPECT_EQ(level(), SessionOutcome::Delivered);
    EXPECT_TRUE(settled());
    EXPECT_FALSE(pending_notice().has_value());
}

TEST_F(PolishedWorker, SwitchedApplicationsTagsTheRowAndGoesIdleWithoutLingering) {
    // The delivery refuses because the target moved. The row is tagged, a notice is held and the
    // machine goes idle at once, with no inject-error event; compare the next test, where the pill
    // has focus.
    answer = worker::DeliveryOutcome{worker::DeliveryOutcome::Kind::NotTyped, {worker::TargetCheckKind::TargetMoved}, {}};
    run(decoder_for(heard("We met at noon.")));

    auto filed = rows();
    ASSERT_EQ(filed.size(), 1u);
    ASSERT_TRUE(filed[0].outcome.has_value());
    EXPECT_EQ(*filed[0].outcome, (history::RowOutcome{history::RowTag::NotTyped, std::string(worker::TARGET_MOVED)}));
    auto held = pending_notice();
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->message, worker::TARGET_MOVED);
    EXPECT_EQ(held->headline, "Not typed — you'd switched applications");
    EXPECT_EQ(held->row, filed[0].id);
    EXPECT_EQ(state(), AppState::Idle);
    // No linger thread may be running, since one would hold the machine in Typing.
    EXPECT_TRUE(t.sim.threads().running_ids(machine::LINGER_THREAD).empty());
    EXPECT_TRUE(t.sim.framework().events_named("zelmapp://inject-error").empty());
    EXPECT_EQ(level(), SessionOutcome::Problem);
    EXPECT_TRUE(settled());
}

TEST_F(PolishedWorker, ThePillInTheWayLingersFourSecondsInTyping) {
    answer = worker::DeliveryOutcome{worker::DeliveryOutcome::Kind::NotTyped, {worker::TargetCheckKind::PillHasFocus}, {}};
    run(decoder_for(heard("We met at noon.")));

    auto filed = rows();
    ASSERT_EQ(filed.size(), 1u);
    ASSERT_TRUE(filed[0].outcome.has_value());
    EXPECT_EQ(filed[0].outcome->reason, worker::PILL_IN_THE_WAY);
    auto held = pending_notice();
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(held->detail, "Starting and stopping with the keyboard shortcut avoids this.");
    auto errors = t.sim.framework().events_named("zelmapp://inject-error");
    ASSERT_EQ(errors.size(), 1u);
    // The verdict is settled while the machine still lingers; it does not wait for the four
    // seconds to pass.
    EXPECT_TRUE(settled());

    ASSERT_TRUE(linger_asleep());
    EXPECT_EQ(state(), AppState::Typing);
    // 3900 ms must not be enough and the 100 ms below complete the 4000, which pins the length of
    // the linger from both sides.
    t.sim.clock().advance(3900ms);
    t.sim.framework().pump_until_idle();
    EXPECT_EQ(state(), AppState::Typing);
    t.sim.clock().advance(100ms);
    const auto bound = std::chrono::steady_clock::now() + 20s;
    // The woken thread needs real time to run and the main loop must be pumped for its work to
    // land, so both are repeated until the state changes or 20 s pass.
    while (state() != AppState::Idle && std::chrono::steady_clock::now() < bound) {
        t.sim.framework().pump_until_idle();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(state(), AppState::Idle);
}

// The spoken "New paragraph" leaves the text and becomes the lead: 2 line breaks when pasted, 0
// when typed. Token times are asked for only in the pasted case, since typed text gets no pause
// paragraphs.
TEST_F(PolishedWorker, ALeadingNewParagraphIsABlankLineOnlyWhenPasted) {
    spoken_punctuation();
    struct Case {
        const char* name;
        uint32_t flags;
        uint8_t lead;
        bool timings_skipped;
    };
    const Case cases[] = {
        {"pasted", 0, 2, false},
        {"typed", transforms::CAPTURE_TYPED, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        deliveries.clear();
        // The previous case left its verdict settled and the machine idle, so both are set up
        // again before the next run.
        verdict::open_session(verdict(), SESSION);
        into_thinking(app);
        set_capture(c.flags);
        auto decoder = decoder_for(heard("New paragraph. We met at noon."));
        run(decoder);
        ASSERT_EQ(deliveries.size(), 1u);
        EXPECT_EQ(deliveries[0].lead, c.lead);
        // rfind from position 0 can match only at the start, so 0 means that the text begins with
        // these words and the command is gone from it.
        EXPECT_EQ(deliveries[0].text.rfind("We met at noon", 0), 0u) << deliveries[0].text;
        EXPECT_EQ(decoder->skipped_timings, c.timings_skipped);
    }
}

}  // namespace
}  // namespace zelmapp::worker_testing
