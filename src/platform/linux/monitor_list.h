// The monitors as GDK describes them, kept between questions. Listing them
// asks X for the work area every time (three round trips on GDK's own
// connection, under GTK's lock, which wake the main thread too), and the
// pill's keepers list them every two seconds. The list is kept until GDK
// says a monitor came, went or changed, or a property of the root window
// changed (where window managers publish the work area): all of which the
// main thread hears as it handles GDK's events, as GDK itself learns of
// the monitors' geometry.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/framework.h"

namespace zelmapp::platform::lnx {

class MonitorList {
public:
    // On the main thread, with GTK ready.
    explicit MonitorList(GdkDisplay* display);
    ~MonitorList();
    MonitorList(const MonitorList&) = delete;
    MonitorList& operator=(const MonitorList&) = delete;

    // From any thread.
    std::vector<MonitorInfo> list();
    // How many times the list was read from GDK (for the tests).
    uint64_t reads() const { return reads_.load(); }

private:
    static void changed(MonitorList* self) { self->changes_.fetch_add(1); }
    static void on_added(GdkDisplay*, GdkMonitor* monitor, gpointer self);
    static void on_changed(gpointer self) { changed(static_cast<MonitorList*>(self)); }
    static GdkFilterReturn on_root_event(GdkXEvent* xevent, GdkEvent*, gpointer self);
    void follow(GdkMonitor* monitor);

    // Each held, so that letting go after GDK closed the display is safe.
    GdkDisplay* display_;
    GdkScreen* screen_;
    GdkWindow* root_ = nullptr;
    std::vector<GdkMonitor*> followed_;
    std::atomic<uint64_t> changes_{0};
    std::atomic<uint64_t> reads_{0};
    std::mutex mu_;
    std::optional<std::vector<MonitorInfo>> kept_;
    uint64_t kept_at_ = 0;  // the count of changes the kept list was read at
};

}  // namespace zelmapp::platform::lnx
