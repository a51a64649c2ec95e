// The queued dictation, the "Not typed" linger and the end of a session.
#include "dictation/session/support.h"

namespace zelmapp::testing_support {
namespace {

TEST_F(SessionTest, QueuedDictationStartsByItselfWithoutTheStartCueAndWithItsOwnTarget) {
    app.get<SoundsEnabled>().enabled.store(true);
    // The first dictation's worker waits until the test lets it type.
    std::mutex gate_mu;
    std::condition_variable gate_cv;
    bool release = false;
    app.get<DictationLinks>().transcription = [&](App& a, auto, auto, uint64_t id) {
        machine::set_state(a, AppState::Typing);
        {
            std::unique_lock lock(gate_mu);
            gate_cv.wait(lock, [&] { return release; });
        }
        verdict::mark_transcribed(a.get<DeliveryVerdict>(), id);
        verdict::mark_settled(a.get<DeliveryVerdict>(), id);
        machine::set_state(a, AppState::Idle);
    };
    sim.desktop().set_foreground(NOTEPAD);
    trigger();
    const uint64_t first = session();
    const auto first_opened = sim.clock().now();
    trigger();
    ASSERT_TRUE(eventually([&] { return state() == AppState::Typing; }));

    // The second press comes while the first is typed, from another window.
    sim.clock().advance(2s);
    sim.desktop().set_foreground(WORD);
    trigger();
    ASSERT_TRUE(queued());
    EXPECT_EQ(state(), AppState::Typing);
    const auto queued_at = sim.clock().now();
    EXPECT_GT(queued_at, first_opened);
    sim.desktop().set_foreground(NOTEPAD);  // the user went back: the queued target stays Word

    {
        std::lock_guard lock(gate_mu);
        release = true;
    }
    gate_cv.notify_all();
    ASSERT_TRUE(eventually([&] { return state() == AppState::Listening && session() == first + 1; }));
    EXPECT_FALSE(queued());

    auto capture = capture_app();
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->session_id, first + 1);
    EXPECT_EQ(capture->target.exe, "winword.exe");
    EXPECT_TRUE(log.has("starting the queued dictation"));
    // One start cue only: the first dictation's.
    auto cues = sim.framework().events_named("zelmapp://sound-cue");
    std::size_t starts = 0;
    for (const auto& c : cues) starts += c.payload["cue"] == "start";
    EXPECT_EQ(starts, 1u);
    // The queued recorder became the session's listen thread, with the arguments of the new session.
    // The recorder takes its arguments at its next step on the clock.
    ASSERT_TRUE(eventually([&] {
        if (listen_workers_started() == 2) return true;
        sim.clock().advance(STEP);
        return false;
    }));
    {
        auto& audio_session = app.get<AudioSession>();
        std::lock_guard lock(audio_session.mu);
        ASSERT_TRUE(audio_session.session);
    }
    // The first session's result was left alone while a dictation was queued behind it: no done cue.
    for (const auto& c : cues) EXPECT_NE(c.payload["cue"], "done");
}

TEST_F(SessionTest, ANeverSettlingDeliveryEndsUnconfirmedAtSeventeenSeconds) {
    set_mode(DictationMode::Instant);
    {
        std::lock_guard lock(seen.mu);
        seen.hold_chunks = true;  // the chunk worker never finishes the end marker
    }
    trigger();
    const uint64_t id = session();
    trigger();  // Live: straight to idle, the marker goes to the chunk worker
    ASSERT_EQ(state(), AppState::Idle);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(seen.mu);
        return !seen.held.empty() && seen.held.back().end_of_session == 1;
    }));
    {
        std::lock_guard lock(seen.mu);
        EXPECT_EQ(seen.chunks, std::vector<uint64_t>(seen.chunks.size(), id));
    }
    ASSERT_TRUE(thread_asleep(machine::FINISH_THREAD));
    sim.clock().advance(16900ms);
    sim.framework().pump_until_idle();
    {
        std::lock_guard lock(seen.mu);
        EXPECT_TRUE(seen.results.empty());
    }
    sim.clock().advance(100ms);
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(seen.mu);
        return !seen.results.empty();
    }));
    std::lock_guard lock(seen.mu);
    EXPECT_EQ(seen.results[0].session, id);
    EXPECT_EQ(seen.results[0].outcome, SessionOutcome::Unconfirmed) << log.dump();
    EXPECT_TRUE(log.has("verdict: session 1 still has 1 undecided delivery(ies) past the wait — reporting "
                        "Unconfirmed (settled outcome so far was Delivered)"));
}

