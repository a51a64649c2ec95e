// Looks into the pages of the Linux page host from a test's driver thread:
// runs a task on the main thread with GTK's context, evaluates an async
// function in a window's page and reads its JSON, waits for a page to load,
// and writes a window's picture to a PNG file.
#pragma once

#include <cairo.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>

#include "platform/linux/focus_probe.h"
#include "platform/linux/framework.h"
#include "sanitizer.h"

namespace zelmapp::test_support {

class WebViewProbe {
public:
    explicit WebViewProbe(platform::lnx::LinuxFramework& fw) : fw_(fw) {}

    // Runs `task` on the main thread with GTK's context as the thread's own
    // and waits for its answer.
    template <class F>
    auto on_main(F task) -> decltype(task()) {
        using namespace std::chrono_literals;
        using T = decltype(task());
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        (void)fw_.post_to_main([promise, task]() mutable {
            auto lock = platform::lnx::lock_for_main_thread();
            g_main_context_push_thread_default(g_main_context_default());
            if constexpr (std::is_void_v<T>) {
                task();
                promise->set_value();
            } else {
                promise->set_value(task());
            }
            g_main_context_pop_thread_default(g_main_context_default());
        });
        // A main thread that does not answer in this bound is stuck. Under the
        // sanitizer, GTK loading its theme for a new window once took more than
        // 30 s at load ~55 (an unwind of the whole stack at each allocation).
        const auto bound = UNDER_ADDRESS_SANITIZER ? 120s : 30s;
        if (future.wait_for(bound) != std::future_status::ready) throw std::runtime_error("the main thread did not answer");
        return future.get();
    }

    // The JSON of what the async function `body` returns in the window's page,
    // or "error: ..." when it throws.
    std::string js(const std::string& label, const std::string& body) {
        using namespace std::chrono_literals;
        using Slot = std::shared_ptr<std::promise<std::string>>;
        auto promise = std::make_shared<std::promise<std::string>>();
        auto future = promise->get_future();
        on_main([&] {
            auto* v = static_cast<WebKitWebView*>(fw_.web_view(label));
            if (!v) {
                promise->set_value("error: no view");
                return;
            }
            webkit_web_view_call_async_javascript_function(
                v, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<Slot> p(static_cast<Slot*>(data));
                    GError* error = nullptr;
                    JSCValue* value =
                        webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
                    if (!value) {
                        (*p)->set_value(std::string("error: ") + (error ? error->message : "?"));
                        if (error) g_error_free(error);
                        return;
                    }
                    char* json = jsc_value_to_json(value, 0);
                    (*p)->set_value(json ? json : "undefined");
                    g_free(json);
                    g_object_unref(value);
                },
                new Slot(promise));
        });
        if (future.wait_for(30s) != std::future_status::ready) return "error: timed out";
        return future.get();
    }

    // Waits until the window's page has loaded and run its scripts.
    bool wait_loaded(const std::string& label, std::chrono::seconds limit = std::chrono::seconds(60)) {
        using namespace std::chrono_literals;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < deadline) {
            bool idle = on_main([&] {
                auto* v = static_cast<WebKitWebView*>(fw_.web_view(label));
                return v && !webkit_web_view_is_loading(v) && webkit_web_view_get_uri(v);
            });
            if (idle && js(label, "return document.readyState;") == "\"complete\"") return true;
            std::this_thread::sleep_for(50ms);
        }
        return false;
    }

    // Polls the async function `body` until it returns `want` (its JSON); the last answer otherwise.
    std::string wait_for(const std::string& label, const std::string& body, const std::string& want,
                         std::chrono::seconds limit = std::chrono::seconds(30)) {
        using namespace std::chrono_literals;
        const auto deadline = std::chrono::steady_clock::now() + limit;
        std::string seen;
        while (std::chrono::steady_clock::now() < deadline) {
            seen = js(label, body);
            if (seen == want) return seen;
            std::this_thread::sleep_for(100ms);
        }
        return seen;
    }

    // The visible part of the window's page, over a transparent background when
    // asked; the caller destroys it. Null on failure.
    cairo_surface_t* snapshot(const std::string& label, bool transparent = false) {
        using namespace std::chrono_literals;
        using Slot = std::shared_ptr<std::promise<cairo_surface_t*>>;
        auto promise = std::make_shared<std::promise<cairo_surface_t*>>();
        auto future = promise->get_future();
        on_main([&] {
            auto* v = static_cast<WebKitWebView*>(fw_.web_view(label));
            if (!v) {
                promise->set_value(nullptr);
                return;
            }
            webkit_web_view_get_snapshot(
                v, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                transparent ? WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND : WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer data) {
                    std::unique_ptr<Slot> p(static_cast<Slot*>(data));
                    (*p)->set_value(webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr));
                },
                new Slot(promise));
        });
        if (future.wait_for(30s) != std::future_status::ready) return nullptr;
        return future.get();
    }

    // Writes the window's picture to `path`; false when there was none.
    bool save_png(const std::string& label, const std::string& path) {
        cairo_surface_t* shot = snapshot(label);
        if (shot == nullptr) return false;
        const bool ok = cairo_surface_write_to_png(shot, path.c_str()) == CAIRO_STATUS_SUCCESS;
        cairo_surface_destroy(shot);
        return ok;
    }

private:
    platform::lnx::LinuxFramework& fw_;
};

}  // namespace zelmapp::test_support
