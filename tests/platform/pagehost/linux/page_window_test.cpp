// The Linux page host on a private X server: our pages from the custom
// scheme with their policy, commands and events through the bridge, a close
// that hides, and the theme's background on screen.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <stdlib.h>

#include <cairo.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/page_host.h"
#include "app/setup.h"
#include "context/identity.h"
#include "cue_recording.h"
#include "platform/linux/focus_probe.h"
#include "platform/linux/framework.h"
#include "platform/linux/page_events.h"
#include "private_bus.h"
#include "pulse_server.h"
#include "test_support.h"
#include "web_processes.h"
#include "web_view_probe.h"
#include "x_server.h"
#include "xtest_pointer.h"

namespace zelmapp::platform::lnx {
namespace {

using namespace std::chrono_literals;

// One X server for the whole process: GTK opens its display once. The web
// views keep their caches and storage in the process's own folders.
const test_support::PrivateXServer& x_server() {
    // Stopped as the process ends.
    static const std::unique_ptr<test_support::PrivateXServer> server = [] {
        auto s = std::make_unique<test_support::PrivateXServer>("1280x800x24");
        if (s->running()) {
            test_support::use_for_web_views(*s);
            (void)test_support::private_data_folder("zelm-pagehost");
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
        ASSERT_TRUE(have_display()) << x_server().error();                      \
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

// An open window that nothing happens in must leave the processor alone: the
// loop that carries GTK's events for the framework sleeps until one comes.
TEST(LinuxPageHost, AnIdleWindowLeavesTheProcessorIdle) {
    NEED_DISPLAY();
    Host host;
    host.run([&] {
        ASSERT_TRUE(host.build("main").has_value());
        ASSERT_TRUE(host.wait_loaded("main"));
        std::this_thread::sleep_for(1s);  // the page's start-up is over
        const auto cpu_ms = [] {
            rusage use{};
            ::getrusage(RUSAGE_SELF, &use);
            return (use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1000.0 +
                   (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1000.0;
        };
        const double before = cpu_ms();
        std::this_thread::sleep_for(2s);
        const double spent = cpu_ms() - before;
        RecordProperty("idle_cpu_ms", std::to_string(spent));
        // A loop that kept turning would spend about all of the 2,000 ms.
        EXPECT_LT(spent, 300) << "the program kept the processor busy for " << spent << " ms of 2,000 ms doing nothing";
    });
}

// A part of the window that the X server asks for again (a window above it
// went away) repaints the whole view, not only that part: a change the page
// sent at that moment can be taken in by the view for that part alone, and
// stay off the screen elsewhere (the status row's, at a dictation's start).
TEST(LinuxPageHost, APartOfTheWindowUncoveredAgainRedrawsTheWholeView) {
    NEED_DISPLAY();
    Host host;
    host.run([&] {
        ASSERT_TRUE(host.build("main").has_value());
        ASSERT_TRUE(host.wait_loaded("main"));
        std::this_thread::sleep_for(500ms);  // the first frames are painted
        struct Draws {
            std::mutex mu;
            std::vector<GdkRectangle> clips;
        } draws;
        GtkWidget* cover = nullptr;
        gulong handler = 0;
        GdkRectangle whole{};
        host.on_main([&] {
            GtkWidget* view = GTK_WIDGET(host.fw.web_view("main"));
            whole = {0, 0, gtk_widget_get_allocated_width(view), gtk_widget_get_allocated_height(view)};
            int x = 0, y = 0;
            gdk_window_get_origin(gtk_widget_get_window(gtk_widget_get_toplevel(view)), &x, &y);
            // Another program's small window over ours, as the pill is.
            cover = gtk_window_new(GTK_WINDOW_POPUP);
            gtk_window_set_default_size(GTK_WINDOW(cover), 80, 40);
            gtk_window_move(GTK_WINDOW(cover), x + 200, y + 150);
            gtk_widget_show(cover);
            handler = g_signal_connect(view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer data) {
                                           GdkRectangle clip{};
                                           if (gdk_cairo_get_clip_rectangle(cr, &clip)) {
                                               auto* d = static_cast<Draws*>(data);
                                               std::lock_guard lock(d->mu);
                                               d->clips.push_back(clip);
                                           }
                                           return FALSE;
                                       }),
                                       &draws);
        });
        std::this_thread::sleep_for(500ms);
        host.on_main([&] {
            std::lock_guard lock(draws.mu);
            draws.clips.clear();
            gtk_widget_destroy(cover);
        });
        const auto deadline = std::chrono::steady_clock::now() + 5s;
        for (;;) {
            {
                std::lock_guard lock(draws.mu);
                if (!draws.clips.empty() || std::chrono::steady_clock::now() > deadline) break;
            }
            std::this_thread::sleep_for(20ms);
        }
        std::this_thread::sleep_for(200ms);  // a second frame, if the first was only the part
        host.on_main([&] { g_signal_handler_disconnect(host.fw.web_view("main"), handler); });
        std::lock_guard lock(draws.mu);
        ASSERT_FALSE(draws.clips.empty()) << "the view did not draw the part uncovered";
        bool drew_whole = false;
        std::string seen;
        for (const GdkRectangle& c : draws.clips) {
            seen += " " + std::to_string(c.x) + "," + std::to_string(c.y) + " " + std::to_string(c.width) + "x" +
                    std::to_string(c.height);
            drew_whole = drew_whole || (c.x <= 0 && c.y <= 0 && c.x + c.width >= whole.width &&
                                        c.y + c.height >= whole.height);
        }
        EXPECT_TRUE(drew_whole) << "drawn after the cover went:" << seen << "; the view is " << whole.width << "x"
                                << whole.height;
    });
}

// The pill's keepers read a window's place and scale from their own threads
// while the loop holds GTK's context: that must not trip GLib's checks.
TEST(LinuxPageHost, AWindowIsReadFromAnotherThreadWhileTheLoopRuns) {
    NEED_DISPLAY();
    Host host;
    int criticals = 0;
    const guint handler = g_log_set_handler(
        "GLib", static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
        [](const gchar*, GLogLevelFlags, const gchar*, gpointer count) { ++*static_cast<int*>(count); }, &criticals);
    host.run([&] {
        ASSERT_TRUE(host.build("main").has_value());
        ASSERT_TRUE(host.wait_loaded("main"));
        for (int i = 0; i < 20; ++i) {
            EXPECT_EQ(host.fw.scale_factor("main").value_or(0), 1.0);
            EXPECT_TRUE(host.fw.outer_position("main").has_value());
        }
    });
    g_log_remove_handler("GLib", handler);
    EXPECT_EQ(criticals, 0) << "GLib complained of a window read off the loop's thread";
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

// The web processes of this process that have mapped the program's web
// process extension, and those that have not.
std::pair<int, int> web_processes_with_extension() {
    std::pair<int, int> counts{0, 0};
    for (const auto& proc : test_support::own_web_processes()) {
        const std::string maps = test_support::read_file(proc / "maps");
        ++(maps.find("libzelmapp-page-events.so") != std::string::npos ? counts.first : counts.second);
    }
    return counts;
}

// A window's events go to its page through the program's web process
// extension, as messages that want no answer: bursts of several payloads
// each, every payload once and in order, any JSON as it was sent, and in
// order with the scripts the host runs in the window between them.
TEST(LinuxPageHostCost, EventBurstsTravelThroughTheWebProcessExtensionInOrder) {
    NEED_DISPLAY();
    Host host;
    host.run([&] {
        ASSERT_TRUE(host.build("help").has_value());
        ASSERT_TRUE(host.wait_loaded("help"));
        EXPECT_EQ(web_processes_with_extension(), (std::pair<int, int>{1, 0}));
        ASSERT_EQ(host.js("help", "window.__got = []; await window.__ZELMAPP__.listen('zelmapp://test',"
                                  " e => window.__got.push(e.payload)); return 'ok';"),
                  "\"ok\"");
        const std::vector<nlohmann::ordered_json> first = {
            nlohmann::ordered_json::parse(R"({"n":1,"text":"a \"quoted\" line\nand \u00fc \u2014 \ud83d\ude00"})"),
            nullptr, 3, "plain", nlohmann::ordered_json::parse("[1,[2],{}]")};
        const std::vector<nlohmann::ordered_json> second = {nlohmann::ordered_json::parse(R"({"level":0.25})"), false};
        for (int round = 0; round < 20; ++round) {
            ASSERT_TRUE(host.fw.emit_each("zelmapp://test", first).has_value());
            ASSERT_TRUE(host.on_main([&] { return host.fw.run_script("help", "window.__got.push('script');"); }).has_value());
            ASSERT_TRUE(host.fw.emit_each("zelmapp://test", second).has_value());
        }
        const std::string got = host.js(
            "help", "for (let i = 0; i < 300 && window.__got.length < 160; i++) await new Promise(r => setTimeout(r, 10));"
                    "await new Promise(r => setTimeout(r, 100)); return window.__got;");
        // Compared as JSON: the page's engine keeps its own key order.
        nlohmann::json expected = nlohmann::json::array();
        for (int round = 0; round < 20; ++round) {
            for (const auto& payload : first) expected.push_back(nlohmann::json::parse(payload.dump()));
            expected.push_back("script");
            for (const auto& payload : second) expected.push_back(nlohmann::json::parse(payload.dump()));
        }
        EXPECT_EQ(nlohmann::json::parse(got), expected);
    });
}

// Readings (a meter's frames) reach the page on the extension's stream from
// the thread that sends them: all of them and in order while the main thread
// is held up, and a reading too long for the stream by the main thread after.
TEST(LinuxPageHostCost, ReadingsReachThePageWhileTheMainThreadIsBusy) {
    NEED_DISPLAY();
    Host host;
    host.run([&] {
        ASSERT_TRUE(host.build("help").has_value());
        ASSERT_TRUE(host.wait_loaded("help"));
        ASSERT_EQ(host.js("help", "window.__got = []; await window.__ZELMAPP__.listen("
                                  "'zelmapp://reading', e => window.__got.push([e.payload, Date.now()])); return 'ok';"),
                  "\"ok\"");
        const auto now_ms = [] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        };
        std::promise<void> holding;
        std::future<void> held = holding.get_future();
        int64_t released_at = 0;
        ASSERT_TRUE(host.fw.post_to_main([&] {
            holding.set_value();
            std::this_thread::sleep_for(1500ms);
            released_at = now_ms();
        }).has_value());
        held.wait();
        const std::string long_text(PAGE_EVENTS_STREAM_MAX, 'x');
        for (int n = 0; n < 30; ++n) {
            const std::vector<nlohmann::ordered_json> burst = {n * 2, n * 2 + 1};
            ASSERT_TRUE(host.fw.emit_readings("zelmapp://reading", burst).has_value());
            std::this_thread::sleep_for(10ms);
        }
        const std::vector<nlohmann::ordered_json> long_one = {long_text};
        ASSERT_TRUE(host.fw.emit_readings("zelmapp://reading", long_one).has_value());
        const nlohmann::json got = nlohmann::json::parse(host.js(
            "help", "for (let i = 0; i < 300 && window.__got.length < 61; i++) await new Promise(r => setTimeout(r, 10));"
                    "return window.__got;"));
        ASSERT_EQ(got.size(), 61u) << got.dump().substr(0, 400);
        for (int i = 0; i < 60; ++i) {
            EXPECT_EQ(got[i][0], i);
            EXPECT_LT(got[i][1].get<int64_t>(), released_at) << "reading " << i << " waited for the main thread";
        }
        EXPECT_EQ(got[60][0], long_text);
        EXPECT_GE(got[60][1].get<int64_t>(), released_at);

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
            host.js("main", "window.zelmBeforeReload = true; localStorage.setItem('zelm-theme', '" + theme +
                                "'); location.reload(); return 1;");
            // The reloaded page, not the one before it: a busy machine can take a while to replace it.
            EXPECT_EQ(host.probe.wait_for("main", "return !window.zelmBeforeReload && document.readyState === 'complete';",
                                          "true", 30s),
                      "true");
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
        // The fixed-size window takes the height the page asked for, smaller than
        // anything GTK would give a web view of its own accord.
        auto height_after = [&](uint32_t asked) {
            (void)host.on_main([&] { return host.fw.set_outer_size("failure", {360, asked}); });
            uint32_t got = 0;
            for (int i = 0; i < 100; ++i) {
                got = host.on_main([&] { return host.fw.outer_size("failure"); }).value_or(PhysicalSize{}).height;
                if (got == asked) break;
                std::this_thread::sleep_for(50ms);
            }
            return got;
        };
        const auto asked = static_cast<uint32_t>(h);
        EXPECT_EQ(height_after(asked), asked);
        // A longer card grows it, and a shorter one after that shrinks it again
        // below the height its view has already drawn.
        EXPECT_EQ(height_after(asked + 160), asked + 160);
        std::this_thread::sleep_for(300ms);
        EXPECT_EQ(height_after(asked), asked);
        EXPECT_EQ(host.on_main([&] { return host.fw.outer_size("failure"); }).value_or(PhysicalSize{}).width, 360u);
        std::this_thread::sleep_for(300ms);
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
        // The Copy button is the one opaque fill on the card: deep saffron, under white words at 5:1.
        EXPECT_EQ(pixel_at(shot, x, y), "#b84e06") << "see " << path;
        cairo_surface_destroy(shot);
    });
}

}  // namespace
}  // namespace zelmapp::platform::lnx

namespace zelmapp::platform::lnx {
namespace {

// The pill's snapshot as the core sends it, pinned and stopping on silence,
// with its keycaps shown or hidden and the given face.
std::string pill_snapshot(int revision, const std::string& keycaps, const std::string& face) {
    return R"({"revision":)" + std::to_string(revision) + R"(,"presence":"pinned","keycaps":")" + keycaps +
           R"(","silence":"stops-on-silence","face":)" + face + "}";
}

// The pill's own page in the overlay window, driven by snapshots as the core
// sends them: at rest, listening with the meter moving, and "Done!". Each
// picture's sampled pixel is the token the style sheet draws it with.
TEST(LinuxPageHost, TheOverlayWindowDrawsThePillFromItsSnapshots) {
    NEED_DISPLAY();
    Host host;
    std::atomic<int64_t> acknowledged{-1};
    const std::string keys = R"("shortcut":{"status":"registered","keys":["Ctrl","Shift","U"]})";
    const auto snapshot = [](int revision, const std::string& face) { return pill_snapshot(revision, "shown", face); };
    const std::string rest = R"({"face":"rest","start":"ready",)" + keys +
                             R"(,"slot":"open-zelmpad","extent":"expanded","attention":true,"peeked":false})";
    host.fw.set_command_handler([&](CommandCall call) {
        if (call.window != "overlay") return false;
        if (call.name == "sync_pill") {
            call.reply.resolve_json(snapshot(1, rest));
            return true;
        }
        if (call.name == "pill_rendered") {
            auto args = std::get<nlohmann::json>(call.payload);
            acknowledged = args.value("revision", int64_t{-1});
        }
        call.reply.resolve_json("null");
        return true;
    });
    const auto wait_ack = [&](int64_t revision) {
        for (int i = 0; i < 200 && acknowledged.load() != revision; ++i) std::this_thread::sleep_for(50ms);
        return acknowledged.load() == revision;
    };
    const auto emit = [&](const std::string& event, const std::string& json) {
        return host.on_main([&] { return host.fw.emit_to("overlay", event, nlohmann::ordered_json::parse(json)); });
    };
    // The centre of an element, and the picture's pixel there.
    const auto centre_pixel = [&](const std::string& selector, const std::string& path, std::string* where) {
        const std::string at = host.js("overlay", "const r = document.querySelector('" + selector +
                                                      "').getBoundingClientRect();"
                                                      "return [Math.floor(r.x + r.width / 2), Math.floor(r.y + r.height / 2)];");
        *where = selector + " at " + at;
        cairo_surface_t* shot = host.snapshot("overlay", true);
        if (!shot) return std::string("no picture");
        cairo_surface_write_to_png(shot, path.c_str());
        int x = 0, y = 0;
        std::string pixel = std::sscanf(at.c_str(), "[%d,%d]", &x, &y) == 2 ? pixel_at(shot, x, y) : "no place " + at;
        cairo_surface_destroy(shot);
        return pixel;
    };
    host.run([&] {
        ASSERT_TRUE(host.build("overlay").has_value());
        ASSERT_TRUE(host.wait_loaded("overlay"));
        // Its own page, not the main window's that a missing page falls back to.
        EXPECT_EQ(host.js("overlay", "return [document.title, location.pathname];"),
                  R"(["ZelmApp Overlay","/overlay.html"])");
        EXPECT_EQ(host.js("overlay", "return document.getElementById('sidebar');"), "null");
        ASSERT_TRUE(wait_ack(1));
        std::this_thread::sleep_for(600ms);
        std::string where;
        EXPECT_EQ(centre_pixel("#start-btn circle", "/tmp/linuxpages-overlay-rest.png", &where), "#ff5b52")
            << where << ", see /tmp/linuxpages-overlay-rest.png";

        ASSERT_TRUE(emit("zelmapp://pill",
                         snapshot(2, R"({"face":"session","session_id":7,"phase":"listening","cutoff":"silence",)" + keys +
                                         R"(,"issue":null,"fallback":null,"queued":false})")));
        ASSERT_TRUE(wait_ack(2));
        for (double level : {0.1, 0.4, 0.8, 0.5, 0.7, 0.9}) {
            ASSERT_TRUE(emit("zelmapp://vad", R"({"speech":true,"session_id":7,"level":)" + std::to_string(level) + "}"));
            std::this_thread::sleep_for(40ms);
        }
        std::this_thread::sleep_for(400ms);
        const std::string heights = host.js(
            "overlay", "return [...document.querySelectorAll('#waveform .bar')].map((b) => b.style.getPropertyValue('--bar') !== '');");
        EXPECT_EQ(heights, "[true,true,true,true,true]") << "the meter did not move";
        EXPECT_EQ(centre_pixel("#waveform .bar:nth-child(3)", "/tmp/linuxpages-overlay-listening.png", &where),
                  "#f0803c")
            << where << ", see /tmp/linuxpages-overlay-listening.png";

        ASSERT_TRUE(emit("zelmapp://pill",
                         snapshot(3, R"({"face":"result","session_id":7,"reason":"explicit","outcome":"delivered"})")));
        ASSERT_TRUE(wait_ack(3));
        EXPECT_EQ(host.js("overlay", "return document.getElementById('label').textContent;"), "\"Done!\"");
        std::this_thread::sleep_for(1500ms);  // past the finish animation
        EXPECT_EQ(centre_pixel("#waveform .bar:nth-child(3)", "/tmp/linuxpages-overlay-done.png", &where), "#9be8b6")
            << where << ", see /tmp/linuxpages-overlay-done.png";
    });
}

}  // namespace
}  // namespace zelmapp::platform::lnx


