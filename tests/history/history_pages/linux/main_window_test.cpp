// The whole program on the Linux desktop, on a private X server and a private
// PulseAudio server, over a seeded History: the History page draws a group,
// recording chips, a delivery notice and the said/typed panel; a clip played
// from the page reaches the private sound server's output and stops when the
// window is closed (it only hides). Pictures of History and Your Voice in
// light and dark go to ZELMAPP_SHOTS_DIR (default /tmp/history-shots-linux).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtk/gtk.h>

#include "main_window_drive.h"
#include "pulse_server.h"
#include "pill/failure_window.h"
#include "run_program.h"
#include "seeded_history.h"
#include "undelivered_dictation.h"

namespace zelmapp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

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
    ASSERT_TRUE(x.running()) << x.error();
    test_support::use_private_display(x);
    test_support::PrivatePulseServer pulse;  // also points HOME and XDG_RUNTIME_DIR at its folder
    ASSERT_TRUE(pulse.running()) << pulse.error();
    if (test_support::run_program({"sh", "-c", "command -v parec >/dev/null"}) != 0) GTEST_SKIP() << "parec is needed";

    const fs::path data = test_support::private_data_folder("zelm-history");
    ASSERT_FALSE(data.empty());
    const fs::path root = data.parent_path().parent_path();
    (void)test_support::seed_history(data);
    const fs::path shots = test_support::shots_folder("/tmp/history-shots-linux");

    static auto* desktop = new platform::lnx::LinuxPlatform();  // outlives the core's late threads
    test_support::WebViewProbe probe(desktop->framework());
    auto& fw = desktop->framework();
    lib::StartupTrace trace;

    auto drive = [&] {
        ASSERT_TRUE(test_support::wait_for_main_page(probe, fw));
        probe.on_main([&] { (void)fw.show_window("main"); });
        probe.js("main", "document.querySelector('.sidebar-link[data-target-tab=\"history\"]').click(); return 1;");
        EXPECT_EQ(probe.wait_for("main", "return document.querySelectorAll('#history-list .history-item').length;", "4"), "4");
        // A dictation that found no text box: its row, and the notice above the list.
        ASSERT_NE(trace.app, nullptr);
        (void)test_support::file_undelivered_dictation(*trace.app, 7, "Send the garden photos to Maya tonight.");
        // Its card says it first; this test wants the main window alone in front,
        // and once the card is down the notice is History's to show.
        probe.on_main([&] { failwin::hide(*trace.app); });
        EXPECT_EQ(probe.wait_for("main", "return document.querySelectorAll('#history-list .history-delivery-notice').length;", "1"),
                  "1");
        EXPECT_EQ(probe.wait_for("main", "return document.querySelectorAll('#history-list .history-item').length;", "5"), "5");
        // A group's label carries its name controls too: its count says it is one dictation.
        EXPECT_EQ(probe.js("main", "return document.querySelector('.history-group-label .history-group-count').textContent;"),
                  "\"One dictation · 2 segments\"");
        EXPECT_EQ(probe.wait_for("main", "return document.querySelectorAll('.recording-chip').length;", "1"), "1");
        probe.js("main", "document.querySelector('.changes-chip').click(); return 1;");
        EXPECT_EQ(probe.wait_for("main", "return document.querySelector('.said-typed-detail') !== null;", "true"), "true");
        EXPECT_TRUE(test_support::save_theme_shots(probe, shots, "history"));
        probe.js("main", "document.querySelector('.sidebar-link[data-target-tab=\"stats\"]').click(); return 1;");
        EXPECT_EQ(probe.wait_for("main", "return document.getElementById('stats-body').hidden;", "false"), "false");
        EXPECT_TRUE(test_support::save_theme_shots(probe, shots, "your-voice"));

        // Whether this WebKitGTK offers the page clipboard interface the card's "Copy image" needs
        // (without it the button says "Save instead"); recorded, not asserted.
        const std::string clipboard = probe.js(
            "main", "return typeof ClipboardItem === 'function' && typeof navigator.clipboard?.write === 'function';");
        RecordProperty("page_clipboard_images", clipboard);
        std::printf("page clipboard interface for images: %s\n", clipboard.c_str());

        // One press plays the clip through WebKitGTK's media stack into the
        // private output, however long its bytes took to come.
        probe.js("main", "document.querySelector('.sidebar-link[data-target-tab=\"history\"]').click(); return 1;");
        probe.js("main", "document.querySelector('.recording-chip-play').click(); return 1;");
        const std::string state = probe.wait_for("main", "const s = document.querySelector('.recording-chip').dataset.state;"
                                                         "return s === 'loading' ? 'waiting' : s;", "\"playing\"", 30s);
        EXPECT_EQ(state, "\"playing\"") << probe.js("main", "return document.querySelector('.recording-chip-label').title;");
        (void)test_support::run_program({"sh", "-c", "pactl list short sink-inputs > '" + (root / "inputs.txt").string() + "'"});
        std::ifstream inputs_file(root / "inputs.txt");
        std::stringstream inputs;
        inputs << inputs_file.rdbuf();
        // "Playing" comes as play() is granted; on a busy machine the first
        // samples may come a while later, once the media clock moves.
        const std::string clock = "return document.getElementById('history-audio-sink').currentTime > 0.2;";
        EXPECT_EQ(probe.wait_for("main", clock, "true", 20s), "true") << "the clip's clock did not move";
        size_t loud = 0;
        for (int take = 0; take < 3 && loud <= 1000u; ++take) loud = loud_bytes(root);  // within the clip's 8 s
        EXPECT_GT(loud, 1000u) << "no sound reached the output; streams: " << inputs.str()
                               << "; at " << probe.js("main", "return document.getElementById('history-audio-sink').currentTime;");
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
    EXPECT_EQ(test_support::run_with_driver(*desktop, drive, &trace), 0);
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
}  // namespace zelmapp
