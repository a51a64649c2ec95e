#include "platform/linux/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/install_layout.h"
#include "platform/linux/gtk_scope.h"

namespace zelmapp::platform::lnx {
namespace {

#ifndef ZELMAPP_ICON_NAME
#define ZELMAPP_ICON_NAME "in.qerv.zelmapp"
#endif
#ifndef ZELMAPP_BUILD_ICONS_DIR
#define ZELMAPP_BUILD_ICONS_DIR ""
#endif

// The protocol carries icon names, not pictures, and a name the panel's
// themes lack draws nothing: stock themes (Debian's Adwaita among them) have
// no full-colour microphone. So the indicator names the program's own icon
// and hands the panel the folder that holds it; without that folder the name
// alone still resolves where the icon is installed in the desktop's hicolor
// theme. Idle, listening and a call for attention all show this one icon.
constexpr const char* ICON_NAME = ZELMAPP_ICON_NAME;

}  // namespace

bool LinuxTray::session_bus_reachable() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return true;
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    std::error_code ec;
    return runtime && *runtime && std::filesystem::exists(std::filesystem::path(runtime) / "bus", ec);
}

// How long an icon may take to register with a watcher that is there before
// it is made again, the first time; each later try waits twice as long.
constexpr guint FIRST_REGISTRATION_WAIT_MS = 3000;
constexpr int REGISTRATION_TRIES = 4;
constexpr const char* WATCHER_NAME = "org.kde.StatusNotifierWatcher";

struct LinuxTray::Impl {
    Framework& framework;
    std::function<void(const std::string&)> warn;
    mutable std::mutex mu;  // guards `id` for exists() from any thread
    std::string id;
    AppIndicator* indicator = nullptr;
    std::function<void(const std::string&)> on_menu;
    std::function<void(const TrayIconEvent&)> on_icon;
    // What the icon is made from, to make it again.
    std::string id_for_indicator;
    std::string tooltip;
    std::optional<std::filesystem::path> icons;
    TrayMenu rows;
    // The menu the indicator holds for `rows` (the indicator owns it).
    GtkWidget* shown_menu = nullptr;
    // Registration: the indicator library watches for the panel's watcher and
    // gets the session bus separately, each answered from GLib's thread pool;
    // when the watcher's answer comes first it goes on with no bus, never
    // registers, and keeps itself alive for good. So a while after the icon
    // is made the tray looks: an icon that has not registered while a watcher
    // is there (that race, or a watcher that turned it away) is made again.
    // The bus is asked only then, and let go at once: a connection held on
    // would end the process when the bus goes.
    bool registered = false;
    guint check = 0;
    int tries = 0;
    // Each icon made again puts its menu at a new place on the bus: the icon
    // it replaces can stay alive past our letting go of it (the library's
    // own pending calls hold it), and its menu with it.
    int made = 0;

    explicit Impl(Framework& fw, std::function<void(const std::string&)> w) : framework(fw), warn(std::move(w)) {}