namespace zelmapp::platform::lnx {
namespace {

// A drag of the pill by its mark, with the pointer the X server is told to
// move (no window manager here: the toolkit moves the window itself). The
// window follows, the page guards the recording while it moves, and the
// position is saved once, 400 ms after the last move, in physical pixels.
TEST(LinuxPageHost, TheOverlayDraggedByXTestMovesAndSavesItsPositionOnce) {
    NEED_DISPLAY();
    Host host;
    std::mutex mu;
    std::vector<nlohmann::json> saved;
    std::vector<bool> guarded;
    std::atomic<bool> drawn{false};
    host.fw.set_command_handler([&](CommandCall call) {
        if (call.window != "overlay") return false;
        auto args = std::holds_alternative<nlohmann::json>(call.payload) ? std::get<nlohmann::json>(call.payload)
                                                                         : nlohmann::json();
        if (call.name == "sync_pill") {
            call.reply.resolve_json(
                R"({"revision":1,"presence":"pinned","keycaps":"shown","silence":"stops-on-silence","face":)"
                R"({"face":"rest","start":"ready","shortcut":{"status":"unavailable"},"slot":null,)"
                R"("extent":"expanded","attention":false,"peeked":false}})");
            return true;
        }
        {
            std::lock_guard lock(mu);
            if (call.name == "set_pill_position") saved.push_back(args);
            if (call.name == "set_pill_interacting") guarded.push_back(args.value("active", false));
        }
        if (call.name == "pill_rendered") drawn = true;
        call.reply.resolve_json("null");
        return true;
    });
    host.run([&] {
        ASSERT_TRUE(host.build("overlay").has_value());
        ASSERT_TRUE(host.wait_loaded("overlay"));
        for (int i = 0; i < 100 && !drawn; ++i) std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(drawn);
        ASSERT_TRUE(host.on_main([&] { return host.fw.set_outer_position("overlay", {100, 100}); }));
        std::this_thread::sleep_for(900ms);
        size_t saved_before = 0;
        {
            std::lock_guard lock(mu);
            saved_before = saved.size();
            EXPECT_EQ(saved_before, 0u) << "a move the program made was saved as the user's position";
            guarded.clear();
        }
        const auto start = host.on_main([&] { return host.fw.outer_position("overlay"); });
        ASSERT_TRUE(start.has_value());
        const std::string at = host.js("overlay",
                                       "const r = document.getElementById('drag-handle').getBoundingClientRect();"
                                       "return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];");
        int cx = 0, cy = 0;
        ASSERT_EQ(std::sscanf(at.c_str(), "[%d,%d]", &cx, &cy), 2) << at;

        // The page guards the recording, then starts the move, while the button is held.
        ASSERT_TRUE(test_support::xtest_drag(start->x + cx, start->y + cy, 150, 80, 10, 600));
        std::this_thread::sleep_for(1200ms);

        const auto end = host.on_main([&] { return host.fw.outer_position("overlay"); });
        ASSERT_TRUE(end.has_value());
        EXPECT_EQ(end->x - start->x, 150);
        EXPECT_EQ(end->y - start->y, 80);
        std::lock_guard lock(mu);
        ASSERT_EQ(saved.size(), saved_before + 1) << "the drag's position was not saved exactly once";
        EXPECT_EQ(saved.back(), (nlohmann::json{{"x", end->x}, {"y", end->y}}));
        ASSERT_FALSE(guarded.empty());
        EXPECT_TRUE(guarded.front()) << "the move was not guarded before it started";
    });
}

// The pill's keepers ask from their own threads where its window stands, and a
// press on the pill reaches it only once they have: the answer comes while the
// main thread is busy inside GTK, and it is where the window stands, also
// right after a move made from such a thread.
TEST(LinuxPageHost, AWindowsPlaceIsToldOffTheMainThreadWhileGtkIsBusy) {
    NEED_DISPLAY();
    Host host;
    host.run([&] {
        ASSERT_TRUE(host.build("overlay").has_value());
        ASSERT_TRUE(host.on_main([&] { return host.fw.set_outer_position("overlay", {120, 90}); }));
        std::optional<PhysicalPoint> there;
        for (int i = 0; i < 100 && there != PhysicalPoint{120, 90}; ++i) {
            if (i > 0) std::this_thread::sleep_for(50ms);
            auto asked = host.on_main([&] { return host.fw.outer_position("overlay"); });
            there = asked ? std::optional{*asked} : std::nullopt;
        }
        ASSERT_EQ(there, (PhysicalPoint{120, 90}));
        const auto scale = host.on_main([&] { return host.fw.scale_factor("overlay"); });
        ASSERT_TRUE(scale.has_value());

        // 1 while GTK's dispatch is held on the main thread, 2 once it lets go.
        std::atomic<int> held{0};
        g_main_context_invoke(
            nullptr,
            +[](gpointer flag) -> gboolean {
                static_cast<std::atomic<int>*>(flag)->store(1);
                std::this_thread::sleep_for(3s);
                static_cast<std::atomic<int>*>(flag)->store(2);
                return G_SOURCE_REMOVE;
            },
            &held);
        for (int i = 0; i < 10000 && held == 0; ++i) std::this_thread::sleep_for(1ms);
        ASSERT_EQ(held, 1) << "the main thread never took the hold";
        const auto at = host.fw.outer_position("overlay");
        const auto scale_now = host.fw.scale_factor("overlay");
        EXPECT_EQ(held, 1) << "the answers waited for the main thread to let GTK go";
        ASSERT_TRUE(at.has_value());
        EXPECT_EQ(*at, (PhysicalPoint{120, 90}));
        ASSERT_TRUE(scale_now.has_value());
        EXPECT_EQ(*scale_now, *scale);

        for (int i = 0; i < 10000 && held != 2; ++i) std::this_thread::sleep_for(1ms);
        ASSERT_TRUE(host.fw.set_outer_position("overlay", {200, 150}).has_value());
        const auto moved = host.fw.outer_position("overlay");
        ASSERT_TRUE(moved.has_value());
        EXPECT_EQ(*moved, (PhysicalPoint{200, 150})) << "a move made off the main thread was not told at once";
    });
}

}  // namespace
}  // namespace zelmapp::platform::lnx

