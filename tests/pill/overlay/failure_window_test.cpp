// The failure window: when it may show, where it goes, and its three commands.
#include <thread>

#include <gtest/gtest.h>

#include "app/window_events.h"
#include "context/identity.h"
#include "delivery/notice.h"
#include "dictation/links.h"
#include "dictation/machine.h"
#include "dictation/state.h"
#include "pill/failure_window.h"
#include "pill/placement.h"
#include "delivery/verdict/verdict_support.h"

namespace zelmapp::failwin {
namespace {

using platform::MonitorInfo;
using platform::PhysicalPoint;
using platform::PhysicalSize;

// ---- the decision ----

TEST(FailureWindowDecide, Table) {
    // The row is the field the decision turns on: decide() sets it against `presented`, the row
    // put up last, so "row-1" there means this card has already had its turn and "row-0" means it
    // has not.
    const Card card{"Not typed", std::nullopt, false, "row-1"};
    struct Case {
        const char* what;
        bool idle;
        bool has_card;
        std::optional<std::string> presented;
        bool visible;
        bool only_refresh;
        Decision want;
    };
    // The order of the rules shows in the pairs. A busy machine wins over a waiting card, and a
    // missing card wins over a refresh; both hide a visible window and leave a hidden one alone.
    // Only with an idle machine and a card do the presented row and the refresh flag count.
    const Case cases[] = {
        {"busy, visible: hide", false, true, std::nullopt, true, false, Decision::Hide},
        {"busy, hidden: nothing", false, true, std::nullopt, false, false, Decision::Nothing},
        {"no card, visible: hide", true, false, std::nullopt, true, false, Decision::Hide},
        {"no card, hidden: nothing", true, false, std::nullopt, false, true, Decision::Nothing},
        {"same row (up, or dismissed): nothing", true, true, "row-1", false, false, Decision::Nothing},
        {"refresh never shows", true, true, std::nullopt, false, true, Decision::Nothing},
        {"another row was up before: show", true, true, "row-0", false, false, Decision::Show},
        {"first card: show", true, true, std::nullopt, false, false, Decision::Show},
    };
    for (const auto& c : cases) {
        // Without has_card the card goes in as nullopt, so the same sample serves both kinds of
        // row and `c.what` names the one that failed.
        EXPECT_EQ(decide(c.idle, c.has_card ? std::optional<Card>(card) : std::nullopt, c.presented, c.visible,
                         c.only_refresh),
                  c.want)
            << c.what;
    }
}

// ---- placement ----

MonitorInfo screen(int32_t x, int32_t y, uint32_t w, uint32_t h, double scale = 1.0, uint32_t taskbar = 40) {
    // Position and size come first, then the work area, which starts at the same corner and loses
    // the taskbar's height at the bottom: 1920 by 1080 with the default 40 leaves 1920 by 1040.
    // All of it is in physical pixels, so a scaled screen must be given its taskbar already
    // scaled.
    return MonitorInfo{{x, y}, {w, h}, {x, y}, {w, h - taskbar}, scale};
}

OverlayGeometry overlay_at(int32_t x, int32_t y, double scale = 1.0) {
    // The pill window is 620 by 252 at scale 1, so 930 by 378 at 1.5. The casts are needed because
    // a braced initialiser refuses to narrow a double to uint32_t.
    return OverlayGeometry{{x, y}, {static_cast<uint32_t>(620 * scale), static_cast<uint32_t>(252 * scale)}, scale};
}

// Each expected spot follows from the pill's box, a 28 px gap and the 360 px card width. For the
// pill at (650, 0) the card is centred on 960, so x is 960 - 180 = 780; above it would start at 78
// - 28 - 88 = -38, off the screen, so it goes below at 118 + 28 = 146.
TEST(FailureWindowPlan, SidesScreensAndCorners) {
    const MonitorInfo one = screen(0, 0, 1920, 1080);
    struct Case {
        const char* what;
        PlanInput in;
        Placement want;
    };
    // Beside a tall pill the card is centred on its height: 520 - 44 = 476. To the right it starts
    // at 940 + 28 = 968; to the left of a pill at 1860 it starts at 1860 - 28 - 360 = 1472. The
    // corner is 1920 - 360 - 16 = 1544 by 1040 - 88 - 16 = 936. In the tiny area that sum gives
    // (-76, 6), which is held to the area's own corner (100, 50).
    const Case cases[] = {
        // The pill at the top edge (default box 939..981 x 78..118): no room above.
        {"top edge: below", {{one}, one, overlay_at(650, 0), {}, 88}, {780, 146, 360, 88, 1.0, 0, Side::Below}},
        {"room above: above", {{one}, one, overlay_at(650, 500), {}, 88}, {780, 462, 360, 88, 1.0, 0, Side::Above}},
        // A pill as tall as the work area: beside it, right before left.
        {"tall pill in the middle: right",
         {{one}, one, OverlayGeometry{{0, 0}, {1920, 1040}, 1.0}, {{900, 0, 40, 1040}}, 88},
         {968, 476, 360, 88, 1.0, 0, Side::Right}},
        {"tall pill at the right edge: left",
         {{one}, one, OverlayGeometry{{0, 0}, {1920, 1040}, 1.0}, {{1860, 0, 40, 1040}}, 88},
         {1472, 476, 360, 88, 1.0, 0, Side::Left}},
        {"no overlay: the primary's corner, 16 px in", {{one}, one, std::nullopt, {}, 88},
         {1544, 936, 360, 88, 1.0, 0, Side::Corner}},
        {"a tiny work area: its top-left",
         {{MonitorInfo{{0, 0}, {1920, 1080}, {100, 50}, {200, 60}, 1.0}}, std::nullopt, std::nullopt, {}, 88},
         {100, 50, 360, 88, 1.0, 0, Side::Corner}},
        {"height 1000 is 320", {{one}, one, std::nullopt, {}, 1000}, {1544, 704, 360, 320, 1.0, 0, Side::Corner}},
        {"height 0 is 88", {{one}, one, std::nullopt, {}, 0}, {1544, 936, 360, 88, 1.0, 0, Side::Corner}},
        {"a height that is no number is 88", {{one}, one, std::nullopt, {}, std::nan("")},
         {1544, 936, 360, 88, 1.0, 0, Side::Corner}},
    };
    for (const auto& c : cases) {
        auto got = plan(c.in);
        // An ASSERT, since the lines after it dereference the optional.
        ASSERT_TRUE(got) << c.what;
        EXPECT_EQ(*got, c.want) << c.what << ": got " << got->x << "," << got->y << " " << got->width << "x"
                                << got->height << " side " << side_words(got->side);
    }
}

TEST(FailureWindowPlan, APillOnASecondScreenAtAnotherScaleTakesThatScreensScale) {
    const MonitorInfo left = screen(0, 0, 1920, 1080);
    const MonitorInfo right = screen(1920, 0, 2880, 1620, 1.5, 60);
    // The primary passed in is the left screen, but the pill's centre, 2800 + 465 = 3265, lies on
    // the right one, and that screen decides. The card's 360 by 88 becomes 540 by 132 at scale
    // 1.5, and `screen` is the index in the list given.
    auto got = plan({{left, right}, left, overlay_at(2800, 600, 1.5), {}, 88});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->screen, 1u);
    EXPECT_EQ(got->width, 540);
    EXPECT_EQ(got->height, 132);
    EXPECT_DOUBLE_EQ(got->scale, 1.5);
    EXPECT_GE(got->x, 1920);
}

TEST(FailureWindowPlan, ReportedBoxesOutsideTheWindowFallBackToTheDefaultPill) {
    const MonitorInfo one = screen(0, 0, 1920, 1080);
    const auto fallback = plan({{one}, one, overlay_at(650, 500), {}, 88});
    // Three boxes that cannot be used: one far outside the 620 by 252 window, one without any
    // area, and one whose position is no number. Each must give exactly the placement that an
    // empty list gives.
    for (std::vector<HitBox> boxes : std::vector<std::vector<HitBox>>{
             {{5000, 5000, 40, 40}}, {{0, 0, 0, 0}}, {{std::nan(""), 0, 10, 10}}}) {
        auto got = plan({{one}, one, overlay_at(650, 500), boxes, 88});
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, *fallback);
    }
    // A box the page did report moves the card with it.
    auto reported = plan({{one}, one, overlay_at(650, 500), {{10, 100, 40, 40}, {60, 100, 40, 40}}, 88});
    ASSERT_TRUE(reported);
    // The two boxes span 10 to 100 in the window, so their common middle is 55; the card, 360
    // wide, is centred there and starts at 525. The default pill would have put it at 780.
    EXPECT_EQ(reported->x, 650 + 55 - 180);
}

