// The whole program on the Linux desktop, on a private X server and a private
// PulseAudio server, as a new user meets it: the main window's Settings page
// hydrates from the settings file the core read and lists the server's
// virtual microphone; the first-run tour opens by itself, hears speech played
// into the microphone on its step 1, and hiding the window (which hides the
// page) stops the microphone test; the tour is recorded as seen.
// Pictures of the Settings page in light and dark and of step 1 go to
// ZELMAPP_SHOTS_DIR (default /tmp/settings-shots-linux).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "main_window_drive.h"
#include "pulse_server.h"
#include "run_program.h"

namespace zelmapp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

size_t count_of(const std::string& text, const std::string& needle) {
    size_t n = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + needle.size())) ++n;
    return n;
}

TEST(SettingsPagesLinux, MainWindowHydratesListsTheMicAndTheTourHearsSpeech) {
    test_support::PrivateXServer x("1280x860x24");
    ASSERT_TRUE(x.running()) << x.error();
    test_support::use_private_display(x);
    test_support::PrivatePulseServer pulse;  // also points HOME and XDG_RUNTIME_DIR at its folder
    ASSERT_TRUE(pulse.running()) << pulse.error();
    if (test_support::run_program({"sh", "-c", "command -v espeak-ng >/dev/null"}) != 0) GTEST_SKIP() << "espeak-ng is needed";

    const fs::path data = test_support::private_data_folder("zelm-settings");
    ASSERT_FALSE(data.empty());
    const fs::path root = data.parent_path().parent_path();
    // Two settings of a user's own, before the tour has been seen.
    test_support::write_current_settings(data, R"({"onboarding_seen": false, "silence_ms": 3500, "inject_mode": "type"})");
    const fs::path speech = root / "speech.wav";
    ASSERT_EQ(test_support::run_program({"espeak-ng", "-w", speech.string(),
                                         "Hello there. This is a check of the microphone, one two three four five."}),
              0);
    const fs::path shots = test_support::shots_folder("/tmp/settings-shots-linux");

    static auto* desktop = new platform::lnx::LinuxPlatform();  // outlives the core's late threads
    test_support::WebViewProbe probe(desktop->framework());
    auto& fw = desktop->framework();

    // Runs on a driver thread while the core's loop runs here; the loop ends with it.
    auto drive = [&] {
        ASSERT_TRUE(test_support::wait_for_main_page(probe, fw));

        // The Settings page hydrated from the file and listed the virtual microphone.
        EXPECT_EQ(probe.wait_for("main", "return document.getElementById('silence-value').textContent;", "\"3.5\""), "\"3.5\"");
        EXPECT_EQ(probe.js("main", "return document.getElementById('inject-mode').value;"), "\"type\"");
        EXPECT_EQ(probe.wait_for("main", "return document.getElementById('mic-device').options.length;", "2"), "2");
        const std::string mic = probe.js("main", "return document.getElementById('mic-device').options[1].textContent;");
        EXPECT_TRUE(mic.ends_with(" — default\"")) << mic;

        // A first run: the tour is open at its first step without anything pressed.
        EXPECT_EQ(probe.wait_for("main", "return !document.getElementById('onboarding').hidden;", "true"), "true");
        EXPECT_EQ(probe.js("main", "return document.querySelector('#onboarding [data-step=\"0\"]').hidden;"), "false");
        // Step 1 with speech played into the microphone.
        probe.js("main", "document.querySelector('#onboarding [data-step=\"0\"] [data-tour=\"next\"]').click(); return 1;");
        EXPECT_EQ(probe.js("main", "return document.querySelector('#onboarding [data-step=\"1\"]').hidden;"), "false");
        std::this_thread::sleep_for(500ms);
        ASSERT_TRUE(pulse.play(speech));
        EXPECT_EQ(probe.wait_for("main", "return document.getElementById('onboarding-mic-hint').textContent;",
                                 "\"Looks good — your mic is working ✓\"", 20s),
                  "\"Looks good — your mic is working ✓\"");
        EXPECT_TRUE(probe.save_png("main", (shots / "tour-1-linux.png").string()));

        // Hiding the window hides the page, and the tour stops the microphone test.
        const fs::path log = data / "zelmapp-diagnostic.log";
        const size_t stops_before = count_of(read_file(log), "audio: mic-test stopped");
        probe.on_main([&] { (void)fw.hide_window("main"); });
        EXPECT_EQ(probe.wait_for("main", "return document.visibilityState;", "\"hidden\""), "\"hidden\"");
        bool stopped = false;
        for (int i = 0; i < 100 && !stopped; ++i) {
            stopped = count_of(read_file(log), "audio: mic-test stopped") > stops_before;
            if (!stopped) std::this_thread::sleep_for(100ms);
        }
        EXPECT_TRUE(stopped) << "no mic-test stop in the log after the window was hidden";

        // Back on screen: close the tour and picture the Settings page in both themes.
        probe.on_main([&] { (void)fw.show_window("main"); });
        probe.js("main",
                 "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));"
                 "document.querySelector('.sidebar-link[data-target-tab=\"general\"]').click(); return 1;");
        EXPECT_EQ(probe.wait_for("main", "return document.getElementById('onboarding').hidden;", "true"), "true");
        EXPECT_TRUE(test_support::save_theme_shots(probe, shots, "general"));
    };
    EXPECT_EQ(test_support::run_with_driver(*desktop, drive), 0);
    // Shown once per profile: the opening wrote it down.
    EXPECT_NE(read_file(data / "settings.json").find("\"onboarding_seen\": true"), std::string::npos) << read_file(data / "settings.json");
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
}  // namespace zelmapp