    // The row's id travels with its menu item; freed with the item.
    static void on_activate(GtkMenuItem* item, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        // A radio item is activated both when it is chosen and when another
        // of its group takes the choice from it; only the choice is a click.
        if (GTK_IS_RADIO_MENU_ITEM(item) && !gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(item))) return;
        const char* row = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "zelmapp-row"));
        if (row && self->on_menu) self->on_menu(row);
    }
    static void on_secondary(GtkMenuItem*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        if (self->on_icon) self->on_icon(TrayIconEvent{TrayIconEvent::Kind::Click, TrayIconEvent::Button::Left, true});
    }

    void add_rows(GtkWidget* menu, const TrayMenu& rows) {
        // Adjacent radio rows form one group; any other row ends it.
        GSList* group = nullptr;
        for (const auto& row : rows) {
            GtkWidget* item = nullptr;
            if (row.kind != TrayRow::Kind::Radio) group = nullptr;
            switch (row.kind) {
                case TrayRow::Kind::Separator: item = gtk_separator_menu_item_new(); break;
                case TrayRow::Kind::Radio:
                    item = gtk_radio_menu_item_new_with_label(group, row.label.c_str());
                    group = gtk_radio_menu_item_get_group(GTK_RADIO_MENU_ITEM(item));
                    // Before the handler is connected, as for a check item.
                    if (row.checked) gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), TRUE);
                    break;
                case TrayRow::Kind::Check:
                    item = gtk_check_menu_item_new_with_label(row.label.c_str());
                    // Set before the handler is connected: setting it activates the item.
                    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(item), row.checked);
                    break;
                case TrayRow::Kind::Submenu: {
                    item = gtk_menu_item_new_with_label(row.label.c_str());
                    GtkWidget* sub = gtk_menu_new();
                    add_rows(sub, row.rows);
                    gtk_menu_item_set_submenu(GTK_MENU_ITEM(item), sub);
                    break;
                }
                case TrayRow::Kind::Item: item = gtk_menu_item_new_with_label(row.label.c_str()); break;
            }
            gtk_widget_set_sensitive(item, row.enabled);
            if (row.kind == TrayRow::Kind::Item || row.kind == TrayRow::Kind::Check || row.kind == TrayRow::Kind::Radio) {
                g_object_set_data_full(G_OBJECT(item), "zelmapp-row", g_strdup(row.id.c_str()), g_free);
                g_signal_connect(item, "activate", G_CALLBACK(on_activate), this);
            }
            gtk_widget_show(item);
            gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
        }
    }

    // Rows of the same kinds and ids in the same places: the menu on screen
    // can take the new labels and states where it stands.
    static bool same_shape(const TrayMenu& a, const TrayMenu& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const TrayRow& x, const TrayRow& y) {
            return x.kind == y.kind && x.id == y.id && same_shape(x.rows, y.rows);
        });
    }

    // Blocks or unblocks the click handlers of every item under `menu`, made
    // for `now` (of the same shape).
    void hold_clicks(GtkWidget* menu, const TrayMenu& now, bool hold) {
        GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
        GList* item = items;
        for (const auto& row : now) {
            GtkWidget* widget = GTK_WIDGET(item->data);
            item = item->next;
            if (row.kind == TrayRow::Kind::Submenu)
                hold_clicks(gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget)), row.rows, hold);
            else if (row.kind != TrayRow::Kind::Separator && hold)
                g_signal_handlers_block_by_func(widget, reinterpret_cast<gpointer>(on_activate), this);
            else if (row.kind != TrayRow::Kind::Separator)
                g_signal_handlers_unblock_by_func(widget, reinterpret_cast<gpointer>(on_activate), this);
        }
        g_list_free(items);
    }

    // Writes the rows' labels and states onto the items made for rows of the
    // same shape.
    static void write_rows(GtkWidget* menu, const TrayMenu& now) {
        GList* items = gtk_container_get_children(GTK_CONTAINER(menu));
        GList* item = items;
        for (const auto& row : now) {
            GtkWidget* widget = GTK_WIDGET(item->data);
            item = item->next;
            if (row.kind == TrayRow::Kind::Separator) continue;
            if (std::string_view(gtk_menu_item_get_label(GTK_MENU_ITEM(widget))) != row.label)
                gtk_menu_item_set_label(GTK_MENU_ITEM(widget), row.label.c_str());
            if (gtk_widget_get_sensitive(widget) != row.enabled) gtk_widget_set_sensitive(widget, row.enabled);
            // In a radio group only the checked row is set: setting it takes
            // the check from the others.
            const bool toggle = row.kind == TrayRow::Kind::Check || (row.kind == TrayRow::Kind::Radio && row.checked);
            if (toggle && gtk_check_menu_item_get_active(GTK_CHECK_MENU_ITEM(widget)) != row.checked)
                gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(widget), row.checked);
            if (row.kind == TrayRow::Kind::Submenu) write_rows(gtk_menu_item_get_submenu(GTK_MENU_ITEM(widget)), row.rows);
        }
        g_list_free(items);
    }

    // A menu of the same shape as the one shown is updated in place, so each
    // row keeps the id the panel knows it by: a panel whose menu is open when
    // the state changes still delivers the click on it. Another shape is a
    // new menu.
    void install_menu(const TrayMenu& menu_rows) {
        if (shown_menu != nullptr && same_shape(rows, menu_rows)) {
            // A toggle set here is the program's doing, not a click.
            hold_clicks(shown_menu, menu_rows, true);
            write_rows(shown_menu, menu_rows);
            hold_clicks(shown_menu, menu_rows, false);
            rows = menu_rows;
            return;
        }
        rows = menu_rows;
        GtkWidget* menu = gtk_menu_new();
        add_rows(menu, rows);
        // The target of the desktop's secondary activation: never shown in the menu.
        GtkWidget* secondary = gtk_menu_item_new_with_label("Show the dictation bar");
        gtk_widget_set_no_show_all(secondary, TRUE);
        g_signal_connect(secondary, "activate", G_CALLBACK(on_secondary), this);
        gtk_menu_shell_append(GTK_MENU_SHELL(menu), secondary);
        // The indicator looks at its secondary target's parent while it swaps
        // menus; the old target goes with the old menu, so it is let go first.
        app_indicator_set_secondary_activate_target(indicator, nullptr);
        app_indicator_set_menu(indicator, GTK_MENU(menu));
        app_indicator_set_secondary_activate_target(indicator, secondary);
        shown_menu = menu;
    }

    // Main thread, in a GtkScope.
    bool make_indicator() {
        indicator = app_indicator_new_with_path(id_for_indicator.c_str(), ICON_NAME,
                                                APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                icons ? icons->c_str() : nullptr);
        if (!indicator) return false;
        if (made++ > 0) give_own_menu_place();
        registered = false;
        g_signal_connect(indicator, APP_INDICATOR_SIGNAL_CONNECTION_CHANGED, G_CALLBACK(on_connection_changed), this);
        app_indicator_set_title(indicator, tooltip.c_str());
        app_indicator_set_icon_full(indicator, ICON_NAME, tooltip.c_str());
        app_indicator_set_attention_icon_full(indicator, ICON_NAME, tooltip.c_str());
        install_menu(rows);
        app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
        return true;
    }

    // The library names its menu's place after the icon's id; an icon made
    // again gets a server of its own at that place plus the number of icons
    // made so far, before its menu is set.
    void give_own_menu_place() {
        GType server_type = g_type_from_name("DbusmenuServer");
        if (!server_type || !g_object_class_find_property(G_OBJECT_GET_CLASS(indicator), "dbus-menu-server")) return;
        std::string place = "/org/ayatana/NotificationItem/";
        for (char c : id_for_indicator) place += g_ascii_isalnum(c) ? c : '_';
        place += "/Menu" + std::to_string(made);
        GObject* server = G_OBJECT(g_object_new(server_type, "dbus-object", place.c_str(), nullptr));
        g_object_set(indicator, "dbus-menu-server", server, nullptr);
        g_object_unref(server);
    }

    void drop_indicator() {
        if (!indicator) return;
        g_signal_handlers_disconnect_by_data(indicator, this);
        app_indicator_set_secondary_activate_target(indicator, nullptr);
        // The library's own pending calls can hold the icon past our unref,
        // with its objects still on the bus: dispose takes them off now. That
        // dispose lets go of the menu's bus server but keeps pointing at it,
        // and the last unref disposes again and lets go of it a second time:
        // a reference of ours keeps the server alive for that second release.
        GObject* menu_server = nullptr;
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(indicator), "dbus-menu-server"))
            g_object_get(indicator, "dbus-menu-server", &menu_server, nullptr);
        g_object_run_dispose(G_OBJECT(indicator));
        bool released_again = false;
        if (menu_server) {
            GObject* after = nullptr;
            g_object_get(indicator, "dbus-menu-server", &after, nullptr);
            released_again = after == menu_server;
            if (after) g_object_unref(after);
        }
        g_object_unref(indicator);
        if (menu_server && !released_again) g_object_unref(menu_server);
        indicator = nullptr;
        shown_menu = nullptr;  // went with the indicator
    }

    void cancel_check() {
        if (check) g_source_remove(check);
        check = 0;
    }

    void schedule_check() {
        cancel_check();
        if (registered || tries >= REGISTRATION_TRIES) return;
        check = g_timeout_add(FIRST_REGISTRATION_WAIT_MS << tries, on_check, this);
    }

    // None when the bus did not answer (a loaded desktop can be that slow).
    static std::optional<bool> watcher_present() {
        GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (!bus) return std::nullopt;
        GVariant* reply = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                      "org.freedesktop.DBus", "NameHasOwner",
                                                      g_variant_new("(s)", WATCHER_NAME), G_VARIANT_TYPE("(b)"),
                                                      G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
        g_object_unref(bus);
        if (!reply) return std::nullopt;
        gboolean owned = FALSE;
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
        return owned != FALSE;
    }

    static void on_connection_changed(AppIndicator*, gboolean connected, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->registered = connected;
        if (connected) self->cancel_check();
    }
    static gboolean on_check(gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->check = 0;
        if (self->registered || !self->indicator) return G_SOURCE_REMOVE;
        GtkScope scope;
        const auto present = watcher_present();
        if (!present) {
            ++self->tries;  // nothing is known yet: look again later, within the same tries
            self->schedule_check();
            return G_SOURCE_REMOVE;
        }
        if (!*present) return G_SOURCE_REMOVE;
        const guint waited = FIRST_REGISTRATION_WAIT_MS << self->tries;
        ++self->tries;
        if (self->warn)
            self->warn("tray: the icon had not registered with the panel's watcher " + std::to_string(waited) +
                       " ms after it was made, with the watcher there; making it again (try " + std::to_string(self->tries) + " of " +
                       std::to_string(REGISTRATION_TRIES) + ")");
        self->drop_indicator();
        if (self->make_indicator()) self->schedule_check();
        return G_SOURCE_REMOVE;
    }
};

