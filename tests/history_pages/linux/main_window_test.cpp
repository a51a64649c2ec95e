// The whole program on the Linux desktop, on a private X server and a private
// PulseAudio server, over a seeded History: the History page draws a group,
// recording chips and the said/typed panel; a clip played from the page
// reaches the private sound server's output and stops when the window is
// closed (it only hides). Pictures of History and Your Voice in light and
// dark go to ZELMAPP_SHOTS_DIR (default /tmp/history-shots-linux).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtk/gtk.h>

#include "app/lib.h"
#include "platform/linux/platform.h"
#include "pulse_server.h"
#include "run_program.h"
#include "web_view_probe.h"
#include "x_server.h"

namespace zelmapp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void put(std::string& out, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// The recordings' own form: 16 kHz mono 16-bit PCM behind a 44-byte header.
std::string tone_wav(uint32_t ms) {
    const uint32_t samples = ms * 16;
    std::string out = "RIFF";
    put(out, 36 + samples * 2, 4);
    out += "WAVEfmt ";
    put(out, 16, 4);
    put(out, 1, 2);
    put(out, 1, 2);
    put(out, 16000, 4);
    put(out, 32000, 4);
    put(out, 2, 2);
    put(out, 16, 2);
    out += "data";
    put(out, samples * 2, 4);
    for (uint32_t i = 0; i < samples; ++i)
        put(out, static_cast<uint16_t>(static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * i / 16000.0))), 2);
    return out;
}

// Bytes of sound that were not silence in a short recording of the output's monitor.
size_t loud_bytes(const fs::path& dir) {
    const fs::path raw = dir / "monitor.raw";
    (void)test_support::run_program(
        {"sh", "-c", "timeout 2 parec -d feed.monitor --format=s16le --channels=1 --rate=16000 --raw > '" + raw.string() + "'"});
    std::ifstream in(raw, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    const std::string bytes = ss.str();
    size_t loud = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto sample = static_cast<int16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8));
        if (sample > 500 || sample < -500) ++loud;
    }
    return loud;
}

