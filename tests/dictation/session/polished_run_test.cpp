// A whole Polished dictation over the sim microphone, with fakes for transcribing and delivering.
#include "dictation/polished.h"
#include "dictation/session/support.h"

namespace zelmapp::testing_support {
namespace {

TEST_F(SessionTest, PolishedRunGoesRoundWithOneSessionIdAndTheTooltipsInOrder) {
    polished_worker_delivers();
    app.get<SoundsEnabled>().enabled.store(true);
    sim.desktop().set_foreground(NOTEPAD);

    trigger();  // start
    ASSERT_EQ(state(), AppState::Listening);
    const uint64_t id = session();
    EXPECT_EQ(id, 1u);
    trigger();  // stop: Polished goes to thinking, the worker does the rest
    // Idle is entered before it is announced, and the result can come in between: the wait is for
    // the announcement (the state event and the tray's tooltip) as well as the result.
    ASSERT_TRUE(eventually([&] {
        const auto names = state_names();
        if (state() != AppState::Idle || names.empty() || names.back() != "idle") return false;
        std::lock_guard lock(seen.mu);
        return !seen.results.empty() && !seen.tooltips.empty() && seen.tooltips.back() == "ZelmApp — Ready";
    }));

    EXPECT_EQ(state_names(), (std::vector<std::string>{"listening", "thinking", "typing", "idle"}));
    for (const auto& payload : state_events()) EXPECT_EQ(payload["session_id"], id) << payload.dump();
    {
        std::lock_guard lock(seen.mu);
        EXPECT_EQ(seen.tooltips, (std::vector<std::string>{"ZelmApp — Listening…", "ZelmApp — Transcribing…",
                                                           "ZelmApp — Typing…", "ZelmApp — Ready"}));
        ASSERT_EQ(seen.results.size(), 1u);
        EXPECT_EQ(seen.results[0].session, id);
        EXPECT_EQ(seen.results[0].reason, StopReason::Explicit);
        EXPECT_EQ(seen.results[0].outcome, SessionOutcome::Delivered);
    }
    EXPECT_EQ(listen_workers_started(), 1u);
    auto cues = sim.framework().events_named("zelmapp://sound-cue");
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].payload["cue"], "start");
    EXPECT_EQ(cues[1].payload["cue"], "done");
    auto capture = capture_app();
    ASSERT_TRUE(capture);
    EXPECT_EQ(capture->target.exe, "notepad.exe");
    EXPECT_EQ(capture->aim, Aim::Observed);
    EXPECT_TRUE(log.has("session 1 starting (mode = Polished (flow), foreground = another-app — a window belonging to "
                        "another application [class withheld — not ours, hwnd 0x00001000], aim = Observed)"));
}

TEST_F(SessionTest, RefusedSttThreadEndsOnIdleWithItsErrorRowAndNoThinkingAfterIt) {
    sim.threads().refuse(worker::STT_THREAD);
    trigger();
    const uint64_t id = session();
    trigger();

    EXPECT_EQ(state(), AppState::Idle);
    EXPECT_EQ(state_names(), (std::vector<std::string>{"listening", "idle"}));
    {
        const auto errors = history_rows(history::RowSeverity::Problem);
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0].first, "") << "an error row carries no session key";
        EXPECT_EQ(errors[0].second, "The system refused a new thread, so that recording couldn't be transcribed.");
        std::lock_guard lock(seen.mu);
        EXPECT_EQ(seen.tooltips.back(), "ZelmApp — Ready");
    }
    EXPECT_TRUE(log.has("could not spawn the STT worker (spawn)"));
    // The session is settled with a problem, so the pill gets the result at once.
    ASSERT_TRUE(eventually([&] {
        std::lock_guard lock(seen.mu);
        return !seen.results.empty();
    }));
    std::lock_guard lock(seen.mu);
    EXPECT_EQ(seen.results[0].outcome, SessionOutcome::Problem);
}

// A worker quick enough to reach typing before the stop has told anyone of
// thinking: the pages, pill and tray never hear of thinking after typing.
TEST_F(SessionTest, AWorkerThatIsAlreadyTypingKeepsThinkingFromBeingAnnounced) {
    app.get<DictationLinks>().transcription = [](App& a, worker::Recorded, std::optional<transcribe::LoadedModel>, uint64_t id) {
        machine::set_state(a, AppState::Typing);
        verdict::mark_transcribed(a.get<DeliveryVerdict>(), id);
        verdict::mark_settled(a.get<DeliveryVerdict>(), id);
        machine::set_state(a, AppState::Idle);
    };
    trigger();  // start
    ASSERT_EQ(state(), AppState::Listening);
    // Announcements wait until the worker has moved on, whichever comes first.
    std::atomic<bool> held{false};
    std::thread announcements_held([&] {
        std::lock_guard lock(app.get<StateHolder>().announce_mu);
        held = true;
        const auto bound = std::chrono::steady_clock::now() + 20s;
        while (state() != AppState::Typing && state() != AppState::Idle && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(1ms);
    });
    while (!held) std::this_thread::sleep_for(1ms);
    trigger();  // stop
    announcements_held.join();
    ASSERT_TRUE(eventually([&] { return state() == AppState::Idle && state_names().back() == "idle"; }));

    EXPECT_EQ(state_names(), (std::vector<std::string>{"listening", "typing", "idle"}));
    std::lock_guard lock(seen.mu);
    EXPECT_EQ(seen.tooltips, (std::vector<std::string>{"ZelmApp — Listening…", "ZelmApp — Typing…", "ZelmApp — Ready"}));
    for (const auto& e : seen.pill) EXPECT_NE(e.text, "transcribing");
}

}  // namespace
}  // namespace zelmapp::testing_support
