/*
 * These tests drive the pill's page commands and events against a simulated app and check three
 * things: the JSON reply, the state left in the app, and what the pages or the overlay window then
 * show. Each test builds its own PillApp, and calls made without a window name come from the
 * overlay page. The revision links the parts: replies carry it, and activating the slot must quote
 * the current one. The gesture record is the exception to per-test state, since it is reached
 * without an app.
 */
#include <fstream>

#include <gtest/gtest.h>

#include "app/startup_load.h"
#include "pill/failure_window.h"
#include "audio/state.h"
#include "pill/commands.h"
#include "pill/gesture.h"
#include "pill/links.h"
#include "settings/state.h"
#include "shell/surfaces.h"
#include "pill/passthrough.h"
#include "settings/save.h"
#include "support.h"

namespace zelmapp::pill_testing {
namespace {

using platform::Reply;

// Reply carries its JSON as text; malformed text throws here and fails the test instead of
// yielding an empty value.
nlohmann::json json_of(const Reply& r) { return nlohmann::json::parse(r.json); }

TEST(PillCommands, SetSlotRefusesAnythingButTheOneAction) {
    PillApp t;
    // The quotes are part of the expected value, because a rejection's text is itself a JSON
    // string.
    const std::string sentence = "\"that is not an action the pill can carry — nothing was changed\"";
    // Matching is exact: a trailing space, a capital letter and an empty string are all refused,
    // and the revision stays at 0.
    for (const char* bad : {"open-zelmpad ", "Open-zelmpad", ""}) {
        Reply r = t.call("set_pill_slot", {{"action", bad}}, "main");
        EXPECT_EQ(r.kind, Reply::Kind::Rejection) << bad;
        EXPECT_EQ(r.json, sentence) << bad;
    }
    EXPECT_EQ(t.revision(), 0u);
    // Null is a valid value that empties the slot, unlike the empty string refused above.
    Reply r = t.call("set_pill_slot", {{"action", nullptr}}, "main");
    ASSERT_EQ(r.kind, Reply::Kind::Success);
    EXPECT_TRUE(json_of(r)["face"]["slot"].is_null());
    r = t.call("set_pill_slot", {{"action", "open-zelmpad"}}, "main");
    EXPECT_EQ(json_of(r)["face"]["slot"], "open-zelmpad");
}

TEST(PillCommands, ActivateSlotDeclinesStaleAndEmpty) {
    PillApp t;
    int opened = 0;
    // Replacing the link with a counter shows whether an action really ran, apart from what the
    // reply claims.
    t.app().get<PillLinks>().open_notes_window = [&](App&) -> Status {
        ++opened;
        return {};
    };
    const uint64_t rev = t.revision();
    // The quoted revision has to match exactly, so even one ahead of the current revision is
    // declined as stale, and nothing is opened.
    EXPECT_EQ(t.call("activate_pill_slot", {{"expectedPillRevision", rev + 1}}).json,
              R"({"result":"declined","decline":"stale-pill"})");
    EXPECT_EQ(t.call("activate_pill_slot", {{"expectedPillRevision", rev}}).json, R"({"result":"performed"})");
    EXPECT_EQ(opened, 1);
    // With a session open the pill offers no slot. The revision is read again below so that the
    // refusal comes from the empty slot and not from a stale number.
    t.apply(PillEvent::session_opened(3, pill::SessionCutoff::Silence));
    EXPECT_EQ(t.call("activate_pill_slot", {{"expectedPillRevision", t.revision()}}).json,
              R"({"result":"declined","decline":"empty"})");
    EXPECT_EQ(opened, 1);
}

// Only the overlay page may describe the pill window; another page's call changes nothing.
TEST(PillCommands, OverlayOnlyCommandsRefuseOtherWindows) {
    PillApp t;
    // The arguments are well formed, and revision 0 is current on a fresh pill, so the calling
    // window is what gets these refused.
    const std::pair<const char*, nlohmann::json> calls[] = {
        {"sync_pill", {{"rendererId", "x"}}},
        {"pill_rendered", {{"rendererId", "x"}, {"revision", 0}}},
        {"set_pill_hit_rect", {{"rendererId", "x"}, {"rects", nlohmann::json::array({nlohmann::json{{"x", 1}, {"y", 1}, {"width", 5}, {"height", 5}}})}}},
        {"set_pill_position", {{"x", 5}, {"y", 5}}},
        {"set_pill_interacting", {{"active", true}}},
        {"note_pill_gesture", {{"kind", "body"}}},
        {"activate_pill_slot", {{"expectedPillRevision", 0}}},
    };
    for (const auto& [name, args] : calls)
        EXPECT_EQ(t.call(name, args, "main").kind, Reply::Kind::Rejection) << name;
    auto f = t.fields();
    EXPECT_FALSE(f.renderer_id);
    EXPECT_TRUE(t.app().get<PillHitRegion>().reports.empty());
    EXPECT_FALSE(t.app().get<PillInteraction>().active->load());
    auto& position = t.app().get<PillPosition>();
    EXPECT_FALSE(position.x);
    std::lock_guard lock(last_pill_gesture().mu);
    EXPECT_FALSE(last_pill_gesture().last);
}

TEST(PillCommands, SyncRepliesWithTheSnapshotAndGesturesAreExact) {
    PillApp t;
    Reply r = t.call("sync_pill", {{"rendererId", "page-1"}});
    EXPECT_EQ(json_of(r)["revision"], 0);
    EXPECT_EQ(t.fields().renderer_id, "page-1");
    // An unknown kind is ignored, not rejected: the reply is the same null as for a good one, and
    // only the record shows the difference.
    EXPECT_EQ(t.call("note_pill_gesture", {{"kind", "BODY"}}).json, "null");
    {
        // The inner scope gives the mutex back before the next call, which has to write the same
        // record.
        std::lock_guard lock(last_pill_gesture().mu);
        EXPECT_FALSE(last_pill_gesture().last);
    }
    EXPECT_EQ(t.call("note_pill_gesture", {{"kind", "body"}}).json, "null");
    std::lock_guard lock(last_pill_gesture().mu);
    ASSERT_TRUE(last_pill_gesture().last);
    EXPECT_EQ(last_pill_gesture().last->kind, LastPillGesture::Kind::Body);
    // The record outlives this PillApp, so it is cleared here; otherwise
    // OverlayOnlyCommandsRefuseOtherWindows could find a gesture it did not cause.
    last_pill_gesture().last.reset();
}

TEST(PillCommands, PinnedSetterSavesAndRebuildsTheTrayEvenUnchanged) {
    PillApp t;
    int rebuilt = 0;
    t.app().get<Surfaces>().refresh_tray_menu = [&](App&) { ++rebuilt; };
    // The pill starts unpinned, so this changes nothing and the revision stays at 0, yet the tray
    // menu is still rebuilt once.
    Reply r = t.call("set_pill_pinned", {{"pinned", false}}, "main");
    EXPECT_EQ(json_of(r)["revision"], 0);
    EXPECT_EQ(rebuilt, 1);
}

TEST(PillCommands, ResetPeeksAnUnpinnedPillAtTheDefaultSpot) {
    PillApp t;
    // Both the stored spot and the window's position start away from the default, so landing on it
    // proves that the reset moved the window.
    commands::store_position(t.app(), 900, 900);
    ASSERT_TRUE(t.fw().set_outer_position("overlay", {5, 5}));
    EXPECT_EQ(t.call("reset_pill_position", nlohmann::json::object(), "main").json, "null");
    EXPECT_EQ(t.fw().window("overlay")->position, (platform::PhysicalPoint{650, -18}));
    auto snap = pill::current_snapshot(t.app());
    EXPECT_TRUE(snap.face.peeked);
    // The face is already peeked while the window is still hidden; it shows only after the
    // acknowledgement and a placement retry.
    EXPECT_FALSE(t.overlay_visible());
    t.acknowledge();
    t.apply(PillEvent::of(Kind::RetryPlacement));
    EXPECT_TRUE(t.overlay_visible());
}

TEST(PillCommands, HitReportsAreKeptByTheirRules) {
    PillApp t;
    auto box = [](double x, double y, double w, double h) {
        return nlohmann::json{{"x", x}, {"y", y}, {"width", w}, {"height", h}};
    };
    auto& region = t.app().get<PillHitRegion>();
    // Boxes without area are dropped: the zero-width one goes and the 5 by 5 one is kept.
    t.call("set_pill_hit_rect", {{"rendererId", "a"}, {"rects", nlohmann::json::array({box(0, 0, 0, 5), box(1, 1, 5, 5)})}});
    ASSERT_EQ(region.reports.size(), 1u);
    EXPECT_EQ(region.reports[0].count, 1u);
    EXPECT_EQ(region.reports[0].boxes[0], (HitBox{1, 1, 5, 5}));
    // A report whose boxes all lack area is not stored, so renderer "b" adds no entry.
    t.call("set_pill_hit_rect", {{"rendererId", "b"}, {"rects", nlohmann::json::array({box(0, 0, 5, 0)})}});
    EXPECT_EQ(region.reports.size(), 1u);
    nlohmann::json six = nlohmann::json::array();
    // Six boxes are too many to keep singly and collapse into their bounding box. The last starts
    // at (50, 5) and is 5 by 5, so the union runs from (0, 0) to (55, 10).
    for (int i = 0; i < 6; ++i) six.push_back(box(10 * i, i, 5, 5));
    t.call("set_pill_hit_rect", {{"rendererId", "c"}, {"rects", six}});
    ASSERT_EQ(region.reports.size(), 2u);
    EXPECT_EQ(region.reports[1].count, 1u);
    EXPECT_EQ(region.reports[1].boxes[0], (HitBox{0, 0, 55, 10}));
    // A non-number anywhere is refused before anything is stored.
    EXPECT_EQ(t.call("set_pill_hit_rect", {{"rendererId", "d"}, {"rects", nlohmann::json::array({box(1, 1, 5, 5), nlohmann::json{{"x", "1"}, {"y", 1}, {"width", 1}, {"height", 1}}})}}).kind,
              Reply::Kind::Rejection);
    EXPECT_EQ(region.reports.size(), 2u);
    // At most four reports are kept, and the oldest leaves first. Starting from a, c: adding d and
    // e fills the list, f pushes out a, and the new a pushes out c, leaving d, e, f, a.
    for (const char* id : {"d", "e", "f", "a"}) t.call("set_pill_hit_rect", {{"rendererId", id}, {"rects", nlohmann::json::array({box(1, 1, 2, 2)})}});
    ASSERT_EQ(region.reports.size(), 4u);
    EXPECT_EQ(region.reports.front().renderer_id, "d");
    EXPECT_EQ(region.reports.back().renderer_id, "a");
}

TEST(PillCommands, HoverReadingAndHysteresis) {
    passthrough::PassFacts f;
    HitReport report;
    report.boxes[0] = {100, 10, 40, 20};
    report.count = 1;
    f.report = report;
    f.origin = std::pair{1000, 500};
    f.scale = 1.5;
    // Box units are scaled before the origin is added: the right edge is 1000 + (100 + 40) * 1.5 =
    // 1210. The hover margin of 24 scales too, to 36, so 1246 is the last x that counts and 1246.5
    // is outside.
    f.pointer = std::pair{1246.0, 530.0};
    EXPECT_EQ(passthrough::hover_reading(f), passthrough::HoverReading::Yes);
    f.pointer = std::pair{1246.5, 530.0};
    EXPECT_EQ(passthrough::hover_reading(f), passthrough::HoverReading::No);
    f.scale.reset();
    EXPECT_EQ(passthrough::hover_reading(f), passthrough::HoverReading::Unknown);
    // When the reading is unknown the window becomes clickable, even if it was click-through
    // before.
    EXPECT_FALSE(passthrough::want_click_through(f, true));
    // At scale 1: a click-through window turns clickable within 12 px; a clickable one stays so up to 24 px.
    f.scale = 1.0;
    // 18 px lies between the two limits, so the window keeps whichever state the second argument
    // says it has.
    f.pointer = std::pair{1000.0 + 140 + 18, 520.0};
    EXPECT_TRUE(passthrough::want_click_through(f, true));
    EXPECT_FALSE(passthrough::want_click_through(f, false));
    f.pointer = std::pair{1000.0 + 140 + 12, 520.0};
    EXPECT_FALSE(passthrough::want_click_through(f, true));
    f.pointer = std::pair{1000.0 + 140 + 25, 520.0};
    EXPECT_TRUE(passthrough::want_click_through(f, false));
    // A drag keeps the window clickable even at 25 px, where it would otherwise turn
    // click-through.
    f.dragging = true;
    EXPECT_FALSE(passthrough::want_click_through(f, false));
}

TEST(PillCommands, KeycapAutoHideAndSessionResultReachThePages) {
    PillApp t;
    pill::keycap_auto_hide(t.app(), 8);
    auto events = t.fw().events_named("zelmapp://pill");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload["keycaps"], "hidden");
    EXPECT_TRUE(t.fields().keycaps_auto_hidden);
    // The mark is already set, so a second call sends no further event.
    pill::keycap_auto_hide(t.app(), 9);
    EXPECT_EQ(t.fw().events_named("zelmapp://pill").size(), 1u);