TEST(FailureWindowPlan, NoScreenOrNoAreaMeansNoPlacement) {
    // The result is an empty optional, not a placement of zeros, both for an empty screen list and
    // for a listed screen whose size and work area are zero. Callers have to test it before use.
    EXPECT_FALSE(plan({{}, std::nullopt, std::nullopt, {}, 88}));
    EXPECT_FALSE(plan({{MonitorInfo{{0, 0}, {0, 0}, {0, 0}, {0, 0}, 1.0}}, std::nullopt, std::nullopt, {}, 88}));
}

TEST(FailureWindowPlan, WithoutAPillThePrimaryIsChosenWhereverItIsListed) {
    const MonitorInfo a = screen(0, 0, 1920, 1080);
    const MonitorInfo b = screen(1920, 0, 1280, 1024);
    auto got = plan({{a, b}, b, std::nullopt, {}, 88});
    ASSERT_TRUE(got);
    EXPECT_EQ(got->screen, 1u);
    // The corner is measured from the second screen's own origin: 1920 + 1280 - 360 - 16 = 2824.
    // Taking the first listed screen instead would give 1544.
    EXPECT_EQ(got->x, 1920 + 1280 - 360 - 16);
}

// ---- on the simulated desktop ----

class FailureWindow : public verdict_testing::VerdictTest {
protected:
    // Points the app's two failure-window hooks at the real hide and present, then builds the
    // pill's window and the card's from the program's own window specs. The tests look both up by
    // label, so both must exist before a test body starts.
    void SetUp() override {
        VerdictTest::SetUp();
        auto& surfaces = app.get<Surfaces>();
        surfaces.hide_failure_window = failwin::hide;
        surfaces.present_failure_window = failwin::present;
        auto context = lib::build_context();
        for (const char* label : {"overlay", "failure"})
            ASSERT_TRUE(sim.framework().build_window(context.window(label)->to_spec()));
    }