TEST(HistoryPagesLinux, HistoryDrawsAndAClipReachesTheSoundServerUntilTheWindowCloses) {
    test_support::PrivateXServer x("1280x860x24");
    if (!x.running()) GTEST_SKIP() << "Xvfb could not be started";
    test_support::use_for_web_views(x);
    test_support::PrivatePulseServer pulse;  // also points HOME and XDG_RUNTIME_DIR at its folder
    if (!pulse.running()) GTEST_SKIP() << "PulseAudio could not be started";
    if (test_support::run_program({"sh", "-c", "command -v parec >/dev/null"}) != 0) GTEST_SKIP() << "parec is needed";

    char data_template[] = "/tmp/zelm-history-XXXXXX";
    ASSERT_NE(::mkdtemp(data_template), nullptr);
    const fs::path root = data_template;
    ::setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    const fs::path data = root / "data" / "in.qerv.zelmapp";
    fs::create_directories(data / "recordings" / "history");
    const auto now = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    const std::string clip = std::to_string(now - 5000) + "-0badc0de";
    std::ofstream(data / "recordings" / "history" / (clip + ".wav"), std::ios::binary) << tone_wav(8000);
    std::ofstream(data / "settings.json") << R"({"onboarding_seen": true})";
    std::ofstream(data / "stats.json") << R"({"total_words": 3210, "total_sessions": 31, "total_dictation_ms": 1500000,)"
                                          R"( "per_day": {}, "first_recorded_ms": null, "acknowledged_word_milestone": 1000, "total_fixes": 4})";
    const auto at = [&](uint64_t ago) { return std::to_string(now - ago); };
    std::ofstream(data / "history.json")
        << "[{\"type\": \"transcription\", \"text\": \"Yesterday's note about the garden.\", \"timestamp_ms\": " << at(86400000) << "},"
        << "{\"type\": \"transcription\", \"text\": \"First part of the plan.\", \"timestamp_ms\": " << at(200000) << ", \"session\": \"r#1\"},"
        << "{\"type\": \"transcription\", \"text\": \"Second part of the plan.\", \"timestamp_ms\": " << at(190000) << ", \"session\": \"r#1\"},"
        << "{\"type\": \"transcription\", \"text\": \"So the AcmeDesk demo is on Thursday, right after lunch.\", \"timestamp_ms\": "
        << at(60000) << ", \"audio\": \"" << clip << "\", \"heard_text\": \"Um, so the Acme desk demo is on Thursday comma right after lunch.\","
        << " \"heard_fillers\": [\"um\"]}]";
    const char* shots_env = ::getenv("ZELMAPP_SHOTS_DIR");
    const fs::path shots = shots_env != nullptr ? fs::path(shots_env) : fs::path("/tmp/history-shots-linux");
    fs::create_directories(shots);

    static auto* desktop = new platform::lnx::LinuxPlatform();  // outlives the core's late threads
    test_support::WebViewProbe probe(desktop->framework());
    auto& fw = desktop->framework();

    auto drive = [&] {
        for (int i = 0; i < 600 && probe.on_main([&] { return fw.web_view("main"); }) == nullptr; ++i)
            std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(probe.wait_loaded("main"));
        probe.on_main([&] { (void)fw.show_window("main"); });
        probe.js("main", "document.querySelector('.sidebar-link[data-target-tab=\"history\"]').click(); return 1;");
        EXPECT_EQ(probe.wait_for("main", "return document.querySelectorAll('#history-list .history-item').length;", "4"), "4");
        EXPECT_EQ(probe.js("main", "return document.querySelector('.history-group-label').textContent;"), "\"One dictation · 2 segments\"");
        EXPECT_EQ(probe.wait_for("main", "return document.querySelectorAll('.recording-chip').length;", "1"), "1");
        probe.js("main", "document.querySelector('.changes-chip').click(); return 1;");
        EXPECT_EQ(probe.wait_for("main", "return document.querySelector('.said-typed-detail') !== null;", "true"), "true");
        for (const std::string theme : {"light", "dark"}) {
            probe.js("main", "localStorage.setItem('zelm-theme', '" + theme + "'); document.documentElement.dataset.theme = '" + theme +
                                 "'; return 1;");
            std::this_thread::sleep_for(900ms);
            EXPECT_TRUE(probe.save_png("main", (shots / ("history-" + theme + "-linux.png")).string()));
        }
        probe.js("main", "document.querySelector('.sidebar-link[data-target-tab=\"stats\"]').click(); return 1;");
        EXPECT_EQ(probe.wait_for("main", "return document.getElementById('stats-body').hidden;", "false"), "false");
        for (const std::string theme : {"light", "dark"}) {
            probe.js("main", "document.documentElement.dataset.theme = '" + theme + "'; return 1;");
            std::this_thread::sleep_for(900ms);
            EXPECT_TRUE(probe.save_png("main", (shots / ("your-voice-" + theme + "-linux.png")).string()));
        }

        // Whether this WebKitGTK offers the page clipboard interface the card's "Copy image" needs
        // (without it the button says "Save instead"); recorded, not asserted.
        const std::string clipboard = probe.js(
            "main", "return typeof ClipboardItem === 'function' && typeof navigator.clipboard?.write === 'function';");
        RecordProperty("page_clipboard_images", clipboard);
        std::printf("page clipboard interface for images: %s\n", clipboard.c_str());

        // The clip plays through WebKitGTK's media stack into the private output.
        probe.js("main", "document.querySelector('.sidebar-link[data-target-tab=\"history\"]').click(); return 1;");
        // A press that the media stack refuses (it may still be starting its sound
        // connection) shows "Couldn't play"; the user's next press retries from scratch.
        std::string state;
        for (int press = 0; press < 3 && state != "\"playing\""; ++press) {
            probe.js("main", "document.querySelector('.recording-chip-play').click(); return 1;");
            state = probe.wait_for("main", "const s = document.querySelector('.recording-chip').dataset.state;"
                                           "return s === 'loading' ? 'waiting' : s;", "\"playing\"", 10s);
        }
        EXPECT_EQ(state, "\"playing\"") << probe.js("main", "return document.querySelector('.recording-chip-label').title;");
        (void)test_support::run_program({"sh", "-c", "pactl list short sink-inputs > '" + (root / "inputs.txt").string() + "'"});
        std::ifstream inputs_file(root / "inputs.txt");
        std::stringstream inputs;
        inputs << inputs_file.rdbuf();
        EXPECT_GT(loud_bytes(root), 1000u) << "no sound reached the output; streams: " << inputs.str();
        // Closing the window only hides it; the player stops with it.
        probe.on_main([&] {
            auto* view = GTK_WIDGET(fw.web_view("main"));
            gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(view)));
        });
        EXPECT_EQ(probe.wait_for("main", "return document.querySelector('.recording-chip').dataset.state;", "\"idle\"", 10s),
                  "\"idle\"");
        std::this_thread::sleep_for(300ms);
        EXPECT_LT(loud_bytes(root), 100u) << "sound went on after the window was closed";
    };
    std::thread driver([&] {
        drive();
        fw.quit(0);
    });
    const int code = lib::run_on(desktop->platform(), {}, "/");
    driver.join();
    EXPECT_EQ(code, 0);
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
}  // namespace zelmapp