    t.apply(PillEvent::session_opened(6, pill::SessionCutoff::Silence));
    EXPECT_TRUE(failwin::present_on_main_thread(t.app(), 6, pill::StopReason::Auto, SessionOutcome::Unconfirmed));
    // Opening the session may send events of its own, so only the newest is examined.
    auto last = t.fw().events_named("zelmapp://pill").back();
    EXPECT_EQ(last.payload["face"]["face"], "result");
    EXPECT_EQ(last.payload["face"]["outcome"], "unconfirmed");
}

// Start-up used to drop the stored slot and the auto-hidden mark, so the next
// save wrote the defaults over them.
TEST(PillCommands, StartupKeepsAnEmptySlotAndTheAutoHiddenMark) {
    PillApp t;
    auto file = t.root.path() / std::string(APP_IDENTIFIER) / "settings.json";
    std::filesystem::create_directories(file.parent_path());
    // The temporary stream closes at the end of this statement, so the text is on disk before
    // start-up reads it. The null slot must stay distinct from the default, which holds an action.
    std::ofstream(file) << R"({"settings_schema": 1, "pill_slot": null, "shortcut_on_pill_auto_hidden": true})";
    (void)lib::load_startup_state(t.app());
    EXPECT_FALSE(t.fields().slot);
    EXPECT_TRUE(t.fields().keycaps_auto_hidden);
    // This save must carry over both loaded values; showing the shortcut does not clear the
    // auto-hidden mark.
    ASSERT_EQ(t.call("set_show_shortcut_on_pill", {{"shown", true}}, "main").kind, Reply::Kind::Success);
    auto saved = nlohmann::json::parse(test_support::read_file(file));
    EXPECT_TRUE(saved["pill_slot"].is_null());
    EXPECT_EQ(saved["shortcut_on_pill_auto_hidden"], true);
}

}  // namespace
}  // namespace zelmapp::pill_testing
