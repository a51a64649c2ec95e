// The Linux page host on a private X server: our pages from the custom
// scheme with their policy, commands and events through the bridge, a close
// that hides, and the theme's background on screen.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cairo.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "app/page_host.h"
#include "app/setup.h"
#include "context/identity.h"
#include "platform/linux/focus_probe.h"
#include "platform/linux/framework.h"
#include "web_view_probe.h"
#include "x_server.h"

namespace zelmapp::platform::lnx {
namespace {

using namespace std::chrono_literals;

// One X server for the whole process: GTK opens its display once.
const test_support::PrivateXServer& x_server() {
    // Stopped as the process ends.
    static const std::unique_ptr<test_support::PrivateXServer> server = [] {
        auto s = std::make_unique<test_support::PrivateXServer>("1280x800x24");
        if (s->running()) {
            ::setenv("DISPLAY", s->name().c_str(), 1);
            ::unsetenv("WAYLAND_DISPLAY");
            ::setenv("GDK_BACKEND", "x11", 1);
            ::setenv("NO_AT_BRIDGE", "1", 1);
            ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
        }
        return s;
    }();
    return *server;
}

const AppContext& context() {
    static const AppContext* ctx = new AppContext(lib::build_context());
    return *ctx;
}

// Drives a framework whose loop runs on this thread from a second thread,
// the way the core's threads reach it.
class Host {
public:
    Host() {
        hooks = lib::page_host_hooks(context());
        fw.set_page_host(hooks);
    }

    // Runs `body` on a driver thread while the loop runs here; the loop ends with it.
    void run(const std::function<void()>& body) {
        std::thread driver;
        fw.run_loop([&] {
            driver = std::thread([&] {
                body();
                fw.quit(0);
            });
        });
        driver.join();
    }

    // The page probes, under the names the tests below use.
    template <class F>
    auto on_main(F task) -> decltype(task()) {
        return probe.on_main(std::move(task));
    }
    std::string js(const std::string& label, const std::string& body) { return probe.js(label, body); }
    bool wait_loaded(const std::string& label) { return probe.wait_loaded(label); }
    cairo_surface_t* snapshot(const std::string& label, bool transparent = false) {
        return probe.snapshot(label, transparent);
    }

    Status build(const std::string& label) {
        const WindowRecord* record = context().window(label);
        if (!record) return fail("no_record");
        WindowSpec shape = record->to_spec();
        shape.visible = true;
        return on_main([&] { return fw.build_window(shape); });
    }

