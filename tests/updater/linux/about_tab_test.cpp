// The whole program on the Linux desktop, on a private X server, against a
// loopback update host: the About tab checks, downloads, verifies and keeps
// the Debian package of 99.0.0. Install hands the verified package to the
// desktop's program for Debian packages and the program ends; on a desktop
// with no such program it ends on the sentence that sends the user to the
// release page, which the card offers. Pictures of the tab when ready and
// after Install, light and dark, go to ZELMAPP_SHOTS_DIR (default
// /tmp/updater-shots-linux).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include "main_window_drive.h"
#include "../support.h"
#include "updater/feed.h"

namespace zelmapp::updater_test {
namespace {

using namespace std::chrono_literals;

std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

// A Debian package's first bytes, then filler.
std::string package_bytes() {
    std::string bytes = "!<arch>\ndebian-binary   ";
    bytes.resize(1 << 20, 'z');
    return bytes;
}

// Downloads 99.0.0 through the About tab, then presses Install; `after` runs
// on the driver thread once Install was pressed. With `handled` set, the
// desktop names a program for Debian packages that writes the path it was
// given there. The loop's exit code.
int install_through_the_about_tab(const std::optional<fs::path>& handled,
                                  const std::function<void(test_support::WebViewProbe&)>& after) {
    test_support::PrivateXServer x("1280x860x24");
    if (!x.running()) {
        ADD_FAILURE() << x.error();
        return -1;
    }
    test_support::use_private_display(x);

    test_support::TempDir root;
    ::setenv("XDG_DATA_HOME", (root.path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root.path() / "config").c_str(), 1);
    // Only the test's own program for packages, never one the machine has;
    // GTK's settings schemas from where the system keeps them.
    ::setenv("XDG_DATA_DIRS", (root.path() / "no-system-programs").c_str(), 1);
    ::setenv("GSETTINGS_SCHEMA_DIR", "/usr/share/glib-2.0/schemas", 1);
    test_support::use_private_runtime_folder(root.path() / "run");
    if (handled)
        test_support::install_default_handler(root.path(), "deb", "application/vnd.debian.binary-package", "%f", *handled);
    const fs::path data = root.path() / "data" / std::string(APP_IDENTIFIER);
    fs::create_directories(data);
    std::ofstream(data / "settings.json") << R"({"settings_schema": 1, "onboarding_seen": true, "update_auto_check": false})";

    const std::string installer = package_bytes();
    Signer signer;
    const std::string url = "https://" + UPDATE_HOST + "/zelmapp_99.0.0_amd64.deb";
    UpdateHost host(root.path() / "ca", [&](const test_support::HttpsRequest& request) {
        test_support::HttpsReply reply;
        if (request.path == "/stable/latest.json")
            reply.body = manifest("99.0.0", "linux-x86_64", url, signer.sign_version(installer, "99.0.0"));
        else if (request.path == "/zelmapp_99.0.0_amd64.deb")
            reply.body = installer;
        else
            reply.status = 404;
        return reply;
    });
    EXPECT_TRUE(host.ok());
    updater::set_test_public_key(signer.public_key());
    const fs::path shots = test_support::shots_folder("/tmp/updater-shots-linux");

    static auto* desktop = new platform::lnx::LinuxPlatform();  // outlives the core's late threads
    test_support::WebViewProbe probe(desktop->framework());
    auto& fw = desktop->framework();
    auto drive = [&] {
        ASSERT_TRUE(test_support::wait_for_main_page(probe, fw));
        probe.js("main", "document.querySelector('.sidebar-link[data-target-tab=\"about\"]').click(); return 1;");
        EXPECT_EQ(probe.wait_for("main", "return !document.getElementById('update-check').hidden;", "true"), "true");

        probe.js("main", "document.getElementById('update-check').click(); return 1;");
        EXPECT_EQ(probe.wait_for("main", "return !document.getElementById('update-download').hidden;", "true", 20s), "true");
        probe.js("main", "document.getElementById('update-download').click(); return 1;");
        EXPECT_EQ(probe.wait_for("main", "return !document.getElementById('update-install').hidden;", "true", 30s), "true");
        EXPECT_TRUE(fs::exists(data / "updates" / "zelmapp-99.0.0.installer"));
        probe.js("main", "document.getElementById('updates-section').scrollIntoView(); return 1;");
        EXPECT_TRUE(test_support::save_theme_shots(probe, shots, handled ? "about-ready-handler" : "about-ready"));

        probe.js("main", "document.getElementById('update-install').click(); return 1;");
        after(probe);
        if (!handled) {
            // The verified copy stays kept for a later try.
            EXPECT_TRUE(fs::exists(data / "updates" / "zelmapp-99.0.0.installer"));
            probe.js("main", "document.getElementById('updates-section').scrollIntoView(); return 1;");
            EXPECT_TRUE(test_support::save_theme_shots(probe, shots, "about-after-install"));
        }
    };
    const int code = test_support::run_with_driver(*desktop, drive);
    updater::set_test_public_key(std::nullopt);
    return code;
}

TEST(UpdaterLinux, AboutTabHandsTheVerifiedPackageToTheDesktopsPackageInstallerAndEnds) {
    test_support::TempDir out;
    const fs::path handed = out.path() / "handed";
    std::string path;
    const int code = install_through_the_about_tab(handed, [&](test_support::WebViewProbe&) {
        for (int i = 0; i < 300 && !fs::exists(handed); ++i) std::this_thread::sleep_for(100ms);
        std::ifstream in(handed);
        std::getline(in, path);
    });
    if (code == -1) return;  // no X server: already reported
    EXPECT_EQ(code, 0);
    ASSERT_FALSE(path.empty()) << "the package installer was never started";
    EXPECT_TRUE(path.ends_with(".deb")) << path;
    std::ifstream in(path, std::ios::binary);
    const std::string given((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(given == package_bytes()) << "the installer was given other bytes than the verified package";
    // Only the program itself may read and write the folder it was handed in.
    struct stat folder{};
    ASSERT_EQ(::stat(fs::path(path).parent_path().c_str(), &folder), 0);
    EXPECT_EQ(folder.st_mode & 0777, 0700u);
    fs::remove_all(fs::path(path).parent_path());
}

TEST(UpdaterLinux, AboutTabSendsTheUserToTheReleasePageWhereNoProgramInstallsPackages) {
    const int code = install_through_the_about_tab(std::nullopt, [](test_support::WebViewProbe& probe) {
        const std::string sentence =
            "ZelmApp can't install updates on this system. Download the new version from the release page instead.";
        EXPECT_EQ(probe.wait_for("main", "return document.getElementById('update-result').textContent;", quoted(sentence), 30s),
                  quoted(sentence));
        EXPECT_EQ(probe.js("main", "const a = document.getElementById('update-manual'); return a.hidden ? '' : a.href;"),
                  quoted("https://zelmapp.qerv.in/download"));
        EXPECT_EQ(probe.js("main", "return document.getElementById('update-install').hidden;"), "true");
    });
    if (code == -1) return;  // no X server: already reported
    EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace zelmapp::updater_test
