#include <gtest/gtest.h>

#include "audio/state.h"
#include "delivery/state.h"
#include "history/new_entry.h"
#include "history/state.h"
#include "history/store.h"
#include "pill/links.h"
#include "pill/tray.h"
#include "support.h"

namespace zelmapp::pill_testing {
namespace {

using platform::TrayRow;

// The rows as "id|label" (submenus as their title, separators as "-").
std::vector<std::string> names(const platform::TrayMenu& rows) {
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
    auto offered = names(tray::tray_menu_rows("2.4.0", true));
    EXPECT_EQ(offered[1], "update_available|ZelmApp 2.4.0 is available…");
    EXPECT_EQ(offered[7], "about|About · ZelmApp 2.4.0 available");
    EXPECT_EQ(offered[18], "-");
    EXPECT_EQ(offered[19], "recover_text|Recover the text ZelmApp couldn't type");
    EXPECT_EQ(offered.size(), plain.size() + 3);
}

TEST(Tray, RecentLabelsAreFoldedAndCutByCharacters) {
    EXPECT_EQ(tray::recent_label(std::string(48, 'a')), std::string(48, 'a'));
    EXPECT_EQ(tray::recent_label(std::string(49, 'a')), std::string(47, 'a') + "…");
    EXPECT_EQ(tray::recent_label("  one \t two\n\nthree  "), "one two three");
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
    for (int i = 0; i < 25; ++i) {
        HistoryEntry row;
        row.text = "row " + std::to_string(i);
        row.id = "id" + std::to_string(i);
        row.unheard = i == 24;
        history::push(history, row);
    }
    history::push(history, lib::record_with_time(t.app(), "an error", false));
    auto rows = names(tray::build_recent_submenu(t.app()).rows);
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
    EXPECT_EQ(names(tray::build_mic_submenu(t.app()).rows),
              (std::vector<std::string>{"mic_default|System default", "mic_looking|Looking for microphones… (disabled)",
                                        "mic_dev:Headset|Headset *"}));
    tray::set_microphones(t.app(), std::vector<audio::InputDeviceEntry>{{"Built-in", std::nullopt, true, false},
                                                                       {"USB", std::nullopt, false, false},
                                                                       {"USB", std::nullopt, false, false}});
    EXPECT_EQ(names(tray::build_mic_submenu(t.app()).rows),
              (std::vector<std::string>{"mic_default|System default", "mic_dev:Built-in|Built-in — default",
                                        "mic_dev:USB|USB", "mic_dev:Headset|Headset (not connected) *"}));
    tray::set_microphones(t.app(), std::vector<audio::InputDeviceEntry>{{"Headset (Bluetooth)", "Headset", false, false}});
    EXPECT_EQ(names(tray::build_mic_submenu(t.app()).rows),
              (std::vector<std::string>{"mic_default|System default", "mic_dev:Headset (Bluetooth)|Headset (Bluetooth) *"}));
}

TEST(Tray, MicrophoneRefreshIsThrottled) {
    PillApp t;
    auto count = [&] {
        auto names = t.sim.threads().spawned_names();
        return std::count(names.begin(), names.end(), "zelmapp-tray-mics");
    };
    tray::refresh_microphones(t.app());
    ASSERT_TRUE(gone(t.sim, "zelmapp-tray-mics"));
    tray::refresh_microphones(t.app());
    EXPECT_EQ(count(), 1);
    t.sim.clock().advance(5s);
    tray::refresh_microphones(t.app());
    EXPECT_EQ(count(), 2);
    ASSERT_TRUE(gone(t.sim, "zelmapp-tray-mics"));
    // An enumeration that never returned is superseded after 30 s, and its late list dropped.
    {
        auto& mics = t.app().get<TrayMics>();
        std::lock_guard lock(mics.mu);
        mics.in_flight = std::pair{uint64_t{99}, t.sim.clock().now()};
    }
    t.sim.clock().advance(29s);
    tray::refresh_microphones(t.app());
    EXPECT_EQ(count(), 2);
    t.sim.clock().advance(1s);
    tray::refresh_microphones(t.app());
    EXPECT_EQ(count(), 3);
}

TEST(Tray, QuitWhileListeningFilesTheRow) {
    PillApp t;
    bool cancelled = false, exited = false;
    auto& links = t.app().get<PillLinks>();
    links.cancel_recording_for_quit = [&](App&) { return cancelled = true; };
    links.before_exit = [&](App&) { exited = true; };
    tray::on_menu_event(t.app(), "quit");
    EXPECT_TRUE(cancelled);
    EXPECT_TRUE(exited);
    EXPECT_EQ(t.fw().quit_code(), 0);
}

}  // namespace
}  // namespace zelmapp::pill_testing