    PageHostHooks hooks;
    LinuxFramework fw;
    test_support::WebViewProbe probe{fw};
};

bool have_display() { return x_server().running(); }

#define NEED_DISPLAY()                                                          \
    do {                                                                        \
        if (!have_display()) GTEST_SKIP() << "Xvfb could not be started";       \
    } while (0)

TEST(LinuxPageHost, MainWindowLoadsIndexFromOurSchemeUnderThePolicy) {
    NEED_DISPLAY();
    Host host;
    ASSERT_TRUE(host.fw.gtk_ready());
    host.run([&] {
        ASSERT_TRUE(host.build("main").has_value());
        ASSERT_TRUE(host.wait_loaded("main"));
        std::string uri = host.on_main([&] {
            return std::string(webkit_web_view_get_uri(static_cast<WebKitWebView*>(host.fw.web_view("main"))));
        });
        EXPECT_EQ(uri, "zelm://app/index.html");
        // The policy the page runs under is the header our server sent: an
        // inline script is refused, and the refusal names the whole policy.
        std::string policy = host.js(
            "main",
            "const seen = new Promise(r => document.addEventListener('securitypolicyviolation',"
            "  e => r(e.originalPolicy), {once: true}));"
            "const s = document.createElement('script'); s.textContent = 'window.__inline = 1';"
            "document.head.appendChild(s);"
            "return await Promise.race([seen, new Promise(r => setTimeout(() => r('none'), 3000))]);");
        EXPECT_TRUE(policy.starts_with("\"default-src 'self'")) << policy;
        EXPECT_NE(policy.find("script-src 'self'"), std::string::npos) << policy;
        auto index = host.hooks.serve("/index.html");
        bool header = false;
        for (const auto& [name, value] : index.headers)
            if (name == "Content-Security-Policy" && policy.find(value.substr(0, 60)) != std::string::npos) header = true;
        EXPECT_TRUE(header);
        EXPECT_EQ(host.js("main", "return document.title;"), "\"ZelmApp — Settings\"");
        EXPECT_EQ(host.js("main", "return typeof window.__ZELMAPP__.invoke + ' ' + window.__ZELMAPP__.window.label;"),
                  "\"function main\"");
        EXPECT_EQ(host.js("main",
                          "window.__inline = 0; const s = document.createElement('script');"
                          "s.textContent = 'window.__inline = 1'; document.head.appendChild(s);"
                          "await new Promise(r => setTimeout(r, 50)); return window.__inline;"),
                  "0");
        // A page the table does not have falls back to the main page.
        EXPECT_EQ(host.js("main", "const r = await fetch('/no-such-page'); return r.status + ' ' + "
                                  "(await r.text()).includes('ZelmApp — Settings');"),
                  "\"200 true\"");
    });
}

TEST(LinuxPageHost, CommandsRoundTripAndEventsReachOnlyTheirWindow) {
    NEED_DISPLAY();
    Host host;
    host.fw.set_command_handler([](CommandCall call) {
        if (call.name == "echo") {
            // Answered later, from another thread, as the dispatcher's workers do.
            std::thread([call = std::move(call)]() mutable {
                nlohmann::json args = std::get<nlohmann::json>(call.payload);
                call.reply.resolve_json(nlohmann::json{{"args", args}, {"window", call.window}}.dump());
            }).detach();
            return true;
        }
        if (call.name == "refuse") {
            call.reply.reject_text("no thanks");
            return true;
        }
        return false;
    });
    host.run([&] {
        ASSERT_TRUE(host.build("main").has_value());
        ASSERT_TRUE(host.build("help").has_value());
        ASSERT_TRUE(host.wait_loaded("main"));
        ASSERT_TRUE(host.wait_loaded("help"));
        ASSERT_TRUE(host.build("overlay").has_value());
        ASSERT_TRUE(host.wait_loaded("overlay"));

        // Compared as JSON: the page's engine keeps its own key order.
        EXPECT_EQ(nlohmann::json::parse(host.js("main", "return await window.__ZELMAPP__.invoke('echo', {n: 41});")),
                  nlohmann::json::parse(R"({"args":{"n":41},"window":"main"})"));
        EXPECT_EQ(nlohmann::json::parse(host.js("help", "return await window.__ZELMAPP__.invoke('echo');")),
                  nlohmann::json::parse(R"({"args":{},"window":"help"})"));
        EXPECT_EQ(host.js("main", "try { await window.__ZELMAPP__.invoke('refuse'); return 'resolved'; }"
                                  " catch (e) { return e; }"),
                  "\"no thanks\"");
        EXPECT_EQ(host.js("main", "try { await window.__ZELMAPP__.invoke('nope'); return 'resolved'; }"
                                  " catch (e) { return e; }"),
                  "\"Command nope not found\"");

        const std::string listen =
            "window.__got = []; await window.__ZELMAPP__.listen('zelmapp://test', e => window.__got.push(e.payload));"
            "return 'ok';";
        ASSERT_EQ(host.js("main", listen), "\"ok\"");
        ASSERT_EQ(host.js("help", listen), "\"ok\"");
        ASSERT_TRUE(host.fw.emit_to("help", "zelmapp://test", {{"to", "help"}}).has_value());
        ASSERT_TRUE(host.fw.emit_to("main", "zelmapp://test", {{"to", "main"}}).has_value());
        ASSERT_TRUE(host.fw.emit("zelmapp://test", {{"to", "all"}}).has_value());
        const std::string wait_two =
            "for (let i = 0; i < 200 && window.__got.length < 2; i++) await new Promise(r => setTimeout(r, 10));"
            "await new Promise(r => setTimeout(r, 100)); return window.__got;";
        EXPECT_EQ(host.js("main", wait_two), R"([{"to":"main"},{"to":"all"}])");
        EXPECT_EQ(host.js("help", wait_two), R"([{"to":"help"},{"to":"all"}])");

        // The link opener goes through the window's lists: a stranger is refused.
        EXPECT_EQ(host.js("main", "try { await window.__ZELMAPP__.openUrl('https://example.com/'); return 'opened'; }"
                                  " catch (e) { return e; }"),
                  "\"This link may not be opened from this window.\"");
        // An operation the window is not granted is refused: the pill has no close.
        EXPECT_EQ(host.js("overlay", "try { await window.__ZELMAPP__.window.close(); return 'closed'; }"
                                     " catch (e) { return e; }"),
                  "\"The window overlay may not call window:close.\"");
        EXPECT_TRUE(host.on_main([&] { return host.fw.has_window("overlay"); }));
        EXPECT_EQ(host.js("help", "const p = await window.__ZELMAPP__.window.outerPosition(); return typeof p.x;"),
                  "\"number\"");
    });
}

TEST(LinuxPageHost, ACloseRequestHidesTheWindowWhenTheCoreSaysSo) {
    NEED_DISPLAY();
    Host host;
    std::vector<std::string> closes;
    host.fw.set_window_event_handler([&](const std::string& label, const WindowEvent& event) {
        if (event.kind != WindowEvent::Kind::CloseRequested) return false;
        closes.push_back(label);
        (void)host.fw.hide_window(label);
        return true;
    });
    host.run([&] {
        ASSERT_TRUE(host.build("main").has_value());
        ASSERT_TRUE(host.wait_loaded("main"));
        EXPECT_EQ(host.on_main([&] { return *host.fw.window_visible("main"); }), true);
        EXPECT_EQ(host.js("main", "await window.__ZELMAPP__.window.close(); return 'asked';"), "\"asked\"");
        EXPECT_EQ(host.on_main([&] { return host.fw.window_visible("main").value_or(true); }), false);
        EXPECT_TRUE(host.on_main([&] { return host.fw.has_window("main"); }));
        // The window manager's close goes the same way.
        host.on_main([&] { (void)host.fw.show_window("main"); });
        host.on_main([&] { gtk_window_close(GTK_WINDOW(gtk_widget_get_toplevel(GTK_WIDGET(host.fw.web_view("main"))))); });
        bool visible = true;
        for (int i = 0; i < 200 && visible; ++i) {
            std::this_thread::sleep_for(10ms);
            visible = host.on_main([&] { return host.fw.window_visible("main").value_or(true); });
        }
        EXPECT_FALSE(visible);
        EXPECT_NE(host.on_main([&] { return host.fw.native_handle("main"); }), 0u);
    });
    EXPECT_EQ(closes, (std::vector<std::string>{"main", "main"}));
}

// The pixel at (x, y) of an image, as "#rrggbb".
std::string pixel_at(cairo_surface_t* surface, int x, int y) {
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    uint32_t argb;
    std::memcpy(&argb, data + y * stride + x * 4, 4);
    char out[8];
    std::snprintf(out, sizeof out, "#%02x%02x%02x", (argb >> 16) & 0xff, (argb >> 8) & 0xff, argb & 0xff);
    return out;
}

TEST(LinuxPageHost, LightAndDarkPagesPaintTheirBackgroundToken) {
    NEED_DISPLAY();
    Host host;
    host.run([&] {
        ASSERT_TRUE(host.build("main").has_value());
        ASSERT_TRUE(host.wait_loaded("main"));
        std::map<std::string, std::string> tokens;
        for (const std::string theme : {"light", "dark"}) {
            host.js("main", "localStorage.setItem('zelm-theme', '" + theme + "'); location.reload(); return 1;");
            std::this_thread::sleep_for(200ms);
            ASSERT_TRUE(host.wait_loaded("main"));
            EXPECT_EQ(host.js("main", "return document.documentElement.dataset.theme;"), "\"" + theme + "\"");
            std::string token = host.js("main", "return getComputedStyle(document.documentElement)"
                                                ".getPropertyValue('--bg').trim().toLowerCase();");
            tokens[theme] = token;
            std::this_thread::sleep_for(500ms);  // the first frames are painted
            cairo_surface_t* shot = host.snapshot("main");
            ASSERT_NE(shot, nullptr);
            const std::string path = "/tmp/linuxpages-" + theme + ".png";
            cairo_surface_write_to_png(shot, path.c_str());
            const int w = cairo_image_surface_get_width(shot), h = cairo_image_surface_get_height(shot);
            // Bottom right: the content pane's own background, clear of cards.
            EXPECT_EQ("\"" + pixel_at(shot, w - 8, h - 8) + "\"", token) << theme << ", see " << path;
            cairo_surface_destroy(shot);
        }
        // The tokens of ui/tokens.css: Ashva white by day, midnight by night.
        EXPECT_EQ(tokens["light"], "\"#fef9f4\"");
        EXPECT_EQ(tokens["dark"], "\"#0e0b1a\"");
    });
}

}  // namespace
}  // namespace zelmapp::platform::lnx