    // The pill's keepers and timers run on threads of their own; none may outlive the test.
    void TearDown() override {
        pill::stop_keepers(app);
        VerdictTest::TearDown();
        // Asked after the base's tear-down, so threads which that step ends are not counted as
        // left over.
        const auto left = sim.settle_threads(std::chrono::seconds(30), std::chrono::seconds(1));
        EXPECT_TRUE(left.empty()) << "threads outlived the test: " << ::testing::PrintToString(left);
    }

    // Sets up what a failed delivery leaves: a transcript row and a pending notice whose recovery
    // card names that row. Both are needed, because the card is gone once its row is. Nothing is
    // shown yet; a test still has to call show_after_result or present.
    void hold(const std::string& row) {
        add_transcript(row);
        notice::set_pending(app, "ZelmApp couldn't type that.", notice::RecoveryCard{"Not typed", "Moved.", true}, row);
    }
    bool visible() { return sim.framework().window("failure")->visible; }

    // Sends a command as if the page in `window` had called it, and returns its first reply. The
    // label matters, since the failure window's commands refuse other callers.
    platform::Reply from(const std::string& window, std::string name, nlohmann::json payload = nlohmann::json::object()) {
        auto log = std::make_shared<testing_support::ReplyLog>();
        // The fixture keeps a share of the log, so it is still there if a reply comes after this
        // method has returned.
        replies.push_back(log);
        platform::CommandCall call{std::move(name), std::move(payload), window, log->responder()};
        EXPECT_TRUE(lib::dispatch_command(app, std::move(call)));
        EXPECT_TRUE(log->wait_for(1));
        auto got = log->replies();
        // Calling front() on an empty vector is undefined, so a command that never answered yields
        // a rejection made up here. The wait above has by then already failed the test, so it
        // cannot pass for a real refusal.
        return got.empty() ? platform::Reply{platform::Reply::Kind::Rejection, "\"no reply\"", {}} : got.front();
    }
};

