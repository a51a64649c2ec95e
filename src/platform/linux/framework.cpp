#include "platform/linux/framework.h"

#include "platform/linux/tray.h"

#include <signal.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <glib-unix.h>
#include <gio/gio.h>
#include <gtk/gtk.h>
#include <glib.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/linux/focus_probe.h"
#include "platform/linux/global_shortcuts.h"
#include "platform/linux/gtk_scope.h"
#include "platform/linux/monitor_list.h"
#include "platform/linux/page_host.h"
#include "platform/linux/single_instance.h"

namespace zelmapp::platform::lnx {
namespace {

std::unexpected<Error> no_windows() { return fail("unavailable", "Windows are not available on this desktop yet."); }

gboolean quit_loop(gpointer loop) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop));
    return G_SOURCE_REMOVE;
}

}  // namespace

struct LinuxFramework::Impl {
    enum class State { Idle, Running, Ended };

    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);

    mutable std::mutex mu;
    std::deque<std::function<void()>> tasks;
    // Tasks wake the loop through a descriptor of their own, written once the
    // poster has let go of every lock: an idle source attached from the
    // posting thread wakes the loop while that thread still holds the
    // context's lock and `mu`, and the loop, woken, then sleeps twice more
    // on those two locks. The meter posts a task every delivery, so while
    // listening that was two needless wake-ups of the main thread in three.
    // `signalled` is whether the descriptor is (or is about to be) readable.
    int wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    GSource* drain = nullptr;  // the source on `wake_fd` that runs tasks
    bool signalled = false;
    // Posters between letting go of `mu` and their write: the descriptor is
    // closed only once none is left, so a late write never lands on whatever
    // file reused its number.
    std::atomic<int> writing{0};
    State state = State::Idle;
    bool quit_requested = false;
    int exit_code = 0;
    std::thread::id main_thread = std::this_thread::get_id();

    CommandHandler command_handler;
    WindowEventHandler window_handler;
    RunEventHandler run_handler;
    std::unique_ptr<SingleInstanceGuard> guard;
    // Whether GTK could open the display; without one, dialogs go to standard error.
    bool gtk_ready = false;
    // Before the context goes: its bridge source lives on the context.
    std::unique_ptr<GlobalShortcuts> shortcuts = std::make_unique<GlobalShortcuts>(context);
    // The windows; made with the framework once GTK has a display.
    std::unique_ptr<PageHost> pages;
    // The monitors, kept between questions; made with the windows.
    std::unique_ptr<MonitorList> monitors;

    ~Impl() {
        clear_gtk_loop(context);
        monitors.reset();
        pages.reset();
        shortcuts.reset();
        guard.reset();
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(mu);
            dropped = std::exchange(tasks, {});
            state = State::Ended;  // later posts are refused, not queued to be dropped
        }
        while (writing.load(std::memory_order_acquire) > 0) std::this_thread::yield();
        if (drain) {
            g_source_destroy(drain);
            g_source_unref(drain);
            drain = nullptr;
        }
        dropped.clear();
        g_main_loop_unref(loop);
        g_main_context_unref(context);
        if (wake_fd >= 0) close(wake_fd);
    }

    // On the main thread: one task per dispatch, so signals and the guard's
    // sockets get their turn between tasks. The descriptor stays readable
    // while tasks wait, and is emptied with the queue.
    static gboolean run_one(gint, GIOCondition, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        std::function<void()> task;
        {
            std::lock_guard lock(self->mu);
            const bool stopped = self->quit_requested || self->state == State::Ended;
            if (!stopped && !self->tasks.empty()) {
                task = std::move(self->tasks.front());
                self->tasks.pop_front();
            }
            if (stopped || self->tasks.empty()) self->unsignal_locked();
        }
        if (task) task();
        return G_SOURCE_CONTINUE;
    }

    void unsignal_locked() {
        eventfd_t count;
        (void)eventfd_read(wake_fd, &count);
        signalled = false;
    }

    void attach_drain() {
        if (wake_fd < 0) return;
        drain = g_unix_fd_source_new(wake_fd, G_IO_IN);
        g_source_set_priority(drain, G_PRIORITY_DEFAULT);
        g_source_set_callback(drain, reinterpret_cast<GSourceFunc>(reinterpret_cast<void (*)()>(&Impl::run_one)), this,
                              nullptr);
        g_source_attach(drain, context);
    }

    void request_quit(int code) {
        std::lock_guard lock(mu);
        if (state == State::Ended) return;
        quit_requested = true;
        exit_code = code;
        // Quitting through the loop itself, so a quit before the loop runs is not lost.
        GSource* s = g_idle_source_new();
        g_source_set_priority(s, G_PRIORITY_HIGH);
        g_source_set_callback(s, quit_loop, g_main_loop_ref(loop), reinterpret_cast<GDestroyNotify>(g_main_loop_unref));
        g_source_attach(s, context);
        g_source_unref(s);
    }

    static gboolean on_signal(gpointer data) {
        static_cast<Impl*>(data)->request_quit(0);
        return G_SOURCE_CONTINUE;
    }
};