namespace zelmapp::platform::lnx {
namespace {

// The time a page waits for a command the core answers at once, measured in
// the page itself. Printed for the record; the bound only catches a host
// that waits on something (a poll interval, a timer) instead of the call.
TEST(LinuxPageHost, CommandRoundTripFromARealPage) {
    NEED_DISPLAY();
    Host host;
    host.fw.set_command_handler([](CommandCall call) {
        if (call.name != "ping") return false;
        call.reply.resolve_json("1");
        return true;
    });
    host.run([&] {
        ASSERT_TRUE(host.build("main").has_value());
        ASSERT_TRUE(host.wait_loaded("main"));
        // The page's clock is coarse, so each sample is the mean of a run of
        // 50 calls one after another; the figure is the median of 21 runs.
        std::string median = host.js("main",
                                     "const b = window.__ZELMAPP__;"
                                     "for (let i = 0; i < 50; i++) await b.invoke('ping');"
                                     "const runs = [];"
                                     "for (let r = 0; r < 21; r++) {"
                                     "  const s = performance.now();"
                                     "  for (let i = 0; i < 50; i++) await b.invoke('ping');"
                                     "  runs.push((performance.now() - s) / 50);"
                                     "}"
                                     "runs.sort((a, b) => a - b);"
                                     "return runs[10];");
        double ms = std::stod(median);
        std::printf("command round trip from the page: median %.3f ms (21 runs of 50 calls)\n", ms);
        ::testing::Test::RecordProperty("round_trip_median_ms", median);
        EXPECT_LT(ms, 20.0);
    });
}

}  // namespace
}  // namespace zelmapp::platform::lnx

