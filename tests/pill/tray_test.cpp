/*
 * Checks the tray menu at two levels: the rows the building functions return, and the menu the
 * simulated desktop holds after build_icon, read again after changes to history, the update or the
 * dictation. Tests that read or click the held menu must call build_icon first. Rows are compared
 * as strings made by names(), so one comparison covers order, id, label, enabled state and tick. A
 * pick arrives either as a click, handled once the main loop is pumped, or straight through
 * on_menu_event.
 */
#include <gtest/gtest.h>

#include "audio/state.h"
#include "dictation/listen.h"
#include "delivery/state.h"
#include "history/new_entry.h"
#include "history/removal.h"
#include "history/state.h"
#include "history/store.h"
#include "pill/links.h"
#include "pill/tray.h"
#include "support.h"
#include "updater/state.h"

namespace zelmapp::pill_testing {
namespace {

using platform::TrayRow;

// The rows as "id|label" (submenus as their title, separators as "-").
std::vector<std::string> names(const platform::TrayMenu& rows) {
    // A submenu shows only its title, so its own rows need a separate call. On other rows the
    // disabled mark comes before the tick, as in "id|label (disabled) *".
    std::vector<std::string> out;
    for (const auto& r : rows) {
        if (r.kind == TrayRow::Kind::Separator) out.push_back("-");
        else if (r.kind == TrayRow::Kind::Submenu) out.push_back("[" + r.label + "]");
        else out.push_back(r.id + "|" + r.label + (r.enabled ? "" : " (disabled)") + (r.checked ? " *" : ""));
    }
    return out;
}

TEST(Tray, RowsInOrder) {
    const std::vector<std::string> plain = {
        "open_app|Open ZelmApp", "quick_note|Quick note…", "view_history|View History…", "[Recent transcriptions]", "-",
        "help|Help…", "about|About ZelmApp…", "-", "[Microphone]", "mode_live|Live", "mode_polished|Polished",
        "punctuation|Keep the punctuation the model adds", "spoken_punctuation|Format as I speak", "-",
        "pill_always_on|Always show the dictation bar", "keep_listening|Keep listening until I stop",
        "reset_pill_position|Reset dictation bar position", "-", "end_dictation|End dictation",
        "cancel_dictation|Cancel dictation (discard)", "-", "quit|Quit ZelmApp"};
    EXPECT_EQ(names(tray::tray_menu_rows(std::nullopt, false)), plain);
    // The update row goes in at 1 and moves the rows after it down by one: About from 6 to 7, the
    // separator before End dictation from 17 to 18. The recovery row follows that separator at 19,
    // and the 22 rows become 25.
    auto offered = names(tray::tray_menu_rows("2.4.0", true));
    EXPECT_EQ(offered[1], "update_available|ZelmApp 2.4.0 is available…");
    EXPECT_EQ(offered[7], "about|About · ZelmApp 2.4.0 available");
    EXPECT_EQ(offered[18], "-");
    EXPECT_EQ(offered[19], "recover_text|Recover the text ZelmApp couldn't type");
    EXPECT_EQ(offered.size(), plain.size() + 3);
}

TEST(Tray, RecentLabelsAreFoldedAndCutByCharacters) {
    // The limit is 48 characters with the ellipsis included: 48 fit as they are, while 49 are cut
    // to 47 plus "…".
    EXPECT_EQ(tray::recent_label(std::string(48, 'a')), std::string(48, 'a'));
    EXPECT_EQ(tray::recent_label(std::string(49, 'a')), std::string(47, 'a') + "…");
    // Each run of spaces, tabs and newlines becomes one space, and the ends are trimmed, so a
    // label stays on one line.
    EXPECT_EQ(tray::recent_label("  one \t two\n\nthree  "), "one two three");
    // In UTF-8 "é" takes two bytes. Cutting at 47 bytes would keep 23 letters and half of the
    // next; counting characters keeps 47 whole ones.
    std::string wide;
    for (int i = 0; i < 50; ++i) wide += "é";
    std::string cut;
    for (int i = 0; i < 47; ++i) cut += "é";
    EXPECT_EQ(tray::recent_label(wide), cut + "…");
}

TEST(Tray, RecentSubmenu) {
    PillApp t;
    EXPECT_EQ(names(tray::build_recent_submenu(t.app()).rows),
              (std::vector<std::string>{"recent_empty|Nothing dictated yet (disabled)"}));
    auto& history = t.app().get<History>();
    // Rows id0 to id24 go in, the newest marked unheard, and an error row follows them. Neither of
    // those two may be offered, so the list starts at id23.
    for (int i = 0; i < 25; ++i) {
        HistoryEntry row;
        row.text = "row " + std::to_string(i);
        row.id = "id" + std::to_string(i);
        row.unheard = i == 24;
        history::push(history, row);
    }
    history::push(history, lib::record_with_time(t.app(), "an error", false));
    auto rows = names(tray::build_recent_submenu(t.app()).rows);
    // Ten rows, id23 down to id14, then a separator and the hint make 12.
    ASSERT_EQ(rows.size(), 12u);
    EXPECT_EQ(rows[0], "recent_id23|row 23");
    EXPECT_EQ(rows[9], "recent_id14|row 14");
    EXPECT_EQ(rows[10], "-");
    EXPECT_EQ(rows[11], "recent_hint|Click one to copy it (disabled)");
}

TEST(Tray, MicrophoneSubmenu) {
    PillApp t;
    {
        auto& mic = t.app().get<SelectedMic>();
        std::lock_guard lock(mic.mu);
        mic.name = "Headset";
    }
    // No device list has been set yet, but the chosen name still has its own ticked row, so the
    // choice stays visible during the search.
    EXPECT_EQ(names(tray::build_mic_submenu(t.app()).rows),
              (std::vector<std::string>{"mic_default|System default", "mic_looking|Looking for microphones… (disabled)",
                                        "mic_dev:Headset|Headset *"}));
    // The two devices named USB share one row. Headset is chosen but absent from this list, so it
    // is added at the end as not connected and keeps its tick.
    tray::set_microphones(t.app(), std::vector<audio::InputDeviceEntry>{{"Built-in", std::nullopt, true, false},
                                                                       {"USB", std::nullopt, false, false},
                                                                       {"USB", std::nullopt, false, false}});
    EXPECT_EQ(names(tray::build_mic_submenu(t.app()).rows),
              (std::vector<std::string>{"mic_default|System default", "mic_dev:Built-in|Built-in — default",
                                        "mic_dev:USB|USB", "mic_dev:Headset|Headset (not connected) *"}));
    // The device now shows a longer name, and its second field holds "Headset". That matches the
    // stored choice, so this row takes the tick and no "not connected" row is added.
    tray::set_microphones(t.app(), std::vector<audio::InputDeviceEntry>{{"Headset (Bluetooth)", "Headset", false, false}});
    EXPECT_EQ(names(tray::build_mic_submenu(t.app()).rows),
              (std::vector<std::string>{"mic_default|System default", "mic_dev:Headset (Bluetooth)|Headset (Bluetooth) *"}));
}

TEST(Tray, MicrophoneRefreshIsThrottled) {
    PillApp t;
    // Counts the threads ever spawned under this name, ended ones included, so a refresh that was
    // held back shows as an unchanged count.
    auto count = [&] {
        auto names = t.sim.threads().spawned_names();
        return std::count(names.begin(), names.end(), "zelmapp-tray-mics");
    };
    tray::refresh_microphones(t.app());
    ASSERT_TRUE(gone(t.sim, "zelmapp-tray-mics"));
    // The sim clock has not moved since the first refresh, so no second thread starts although the
    // first has already ended. Five seconds later one does.
    tray::refresh_microphones(t.app());
    EXPECT_EQ(count(), 1);
    t.sim.clock().advance(5s);
    tray::refresh_microphones(t.app());
    EXPECT_EQ(count(), 2);
    // The second enumeration has to be over before in_flight is overwritten by hand below, or its
    // own ending could touch the planted value.
    ASSERT_TRUE(gone(t.sim, "zelmapp-tray-mics"));
    // An enumeration that never returned is superseded after 30 s, and its late list dropped.
    {
        auto& mics = t.app().get<TrayMics>();
        std::lock_guard lock(mics.mu);
        mics.in_flight = std::pair{uint64_t{99}, t.sim.clock().now()};
    }
    // The 5 s throttle has long passed at 29 s, so it is the enumeration in flight that holds this
    // refresh back; at 30 s a new one starts despite it.
    t.sim.clock().advance(29s);
    tray::refresh_microphones(t.app());
    EXPECT_EQ(count(), 2);
    t.sim.clock().advance(1s);
    tray::refresh_microphones(t.app());
    EXPECT_EQ(count(), 3);
}

// The icon's menu as the tray holds it now: the recent rows and the update row
// follow History and the updater without anything else asking.
TEST(Tray, TheMenuFollowsHistoryAndTheOfferedUpdate) {
    PillApp t;
    ASSERT_TRUE(tray::build_icon(t.app()));
    // Reads the held menu afresh on every call, so each check sees what the tray shows at that
    // moment. Without an icon or the submenu it gives an empty list.
    auto recent = [&] {
        const auto menu = t.fw().tray_menu(tray::TRAY_ID).value_or(platform::TrayMenu{});
        for (const auto& row : menu)
            if (row.label == "Recent transcriptions") return names(row.rows);
        return std::vector<std::string>{};
    };
    auto& history = t.app().get<History>();
    for (const char* id : {"a", "b", "c"}) {
        HistoryEntry row;
        row.id = id;
        row.text = std::string("text ") + id;
        history::push(history, row);
    }
    // The rows were pushed straight into History, so the menu is asked to catch up once. The
    // changes further down are made without such a call.
    tray::refresh_tray_menu(t.app());
    // Three rows, a separator and the hint.
    ASSERT_EQ(recent().size(), 5u);
    EXPECT_EQ(recent()[0], "recent_c|text c");

    (void)history::delete_history_entry(t.app(), "c");
    EXPECT_EQ(recent()[0], "recent_b|text b");
    // Rows b and a remain here. Changing the size must set the menu exactly once: no update would
    // leave it stale, and more than one would be wasted work.
    const auto before = t.fw().tray_menus_set(tray::TRAY_ID);
    ASSERT_EQ(t.call("set_history_size", {{"size", 1}}, "main").kind, platform::Reply::Kind::Success);
    EXPECT_EQ(t.fw().tray_menus_set(tray::TRAY_ID), before + 1);
    (void)history::clear_history(t.app());
    EXPECT_EQ(recent(), (std::vector<std::string>{"recent_empty|Nothing dictated yet (disabled)"}));

    const updater::UpdateCandidate candidate{4, "1.0.4", "Faster.", "https://zelmapp.qerv.in/download"};
    updater::store_and_broadcast(t.app(), updater::snapshot::Available{candidate, false});
    auto rows = names(t.fw().tray_menu(tray::TRAY_ID).value_or(platform::TrayMenu{}));
    EXPECT_EQ(rows[1], "update_available|ZelmApp 1.0.4 is available…");
    EXPECT_EQ(rows[7], "about|About · ZelmApp 1.0.4 available");
    // With no update on offer the extra row goes away, and Quick note is back at index 1.
    updater::store_and_broadcast(t.app(), updater::snapshot::Current{"10:00"});
    EXPECT_EQ(names(t.fw().tray_menu(tray::TRAY_ID).value_or(platform::TrayMenu{}))[1], "quick_note|Quick note…");
}

// End and Cancel are enabled only while they can act, and follow each change
// of the dictation's state; Live and Polished are one choice, a radio pair.
TEST(Tray, EndAndCancelFollowTheDictationAndTheModeIsARadioPair) {
    PillApp t;
    bool recording = false, queued = false;
    auto& links = t.app().get<PillLinks>();
    // The links answer from the two local flags, so a case changes the dictation by assigning
    // them. Queued work can be cancelled but not ended, which is why the third case expects only
    // Cancel.
    links.can_stop_dictation = [&](App&) { return recording; };
    links.can_cancel_dictation = [&](App&) { return recording || queued; };
    ASSERT_TRUE(tray::build_icon(t.app()));
    auto row = [&](const std::string& id) {
        for (const auto& r : t.fw().tray_menu(tray::TRAY_ID).value_or(platform::TrayMenu{}))
            if (r.id == id) return r;
        return TrayRow{};
    };
    struct Case {
        const char* name;
        bool recording, queued, end, cancel;
    };
    // Idle comes first and last, so the rows are also seen going back to disabled.
    const Case cases[] = {{"idle", false, false, false, false},
                          {"recording", true, false, true, true},
                          {"transcribing with one queued", false, true, false, true},
                          {"idle again", false, false, false, false}};
    for (const auto& c : cases) {
        recording = c.recording;
        queued = c.queued;
        // Assigning the flags tells nobody; after this call the held menu is expected to carry the
        // new state.
        tray::set_tooltip(t.app(), "state changed");
        EXPECT_EQ(row("end_dictation").enabled, c.end) << c.name;
        EXPECT_EQ(row("cancel_dictation").enabled, c.cancel) << c.name;
    }
    const TrayRow live = row("mode_live"), polished = row("mode_polished");
    EXPECT_EQ(live.kind, TrayRow::Kind::Radio);
    EXPECT_EQ(polished.kind, TrayRow::Kind::Radio);
    // Exactly one of the pair is ticked, whichever mode the App starts in.
    EXPECT_NE(live.checked, polished.checked);
}

// A row the user picks reaches the menu handler on the main loop.
TEST(Tray, ARowPickedInTheMenuIsHandled) {
    PillApp t;
    ASSERT_TRUE(tray::build_icon(t.app()));
    EXPECT_EQ(t.fw().tray_tooltip(tray::TRAY_ID), "ZelmApp — Ready");
    ASSERT_TRUE(t.fw().click_tray_row(tray::TRAY_ID, "pill_always_on"));
    // The click has only been queued so far. The setting changes when the pump runs the handler,
    // so it is read on both sides of the pump.
    EXPECT_FALSE(t.fields().pinned);
    t.fw().pump_until_idle();
    EXPECT_TRUE(t.fields().pinned);
    const auto menu = t.fw().tray_menu(tray::TRAY_ID).value_or(platform::TrayMenu{});
    for (const auto& row : menu)
        if (row.id == "pill_always_on") { EXPECT_TRUE(row.checked); }
}

TEST(Tray, QuitWhileListeningFilesTheRow) {
    PillApp t;
    bool exited = false;
    t.app().get<PillLinks>().before_exit = [&](App&) { exited = true; };
    {
        // A session in this slot is what makes the quit count as one during a recording. The lock
        // is dropped with the block, because handling the quit empties the same slot.
        auto& slot = t.app().get<AudioSession>();
        std::lock_guard lock(slot.mu);
        slot.session = std::make_shared<audio::ListenSession>();
    }
    tray::on_menu_event(t.app(), "quit");
    EXPECT_TRUE(exited);
    EXPECT_EQ(t.fw().quit_code(), 0);
    {
        auto& slot = t.app().get<AudioSession>();
        std::lock_guard lock(slot.mu);
        EXPECT_EQ(slot.session, nullptr);
    }
    // The lost recording leaves one error row, so the user can find out later why there is no
    // text.
    auto rows = history::snapshot_rows(t.app().get<History>());
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0]->type, history::EntryKind::Error);
    EXPECT_EQ(rows[0]->text, "ZelmApp was quit while this dictation was still recording, so it was never transcribed.");
}

}  // namespace
}  // namespace zelmapp::pill_testing
