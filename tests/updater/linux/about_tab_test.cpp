// The whole program on the Linux desktop, on a private X server, against a
// loopback update host: the About tab checks, downloads, verifies and keeps
// 99.0.0, and Install, with no installer this desktop can start, ends on the
// sentence that sends the user to the release page, which the card offers.
// Pictures of the tab when ready and after Install, light and dark, go to
// ZELMAPP_SHOTS_DIR (default /tmp/updater-shots-linux).
#include <gtest/gtest.h>

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "main_window_drive.h"
#include "../support.h"
#include "updater/feed.h"

namespace zelmapp::updater_test {
namespace {

using namespace std::chrono_literals;

std::string quoted(const std::string& text) { return nlohmann::json(text).dump(); }

TEST(UpdaterLinux, AboutTabDownloadsVerifiesAndSendsTheUserToTheReleasePage) {
    test_support::PrivateXServer x("1280x860x24");
    if (!x.running()) GTEST_SKIP() << "Xvfb could not be started";
    test_support::use_private_display(x);

    const fs::path data = test_support::private_data_folder("zelm-about");
    ASSERT_FALSE(data.empty());
    ASSERT_EQ(data.filename(), std::string(APP_IDENTIFIER));
    const fs::path root = data.parent_path().parent_path();
    test_support::write_current_settings(data);

    const std::string installer(1 << 20, 'z');
    Signer signer;
    const std::string url = "https://" + UPDATE_HOST + "/zelmapp-99.0.0.bin";
    UpdateHost host(root / "ca", [&](const test_support::HttpsRequest& request) {
        test_support::HttpsReply reply;
        if (request.path == "/stable/latest.json")
            reply.body = manifest("99.0.0", "linux-x86_64", url, signer.sign_version(installer, "99.0.0"));
        else if (request.path == "/zelmapp-99.0.0.bin")
            reply.body = installer;
        else
            reply.status = 404;
        return reply;
    });
    ASSERT_TRUE(host.ok());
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
        EXPECT_TRUE(test_support::save_theme_shots(probe, shots, "about-ready"));

        probe.js("main", "document.getElementById('update-install').click(); return 1;");
        const std::string sentence =
            "ZelmApp can't install updates on this system. Download the new version from the release page instead.";
        EXPECT_EQ(probe.wait_for("main", "return document.getElementById('update-result').textContent;", quoted(sentence), 30s),
                  quoted(sentence));
        EXPECT_EQ(probe.js("main", "const a = document.getElementById('update-manual'); return a.hidden ? '' : a.href;"),
                  quoted("https://zelmapp.qerv.in/download"));
        EXPECT_EQ(probe.js("main", "return document.getElementById('update-install').hidden;"), "true");
        // The verified copy stays kept for a later try.
        EXPECT_TRUE(fs::exists(data / "updates" / "zelmapp-99.0.0.installer"));
        probe.js("main", "document.getElementById('updates-section').scrollIntoView(); return 1;");
        EXPECT_TRUE(test_support::save_theme_shots(probe, shots, "about-after-install"));
    };
    EXPECT_EQ(test_support::run_with_driver(*desktop, drive), 0);
    updater::set_test_public_key(std::nullopt);
}

}  // namespace
}  // namespace zelmapp::updater_test
