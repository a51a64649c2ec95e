// What a press, a Stop and a Cancel do, by state, queue and linger.
#include "dictation/session/support.h"

namespace zelmapp::testing_support {
namespace {

// The pill inputs name a session through their filter: the running one, none at all, or the number
// just below it. The tray inputs send the filter that accepts any session.
enum class Input { Press, PillStopThis, PillStopNone, PillStopOlder, PillCancelThis, TrayCancel, TrayStop };

// The fields down to `lease` set the scene, and those from `then` on say what must hold
// afterwards. The table fills them by position, and the constants 0, 1, true and false convert
// between bool and integer without an error, so a field inserted in the middle could shift values
// unnoticed; add new ones at the end.
struct Row {
    const char* situation;
    AppState state;
    bool queued = false;
    bool linger = false;
    Input input = Input::Press;
    DictationMode mode = DictationMode::Flow;
    bool model = true;
    bool lease = false;
    // effect
    AppState then;
    bool still_queued = false;
    // Difference between the session number before and after the input. A queued press expects 0,
    // because the number does not move until the next dictation starts.
    uint64_t new_sessions = 0;
    // Left null, the log is not checked at all.
    const char* line = nullptr;
    // With `model` false: the settled load's reason; none while it loads.
    const char* load_failure = nullptr;
};

class Transitions : public SessionTest, public ::testing::WithParamInterface<Row> {};

TEST_P(Transitions, Effect) {
    const Row& row = GetParam();
    app.get<DictationLinks>().transcription = [](App&, auto, auto, uint64_t) {};  // thinking stays thinking
    set_mode(row.mode);
    sim.desktop().set_foreground(NOTEPAD);
    // An idle row skips this block, so its own input is the first press of the test.
    if (row.state != AppState::Idle) {
        trigger();
        ASSERT_EQ(state(), AppState::Listening);
        // A Typing row passes through Thinking first, because the press that fills the queue is
        // made there. Its real state is forced only once the queue is in place.
        force_state(row.state == AppState::Listening ? AppState::Listening : AppState::Thinking);
        if (row.queued) {
            trigger();
            ASSERT_TRUE(queued());
        }
        force_state(row.state);
    }
    if (row.linger) {
        auto& linger = app.get<TypingLinger>();
        // The linger carries the running session's number, which is what "linger of this session"
        // means in the table. The lock ends with this block, so it is not held while the input
        // runs.
        std::lock_guard lock(linger.mu);
        linger.active = true;
        linger.session_id = session();
    }
    // Taken away only after the setup presses: a press without a model is ignored, so no session
    // could have been started. The install lease is set late for the same reason.
    if (!row.model) app.get<transcribe::Transcriber>().loaded->value.reset();
    if (row.load_failure)
        app.get<transcribe::Transcriber>().status->value =
            transcribe::ModelReadyPayload{false, false, false, false, row.load_failure};
    app.get<InstallLease>().held.store(row.lease);
    // Read after the setup, so the session started there does not count as a new one. The pill
    // inputs also use it to name their session.
    const uint64_t before = session();

    switch (row.input) {
        case Input::Press: trigger(); break;
        case Input::PillStopThis:
            while_advancing([&] { machine::request_stop(app, machine::ORIGIN_PILL, machine::SessionFilter::session(before)); });
            break;
        case Input::PillStopNone: while_advancing([&] { machine::request_stop(app, machine::ORIGIN_PILL, machine::SessionFilter::none()); }); break;
        case Input::PillStopOlder:
            while_advancing([&] { machine::request_stop(app, machine::ORIGIN_PILL, machine::SessionFilter::session(before - 1)); });
            break;
        case Input::PillCancelThis:
            while_advancing([&] { machine::request_cancel(app, machine::ORIGIN_PILL, machine::SessionFilter::session(before)); });
            break;
        case Input::TrayCancel: while_advancing([&] { machine::request_cancel(app, machine::ORIGIN_TRAY, machine::SessionFilter::any()); }); break;
        case Input::TrayStop: while_advancing([&] { machine::request_stop(app, machine::ORIGIN_TRAY, machine::SessionFilter::any()); }); break;
    }

    EXPECT_EQ(state(), row.then);
    EXPECT_EQ(queued(), row.still_queued);
    // Example: the first press of a test opens session 1. A press during its linger moves the
    // number to 2, so the difference is 1.
    EXPECT_EQ(session() - before, row.new_sessions);
    if (row.line) { EXPECT_TRUE(log.has(row.line)) << row.line; }
    // A press that cannot start for want of a model expands the pill, whose
    // face says why (still loading, or the reason the load gave), and
    // summons it, so that a pill resting hidden shows the reason too.
    if (row.input == Input::Press && !row.model) {
        std::vector<pill::PillEvent> events;
        {
            // Copied under the lock, so the checks below work on a list that no longer changes.
            std::lock_guard lock(seen.mu);
            events = seen.pill;
        }
        // The events of interest are the last three, whatever came before them. With fewer than
        // three, the unsigned `size() - 3` would wrap round to a huge index, so the test must stop
        // here.
        ASSERT_GE(events.size(), 3u);
        EXPECT_EQ(events[events.size() - 3].kind, pill::PillEvent::Kind::ShortcutPressed);
        EXPECT_EQ(events.back().kind, pill::PillEvent::Kind::Summon);
        const auto& start = events[events.size() - 2];
        EXPECT_EQ(start.kind, pill::PillEvent::Kind::StartChanged);
        // The load reason picks both values: without one the pill shows ModelLoading and an empty
        // text, with one it shows Unavailable and that very reason.
        EXPECT_EQ(start.start, row.load_failure ? pill::StartAvailability::Unavailable : pill::StartAvailability::ModelLoading);
        EXPECT_EQ(start.text, row.load_failure ? row.load_failure : "");
    }
}

constexpr AppState I = AppState::Idle, L = AppState::Listening, T = AppState::Thinking, Y = AppState::Typing;

// Fields left off the end of a row keep their defaults. "pill Stop naming no session" ends after
// its second L, so it expects Listening, an empty queue and no new session, and checks no log
// line.
INSTANTIATE_TEST_SUITE_P(
    PressStopCancel, Transitions,
    ::testing::Values(
        // press
        Row{"idle: start", I, false, false, Input::Press, DictationMode::Flow, true, false, L, false, 1},
        Row{"idle, model loading: ignored", I, false, false, Input::Press, DictationMode::Flow, false, false, I, false,
            0, "trigger ignored — Whisper model still loading"},
        Row{"idle, no model could load: ignored with the reason", I, false, false, Input::Press, DictationMode::Flow,
            false, false, I, false, 0,
            "trigger ignored — no speech model is loaded: This build of ZelmApp has no built-in speech model; "
            "download one from the model catalogue.",
            "This build of ZelmApp has no built-in speech model; download one from the model catalogue."},
        Row{"idle, update installing: ignored", I, false, false, Input::Press, DictationMode::Flow, true, true, I,
            false, 0, "trigger ignored — an update is being installed"},
        Row{"listening, Polished: stop to thinking", L, false, false, Input::Press, DictationMode::Flow, true, false,
            T},
        Row{"listening, Live: stop to idle", L, false, false, Input::Press, DictationMode::Instant, true, false, I},
        Row{"thinking: queue the next", T, false, false, Input::Press, DictationMode::Flow, true, false, T, true, 0,
            "press while session 1 is thinking — next dictation queued, its microphone is open"},
        Row{"typing, no linger: queue the next", Y, false, false, Input::Press, DictationMode::Flow, true, false, Y,
            true, 0, "press while session 1 is typing — next dictation queued, its microphone is open"},
        Row{"typing, linger of this session: end it and start", Y, false, true, Input::Press, DictationMode::Flow,
            true, false, L, false, 1,
            "press during the \"Not typed\" sentence — ending it and starting a new dictation"},
        Row{"thinking, queued: the queue is cancelled", T, true, false, Input::Press, DictationMode::Flow, true, false,
            T, false, 0, "second press while queued — the queued dictation is cancelled"},
        Row{"typing, queued, linger: the queue is cancelled", Y, true, true, Input::Press, DictationMode::Flow, true,
            false, Y, false, 0, "second press while queued — the queued dictation is cancelled"},
        // stop and cancel requests
        Row{"pill Stop of this session", L, false, false, Input::PillStopThis, DictationMode::Flow, true, false, T,
            false, 0, "explicit stop requested from overlay pill"},
        Row{"pill Stop naming no session", L, false, false, Input::PillStopNone, DictationMode::Flow, true, false, L},
        Row{"pill Stop of an older session", L, false, false, Input::PillStopOlder, DictationMode::Flow, true, false,
            L},
        Row{"tray end while thinking", T, false, false, Input::TrayStop, DictationMode::Flow, true, false, T},
        Row{"pill Cancel of this session", L, false, false, Input::PillCancelThis, DictationMode::Flow, true, false, I,
            false, 0, "cancel requested from overlay pill — discarding unsent audio"},
        Row{"tray Cancel while thinking drops the queue only", T, true, false, Input::TrayCancel, DictationMode::Flow,
            true, false, T, false, 0, "queued dictation cancelled — its audio is discarded"}),
    [](const ::testing::TestParamInfo<Row>& info) {
        // GoogleTest accepts only letters, digits and underscores in these names, and they must be
        // unique. "idle: start" becomes "idlestart", so two situations that differ only in spaces
        // or punctuation would clash.
        std::string name;
        for (const char* c = info.param.situation; *c; ++c)
            if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
        return name;
    });

// Seventeen cancels leave the first session forgotten and the sixteen after it remembered, which
// pins both the size of the memory and that the oldest goes first.
TEST_F(SessionTest, CancelRemembersTheSessionAndTheSeventeenthEvictsTheFirst) {
    std::vector<uint64_t> ids;
    // Each round must end in Idle: from there the next press opens a session with a new number,
    // while in Thinking or Typing it would only be queued.
    for (int i = 0; i < 17; ++i) {
        trigger();
        ids.push_back(session());
        while_advancing([&] { machine::request_cancel(app, machine::ORIGIN_TRAY, machine::SessionFilter::any()); });
        ASSERT_EQ(state(), AppState::Idle);
    }
    EXPECT_FALSE(machine::is_cancelled(app, ids.front()));
    for (std::size_t i = 1; i < ids.size(); ++i) EXPECT_TRUE(machine::is_cancelled(app, ids[i])) << ids[i];
    auto& last = app.get<LastStopReason>();
    std::lock_guard lock(last.mu);
    EXPECT_EQ(last.reason, StopReason::Cancel);
}

}  // namespace
}  // namespace zelmapp::testing_support
