// The delivery verdict: guards, the drain marker, the finishing step's two
// waits on the simulated clock, the activity rule, its command and announcer.
#include <algorithm>
#include <future>
#include <optional>

#include "history/store.h"
#include "verdict_support.h"

namespace zelmapp::verdict {
namespace {

using namespace std::chrono_literals;
using verdict_testing::eventually;
using verdict_testing::LogRecorder;

// Drives the verdict of one current session at a time through its life. open_session resets the
// state, touch_session hands out guards that are counted in pending, and the mark and raise calls
// record what happened. finish_waits gives the outcome once the session is settled and no guard is
// left, or at a deadline on the simulated clock. Every call carries a session id, and one that
// names an older session must leave the current one alone. The activity command and the announcer
// answer from the same state.
class Verdict : public verdict_testing::VerdictTest {
protected:
    // Runs both waits on a thread, as the finishing thread does, so the test
    // can move the clock; answers the finished future.
    std::future<std::optional<SessionOutcome>> finish_on_thread(uint64_t session) {
        // Read on the test's thread before the worker starts, so the deadline is counted from here
        // even if the worker gets going late.
        auto started = sim.clock().now();
        // The async policy forces a thread of its own; a deferred call would run only inside
        // get(), after the test had moved the clock.
        return std::async(std::launch::async, [this, session, started] { return finish_waits(app, session, started); });
    }
    // Takes the verdict lock itself, so tests that already hold it read verdict().pending
    // directly.
    uint64_t pending() {
        std::lock_guard lock(verdict().mu);
        return verdict().pending;
    }
};

TEST_F(Verdict, StaleGuardChangesNothingInTheNewerSession) {
    open_session(verdict(), 1);
    auto old_guard = touch_session(app, 1);
    ASSERT_TRUE(old_guard);
    open_session(verdict(), 2);
    auto guard = touch_session(app, 2);
    ASSERT_TRUE(guard);
    EXPECT_FALSE(touch_session(app, 1)) << "a session that is no longer current begins nothing";
    // The old guard belongs to session 1. If its finish were counted, pending would fall from 1 to
    // 0 and session 2 would look done while its own guard is still out.
    old_guard->finish();
    EXPECT_EQ(pending(), 1u);
    mark_settled(verdict(), 1);
    raise(verdict(), 1, SessionOutcome::Problem);
    std::lock_guard lock(verdict().mu);
    EXPECT_FALSE(verdict().settled);
    EXPECT_EQ(verdict().severity, SessionOutcome::Delivered);
}

// Reopening the same id sets the count to 0 while two guards of session 3 are still out, so the
// session check alone cannot stop their finishes. The count is unsigned: a decrement at 0 would
// wrap to a huge number and the session would never look finished.
TEST_F(Verdict, ExtraFinishesNeverTakePendingBelowZero) {
    open_session(verdict(), 3);
    auto a = touch_session(app, 3);
    auto b = touch_session(app, 3);
    open_session(verdict(), 3);  // the count starts again while both are still out
    a.reset();
    b->finish();
    b->finish();
    EXPECT_EQ(pending(), 0u);
}

TEST_F(Verdict, GuardFinishesOnceWhenMovedAndDropped) {
    open_session(verdict(), 4);
    auto first = touch_session(app, 4);
    // The second guard keeps the count above zero. Without it a double finish would go unseen,
    // because pending stops at 0; here 2 - 1 = 1 proves a single finish.
    auto second = touch_session(app, 4);
    {
        DeliveryGuard moved = std::move(*first);
        DeliveryGuard again = std::move(moved);
    }  // finished here, once
    EXPECT_EQ(pending(), 1u);
    first.reset();  // the moved-from shell finishes nothing
    EXPECT_EQ(pending(), 1u);
    second.reset();
    EXPECT_EQ(pending(), 0u);
}

// The marker is a chunk without samples that holds a guard. Its destruction marks the session
// settled and also takes pending from 1 to 0, so the session cannot settle before the marker has
// passed through.
TEST_F(Verdict, DrainMarkerSettlesTheSessionWhenItsChunkEnds) {
    open_session(verdict(), 5);
    {
        audio::AudioChunk marker = add_pending_delivery(app, 5);
        EXPECT_TRUE(marker.samples.empty());
        EXPECT_EQ(marker.session_id, 5u);
        EXPECT_EQ(marker.trailing_silence_ms, 0u);
        EXPECT_EQ(pending(), 1u);
    }
    std::lock_guard lock(verdict().mu);
    EXPECT_TRUE(verdict().settled);
    EXPECT_EQ(verdict().pending, 0u);
}

// Session 6 is no longer current when its marker is made. The marker exists all the same, but its
// end must not settle session 7, which may still have chunks to come.
TEST_F(Verdict, DrainMarkerOfAnOlderSessionCarriesNoGuard) {
    open_session(verdict(), 7);
    { audio::AudioChunk marker = add_pending_delivery(app, 6); }
    std::lock_guard lock(verdict().mu);
    EXPECT_FALSE(verdict().settled);
    EXPECT_EQ(verdict().pending, 0u);
}

TEST_F(Verdict, PolishedTextTypedIsDelivered) {
    open_session(verdict(), 8);
    // Taken before the finishing thread starts, so pending is 1 and the wait cannot end until
    // typing.reset(). The clock is never advanced here: the result comes from the state changes,
    // not from a deadline.
    auto typing = touch_session(app, 8);
    auto result = finish_on_thread(8);
    mark_transcribed(verdict(), 8);
    mark_settled(verdict(), 8);
    typing.reset();
    EXPECT_EQ(result.get(), SessionOutcome::Delivered);
    EXPECT_TRUE(rows().empty());
}

// Every chunk of a Live session emptied by cleanup, or nothing heard at all:
// the session ends NothingHeard; only the cleanup case leaves a notice row.
TEST_F(Verdict, LiveSessionThatLeftNothing) {
    for (bool emptied : {true, false}) {
        history::clear(history());
        const uint64_t session = emptied ? 10 : 11;
        open_session(verdict(), session);
        {
            // Locals are destroyed in reverse order: the marker settles the session first, then
            // the two chunk guards finish. By the end of the block pending is 0, so finish_waits
            // can run on the test's own thread without blocking.
            auto chunk1 = touch_session(app, session);
            auto chunk2 = touch_session(app, session);
            if (emptied) mark_cleanup_emptied(verdict(), session);
            audio::AudioChunk marker = add_pending_delivery(app, session);
        }
        EXPECT_EQ(finish_waits(app, session, sim.clock().now()), SessionOutcome::NothingHeard) << emptied;
        auto filed = rows();
        if (!emptied) {
            EXPECT_TRUE(filed.empty());
            continue;
        }
        ASSERT_EQ(filed.size(), 1u);
        EXPECT_EQ(filed[0].type, history::EntryKind::Error);
        EXPECT_EQ(filed[0].severity, history::RowSeverity::Notice);
        EXPECT_EQ(filed[0].text,
                  "Your cleanup rules removed everything in that dictation, so there was nothing left to type.");
        EXPECT_EQ(events("zelmapp://history-changed"), 1u);
    }
}

// A paste whose restore still runs at 17 s: the warning, and at least Unconfirmed.
TEST_F(Verdict, RestoreStillRunningAtTheDeadline) {
    // The deadline lifts the outcome to at least Unconfirmed and never lowers it: Delivered
    // becomes Unconfirmed, while Problem stays Problem.
    for (bool raised : {false, true}) {
        LogRecorder log;
        const uint64_t session = raised ? 21 : 20;
        open_session(verdict(), session);
        // Has to stay alive until the result is read; dropping it would bring pending to 0 and end
        // the wait before the deadline.
        auto restore = touch_session(app, session);
        mark_transcribed(verdict(), session);
        mark_settled(verdict(), session);
        if (raised) raise(verdict(), session, SessionOutcome::Problem);
        auto result = finish_on_thread(session);
        // Waits until the finishing thread really sleeps on the simulated clock, so the check at
        // 16 s looks at a wait in progress and not at a thread that has yet to start.
        ASSERT_TRUE(sim.clock().wait_for_sleepers(1));
        sim.clock().advance(16s);
        EXPECT_EQ(result.wait_for(0ms), std::future_status::timeout) << "the wait lasts 17 s";
        sim.clock().advance(1s);
        EXPECT_EQ(result.get(), raised ? SessionOutcome::Problem : SessionOutcome::Unconfirmed);
        // The log names the severity from before it is lifted, hence Delivered in the round that
        // answers Unconfirmed.
        std::string so_far = raised ? "Problem" : "Delivered";
        EXPECT_TRUE(log.has(diag::Level::Warn, "verdict: session " + std::to_string(session) +
                                                   " still has 1 undecided delivery(ies) past the wait — reporting "
                                                   "Unconfirmed (settled outcome so far was " + so_far + ")"));
    }
}

// Session 30 is never settled and its guard stays out, and the clock stands still, so only the
// opening of session 31 can end the wait. The empty result means that session 30 has no outcome to
// report any more.
TEST_F(Verdict, NewerSessionTakesTheAnswerAway) {
    open_session(verdict(), 30);
    auto restore = touch_session(app, 30);
    mark_transcribed(verdict(), 30);
    auto result = finish_on_thread(30);
    ASSERT_TRUE(sim.clock().wait_for_sleepers(1));
    open_session(verdict(), 31);
    EXPECT_EQ(result.get(), std::nullopt);
}

// Lost audio with no text at all is a Problem; if some text was transcribed, the result is only
// Unconfirmed. Neither case may be taken for NothingHeard, although the first has no transcript.
TEST_F(Verdict, AudioLost) {
    struct Case {
        bool transcribed;
        SessionOutcome expected;
    };
    for (const Case& c : {Case{false, SessionOutcome::Problem}, Case{true, SessionOutcome::Unconfirmed}}) {
        const uint64_t session = c.transcribed ? 41 : 40;
        open_session(verdict(), session);
        mark_audio_lost(verdict(), session);
        if (c.transcribed) mark_transcribed(verdict(), session);
        mark_settled(verdict(), session);
        EXPECT_EQ(finish_waits(app, session, sim.clock().now()), c.expected) << c.transcribed;
        EXPECT_TRUE(rows().empty()) << "lost audio is not an absence";
    }
}

// NothingHeard ranks below Unconfirmed, so the second raise changes nothing. The session was never
// transcribed either, and that does not replace the higher severity.
TEST_F(Verdict, SeverityOnlyRises) {
    open_session(verdict(), 50);
    raise(verdict(), 50, SessionOutcome::Unconfirmed);
    raise(verdict(), 50, SessionOutcome::NothingHeard);
    mark_settled(verdict(), 50);
    EXPECT_EQ(finish_waits(app, 50, sim.clock().now()), SessionOutcome::Unconfirmed);
}

// The table runs from the mildest outcome to the worst. Raising a severity relies on this order of
// the enumerators, so moving one changes which verdict wins and not just its name.
TEST_F(Verdict, OutcomeNames) {
    struct Row {
        SessionOutcome outcome;
        const char* wire;
        const char* debug;
    };
    const Row table[] = {{SessionOutcome::Delivered, "delivered", "Delivered"},
                         {SessionOutcome::NothingHeard, "nothing-heard", "NothingHeard"},
                         {SessionOutcome::NoSound, "no-sound", "NoSound"},
                         {SessionOutcome::Unconfirmed, "unconfirmed", "Unconfirmed"},
                         {SessionOutcome::Problem, "problem", "Problem"}};
    for (std::size_t i = 0; i < std::size(table); ++i) {
        EXPECT_EQ(session_outcome_wire(table[i].outcome), table[i].wire);
        EXPECT_EQ(session_outcome_debug(table[i].outcome), table[i].debug);
        if (i > 0) { EXPECT_LT(table[i - 1].outcome, table[i].outcome); }
    }
}

// A session is active until it is settled and pending is 0. Settling with one guard out still
// answers true; dropping that guard turns it false, while the id stays 60 until another session
// opens. Before the first session the id is 0.
TEST_F(Verdict, DeliveryActivityCommand) {
    auto reply = send("get_delivery_activity");
    ASSERT_EQ(reply.kind, platform::Reply::Kind::Success);
    EXPECT_EQ(reply.json, R"({"active":false,"session_id":0})");

    open_session(verdict(), 60);
    EXPECT_EQ(send("get_delivery_activity").json, R"({"active":true,"session_id":60})");
    auto last_chunk = touch_session(app, 60);
    mark_settled(verdict(), 60);
    EXPECT_EQ(send("get_delivery_activity").json, R"({"active":true,"session_id":60})") << "a chunk still typing";
    last_chunk.reset();
    EXPECT_EQ(send("get_delivery_activity").json, R"({"active":false,"session_id":60})");
}

TEST_F(Verdict, AnnouncerEmitsOnChangeOnly) {
    const std::string event = "zelmapp://delivery-activity";
    start_activity_announcer(app);
    start_activity_announcer(app);  // once
    auto names = sim.threads().spawned_names();
    EXPECT_EQ(std::count(names.begin(), names.end(), "zelmapp-delivery-activity"), 1);

    open_session(verdict(), 70);  // inactive → active
    // Each change waits for its event before the next is made; otherwise the announcer might wake
    // once for two changes and the count would come out short.
    ASSERT_TRUE(eventually([&] { return events(event) == 1; }));
    raise(verdict(), 70, SessionOutcome::Problem);
    mark_transcribed(verdict(), 70);  // notifies, but the answer is the same
    mark_settled(verdict(), 70);      // active → inactive
    ASSERT_TRUE(eventually([&] { return events(event) >= 2; }));
    open_session(verdict(), 71);  // a new session id is a change of its own
    ASSERT_TRUE(eventually([&] { return events(event) >= 3; }));
    // Leaves time for an unwanted fourth event to show up before the exact count is checked.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(events(event), 3u);
    // The event has no payload, so a listener has to ask get_delivery_activity for the current
    // state.
    EXPECT_TRUE(sim.framework().events_named(event)[0].payload.is_null());
}

// The command reads the verdict itself, so it keeps answering correctly when no announcer thread
// runs.
TEST_F(Verdict, AnnouncerThatCannotStartIsLogged) {
    LogRecorder log;
    sim.threads().refuse("zelmapp-delivery-activity");
    start_activity_announcer(app);
    EXPECT_TRUE(log.has(diag::Level::Error, "could not spawn the delivery-activity announcer (spawn)"));
    open_session(verdict(), 80);
    EXPECT_EQ(send("get_delivery_activity").json, R"({"active":true,"session_id":80})");
}

}  // namespace
}  // namespace zelmapp::verdict