TEST_F(FailureWindow, ACardIsPutUpOnceAndADismissedOneStaysDown) {
    hold("row-1");
    show_after_result(app);
    EXPECT_TRUE(visible());
    EXPECT_TRUE(sim.framework().window("failure")->focused);
    auto cards = sim.framework().events_named(std::string(CARD_EVENT));
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].target, "failure");
    EXPECT_EQ(cards[0].payload.dump(), R"({"headline":"Not typed","detail":"Moved.","fault":true,"row":"row-1"})");

    EXPECT_EQ(from("failure", "dismiss_failure_window").json, "null");
    EXPECT_FALSE(visible());
    show_after_result(app);
    EXPECT_FALSE(visible()) << "a dismissed card came back";
    // Still the one event from the first showing: the second call neither showed the window nor
    // sent the card to its page again.
    EXPECT_EQ(sim.framework().events_named(std::string(CARD_EVENT)).size(), 1u);

    // A notice about another row may come up after a dismissed one.
    hold("row-2");
    show_after_result(app);
    EXPECT_TRUE(visible());
}

// The card lies in the pill window's clear margin: when the pill is put back on
// top, a card on screen goes back over it, and a hidden one is left alone.
TEST_F(FailureWindow, ACardOnScreenStaysOverThePillWhenThePillIsRaised) {
    // Returns the band calls logged since a count taken earlier, so each check sees only its own
    // calls. The std::min keeps the start inside the log if it is shorter than that count.
    auto raises_after = [&](size_t from) {
        const auto calls = sim.framework().band_calls();
        return std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(std::min(from, calls.size())), calls.end());
    };
    size_t before = sim.framework().band_calls().size();
    lib::pill_back_to_band(app, "overlay");
    EXPECT_EQ(raises_after(before), (std::vector<std::string>{"keep_above overlay", "raise overlay"}));

    hold("row-1");
    show_after_result(app);
    ASSERT_TRUE(visible());
    // Counted again after the card is up, so calls made by showing it stay out of the comparison.
    before = sim.framework().band_calls().size();
    lib::pill_back_to_band(app, "overlay");
    // The order is the point: the card is raised last, which leaves it over the pill.
    EXPECT_EQ(raises_after(before), (std::vector<std::string>{"keep_above overlay", "raise overlay", "raise failure"}));
}

TEST_F(FailureWindow, NeverShowsWhileTheMachineIsBusyAndHidesOnTheNextTransition) {
    hold("row-1");
    // Replacing this link is enough to fake a busy or idle machine; no dictation has to run.
    app.get<FailureWindowLinks>().machine_idle = [](App&) { return false; };
    show_after_result(app);
    EXPECT_FALSE(visible());

    app.get<FailureWindowLinks>().machine_idle = [](App&) { return true; };
    // A card held back by a busy machine does not count as presented, so the same row-1 still
    // comes up once the machine is idle.
    show_after_result(app);
    ASSERT_TRUE(visible());
    app.get<FailureWindowLinks>().machine_idle = [](App&) { return false; };
    // The `true` asks for a refresh only. A refresh never puts a card up, but it does take one
    // down when the machine is busy.
    present(app, true);
    EXPECT_FALSE(visible());
}

TEST_F(FailureWindow, FromAWorkerThePresentIsPostedAndRunsOnTheMainThread) {
    hold("row-1");
    show_after_result(app);
    ASSERT_TRUE(visible());
    app.get<FailureWindowLinks>().machine_idle = [](App&) { return false; };
    // After the join, present() has returned on the worker, yet the window must still be up: the
    // work was only posted. It takes effect when this thread pumps the loop.
    std::thread([&] { present(app, true); }).join();
    EXPECT_TRUE(visible()) << "a worker touched the window itself";
    sim.framework().pump_until_idle();
    EXPECT_FALSE(visible());
    // And a hide from a worker, as the clipboard's blocking pool sends it.
    show_after_result(app);
    app.get<FailureWindowLinks>().machine_idle = [](App&) { return true; };
    // row-1 has had its showing and would not come up again, so a new row is needed to get a
    // visible window to hide.
    hold("row-2");
    show_after_result(app);
    ASSERT_TRUE(visible());
    std::thread([&] { hide(app); }).join();
    sim.framework().pump_until_idle();
    EXPECT_FALSE(visible());
    // Every window call ran on the main thread, as the toolkit demands.
    int hides = 0;
    for (const auto& call : sim.framework().window_calls()) {
        EXPECT_TRUE(call.main_thread) << call.op << " " << call.label << " ran off the main thread";
        hides += call.op == "hide" && call.label == "failure";
    }
    // One hide came from present() with the machine busy, the other from hide() itself. Without
    // this count, the thread check above would also pass if neither call had reached the window.
    EXPECT_GE(hides, 2);
}

