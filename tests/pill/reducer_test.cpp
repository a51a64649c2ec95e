/*
 * Drives the pill's controller one event at a time and compares the revision, the snapshot and the
 * real visibility of the overlay window with what should follow. A table of edge cases runs each
 * row on a fresh controller, and golden strings pin the snapshot's serialized text. The tests
 * about showing and hiding trigger the change through apply, whose output tells what became of the
 * window, such as deferred or failed. Where the work is put off, they first check that the old
 * state still holds, then pump the main thread's queue or advance the simulated clock and check
 * again.
 */
#include <cstring>
#include <new>
#include <algorithm>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "support.h"

namespace zelmapp::pill_testing {
namespace {

using pill::Emit;
using pill::MicSignalKind;
using pill::SessionCutoff;
using pill::SessionPhase;

// One edge case: a starting controller, one event, and what must follow.
struct ReduceCase {
    const char* name;
    // Brings the controller to the starting state. It may be null, which means the event meets a
    // newly built controller.
    std::function<void(PillApp&)> given;
    PillEvent event;
    // True means the event moves the revision by exactly one; false means it must leave the
    // revision as the setup left it.
    bool revision_moves;
    // Also decides whether the output carries a snapshot: every value but Skip must come with one,
    // so Resend carries one although the revision stands still.
    Emit emit;
    // Checked against both the controller's own field and the window, so a row fails if the two
    // disagree.
    bool shown_after;
    // Extra look at the snapshot after the event. The default accepts anything, so rows that leave
    // it out rest on the other columns alone.
    std::function<bool(const pill::PillSnapshot&)> check = [](const pill::PillSnapshot&) { return true; };
};

void open_session(PillApp& t, uint64_t id) { t.reduce(PillEvent::session_opened(id, SessionCutoff::Silence)); }
// Pinning alone does not show the window, as the row that summons a pinned pill expects; the
// acknowledgement and the placement retry have to follow, in this order. Callers that depend on a
// visible pill assert it afterwards.
void shown_pinned(PillApp& t) {
    t.reduce(PillEvent::set_pinned(true));
    t.acknowledge();
    t.reduce(PillEvent::of(Kind::RetryPlacement));
}

TEST(Reducer, EventTable) {
    const ReduceCase cases[] = {
        {"a SetSlot that changes the slot", nullptr, PillEvent::set_slot(std::nullopt), true, Emit::Changed, false,
         [](auto& s) { return !s.face.slot; }},
        {"the same SetSlot again", [](PillApp& t) { t.reduce(PillEvent::set_slot(std::nullopt)); },
         PillEvent::set_slot(std::nullopt), false, Emit::Skip, false},
        {"a receipt for an overtaken revision",
         [](PillApp& t) {
             // The pin already moves the revision to 1 and the slot change moves it on, so the
             // receipt for 1 comes too late. The event changes no state but asks for the current
             // snapshot to be sent again.
             shown_pinned(t);
             t.reduce(PillEvent::set_slot(std::nullopt));
         },
         PillEvent::rendered("r1", 1), false, Emit::Resend, true},
        {"an older session's opening over a newer result",
         [](PillApp& t) {
             // Session ids order the sessions: 7 is below the 9 whose result is on show, so its
             // late opening must not replace that result.
             open_session(t, 9);
             t.reduce(PillEvent::session_result(9, SessionOutcome::Delivered, pill::StopReason::Explicit));
         },
         PillEvent::session_opened(7, SessionCutoff::Silence), false, Emit::Skip, false},
        {"a newer session's opening over a result",
         [](PillApp& t) {
             // Same start as the row above, but 10 is above 9, so the new session takes the face
             // over.
             open_session(t, 9);
             t.reduce(PillEvent::session_result(9, SessionOutcome::Delivered, pill::StopReason::Explicit));
         },
         PillEvent::session_opened(10, SessionCutoff::Silence), true, Emit::Changed, false,
         [](auto& s) { return s.face.kind == PillFaceKind::Session && s.face.session_id == 10; }},
        {"Awaiting after Speech",
         [](PillApp& t) {
             // Once speech was heard, going back to waiting is ignored, while the next row shows
             // that silence still gets through and turns the phase to NoSignal.
             open_session(t, 3);
             t.reduce(PillEvent::mic_signal(3, MicSignalKind::Speech));
         },
         PillEvent::mic_signal(3, MicSignalKind::Awaiting), false, Emit::Skip, false},
        {"Silent after Speech",
         [](PillApp& t) {
             open_session(t, 3);
             t.reduce(PillEvent::mic_signal(3, MicSignalKind::Speech));
         },
         PillEvent::mic_signal(3, MicSignalKind::Silent), true, Emit::Changed, false,
         [](auto& s) { return s.face.phase == SessionPhase::NoSignal; }},
        {"a signal of another session", [](PillApp& t) { open_session(t, 3); },
         PillEvent::mic_signal(2, MicSignalKind::Speech), false, Emit::Skip, false},
        {"a signal after the microphone closed",
         [](PillApp& t) {
             // Even a signal with the right session id is dropped once the session has moved on to
             // transcribing.
             open_session(t, 3);
             t.reduce(PillEvent::session_closing(3, SessionPhase::Transcribing));
         },
         PillEvent::mic_signal(3, MicSignalKind::Speech), false, Emit::Skip, false},
        {"QueuedNext while listening", [](PillApp& t) { open_session(t, 3); }, PillEvent::queued_next(3, true), false,
         Emit::Skip, false},
        {"QueuedNext while transcribing",
         [](PillApp& t) {
             // The flag is accepted only from here on; the row above sends the same event while
             // the session still listens and nothing changes.
             open_session(t, 3);
             t.reduce(PillEvent::session_closing(3, SessionPhase::Transcribing));
         },
         PillEvent::queued_next(3, true), true, Emit::Changed, false, [](auto& s) { return s.face.queued; }},
        {"Summon over a session", [](PillApp& t) { open_session(t, 3); }, PillEvent::of(Kind::Summon), false,
         Emit::Skip, false},
        {"Summon of an unpinned resting pill", nullptr, PillEvent::of(Kind::Summon), true, Emit::Changed, false,
         [](auto& s) { return s.face.peeked && !s.face.attention; }},
        {"Summon of a pinned resting pill", [](PillApp& t) { t.reduce(PillEvent::set_pinned(true)); },
         PillEvent::of(Kind::Summon), true, Emit::Changed, false, [](auto& s) { return s.face.attention; }},
        {"a stale collapse",
         [](PillApp& t) {
             t.reduce(PillEvent::set_pinned(true));
             t.reduce(PillEvent::of(Kind::ShortcutPressed));
         },
         PillEvent::collapse_due(1), false, Emit::Skip, false},
        {"a closing phase for another session", [](PillApp& t) { open_session(t, 3); },
         PillEvent::session_closing(4, SessionPhase::Typing), false, Emit::Skip, false},
        {"a summon end with an old token",
         [](PillApp& t) {
             // Pinning and unpinning between the two summons leaves the first one's token, 1, out
             // of date. Its late end must not cut the second summon short.
             t.reduce(PillEvent::of(Kind::Summon));
             t.reduce(PillEvent::set_pinned(true));
             t.reduce(PillEvent::set_pinned(false));
             t.reduce(PillEvent::of(Kind::Summon));
         },
         PillEvent::summon_ended(1), false, Emit::Skip, false},
        {"an unpinned shown pill with nothing to show hides",
         [](PillApp& t) { shown_pinned(t); },
         PillEvent::set_pinned(false), true, Emit::Changed, false},
        {"a loading event never reveals",
         [](PillApp& t) { t.acknowledge(); },
         PillEvent::pinned_loaded(true), true, Emit::Changed, false},
    };
    for (const auto& c : cases) {
        PillApp t;
        // Calling an empty std::function throws, so rows with a null setup have to be skipped
        // here.
        if (c.given) c.given(t);
        // Read after the setup, so that only the event under test counts towards the difference.
        const uint64_t before = t.revision();
        auto out = t.reduce(c.event);
        EXPECT_EQ(t.revision() != before, c.revision_moves) << c.name;
        if (c.revision_moves) {
            EXPECT_EQ(t.revision(), before + 1) << c.name;
        }
        EXPECT_EQ(out.emit, c.emit) << c.name;
        EXPECT_EQ(t.fields().shown, c.shown_after) << c.name;
        EXPECT_EQ(t.overlay_visible(), c.shown_after) << c.name;
        EXPECT_EQ(out.snapshot.has_value(), c.emit != Emit::Skip) << c.name;
        // Looks at the controller's current snapshot and not at the one in the output, which is
        // absent for rows that expect Skip.
        EXPECT_TRUE(c.check(pill::current_snapshot(t.app()))) << c.name;
    }
}

// Compares whole strings, so key order and the spelling of each value are part of the contract.
// The revision counts the events so far: 1 after the first, 4 after three more, 7 and then 10
// after three more each time.
TEST(Reducer, GoldenFaces) {
    PillApp t;
    t.reduce(PillEvent::shortcut_changed(pill::ShortcutStatus::available({"Ctrl", "Shift", "U"})));
    EXPECT_EQ(pill::to_text(pill::current_snapshot(t.app())),
              R"({"revision":1,"presence":"summoned","keycaps":"shown","silence":"keep-listening","face":{"face":"rest",)"
              R"("start":"model-loading","shortcut":{"status":"registered","keys":["Ctrl","Shift","U"]},"slot":"open-zelmpad",)"
              R"("extent":"expanded","attention":false,"peeked":false}})");
    t.reduce(PillEvent::set_slot(std::nullopt));
    t.reduce(PillEvent::shortcut_changed(pill::ShortcutStatus::unavailable()));
    t.reduce(PillEvent::session_opened(5, SessionCutoff::ExplicitStop));
    EXPECT_EQ(pill::to_text(pill::current_snapshot(t.app())),
              R"({"revision":4,"presence":"summoned","keycaps":"shown","silence":"keep-listening","face":{"face":"session",)"
              R"("session_id":5,"phase":"starting","cutoff":"explicit-stop","shortcut":{"status":"unavailable"},)"
              R"("issue":null,"fallback":null,"queued":false}})");
    // The fallback and the issue carry session id 5, matching the open session, and both show up
    // in its face.
    t.reduce(PillEvent::mic_fell_back({"USB Mic", std::nullopt}, 5));
    t.reduce(PillEvent::issue_raised("It did not arrive.", 5));
    t.reduce(PillEvent::session_closing(5, SessionPhase::Typing));
    EXPECT_EQ(pill::to_text(pill::current_snapshot(t.app())),
              R"({"revision":7,"presence":"summoned","keycaps":"shown","silence":"keep-listening","face":{"face":"session",)"
              R"("session_id":5,"phase":"typing","cutoff":"explicit-stop","shortcut":{"status":"unavailable"},)"
              R"("issue":{"message":"It did not arrive."},"fallback":{"chosen":"USB Mic","using":null},"queued":false}})");
    t.reduce(PillEvent::set_keycaps(false));
    // Mind the direction: false turns the text from "keep-listening" into "stops-on-silence".
    t.reduce(PillEvent::set_silence(false));
    // The result face replaces the session face as a whole, so the phase, issue, fallback and
    // queued flag are gone from the text below.
    t.reduce(PillEvent::session_result(5, SessionOutcome::NoSound, pill::StopReason::Auto));
    EXPECT_EQ(pill::to_text(pill::current_snapshot(t.app())),
              R"({"revision":10,"presence":"summoned","keycaps":"hidden","silence":"stops-on-silence","face":)"
              R"({"face":"result","session_id":5,"reason":"auto","outcome":"no-sound"}})");
}

// A load that ended without a model is not "loading": the resting face says
// there is no model, with the load's reason, and a model that arrives later
// takes both away.
TEST(Reducer, AnEndedLoadWithoutAModelIsNotLoading) {
    PillApp t;
    t.reduce(PillEvent::start_changed(pill::StartAvailability::Unavailable, "The model file is damaged."));
    const std::string unavailable = pill::to_text(pill::current_snapshot(t.app()));
    EXPECT_NE(unavailable.find(R"("start":"no-model","start_reason":"The model file is damaged.")"), std::string::npos)
        << unavailable;
    t.reduce(PillEvent::start_changed(pill::StartAvailability::Ready));
    const std::string ready = pill::to_text(pill::current_snapshot(t.app()));
    // The reason would stand between these two keys, as in the first text, so finding them side by
    // side proves that it was dropped.
    EXPECT_NE(ready.find(R"("start":"ready","shortcut")"), std::string::npos) << ready;
}

// These fields are the controller's own bookkeeping. If one leaked into the snapshot, two states
// that look the same to the page would compare as different.
TEST(Reducer, HiddenDetailsLeaveTheSnapshotAlone) {
    PillFields a, b;
    b.renderer_id = "x";
    b.receipt = std::pair{std::string("x"), uint64_t{0}};
    b.shown = true;
    b.peek_counter = 4;
    b.keycaps_auto_hidden = true;
    EXPECT_EQ(pill::build_snapshot(a), pill::build_snapshot(b));
    a.face.kind = b.face.kind = PillFaceKind::Session;
    // Both faces are sessions at this point, so the flag is tested where a session snapshot is
    // really built.
    b.face.heard = true;
    EXPECT_EQ(pill::build_snapshot(a), pill::build_snapshot(b));
    // An unpinned resting pill is drawn expanded whatever its extent; pinned, its own extent shows.
    PillFields rest;
    EXPECT_EQ(pill::build_snapshot(rest).face.extent, pill::RestExtent::Expanded);
    rest.pinned = true;
    EXPECT_EQ(pill::build_snapshot(rest).face.extent, pill::RestExtent::Collapsed);
}

TEST(Reducer, RevealOnlyAfterTheMatchingReceipt) {
    PillApp t;
    t.apply(PillEvent::set_pinned(true));
    EXPECT_FALSE(t.overlay_visible());
    t.apply(PillEvent::renderer_synced("page-a"));
    EXPECT_FALSE(t.overlay_visible());
    // The revision is right but the page is not the one that synced, so this receipt must not
    // reveal anything.
    t.apply(PillEvent::rendered("page-b", t.revision()));
    EXPECT_FALSE(t.overlay_visible());
    t.apply(PillEvent::rendered("page-a", t.revision()));
    EXPECT_TRUE(t.overlay_visible());
    EXPECT_TRUE(t.fields().shown);
    // A new page drops the old one's receipt.
    t.apply(PillEvent::renderer_synced("page-c"));
    EXPECT_FALSE(t.fields().receipt.has_value());
}

TEST(Reducer, RevealOffTheMainThreadIsDeferred) {
    PillApp t;
    pill::set_overlay_ready_once(t.app());
    t.apply(PillEvent::set_pinned(true));
    t.apply(PillEvent::renderer_synced("r1"));
    pill::ReduceOutput out;
    // The join comes before out is read, so the main thread sees the finished result and the two
    // threads do not race on it.
    std::thread([&] { out = t.apply(PillEvent::rendered("r1", t.revision())); }).join();
    EXPECT_EQ(out.window, pill::WindowOutcome::Deferred);
    EXPECT_FALSE(t.overlay_visible());
    // The reveal is only queued so far; shown must not run ahead of the window.
    EXPECT_FALSE(t.fields().shown);
    t.fw().pump_until_idle();
    EXPECT_TRUE(t.overlay_visible());
    EXPECT_TRUE(t.fields().shown);
}

// A hide from a timer thread never touches the window while the main thread
// may be waiting on the controller's lock: it is posted, and the window stays
// counted as shown until the main thread has hidden it.
TEST(Reducer, HideOffTheMainThreadIsPosted) {
    PillApp t;
    pill::set_overlay_ready_once(t.app());
    shown_pinned(t);
    ASSERT_TRUE(t.overlay_visible());
    pill::ReduceOutput out;
    {
        // The main thread is blocked on the controller's lock while the other thread reduces.
        std::unique_lock main_waits(t.controller().mu);
        std::thread other([&] { out = t.apply(PillEvent::set_pinned(false)); });
        // The lock has to be released before the join, or a thread waiting for it could never
        // finish.
        main_waits.unlock();
        other.join();
    }
    EXPECT_EQ(out.window, pill::WindowOutcome::Deferred);
    EXPECT_TRUE(t.overlay_visible());
    EXPECT_TRUE(t.fields().shown);
    t.fw().pump_until_idle();
    EXPECT_FALSE(t.overlay_visible());
    EXPECT_FALSE(t.fields().shown);
}

// The pill's timers hold handles of their own, which end with their threads:
// a hide such a handle posted to the main thread still runs once it is gone.
TEST(Reducer, AHidePostedFromATimersOwnHandleOutlivesIt) {
    PillApp t;
    pill::set_overlay_ready_once(t.app());
    shown_pinned(t);
    ASSERT_TRUE(t.overlay_visible());
    pill::ReduceOutput out;
    std::thread([&] {
        // Raw storage lets the test end the handle's life by hand and then overwrite its bytes.
        // Queued work that still pointed at this handle would read 0xdb garbage when the main
        // thread pumps.
        alignas(App) unsigned char storage[sizeof(App)];
        App* own = new (storage) App(t.app());
        out = pill::apply(*own, PillEvent::set_pinned(false));
        own->~App();
        std::memset(storage, 0xdb, sizeof storage);  // what the thread's stack holds next
    }).join();
    EXPECT_EQ(out.window, pill::WindowOutcome::Deferred);
    t.fw().pump_until_idle();
    EXPECT_FALSE(t.overlay_visible());
    EXPECT_FALSE(t.fields().shown);
}

TEST(Reducer, FailedHideKeepsShownAndRetries) {
    PillApp t;
    shown_pinned(t);
    // Makes the simulated window refuse to hide until the failure is cleared below, before the
    // retry comes due.
    t.fw().fail_op("hide", Error{"hide_failed", "refused"});
    auto out = t.apply(PillEvent::set_pinned(false));
    EXPECT_EQ(out.window, pill::WindowOutcome::Failed);
    // The window is still on screen, so the field must say so; otherwise the state would claim a
    // hide that did not happen.
    EXPECT_TRUE(t.fields().shown);
    auto names = t.sim.threads().spawned_names();
    EXPECT_NE(std::find(names.begin(), names.end(), "zelmapp-pill-retry"), names.end());
    t.fw().fail_op("hide", std::nullopt);
    // The retry thread must already be asleep before the clock moves, or its wait could start
    // after the advance and not end.
    ASSERT_TRUE(test_support::thread_asleep(t.sim, "zelmapp-pill-retry"));
    t.sim.clock().advance(250ms);
    ASSERT_TRUE(gone(t.sim, "zelmapp-pill-retry"));
    EXPECT_FALSE(t.overlay_visible());
    EXPECT_FALSE(t.fields().shown);
}

}  // namespace
}  // namespace zelmapp::pill_testing