namespace zelmapp::platform::lnx {
namespace {

// A start cue in the overlay's own view plays to its end, through the host's
// own player to a private PulseAudio server's output; the view's media player
// stays idle. The bridge plays nothing but the pill's own cue files, and for
// no page but the pill's.
TEST(LinuxPageHost, TheOverlayPlaysAStartCueToItsEnd) {
    NEED_DISPLAY();
    test_support::PrivatePulseServer pulse;
    ASSERT_TRUE(pulse.running()) << pulse.error();
    char dir[] = "/tmp/zelm-cue-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    Host host;
    std::atomic<bool> drawn{false};
    host.fw.set_command_handler([&](CommandCall call) {
        if (call.window != "overlay") return false;
        if (call.name == "sync_pill") {
            call.reply.resolve_json(
                R"({"revision":1,"presence":"pinned","keycaps":"shown","silence":"stops-on-silence","face":)"
                R"({"face":"rest","start":"ready","shortcut":{"status":"unavailable"},"slot":null,)"
                R"("extent":"expanded","attention":false,"peeked":false}})");
            return true;
        }
        if (call.name == "pill_rendered") drawn = true;
        call.reply.resolve_json("null");
        return true;
    });
    host.run([&] {
        ASSERT_TRUE(host.build("overlay").has_value());
        ASSERT_TRUE(host.wait_loaded("overlay"));
        for (int i = 0; i < 100 && !drawn; ++i) std::this_thread::sleep_for(50ms);
        ASSERT_TRUE(drawn);
        ASSERT_EQ(host.js("overlay",
                          "window.__elementPlays = 0;"
                          "const play = HTMLMediaElement.prototype.play;"
                          "HTMLMediaElement.prototype.play = function () { window.__elementPlays++; return play.call(this); };"
                          "return true;"),
                  "true");
        test_support::OutputRecorder recorder(std::string(dir) + "/start.raw");
        ASSERT_TRUE(recorder.running());
        ASSERT_GE(recorder.await_start(), 4410u);
        ASSERT_TRUE(host.on_main([&] {
            return host.fw.emit_to("overlay", "zelmapp://sound-cue", nlohmann::ordered_json{{"cue", "start"}, {"session_id", 1}});
        }));
        for (int i = 0; i < 150 && test_support::tones_in(recorder.so_far()).empty(); ++i) std::this_thread::sleep_for(100ms);
        std::this_thread::sleep_for(500ms);
        const auto tones = test_support::tones_in(recorder.stop());
        ASSERT_EQ(tones.size(), 1u);
        EXPECT_NEAR(tones[0].hz, 880, 18);
        // Its first buffers can be lost to the monitor as the output takes the stream in.
        EXPECT_LE(tones[0].ms, 126);
        EXPECT_GE(tones[0].ms, 60) << "the cue did not play to its end";
        EXPECT_NEAR(tones[0].peak_dbfs, -34.5, 0.5);
        EXPECT_EQ(host.js("overlay", "return window.__elementPlays;"), "0");

        const std::string try_play =
            "try { await window.__ZELMAPP__.playCue(%s); return 'played'; } catch (e) { return String(e); }";
        auto attempt = [&](const std::string& label, const std::string& path) {
            std::string script = try_play;
            script.replace(script.find("%s"), 2, nlohmann::json(path).dump());
            return host.js(label, script);
        };
        EXPECT_EQ(attempt("overlay", "sounds/done.wav"), "\"played\"");
        for (const char* path : {"index.html", "sounds/../overlay.html", "sounds/none.wav", "/sounds/start.wav",
                                 "sounds/start.wav?again", "sounds/%73tart.wav"})
            EXPECT_NE(attempt("overlay", path), "\"played\"") << path;
        ASSERT_TRUE(host.build("main").has_value());
        ASSERT_TRUE(host.wait_loaded("main"));
        EXPECT_EQ(attempt("main", "sounds/start.wav"), "\"The window main may not call sound:play_cue.\"");
    });
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

}  // namespace
}  // namespace zelmapp::platform::lnx

namespace zelmapp::platform::lnx {
namespace {

// A compositing window manager on the tests' display for as long as it lives.
// It reads its settings over a session bus and gives up without one, so it
// gets a bus of its own (the tests have none).
class CompositingManager {
public:
    CompositingManager()
        : pid_(bus_.running() ? test_support::spawn_program(
                                    {"xfwm4", "--replace", "--sm-client-disable", "--compositor=on"},
                                    {"DBUS_SESSION_BUS_ADDRESS=" + bus_.address()}, test_support::Output::Discarded)
                              : -1) {}
    ~CompositingManager() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    bool started() const { return pid_ > 0; }

private:
    test_support::PrivateBus bus_;
    pid_t pid_ = -1;
};

// On a screen a compositor draws, the pill's window shows what lies under it
// wherever the pill does not draw. Where a wider face stood and a narrower one
// stands now, the desktop must come back: no stop button of the listening face
// may stay beside the result.
TEST(LinuxPageHost, ANarrowerPillFaceLeavesNothingOfTheWiderOneOnACompositedScreen) {
    NEED_DISPLAY();
    CompositingManager manager;
    ASSERT_TRUE(manager.started()) << "the compositing window manager (xfwm4) did not start";
    // The toolkit is to find the compositor there when it opens the display.
    for (int i = 0; i < 300 && !test_support::compositor_running(); ++i) std::this_thread::sleep_for(50ms);
    Host host;
    std::atomic<int64_t> acknowledged{-1};
    const std::string keys = R"("shortcut":{"status":"registered","keys":["Ctrl","Shift","U"]})";
    const auto snapshot = [](int revision, const std::string& face) { return pill_snapshot(revision, "hidden", face); };
    host.fw.set_command_handler([&](CommandCall call) {
        if (call.window != "overlay") return false;
        if (call.name == "sync_pill") {
            call.reply.resolve_json(snapshot(1, R"({"face":"rest","start":"ready",)" + keys +
                                                    R"(,"slot":null,"extent":"collapsed","attention":false,"peeked":false})"));
            return true;
        }
        if (call.name == "pill_rendered")
            acknowledged = std::get<nlohmann::json>(call.payload).value("revision", int64_t{-1});
        call.reply.resolve_json("null");
        return true;
    });
    const auto show = [&](int revision, const std::string& face) {
        const bool sent = host.on_main([&] {
            return host.fw.emit_to("overlay", "zelmapp://pill", nlohmann::ordered_json::parse(snapshot(revision, face)))
                .has_value();
        });
        for (int i = 0; sent && i < 200 && acknowledged.load() != revision; ++i) std::this_thread::sleep_for(50ms);
        std::this_thread::sleep_for(2s);  // past the glide between faces
        return sent && acknowledged.load() == revision;
    };
    // The capsule's right edge and middle height, in the window.
    const auto capsule = [&] {
        const std::string at = host.js("overlay", "const r = document.getElementById('pill').getBoundingClientRect();"
                                                  "return [Math.round(r.right), Math.round(r.y + r.height / 2)];");
        int right = -1, middle = -1;
        (void)std::sscanf(at.c_str(), "[%d,%d]", &right, &middle);
        return std::pair{right, middle};
    };
    const auto screen_pixel = [&](int x, int y) {
        return host.on_main([&] {
            GdkPixbuf* shot = gdk_pixbuf_get_from_window(gdk_get_default_root_window(), x, y, 1, 1);
            if (!shot) return std::string("none");
            const guchar* p = gdk_pixbuf_get_pixels(shot);
            char out[8];
            std::snprintf(out, sizeof out, "#%02x%02x%02x", p[0], p[1], p[2]);
            g_object_unref(shot);
            return std::string(out);
        });
    };
    const auto save_screen = [&](const std::string& path) {
        host.on_main([&] {
            GdkWindow* root = gdk_get_default_root_window();
            GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
            if (shot) gdk_pixbuf_save(shot, path.c_str(), "png", nullptr, nullptr);
            if (shot) g_object_unref(shot);
            return 0;
        });
    };
    host.run([&] {
        bool composited = false;
        for (int i = 0; i < 200 && !composited; ++i) {
            composited = host.on_main([] { return gdk_screen_is_composited(gdk_screen_get_default()) != FALSE; });
            if (!composited) std::this_thread::sleep_for(50ms);
        }
        ASSERT_TRUE(composited) << "the window manager's compositor did not come up";
        ASSERT_TRUE(host.build("overlay").has_value());
        ASSERT_TRUE(host.wait_loaded("overlay"));
        for (int i = 0; i < 200 && acknowledged.load() < 1; ++i) std::this_thread::sleep_for(50ms);
        ASSERT_EQ(acknowledged.load(), 1) << "the pill's page never painted its first face";
        std::this_thread::sleep_for(1s);  // the pill's first placement
        const auto at = host.on_main([&] { return host.fw.outer_position("overlay"); });
        ASSERT_TRUE(at.has_value());
        const int x0 = static_cast<int>(at->x), y0 = static_cast<int>(at->y);

        ASSERT_TRUE(show(2, R"({"face":"session","session_id":7,"phase":"listening","cutoff":"silence",)" + keys +
                                R"(,"issue":null,"fallback":null,"queued":false})"));
        const auto wide = capsule();
        save_screen("/tmp/linuxpages-composited-listening.png");
        ASSERT_TRUE(show(3, R"({"face":"result","session_id":7,"reason":"explicit","outcome":"delivered"})"));
        const auto narrow = capsule();
        ASSERT_LT(narrow.first + 16, wide.first) << "the result face is not narrower than the listening face";
        // Between the two right edges, clear of both rims: the listening face's stop button stood here.
        const int x = x0 + (narrow.first + wide.first) / 2, y = y0 + wide.second;
        // The desktop, as the pixel beside the window shows it.
        const std::string desktop = screen_pixel(x0 > 0 ? x0 - 1 : x0 + 640, y);
        std::string seen;
        for (int attempt = 0; attempt < 30 && seen != desktop; ++attempt) {
            if (attempt > 0) std::this_thread::sleep_for(100ms);
            seen = screen_pixel(x, y);
        }
        save_screen("/tmp/linuxpages-composited-done.png");
        EXPECT_EQ(seen, desktop)
            << "the listening face's remains stand beside the result at " << x << "," << y
            << "; see /tmp/linuxpages-composited-done.png";
    });
}

}  // namespace
}  // namespace zelmapp::platform::lnx