// The finishing step of a dictation that left a notice: the result on the
// pill and the done cue in one loop turn, the card in the next; with a
// dictation queued behind it, neither the cue nor the card.
TEST_F(FailureWindow, TheCardComesUpOneLoopTurnAfterTheResultAndNotWithADictationQueuedBehind) {
    // With the real link in place, overlay_finish drives the result, the cue and the card through
    // the program's own steps.
    app.get<DictationLinks>().present_result = DictationLinks::real().present_result;
    app.get<SoundsEnabled>().enabled.store(true);
    for (const bool queued : {true, false}) {
        SCOPED_TRACE(queued ? "queued behind" : "nothing queued");
        // Each round has its own id and so its own row; a row shown in one round could not come up
        // in another.
        const uint64_t id = queued ? 5 : 6;
        hold("row-" + std::to_string(id));
        app.get<SessionId>().value.store(id);
        (void)pill::apply(app, pill::PillEvent::session_opened(id, pill::SessionCutoff::Silence));
        {
            // The inner block frees the queue's lock before overlay_finish runs, which has to see
            // whether a dictation is waiting behind this one.
            auto& queue = app.get<QueuedDictation>();
            std::lock_guard lock(queue.mu);
            queue.queued = queued ? std::make_shared<QueuedStart>(QueuedStart{.after = id}) : nullptr;
        }
        auto& verdict = app.get<DeliveryVerdict>();
        verdict::open_session(verdict, id);
        verdict::mark_transcribed(verdict, id);
        verdict::mark_settled(verdict, id);
        verdict::raise(verdict, id, SessionOutcome::Problem);
        // Drops the events of opening the session, so the pill and cue checks below see this
        // finish alone.
        sim.framework().clear_events();

        machine::overlay_finish(app, id, StopReason::Explicit);
        EXPECT_FALSE(visible());
        // Exactly one turn. Pumping until idle here would run the card's turn too, and the check
        // that it is not up yet would mean nothing.
        sim.framework().pump();  // the result on the pill
        const auto pills = sim.framework().events_named("zelmapp://pill");
        ASSERT_FALSE(pills.empty());
        EXPECT_EQ(pills.back().payload["face"]["face"], "result");
        EXPECT_EQ(sim.framework().events_named("zelmapp://sound-cue").size(), queued ? 0u : 1u);
        EXPECT_FALSE(visible()) << "the card came up in the same turn as the result";
        sim.framework().pump_until_idle();
        EXPECT_EQ(visible(), !queued);
        {
            // Empties the queue again, so that no queued start is left behind for the next round
            // or the tear-down.
            auto& queue = app.get<QueuedDictation>();
            std::lock_guard lock(queue.mu);
            queue.queued = nullptr;
        }
    }
}

// One failure says itself in one place: while the pill's page may still paint
// the banner of the session face, the card stays down; it comes up once that
// page says it drew the result, or, from a page that never says so, after a
// bounded wait.
TEST_F(FailureWindow, TheCardWaitsUntilThePillHasDrawnTheResultWithoutItsBanner) {
    // Plays the pill page's report that it has drawn a given revision, then pumps, so a card
    // released by that report is up before the caller looks.
    const auto drawn = [&](uint64_t revision) {
        from("overlay", "pill_rendered", {{"rendererId", "page-1"}, {"revision", revision}});
        sim.framework().pump_until_idle();
    };
    from("overlay", "sync_pill", {{"rendererId", "page-1"}});
    for (const bool page_answers : {true, false}) {
        SCOPED_TRACE(page_answers ? "the page says it drew" : "the page never says so");
        const uint64_t id = page_answers ? 7 : 8;
        const std::string row = "row-" + std::to_string(id);
        hold(row);
        (void)pill::apply(app, pill::PillEvent::session_opened(id, pill::SessionCutoff::Silence));
        (void)pill::apply(app, pill::PillEvent::issue_raised("A ZelmApp window was in front.", id));
        drawn(pill::snapshot_revision(app));  // the banner is on screen
        (void)pill::apply(app, pill::PillEvent::session_result(id, SessionOutcome::Problem, pill::StopReason::Explicit));

        show_after_result(app);
        sim.framework().pump_until_idle();
        EXPECT_FALSE(visible()) << "the card came up while the pill's page still showed the banner";
        if (page_answers) {
            // One revision behind the result is a drawing that may still hold the banner, so it
            // must not release the card. Only the report for the current revision does.
            drawn(pill::snapshot_revision(app) - 1);
            EXPECT_FALSE(visible()) << "an older drawing let the card up";
            drawn(pill::snapshot_revision(app));
        } else {
            // The waiting thread may start its wait after any one step of the clock.
            for (int i = 0; i < 400 && !visible(); ++i) {
                // Ten steps make up one full wait on the simulated clock. The short real sleep
                // lets the waiting thread run and post its work, and the pump then carries it out;
                // 400 tries bound the loop at about four seconds of real sleep.
                sim.clock().advance(DRAW_WAIT / 10);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                sim.framework().pump_until_idle();
            }
        }
        EXPECT_TRUE(visible());
        EXPECT_EQ(from("failure", "dismiss_failure_window").json, "null");
        sim.framework().pump_until_idle();
    }
    // The waits end: none outlives the test.
    for (int i = 0; i < 20; ++i) sim.clock().advance(DRAW_WAIT / 10);
}