LinuxFramework::LinuxFramework()
    : impl_(std::make_unique<Impl>()), tray_(std::make_unique<LinuxTray>(*this, [this](const std::string& line) {
          if (impl_->pages) impl_->pages->warn(line);
      })) {
    impl_->attach_drain();
    set_gtk_loop(impl_->context);
    impl_->gtk_ready = ensure_gtk();
    if (impl_->gtk_ready) {
        impl_->pages = std::make_unique<PageHost>(
            impl_->context, [this](std::function<void()> task) { return post_to_main(std::move(task)); },
            [this] { return on_main_thread(); });
        if (GdkDisplay* display = gdk_display_get_default()) impl_->monitors = std::make_unique<MonitorList>(display);
    }
}

bool LinuxFramework::gtk_ready() const { return impl_->gtk_ready; }

LinuxFramework::~LinuxFramework() = default;

Result<InstanceClaim> LinuxFramework::claim_single_instance(const std::string& identifier,
                                                            const std::vector<std::string>& args,
                                                            const std::string& cwd,
                                                            SecondLaunchHandler on_second_launch) {
    if (!impl_->guard) impl_->guard = std::make_unique<SingleInstanceGuard>(impl_->context);
    return impl_->guard->claim(identifier, args, cwd, std::move(on_second_launch));
}

void LinuxFramework::remove_instance_socket() {
    if (impl_->guard) impl_->guard->remove_socket();
}

int LinuxFramework::run_loop(std::function<void()> on_ready) {
    Impl& d = *impl_;
    {
        std::lock_guard lock(d.mu);
        if (d.state == Impl::State::Ended) return d.exit_code;
        d.state = Impl::State::Running;
        d.main_thread = std::this_thread::get_id();
    }
    g_main_context_push_thread_default(d.context);
    // A hang-up (the terminal closed, the session ending) ends the run as a
    // request to quit does, so the clipboard and History are looked after.
    GSource* signals[3] = {g_unix_signal_source_new(SIGTERM), g_unix_signal_source_new(SIGINT),
                           g_unix_signal_source_new(SIGHUP)};
    for (GSource* s : signals) {
        g_source_set_callback(s, Impl::on_signal, &d, nullptr);
        g_source_attach(s, d.context);
    }

    if (on_ready) on_ready();
    g_main_loop_run(d.loop);

    for (GSource* s : signals) {
        g_source_destroy(s);
        g_source_unref(s);
    }
    RunEventHandler on_run;
    {
        std::lock_guard lock(d.mu);
        on_run = d.run_handler;
    }
    if (on_run) on_run(RunEvent::Exiting);
    std::deque<std::function<void()>> dropped;
    int code;
    {
        std::lock_guard lock(d.mu);
        d.state = Impl::State::Ended;
        dropped = std::exchange(d.tasks, {});
        code = d.exit_code;
    }
    dropped.clear();
    g_main_context_pop_thread_default(d.context);
    return code;
}

void LinuxFramework::quit(int code) { impl_->request_quit(code); }

Status LinuxFramework::post_to_main(std::function<void()> task) {
    bool wake;
    {
        std::lock_guard lock(impl_->mu);
        if (impl_->state == Impl::State::Ended) return fail("loop_gone", "The main loop has ended.");
        if (impl_->wake_fd < 0) return fail("unavailable", "The main loop cannot be woken.");
        impl_->tasks.push_back(std::move(task));
        wake = !std::exchange(impl_->signalled, true);
        if (wake) impl_->writing.fetch_add(1, std::memory_order_relaxed);
    }
    if (wake) {
        (void)eventfd_write(impl_->wake_fd, 1);
        impl_->writing.fetch_sub(1, std::memory_order_release);
    }
    return {};
}

