// While GTK, WebKit or the indicator library is called: the accessibility
// lock, and GTK's default context as the thread's own, so whatever they
// attach (sources, D-Bus replies) lands on the context the loop pumps.
#pragma once

#include <glib.h>

#include <mutex>

#include "platform/linux/focus_probe.h"

namespace zelmapp::platform::lnx {

class GtkScope {
public:
    GtkScope() : lock_(lock_for_main_thread()) { g_main_context_push_thread_default(g_main_context_default()); }
    ~GtkScope() { g_main_context_pop_thread_default(g_main_context_default()); }
    GtkScope(const GtkScope&) = delete;
    GtkScope& operator=(const GtkScope&) = delete;

private:
    std::unique_lock<std::recursive_timed_mutex> lock_;
};

}  // namespace zelmapp::platform::lnx