namespace {
void add_to_icon_search_path(const std::filesystem::path& folder) {
    GtkIconTheme* theme = gtk_icon_theme_get_default();
    if (!theme) return;
    gchar** paths = nullptr;
    gint count = 0;
    gtk_icon_theme_get_search_path(theme, &paths, &count);
    bool there = false;
    for (gint i = 0; i < count && !there; ++i) there = folder == paths[i];
    g_strfreev(paths);
    if (!there) gtk_icon_theme_append_search_path(theme, folder.c_str());
}
}  // namespace

LinuxTray::LinuxTray(Framework& framework, std::function<void(const std::string& line)> warn)
    : impl_(std::make_unique<Impl>(framework, std::move(warn))) {}

LinuxTray::~LinuxTray() {
    if (impl_->indicator || impl_->check) {
        GtkScope scope;
        impl_->cancel_check();
        impl_->drop_indicator();
    }
}

Status LinuxTray::create(const std::string& id, const std::string& tooltip, TrayMenu menu,
                         std::function<void(const std::string& row_id)> on_menu,
                         std::function<void(const TrayIconEvent&)> on_icon) {
    if (!impl_->framework.on_main_thread()) return fail("wrong_thread", "The tray is made on the main thread.");
    {
        std::lock_guard lock(impl_->mu);
        if (!impl_->id.empty()) return fail("exists", "The tray icon is already there.");
    }
    if (!session_bus_reachable()) return fail("unavailable", "There is no session bus to show a tray icon on.");
    GtkScope scope;
    impl_->on_menu = std::move(on_menu);
    impl_->on_icon = std::move(on_icon);
    impl_->icons = install_layout::panel_icon_dir(ICON_NAME, ZELMAPP_BUILD_ICONS_DIR);
    // Where no StatusNotifier host runs, the indicator falls back to a status
    // icon and looks for its folder in the icon theme's search path: when the
    // folder is not there, its search reads on past the end of the list. So
    // the folder is in the list before the indicator looks.
    if (impl_->icons) add_to_icon_search_path(*impl_->icons);
    impl_->id_for_indicator = id;
    impl_->tooltip = tooltip;
    impl_->rows = std::move(menu);
    if (!impl_->make_indicator()) return fail("unavailable", "The tray icon could not be made.");
    impl_->schedule_check();
    std::lock_guard lock(impl_->mu);
    impl_->id = id;
    return {};
}

bool LinuxTray::exists(const std::string& id) const {
    std::lock_guard lock(impl_->mu);
    return !impl_->id.empty() && impl_->id == id;
}

Status LinuxTray::set_menu(const std::string& id, TrayMenu menu) {
    if (!exists(id)) return fail("not_found", "There is no tray icon " + id + ".");
    auto rebuild = [impl = impl_.get(), menu = std::move(menu)] {
        GtkScope scope;
        if (impl->indicator) impl->install_menu(menu);
    };
    if (impl_->framework.on_main_thread()) {
        rebuild();
        return {};
    }
    return impl_->framework.post_to_main(std::move(rebuild));
}

}  // namespace zelmapp::platform::lnx