TEST_F(SessionTest, ALiveSessionThatDeliveredNothingIsNothingHeardWithoutARow) {
    set_mode(DictationMode::Instant);
    trigger();
    trigger();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(seen.mu);
        return !seen.results.empty();
    }));
    EXPECT_TRUE(notices().empty());
    std::lock_guard lock(seen.mu);
    EXPECT_EQ(seen.results[0].outcome, SessionOutcome::NothingHeard);
}

TEST_F(SessionTest, ADictationTheCleanupRulesEmptiedFilesTheCleanupNotice) {
    set_mode(DictationMode::Instant);
    // The chunk worker's cleanup empties what it is sent; dropping the marker settles the session.
    chunk_observer = [&](audio::AudioChunk& chunk) {
        verdict::mark_cleanup_emptied(app.get<DeliveryVerdict>(), chunk.session_id);
    };
    trigger();
    trigger();
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(seen.mu);
        return !seen.results.empty();
    }));
    EXPECT_EQ(notices(), std::vector<std::string>{std::string(verdict::CLEANUP_EMPTIED)});
}

TEST_F(SessionTest, NotTypedLingersFourSecondsThenGoesIdle) {
    app.get<DictationLinks>().transcription = [](App& a, auto, auto, uint64_t id) {
        machine::set_state(a, AppState::Typing);
        machine::announce_and_finish(a, id, "Nothing was typed: the window closed.");
    };
    trigger();
    const uint64_t id = session();
    trigger();
    ASSERT_TRUE(eventually([&] { return state() == AppState::Typing; }));
    ASSERT_TRUE(thread_asleep(machine::LINGER_THREAD));
    auto errors = sim.framework().events_named("zelmapp://inject-error");
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].payload["session_id"], id);

    sim.clock().advance(3900ms);
    sim.framework().pump_until_idle();
    EXPECT_EQ(state(), AppState::Typing);
    sim.clock().advance(100ms);
    // Idle's entry clears the linger a moment after the machine is in it.
    auto& linger = app.get<TypingLinger>();
    EXPECT_TRUE(eventually([&] {
        std::lock_guard lock(linger.mu);
        return state() == AppState::Idle && !linger.active;
    }));
}

TEST_F(SessionTest, AFailedDeliveryWithADictationQueuedDoesNotLinger) {
    std::atomic<bool> go{false};
    app.get<DictationLinks>().transcription = [&](App& a, auto, auto, uint64_t id) {
        machine::set_state(a, AppState::Typing);
        while (!go.load()) std::this_thread::sleep_for(1ms);
        machine::announce_and_finish(a, id, "Nothing was typed.");
    };
    trigger();
    const uint64_t first = session();
    trigger();
    ASSERT_TRUE(eventually([&] { return state() == AppState::Typing; }));
    trigger();  // queued
    ASSERT_TRUE(queued());
    go = true;
    ASSERT_TRUE(eventually([&] { return state() == AppState::Listening; }));
    EXPECT_EQ(session(), first + 1);
}

TEST_F(SessionTest, RefusedListenThreadEndsTheSessionThroughTheAutoStopWithAProblemRow) {
    sim.threads().refuse(audio::LISTEN_THREAD);
    trigger();
    const uint64_t id = session();
    // The pages hear of idle a moment after the machine is in it.
    ASSERT_TRUE(eventually([&] { return state() == AppState::Idle && state_names().back() == "idle"; }));
    EXPECT_EQ(state_names(), (std::vector<std::string>{"listening", "idle"}));
    // Queued for History, or already filed by the finishing thread. History is
    // read first: a row on its way between the two is then in neither (and
    // the reading is taken again), never in both.
    std::vector<std::pair<std::string, std::string>> rows;
    ASSERT_TRUE(eventually([&] {
        rows = history_rows();
        for (auto& row : report_rows()) rows.push_back(row);
        return !rows.empty();
    }));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].first, "") << "an error row carries no session key";
    EXPECT_EQ(rows[0].second,
              "The system refused a new thread, so this dictation couldn't start recording. Close a few things and "
              "try again.");
}

}  // namespace
}  // namespace zelmapp::testing_support