namespace zelmapp::platform::lnx {
namespace {

// The failure card as it comes up: the page asks for its card, paints it and
// reports its height; it keeps the pill's fixed palette in either theme.
TEST(LinuxPageHost, TheFailureCardPaintsItsCardAndReportsItsHeight) {
    NEED_DISPLAY();
    Host host;
    std::promise<double> reported;
    auto height = reported.get_future();
    bool heard = false;  // the first report only; the loop thread alone reads it
    host.fw.set_command_handler([&](CommandCall call) {
        if (call.window != "failure") return false;
        if (call.name == "get_failure_card") {
            call.reply.resolve_json(R"({"headline":"ZelmApp couldn't type into that window","detail":)"
                                    R"("It closed before the words arrived.","fault":true,"row":"row-1"})");
            return true;
        }
        if (call.name == "resize_failure_window") {
            auto args = std::get<nlohmann::json>(call.payload);
            if (!heard && args.contains("height")) {
                heard = true;
                reported.set_value(args["height"].get<double>());
            }
            call.reply.resolve_json("null");
            return true;
        }
        return false;
    });
    host.run([&] {
        ASSERT_TRUE(host.build("failure").has_value());
        ASSERT_TRUE(host.wait_loaded("failure"));
        ASSERT_EQ(height.wait_for(20s), std::future_status::ready);
        const double h = height.get();
        EXPECT_GE(h, 88.0);
        EXPECT_LE(h, 200.0);
        ASSERT_TRUE(host.on_main([&] { return host.fw.set_outer_size("failure", {360, static_cast<uint32_t>(h)}); }));
        std::this_thread::sleep_for(500ms);
        EXPECT_EQ(host.js("failure", "return document.getElementById('headline').textContent;"),
                  "\"ZelmApp couldn't type into that window\"");
        const std::string copy_at = host.js("failure",
                                            "const r = document.getElementById('copy').getBoundingClientRect();"
                                            "return [Math.round(r.x + r.width / 2), Math.round(r.y + 4)];");
        cairo_surface_t* shot = host.snapshot("failure", true);
        ASSERT_NE(shot, nullptr);
        const std::string path = "/tmp/linuxpages-failure.png";
        cairo_surface_write_to_png(shot, path.c_str());
        int x = 0, y = 0;
        ASSERT_EQ(std::sscanf(copy_at.c_str(), "[%d,%d]", &x, &y), 2) << copy_at;
        // The Copy button is the one opaque fill on the card: saffron.
        EXPECT_EQ(pixel_at(shot, x, y), "#e8650a") << "see " << path;
        cairo_surface_destroy(shot);
    });
}

}  // namespace
}  // namespace zelmapp::platform::lnx