// One failure, one place that says it: the main window's reading of the
// notice says whether the card shows it, and the pages hear each time the card
// goes up or down, however it goes down, so the main window holds the notice
// exactly while the card does not.
TEST_F(FailureWindow, TheMainWindowIsToldWhenTheCardGoesUpAndDownAndHoldsTheNoticeOnlyWhileItIsDown) {
    const auto main_reads = [&] { return nlohmann::json::parse(from("main", "get_pending_notice").json); };
    // Counts the notice events since the test began, so only differences between two readings mean
    // anything.
    const auto pokes = [&] { return sim.framework().events_named(std::string(notice::NOTICE_EVENT)).size(); };
    struct Case {
        const char* what;
        std::function<void()> take_down;
        bool notice_stays;
    };
    const Case cases[] = {
        {"its cross", [&] { EXPECT_EQ(from("failure", "dismiss_failure_window").json, "null"); }, true},
        {"a close request",
         [&] {
             platform::WindowEvent close{platform::WindowEvent::Kind::CloseRequested};
             EXPECT_TRUE(lib::on_window_event(app, "failure", close));
         },
         true},
        {"a dictation that starts",
         [&] {
             // The window goes down through a refresh that finds the machine busy, the same path
             // as when a dictation opens.
             app.get<FailureWindowLinks>().machine_idle = [](App&) { return false; };
             present(app, true);
         },
         true},
        {"its row deleted",
         [&] {
             {
                 // The lock ends with this block, before the command below looks the row up in the
                 // same history.
                 auto& h = history();
                 std::lock_guard lock(h.mu);
                 h.rows.clear();
             }
             EXPECT_EQ(from("failure", "get_failure_card").json, "null");
         },
         false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The case of a starting dictation leaves the link saying busy, and no later card could
        // come up without this reset.
        app.get<FailureWindowLinks>().machine_idle = [](App&) { return true; };
        // A new row for each case, as a row already presented stays down.
        const std::string row = "row-" + std::to_string(++n);
        hold(row);
        EXPECT_EQ(main_reads()["on_card"], false) << "the card is not up yet: the main window holds the notice";

        size_t before = pokes();
        show_after_result(app);
        sim.framework().pump_until_idle();
        ASSERT_TRUE(visible());
        EXPECT_EQ(pokes(), before + 1) << "the pages were not told the card came up";
        EXPECT_EQ(main_reads()["on_card"], true);
        // A refresh that leaves the card up says nothing again.
        before = pokes();
        // The row is already the presented one, so the refresh changes nothing and must not send
        // another event.
        present(app, true);
        sim.framework().pump_until_idle();
        EXPECT_EQ(pokes(), before);

        c.take_down();
        sim.framework().pump_until_idle();
        EXPECT_FALSE(visible());
        // `before` dates from ahead of the refresh, which added nothing, so the one extra event
        // belongs to the take-down.
        EXPECT_EQ(pokes(), before + 1) << "the pages were not told the card went down";
        const auto after = main_reads();
        if (c.notice_stays) {
            EXPECT_EQ(after["row"], row);
            EXPECT_EQ(after["on_card"], false) << "the card is down but the main window is told it shows";
        } else {
            // With its row gone the notice itself is dropped, so the main window has nothing to
            // hold; in the other cases it gets the notice back.
            EXPECT_TRUE(after.is_null());
        }
    }
}

TEST_F(FailureWindow, TheCardAfterItsRowWasDeletedIsNullAndTheWindowGoes) {
    hold("row-1");
    show_after_result(app);
    ASSERT_TRUE(visible());
    EXPECT_EQ(from("failure", "get_failure_card").json,
              R"({"headline":"Not typed","detail":"Moved.","fault":true,"row":"row-1"})");
    {
        auto& h = history();
        std::lock_guard lock(h.mu);
        h.rows.clear();
    }
    const int refreshes = seams->tray_refreshes.load();
    // Asking for the card is what discovers the missing row: the same call answers null, hides the
    // window and refreshes the tray once.
    EXPECT_EQ(from("failure", "get_failure_card").json, "null");
    EXPECT_FALSE(visible());
    EXPECT_EQ(seams->tray_refreshes.load(), refreshes + 1) << "the tray still offers the gone row";
}

// The pill moving re-places the card at the height its page asked for, even
// when the window has not taken that height yet.
TEST_F(FailureWindow, FollowingThePillKeepsTheHeightThePageAskedFor) {
    hold("row-1");
    show_after_result(app);
    EXPECT_EQ(from("failure", "resize_failure_window", {{"height", 149}}).json, "null");
    ASSERT_EQ(sim.framework().window("failure")->size, (PhysicalSize{360, 149}));
    // The resize still on its way: the window stands at its old height.
    ASSERT_TRUE(sim.framework().set_outer_size("failure", PhysicalSize{360, 88}));
    // Placing by the window's present size would keep 88 here. follow_pill has to use the height
    // stored by the resize command, which brings the window back to 149.
    follow_pill(app);
    EXPECT_EQ(sim.framework().window("failure")->size, (PhysicalSize{360, 149}));
}

// Heights are held between 88 and 320: 1000 becomes 320 and 0 becomes 88. The stored request is
// the clamped value, not the one the page sent, and the window is resized within the same command.
TEST_F(FailureWindow, ResizeClampsAndPlacesBeforeAndAfterAReport) {
    hold("row-1");
    show_after_result(app);
    EXPECT_EQ(sim.framework().window("failure")->size, (PhysicalSize{360, 88})) << "before any report";

    EXPECT_EQ(from("failure", "resize_failure_window", {{"height", 1000}}).json, "null");
    EXPECT_EQ(sim.framework().window("failure")->size, (PhysicalSize{360, 320}));
    EXPECT_EQ(app.get<RequestedHeight>().height, 320.0);
    EXPECT_EQ(from("failure", "resize_failure_window", {{"height", 0}}).json, "null");
    EXPECT_EQ(app.get<RequestedHeight>().height, 88.0);
    EXPECT_EQ(sim.framework().window("failure")->size, (PhysicalSize{360, 88}));
}

TEST_F(FailureWindow, OnlyTheFailurePageDrivesItsWindow) {
    hold("row-1");
    show_after_result(app);
    // The caller's label alone decides; "notes" is refused though this fixture builds no such
    // window.
    for (const char* window : {"main", "overlay", "notes"}) {
        EXPECT_EQ(from(window, "get_failure_card").kind, platform::Reply::Kind::Rejection) << window;
        EXPECT_EQ(from(window, "resize_failure_window", {{"height", 200}}).kind, platform::Reply::Kind::Rejection);
        EXPECT_EQ(from(window, "dismiss_failure_window").kind, platform::Reply::Kind::Rejection);
    }
    EXPECT_TRUE(visible());
    // A refused resize leaves no trace: the 200 is not stored, so a later placement cannot pick it
    // up, and the window keeps its 88.
    EXPECT_FALSE(app.get<RequestedHeight>().height.has_value());
    EXPECT_EQ(sim.framework().window("failure")->size, (PhysicalSize{360, 88}));
}

TEST_F(FailureWindow, APlacementFailureIsLoggedAndTheRowStillCountsAsPresented) {
    hold("row-1");
    // The simulated desktop fails this call until the nullopt below clears it. The size is set
    // before the window is shown, so a failure there leaves the card down.
    sim.framework().fail_op("set_outer_size", Error::make("gone", "the window is gone"));
    show_after_result(app);
    EXPECT_FALSE(visible());
    sim.framework().fail_op("set_outer_size", std::nullopt);
    // Sizing works again, but row-1 was marked as presented by the failed try, so the decision is
    // to do nothing. Only a notice about another row would bring the window up.
    show_after_result(app);
    EXPECT_FALSE(visible()) << "the same row was put up twice";
}

}  // namespace
}  // namespace zelmapp::failwin
