// The whole program on a private X server, once as a build that carries a
// built-in model (a generated stand-in, handed to the core as the program's
// entry hands it the embedded bytes) and once as a build without one: the
// model card, the "Add a model file" panel, "What leaves this PC" and the
// welcome tour say what the build has. Pictures of the model card and of the
// tour, light and dark, go to ZELMAPP_SHOTS_DIR (default: builtin-shots-linux
// in the build folder the suite names, else /tmp/builtin-shots-linux) as
// "<with|without>-<model-card|tour>-<theme>-linux.png".
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "../../../../tools/test_model_writer.h"
#include "main_window_drive.h"
#include "recognition/transcribe.h"

namespace zelmapp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// What the pages said, each a JSON string as the probe reads it.
struct Seen {
    std::string option, detail, status, own_file, leaves, tour;
    std::string help;  // the help window's three model sentences, a JSON array
};

// Sets the theme on the main page and waits for its transitions to end, so
// that a picture does not mix both themes.
void use_theme(test_support::WebViewProbe& probe, const std::string& theme) {
    probe.js("main", "localStorage.setItem('zelm-theme', '" + theme + "'); document.documentElement.dataset.theme = '" +
                         theme + "'; return 1;");
    std::this_thread::sleep_for(900ms);
    probe.wait_for("main",
                   "return document.getAnimations().filter((a) => a.playState === 'running' &&"
                   " a.effect && a.effect.getComputedTiming().iterations !== Infinity).length;",
                   "0", 10s);
}

// Runs the program with the built-in model `builtin` (none when empty),
// on the private X server `x`, reads the texts in light and dark and pictures the model card and the tour
// as "<stem>-…"; the texts of each theme.
std::vector<Seen> run_and_look(const test_support::PrivateXServer& x, const std::string& stem,
                               std::span<const std::byte> builtin) {
    std::vector<Seen> seen;
    test_support::use_private_display(x);
    const fs::path data = test_support::private_data_folder("zelm-builtin-pages");
    if (data.empty()) return seen;
    const fs::path root = data.parent_path().parent_path();
    test_support::write_current_settings(data);
    const char* build = std::getenv("ZELMAPP_BINARY_DIR");
    const fs::path shots = test_support::shots_folder(
        (build != nullptr ? fs::path(build) / "builtin-shots-linux" : fs::path("/tmp/builtin-shots-linux")).c_str());
    transcribe::provide_builtin_model(builtin);

    static auto* desktop = new platform::lnx::LinuxPlatform();  // outlives the core's late threads
    test_support::WebViewProbe probe(desktop->framework());
    auto& fw = desktop->framework();

    auto drive = [&] {
        ASSERT_TRUE(test_support::wait_for_main_page(probe, fw));
        probe.js("main", "document.querySelector('.sidebar-link[data-target-tab=\"general\"]').click(); return 1;");
        // The status line has settled on the load's answer.
        const std::string settled = probe.wait_for(
            "main",
            "const t = document.getElementById('model-active-hint')?.textContent ?? '';"
            "return t !== '' && !/Loading/.test(t) && document.querySelector('#model option[value=\":own-file\"]') !== null;",
            "true", 60s);
        ASSERT_EQ(settled, "true") << probe.js("main", "return document.getElementById('model-active-hint').textContent;");
        // The help window, built hidden, asks the core on its own; a build
        // without a model has its answer in once the lead sentence changed
        // (with one, the page's sentences stay as they are).
        ASSERT_TRUE(probe.wait_loaded("help"));
        if (builtin.empty())
            probe.wait_for("help", "return document.getElementById('help-model-lead').textContent.startsWith('This build');",
                           "true", 30s);
        for (const std::string theme : {"light", "dark"}) {
            Seen s;
            probe.js("main",
                     "document.querySelector('.sidebar-link[data-target-tab=\"general\"]').click();"
                     "const m = document.getElementById('model'); m.value = ''; m.dispatchEvent(new Event('change'));"
                     "document.getElementById('model-card').scrollIntoView({block: 'start'}); return 1;");
            use_theme(probe, theme);
            s.option = probe.js("main", "return document.querySelector('#model option[value=\"\"]').textContent;");
            s.detail = probe.js("main", "return document.getElementById('model-detail').textContent;");
            s.status = probe.js("main", "return document.getElementById('model-active-hint').textContent;");
            EXPECT_TRUE(probe.save_png("main", (shots / (stem + "-model-card-" + theme + "-linux.png")).string()));

            probe.js("main",
                     "const m = document.getElementById('model'); m.value = ':own-file'; m.dispatchEvent(new Event('change'));"
                     "return 1;");
            s.own_file = probe.wait_for("main", "return document.getElementById('model-own-fallback').textContent !== '';",
                                        "true", 10s) == "true"
                             ? probe.js("main", "return document.getElementById('model-own-fallback').textContent;")
                             : "";
            probe.js("main",
                     "const m = document.getElementById('model'); m.value = ''; m.dispatchEvent(new Event('change'));"
                     "document.querySelector('.sidebar-link[data-target-tab=\"what-leaves\"]').click(); return 1;");
            probe.wait_for("main", "return document.getElementById('leaves-builtin-note').textContent !== '';", "true", 10s);
            s.leaves = probe.js("main", "return document.getElementById('leaves-builtin-note').textContent;");

            probe.js("main",
                     "document.querySelector('.sidebar-link[data-target-tab=\"about\"]').click();"
                     "document.getElementById('replay-tour').click(); return 1;");
            EXPECT_EQ(probe.wait_for("main", "return !document.getElementById('onboarding').hidden;", "true", 10s), "true");
            use_theme(probe, theme);
            s.tour = probe.js("main", "return document.getElementById('onboarding-model-line').textContent;");
            EXPECT_TRUE(probe.save_png("main", (shots / (stem + "-tour-" + theme + "-linux.png")).string()));
            probe.js("main", "document.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true})); return 1;");
            EXPECT_EQ(probe.wait_for("main", "return document.getElementById('onboarding').hidden;", "true", 10s), "true");
            s.help = probe.js("help",
                              "return ['help-languages-model', 'help-model-lead', 'help-own-model-fallback']"
                              ".map((id) => document.getElementById(id).textContent);");
            seen.push_back(s);
        }
    };
    EXPECT_EQ(test_support::run_with_driver(*desktop, drive), 0);
    std::error_code ec;
    fs::remove_all(root, ec);
    return seen;
}

