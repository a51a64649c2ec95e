// The whole program on the Linux desktop, on a private X server, over a
// History long enough to scroll: once the list has filled, the page's web
// process goes quiet. A scroll bar that animates after the list appears (GTK's
// floating one fades out over some seconds) repaints the blurred card and
// sidebar under it at every step, and a scroll in those seconds waits behind
// it; the pages draw a bar of their own that holds still.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "main_window_drive.h"
#include "web_processes.h"

namespace zelmapp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Processor time, in clock ticks, of every web process this program started.
long web_process_ticks() {
    long ticks = 0;
    for (const fs::path& proc : test_support::own_web_processes()) {
        std::istringstream fields(test_support::stat_after_name(proc));
        std::string skip;
        for (int i = 0; i < 11; ++i) fields >> skip;  // state .. majflt and cmajflt
        long user = 0, system = 0;
        fields >> user >> system;
        ticks += user + system;
    }
    return ticks;
}

TEST(HistoryPagesLinux, AFilledListLeavesItsWebProcessQuiet) {
    test_support::PrivateXServer x("1280x860x24");
    ASSERT_TRUE(x.running()) << x.error();
    test_support::use_private_display(x);
    const fs::path data = test_support::private_data_folder("zelm-quiet-list");
    ASSERT_FALSE(data.empty());
    const fs::path root = data.parent_path().parent_path();
    nlohmann::json rows = nlohmann::json::array();
    for (int i = 0; i < 400; ++i)
        rows.push_back({{"type", "transcription"},
                        {"text", "Please send the quarterly numbers to Ana before Friday, and the notes from row " +
                                     std::to_string(i) + "."},
                        {"timestamp_ms", 1700000000000ll + i * 60000ll}});
    std::ofstream(data / "history.json") << rows.dump();
    test_support::write_current_settings(data, R"({"history_unlimited": true})");

    static auto* desktop = new platform::lnx::LinuxPlatform();  // outlives the core's late threads
    test_support::WebViewProbe probe(desktop->framework());
    auto& fw = desktop->framework();

    auto drive = [&] {
        ASSERT_TRUE(test_support::wait_for_main_page(probe, fw));
        probe.on_main([&] { (void)fw.show_window("main"); });
        std::this_thread::sleep_for(1s);  // the page's own start is over
        probe.js("main", "document.querySelector('.sidebar-link[data-target-tab=\"history\"]').click(); return 1;");
        ASSERT_EQ(probe.wait_for("main",
                                 "const list = document.getElementById('history-list');"
                                 "return list.querySelector('.history-item') !== null && list.scrollHeight > list.clientHeight;",
                                 "true"),
                  "true");
        // The rows' own drawing is done well within this; a bar that fades
        // starts some two seconds after the list showed and runs for three.
        std::this_thread::sleep_for(1500ms);
        ASSERT_FALSE(test_support::own_web_processes().empty()) << "no web process of this program was found";
        const long before = web_process_ticks();
        const auto from = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(4s);
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
        const double share = 100.0 * static_cast<double>(web_process_ticks() - before) / ::sysconf(_SC_CLK_TCK) / seconds;
        RecordProperty("web_process_cpu_percent", std::to_string(share));
        // A still page spends a few per cent of one core; the fading bar kept it
        // above half of one.
        EXPECT_LT(share, 20.0) << "the web processes kept " << share << " % of a core busy with nothing happening";
    };
    EXPECT_EQ(test_support::run_with_driver(*desktop, drive), 0);
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
}  // namespace zelmapp