bool LinuxFramework::on_main_thread() const {
    std::lock_guard lock(impl_->mu);
    return impl_->main_thread == std::this_thread::get_id();
}

void LinuxFramework::set_command_handler(CommandHandler handler) {
    if (impl_->pages) impl_->pages->set_command_handler(handler);
    std::lock_guard lock(impl_->mu);
    impl_->command_handler = std::move(handler);
}

void LinuxFramework::set_page_host(PageHostHooks hooks) {
    if (impl_->pages) impl_->pages->set_hooks(std::move(hooks));
}

// Without a display there are no windows, so nothing to send to.
Status LinuxFramework::emit(const std::string& event, const nlohmann::ordered_json& payload) {
    return impl_->pages ? impl_->pages->emit(event, payload) : Status{};
}

Status LinuxFramework::emit_each(const std::string& event, std::span<const nlohmann::ordered_json> payloads) {
    return impl_->pages ? impl_->pages->emit_each(event, payloads) : Status{};
}

Status LinuxFramework::emit_readings(const std::string& event, std::span<const nlohmann::ordered_json> payloads) {
    return impl_->pages ? impl_->pages->emit_readings(event, payloads) : Status{};
}

Status LinuxFramework::emit_to(const std::string& label, const std::string& event, const nlohmann::ordered_json& payload) {
    return impl_->pages ? impl_->pages->emit_to(label, event, payload) : Status{};
}

Status LinuxFramework::create(const std::string& id, const std::string& tooltip, TrayMenu menu,
                              std::function<void(const std::string& row_id)> on_menu,
                              std::function<void(const TrayIconEvent&)> on_icon) {
    if (!gtk_ready() || !impl_->pages) return fail("unavailable", "There is no display to show a tray icon on.");
    if (!LinuxTray::session_bus_reachable()) return fail("unavailable", "There is no session bus to show a tray icon on.");
    impl_->pages->dispatch_gtk();
    return tray_->create(id, tooltip, std::move(menu), std::move(on_menu), std::move(on_icon));
}

void LinuxFramework::keep_gtk_dispatched() {
    if (impl_->pages) impl_->pages->dispatch_gtk();
}

bool LinuxFramework::exists(const std::string& id) const { return tray_->exists(id); }

Status LinuxFramework::set_menu(const std::string& id, TrayMenu menu) {
    return tray_->set_menu(id, std::move(menu));
}

Status LinuxFramework::build_window(const WindowSpec& shape) {
    return impl_->pages ? impl_->pages->build_window(shape) : no_windows();
}
bool LinuxFramework::has_window(const std::string& label) const {
    return impl_->pages && impl_->pages->has_window(label);
}
Status LinuxFramework::show_window(const std::string& label) {
    return impl_->pages ? impl_->pages->show_window(label) : no_windows();
}
Status LinuxFramework::hide_window(const std::string& label) {
    return impl_->pages ? impl_->pages->hide_window(label) : no_windows();
}
Status LinuxFramework::focus_window(const std::string& label) {
    return impl_->pages ? impl_->pages->focus_window(label) : no_windows();
}
Status LinuxFramework::unminimize_window(const std::string& label) {
    return impl_->pages ? impl_->pages->unminimize_window(label) : no_windows();
}
Status LinuxFramework::run_script(const std::string& label, const std::string& script) {
    return impl_->pages ? impl_->pages->run_script(label, script) : no_windows();
}
Result<bool> LinuxFramework::window_visible(const std::string& label) const {
    if (!impl_->pages) return no_windows();
    return impl_->pages->window_visible(label);
}
uint64_t LinuxFramework::native_handle(const std::string& label) const {
    return impl_->pages ? impl_->pages->native_handle(label) : 0;
}

void* LinuxFramework::web_view(const std::string& label) const {
    return impl_->pages ? impl_->pages->web_view(label) : nullptr;
}

void LinuxFramework::message_box(const std::string& caption, const std::string& text, MessageIcon icon) {
    if (!impl_->gtk_ready) {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        std::fflush(stderr);
        return;
    }
    GtkMessageType type = icon == MessageIcon::Error     ? GTK_MESSAGE_ERROR
                          : icon == MessageIcon::Warning ? GTK_MESSAGE_WARNING
                                                         : GTK_MESSAGE_INFO;
    // The dialog's own loop dispatches the accessibility library's events.
    auto accessibility = lock_for_main_thread();
    // The text is set as text, never as markup.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, type, GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), caption.c_str());
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    gtk_window_present(GTK_WINDOW(dialog));
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    while (gtk_events_pending()) gtk_main_iteration();
}