namespace zelmapp::testing_support {
namespace {

TEST_F(SessionTest, ANewDictationWithinTheWaitTakesThePillFromTheOlderResult) {
    set_mode(DictationMode::Instant);
    app.get<SoundsEnabled>().enabled.store(true);
    {
        std::lock_guard lock(seen.mu);
        seen.hold_chunks = true;
    }
    trigger();
    trigger();  // the first ends with its marker still undelivered
    ASSERT_TRUE(thread_asleep(machine::FINISH_THREAD));
    sim.clock().advance(3s);
    trigger();  // a second dictation opens and takes the verdict
    // The older session's finishing thread gives up its wait (17 s) while the new one records.
    advance_paced(15s);
    ASSERT_TRUE(eventually([&] {
        const auto running = sim.threads().running();
        return std::ranges::find(running, std::string(machine::FINISH_THREAD)) == running.end();
    }));
    sim.framework().pump_until_idle();
    std::lock_guard lock(seen.mu);
    EXPECT_TRUE(seen.results.empty());
    for (const auto& cue : sim.framework().events_named("zelmapp://sound-cue")) EXPECT_NE(cue.payload["cue"], "done");
}

TEST_F(SessionTest, MeterAndCaptionThreadsFollowTheirRules) {
    struct Row {
        const char* situation;
        DictationMode mode;
        bool preview_on, installed;
        unsigned processors;
        bool refuse_meter;
        bool caption;
    };
    const Row rows[] = {
        {"Polished with the model", DictationMode::Flow, true, true, 1, false, true},
        {"Live on four processors", DictationMode::Instant, true, true, 4, false, true},
        {"Live on two processors", DictationMode::Instant, true, true, 2, false, false},
        {"preview switched off", DictationMode::Flow, false, true, 8, false, false},
        {"caption model missing", DictationMode::Flow, true, false, 8, true, false},
    };
    for (const auto& row : rows) {
        set_mode(row.mode);
        app.get<ShowLivePreview>().enabled.store(row.preview_on);
        app.get<DictationLinks>().caption_model_installed = [&row](App&) { return row.installed; };
        sim.system().set_processor_count(row.processors);
        if (row.refuse_meter)
            sim.threads().refuse(audio::VAD_METER_THREAD);
        else
            sim.threads().allow(audio::VAD_METER_THREAD);
        std::atomic<int> captions{0};
        app.get<DictationLinks>().caption_engine = [&](App&, auto, uint64_t) { ++captions; };
        {
            std::lock_guard lock(seen.mu);
            seen.pill.clear();
        }
        const std::size_t workers = listen_workers_started();
        trigger();
        ASSERT_TRUE(eventually([&] { return listen_workers_started() == workers + 1; })) << row.situation;
        if (row.caption) { EXPECT_TRUE(eventually([&] { return captions.load() == 1; })) << row.situation; }
        EXPECT_EQ(captions.load(), row.caption ? 1 : 0) << row.situation;
        bool signal = false;
        {
            std::lock_guard lock(seen.mu);
            for (const auto& e : seen.pill) signal = signal || e.kind == pill::PillEvent::Kind::MicSignal;
        }
        EXPECT_EQ(signal, row.refuse_meter) << row.situation;
        while_advancing([&] { machine::request_cancel(app, machine::ORIGIN_TRAY, machine::SessionFilter::any()); });
    }
}

}  // namespace
}  // namespace zelmapp::testing_support

namespace zelmapp::testing_support {
namespace {

TEST_F(SessionTest, RefusedFinishingThreadReleasesThePillAtOnce) {
    sim.threads().refuse(machine::FINISH_THREAD);
    set_mode(DictationMode::Instant);
    trigger();
    const uint64_t id = session();
    trigger();
    EXPECT_TRUE(log.has("could not spawn the overlay-finish thread (spawn) — releasing the pill immediately"));
    std::lock_guard lock(seen.mu);
    bool fallback = false;
    for (const auto& e : seen.pill)
        fallback = fallback || (e.kind == pill::PillEvent::Kind::SessionReleased && e.session_id == id);
    EXPECT_TRUE(fallback);
}

TEST_F(SessionTest, RefusedQueuedStartThreadCancelsTheQueuedDictation) {
    sim.threads().refuse(machine::QUEUED_START_THREAD);
    app.get<DictationLinks>().transcription = [](App&, auto, auto, uint64_t) {};
    trigger();
    trigger();  // thinking
    trigger();  // queued behind it
    ASSERT_TRUE(queued());
    machine::set_state(app, AppState::Idle);
    EXPECT_FALSE(queued());
    EXPECT_EQ(state(), AppState::Idle);
    EXPECT_TRUE(log.has("could not spawn the queued-start thread — cancelling the queued dictation"));
    EXPECT_TRUE(log.has("queued dictation cancelled — its audio is discarded"));
}

}  // namespace
}  // namespace zelmapp::testing_support
