// The whole program on the Linux desktop, on a private X server and session
// bus, over a seeded History: "Show this file" opens the history file's
// folder through the desktop's folder handler (a test's own, in private XDG
// folders) while no file manager on the bus can highlight one file, and hands
// the file itself to one that can; pictures of select mode with its
// question, Clear all's dialog and the clean-up panel in light and dark go to
// ZELMAPP_SHOTS_DIR (default /tmp/history-shots-linux).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "main_window_drive.h"
#include "private_bus.h"
#include "seeded_history.h"

namespace zelmapp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What `read` gives once it is not empty; empty after `limit`.
template <class Read>
std::string wait_for_text(Read read, std::chrono::seconds limit = 20s) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::string text = read();
    while (text.empty() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
        text = read();
    }
    return text;
}

constexpr const char* FILE_MANAGER_XML =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "<method name='ShowFolders'><arg type='as' direction='in'/><arg type='s' direction='in'/></method>"
    "</interface></node>";

// A file manager that can highlight files: it records the items it was asked to show.
class FileManager {
public:
    explicit FileManager(const std::string& address)
        : service_(address, FILE_MANAGER_XML, "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
                   [this](const std::string&, const std::string& method, GVariant* parameters) -> GVariant* {
                       if (method != "ShowItems") return nullptr;
                       GVariantIter* uris = nullptr;
                       const gchar* startup = nullptr;
                       g_variant_get(parameters, "(as&s)", &uris, &startup);
                       std::lock_guard lock(mu_);
                       const gchar* uri = nullptr;
                       while (g_variant_iter_next(uris, "&s", &uri)) shown_.emplace_back(uri);
                       g_variant_iter_free(uris);
                       return nullptr;
                   }) {}
    bool ready() { return service_.ready(); }
    std::string shown() {
        std::lock_guard lock(mu_);
        std::string all;
        for (const auto& uri : shown_) all += (all.empty() ? "" : " ") + uri;
        return all;
    }

private:
    std::mutex mu_;
    std::vector<std::string> shown_;
    test_support::BusService service_;
};

TEST(HistoryActionsLinux, ShowThisFileReachesTheFileManagerAndTheActionsDraw) {
    test_support::PrivateXServer x("1280x860x24");
    ASSERT_TRUE(x.running()) << x.error();
    test_support::use_private_display(x);
    test_support::PrivateBus bus;
    ASSERT_TRUE(bus.running()) << "dbus-daemon could not be started";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);

    const fs::path data = test_support::private_data_folder("zelm-history-actions");
    ASSERT_FALSE(data.empty());
    const fs::path root = data.parent_path().parent_path();
    (void)test_support::seed_history(data);
    const fs::path opened = root / "opened.txt";
    // A folder opener of the test's own: it writes the folder it was given.
    test_support::install_default_handler(root, "folders", "inode/directory", "%f", opened);
    const fs::path shots = test_support::shots_folder("/tmp/history-shots-linux");

    static auto* desktop = new platform::lnx::LinuxPlatform();  // outlives the core's late threads
    test_support::WebViewProbe probe(desktop->framework());
    auto& fw = desktop->framework();

    auto drive = [&] {
        ASSERT_TRUE(test_support::wait_for_main_page(probe, fw));
        probe.on_main([&] { (void)fw.show_window("main"); });
        probe.js("main", "document.querySelector('.sidebar-link[data-target-tab=\"history\"]').click(); return 1;");
        ASSERT_EQ(probe.wait_for("main", "return document.querySelectorAll('#history-list .history-item').length;", "4"), "4");

        // "Show this file": the folder while nothing on the bus can highlight
        // the file, then the file itself in a file manager that can.
        const std::string press = "document.querySelector('#history-hint .path-link').click(); return 1;";
        const std::string status = "return document.querySelector('#history-hint .path-link-status').textContent;";
        ASSERT_EQ(probe.wait_for("main", "return document.querySelector('#history-hint .path-link') !== null;", "true"), "true");
        probe.js("main", press);
        EXPECT_EQ(wait_for_text([&] { return test_support::read_file(opened); }), data.string());
        EXPECT_EQ(probe.wait_for("main", status, "\" Opened the folder — this file manager can't highlight one file.\"", 10s),
                  "\" Opened the folder — this file manager can't highlight one file.\"");
        FileManager files(bus.address());
        ASSERT_TRUE(files.ready());
        fs::remove(opened);
        probe.js("main", press);
        EXPECT_EQ(wait_for_text([&] { return files.shown(); }), "file://" + (data / "history.json").string());
        EXPECT_EQ(probe.wait_for("main", status, "\"\"", 10s), "\"\"");
        EXPECT_FALSE(fs::exists(opened)) << "the folder was opened too";

        // Select mode with two rows ticked and its question.
        probe.js("main", "document.getElementById('history-select').click();"
                         "const boxes = document.querySelectorAll('#history-list .history-select-box');"
                         "boxes[0].click(); boxes[3].click();"
                         "document.getElementById('history-select-delete').click(); return 1;");
        EXPECT_EQ(probe.wait_for("main", "return document.getElementById('history-select-confirm') !== null;", "true"), "true");
        EXPECT_TRUE(test_support::save_theme_shots(probe, shots, "history-select-confirm"));
        // Clear all's dialog, after its strip.
        probe.js("main", "document.getElementById('history-select-keep').click();"
                         "document.getElementById('history-select-done').click();"
                         "document.getElementById('history-clear').click();"
                         "document.getElementById('clear-all-strip-delete').click(); return 1;");
        EXPECT_EQ(probe.wait_for("main", "return document.getElementById('clear-all-modal') !== null;", "true"), "true");
        EXPECT_TRUE(test_support::save_theme_shots(probe, shots, "history-clear-dialog"));
        probe.js("main", "document.getElementById('clear-all-keep').click(); return 1;");
        EXPECT_EQ(probe.wait_for("main", "return document.getElementById('clear-all-modal') === null;", "true"), "true");
        // The clean-up panel with every recording in its preview.
        probe.js("main", "document.getElementById('history-storage').open = true;"
                         "document.getElementById('recordings-cleanup-open').click(); return 1;");
        probe.js("main", "document.querySelector('input[name=\"recordings-cleanup-scope\"][value=\"all\"]').click(); return 1;");
        EXPECT_EQ(probe.wait_for("main", "return document.getElementById('recordings-cleanup-delete') !== null;", "true"), "true");
        EXPECT_TRUE(test_support::save_theme_shots(probe, shots, "history-cleanup"));
        EXPECT_EQ(probe.js("main", "return document.querySelectorAll('#history-list .history-item').length;"), "4")
            << "nothing was deleted";
    };
    EXPECT_EQ(test_support::run_with_driver(*desktop, drive), 0);
    std::error_code ec;
    fs::remove_all(root, ec);
}

}  // namespace
}  // namespace zelmapp