TEST(BuiltinModelPagesLinux, ABuildWithABuiltInModelPromisesItAndUsesIt) {
    test_support::PrivateXServer x("1280x860x24");
    ASSERT_TRUE(x.running()) << x.error();
    auto written = test_model::write(test_model::Shape{});
    auto seen = run_and_look(x, "with", std::as_bytes(std::span(written)));
    ASSERT_EQ(seen.size(), 2u) << "the program did not run to the end";
    for (const auto& s : seen) {
        EXPECT_EQ(s.option, "\"Built-in · base.en (English, fastest) · in use\"");
        EXPECT_NE(s.detail.find("In use"), std::string::npos) << s.detail;
        EXPECT_NE(s.detail.find("Included"), std::string::npos) << s.detail;
        EXPECT_TRUE(s.status.starts_with("\"Ready — transcribing with ")) << s.status;
        EXPECT_EQ(s.own_file, "\"If it doesn't load, ZelmApp uses the built-in model and says so above.\"");
        EXPECT_EQ(s.leaves, "\" The built-in model needs no internet.\"");
        EXPECT_EQ(s.tour, "\"It runs a built-in speech model entirely on this device: your voice never leaves your machine.\"");
        EXPECT_EQ(s.help,
                  "[\"The built-in model understands English only.\",\"ZelmApp comes with a built-in English model.\","
                  "\"a file it cannot load is reported, and the built-in model keeps running.\"]");
    }
}

TEST(BuiltinModelPagesLinux, ABuildWithoutOneShowsNothingInUseAndNamesTheWayToAModel) {
    test_support::PrivateXServer x("1280x860x24");
    ASSERT_TRUE(x.running()) << x.error();
    auto seen = run_and_look(x, "without", {});
    ASSERT_EQ(seen.size(), 2u) << "the program did not run to the end";
    for (const auto& s : seen) {
        EXPECT_EQ(s.option, "\"Built-in · base.en (English, fastest) · not in this build\"");
        EXPECT_EQ(s.detail.find("In use"), std::string::npos) << s.detail;
        EXPECT_EQ(s.detail.find("Included"), std::string::npos) << s.detail;
        EXPECT_NE(s.detail.find("Not in this build"), std::string::npos) << s.detail;
        EXPECT_NE(s.status.find("This build of ZelmApp has no built-in speech model. To dictate, put a whisper model file in "
                                "the models folder"),
                  std::string::npos)
            << s.status;
        EXPECT_EQ(s.own_file, "\"If it doesn't load, ZelmApp says so above.\"");
        EXPECT_NE(s.leaves.find("This build has no built-in model"), std::string::npos) << s.leaves;
        EXPECT_TRUE(s.tour.starts_with("\"It runs speech models entirely on this device: ")) << s.tour;
        EXPECT_NE(s.tour.find("This build has no built-in model"), std::string::npos) << s.tour;
        EXPECT_TRUE(s.help.starts_with("[\"This build has no built-in model, so every language, English too, needs a model file.\","
                                       "\"This build of ZelmApp has no built-in model, so it cannot dictate until it has one"))
            << s.help;
        EXPECT_TRUE(s.help.ends_with(",\"a file it cannot load is reported, and dictation waits until a model loads.\"]")) << s.help;
    }
}

}  // namespace
}  // namespace zelmapp