Status LinuxFramework::register_shortcut(const Shortcut& shortcut) { return impl_->shortcuts->register_shortcut(shortcut); }

Status LinuxFramework::unregister_shortcut(const Shortcut& shortcut) {
    return impl_->shortcuts->unregister_shortcut(shortcut);
}

void LinuxFramework::set_shortcut_handler(std::function<void(const Shortcut& shortcut, bool pressed)> handler) {
    impl_->shortcuts->set_handler(std::move(handler));
}

}  // namespace zelmapp::platform::lnx

namespace zelmapp::platform::lnx {

void LinuxFramework::set_window_event_handler(WindowEventHandler handler) {
    if (impl_->pages) impl_->pages->set_window_event_handler(handler);
    std::lock_guard lock(impl_->mu);
    impl_->window_handler = std::move(handler);
}

void LinuxFramework::set_run_event_handler(RunEventHandler handler) {
    std::lock_guard lock(impl_->mu);
    impl_->run_handler = std::move(handler);
}

Result<bool> LinuxFramework::window_minimized(const std::string& label) const {
    if (!impl_->pages) return no_windows();
    return impl_->pages->window_minimized(label);
}
Result<bool> LinuxFramework::window_maximized(const std::string& label) const {
    if (!impl_->pages) return no_windows();
    return impl_->pages->window_maximized(label);
}
Result<PhysicalPoint> LinuxFramework::outer_position(const std::string& label) const {
    if (!impl_->pages) return no_windows();
    return impl_->pages->outer_position(label);
}
Result<PhysicalSize> LinuxFramework::outer_size(const std::string& label) const {
    if (!impl_->pages) return no_windows();
    return impl_->pages->outer_size(label);
}
Status LinuxFramework::set_outer_position(const std::string& label, PhysicalPoint position) {
    return impl_->pages ? impl_->pages->set_outer_position(label, position) : no_windows();
}
Status LinuxFramework::set_outer_size(const std::string& label, PhysicalSize size) {
    return impl_->pages ? impl_->pages->set_outer_size(label, size) : no_windows();
}
Result<double> LinuxFramework::scale_factor(const std::string& label) const {
    if (!impl_->pages) return no_windows();
    return impl_->pages->scale_factor(label);
}
namespace {

std::unexpected<Error> no_display() { return fail("unavailable", "There is no display to list monitors of."); }

MonitorInfo describe(GdkMonitor* monitor) { return describe_monitor(monitor); }

}  // namespace

// Read off the main thread too (the pill's keepers, a dictation's failure
// card); see monitor_list.h for what is kept.
Result<std::vector<MonitorInfo>> LinuxFramework::monitors() const {
    if (!impl_->monitors || !gdk_display_get_default()) return no_display();
    return impl_->monitors->list();
}

uint64_t LinuxFramework::monitor_reads() const { return impl_->monitors ? impl_->monitors->reads() : 0; }

Result<std::optional<MonitorInfo>> LinuxFramework::primary_monitor() const {
    GdkDisplay* display = impl_->gtk_ready ? gdk_display_get_default() : nullptr;
    if (!display) return no_display();
    GtkScope scope;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    // X servers without RandR primaries name none; the first monitor stands in.
    if (!primary && gdk_display_get_n_monitors(display) > 0) primary = gdk_display_get_monitor(display, 0);
    if (!primary) return std::optional<MonitorInfo>();
    return std::optional<MonitorInfo>(describe(primary));
}
Result<std::optional<MonitorInfo>> LinuxFramework::current_monitor(const std::string& label) const {
    if (!impl_->pages) return no_windows();
    return impl_->pages->current_monitor(label);
}
Status LinuxFramework::keep_above(const std::string& label) {
    return impl_->pages ? impl_->pages->keep_above(label) : no_windows();
}
Status LinuxFramework::raise_window(const std::string& label) {
    return impl_->pages ? impl_->pages->raise_window(label) : no_windows();
}

// The same hand-over to the default handler as the pages' "open in file manager".
Status LinuxFramework::open_folder(const std::filesystem::path& folder) { return open_in_file_manager(folder.string()); }

}  // namespace zelmapp::platform::lnx
