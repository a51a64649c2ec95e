// Another program with a GTK text entry, for the Linux tests that deliver
// text: this test binary started again with ZELMAPP_TEST_ENTRY_WINDOW set. It
// shows one entry, gives it the focus, and writes to its standard output "R"
// once the entry has the focus and "T<length>:<text>" whenever the text
// changes. A test binary that uses it says so once, at namespace scope:
//
//   [[maybe_unused]] const bool plays_entry = test_support::play_entry_window_if_asked();
#pragma once

#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>

#include <gtk/gtk.h>

#include "x_server.h"

namespace zelmapp::test_support {

inline constexpr const char* ENTRY_WINDOW_FLAG = "ZELMAPP_TEST_ENTRY_WINDOW";
inline constexpr const char* ENTRY_ACCESSIBLE_FLAG = "ZELMAPP_TEST_ENTRY_ACCESSIBLE";

namespace entry_detail {

inline void report(const std::string& message) { (void)!::write(STDOUT_FILENO, message.data(), message.size()); }

[[noreturn]] inline void run_entry_window() {
    // No input method between the keys and the entry, and no wait for an
    // accessibility bus that the test display does not have, unless the test
    // gave it one.
    ::setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
    if (!::getenv(ENTRY_ACCESSIBLE_FLAG)) ::setenv("NO_AT_BRIDGE", "1", 1);
    if (!gtk_init_check(nullptr, nullptr)) ::_exit(3);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    GtkWidget* entry = gtk_entry_new();
    gtk_container_add(GTK_CONTAINER(window), entry);
    gtk_window_set_default_size(GTK_WINDOW(window), 400, 60);
    g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { ::_exit(0); }), nullptr);
    g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* w, GdkEvent*, gpointer) -> gboolean {
                         gdk_window_focus(gtk_widget_get_window(w), GDK_CURRENT_TIME);
                         return FALSE;
                     }),
                     nullptr);
    g_signal_connect(entry, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer) -> gboolean {
                         report("R");
                         return FALSE;
                     }),
                     nullptr);
    g_signal_connect(entry, "changed", G_CALLBACK(+[](GtkEditable* e, gpointer) {
                         std::string text = gtk_entry_get_text(GTK_ENTRY(e));
                         report("T" + std::to_string(text.size()) + ":" + text);
                     }),
                     nullptr);
    gtk_widget_show_all(window);
    gtk_widget_grab_focus(entry);
    // The test's end closes the display, which ends this program.
    gtk_main();
    ::_exit(0);
}

}  // namespace entry_detail

// Before main: in the started copy, plays the entry program and never returns.
inline bool play_entry_window_if_asked() {
    if (::getenv(ENTRY_WINDOW_FLAG)) entry_detail::run_entry_window();
    return false;
}

// The test's side: starts the entry program on the current DISPLAY and reads
// its reports.
class EntryWindow {
public:
    using Clock = std::chrono::steady_clock;

    // `accessible`: the program shows itself on the accessibility bus of the
    // test's session bus.
    explicit EntryWindow(bool accessible = false) : accessible_(accessible) {}
    ~EntryWindow() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
        if (out_ >= 0) ::close(out_);
    }
    EntryWindow(const EntryWindow&) = delete;
    EntryWindow& operator=(const EntryWindow&) = delete;

    // Starts the program and waits until its entry has the focus.
    bool start(Clock::duration bound = std::chrono::seconds(30)) {
        if (accessible_) ::setenv(ENTRY_ACCESSIBLE_FLAG, "1", 1);
        // The entry stands for another program, not for what the sanitizer run
        // examines: unwinding its whole stack at every allocation, as that run
        // does for its suppressions, makes it take seconds over a line of keys,
        // slower than any program a user types into.
        const char* asan = std::getenv("ASAN_OPTIONS");
        const std::string asan_before = asan ? asan : "";
        if (asan) ::setenv("ASAN_OPTIONS", (asan_before + ":fast_unwind_on_malloc=1").c_str(), 1);
        pid_ = spawn_self_as(ENTRY_WINDOW_FLAG, out_);
        if (asan) ::setenv("ASAN_OPTIONS", asan_before.c_str(), 1);
        if (accessible_) ::unsetenv(ENTRY_ACCESSIBLE_FLAG);
        return pid_ > 0 && wait([&] { return focused_; }, bound);
    }

    // Reads the program's reports until `done` holds or `bound` passes.
    template <class Done>
    bool wait(Done done, Clock::duration bound) {
        const auto deadline = Clock::now() + bound;
        while (!done()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) return false;
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100))) <= 0) continue;
            char buf[4096];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) return done();
            pending_.append(buf, static_cast<std::size_t>(n));
            parse();
        }
        return true;
    }
    bool wait_text(const std::string& want, Clock::duration bound = std::chrono::seconds(20)) {
        return wait([&] { return text_ == want; }, bound);
    }
    // The entry's text as last reported.
    const std::string& text() const { return text_; }
    pid_t pid() const { return pid_; }

private:
    void parse() {
        for (;;) {
            if (pending_.empty()) return;
            if (pending_[0] == 'R') {
                focused_ = true;
                pending_.erase(0, 1);
                continue;
            }
            const auto colon = pending_.find(':');
            if (pending_[0] != 'T' || colon == std::string::npos) return;
            const std::size_t len = std::stoul(pending_.substr(1, colon - 1));
            if (pending_.size() < colon + 1 + len) return;
            text_ = pending_.substr(colon + 1, len);
            pending_.erase(0, colon + 1 + len);
        }
    }

    bool accessible_ = false;
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
    bool focused_ = false;
    std::string text_;
};

}  // namespace zelmapp::test_support
