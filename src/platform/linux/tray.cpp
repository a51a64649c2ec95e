#include "platform/linux/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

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

struct LinuxTray::Impl {
    Framework& framework;
    mutable std::mutex mu;  // guards `id` for exists() from any thread
    std::string id;
    AppIndicator* indicator = nullptr;
    std::function<void(const std::string&)> on_menu;
    std::function<void(const TrayIconEvent&)> on_icon;

    explicit Impl(Framework& fw) : framework(fw) {}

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

    void install_menu(const TrayMenu& rows) {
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

LinuxTray::LinuxTray(Framework& framework) : impl_(std::make_unique<Impl>(framework)) {}

LinuxTray::~LinuxTray() {
    if (impl_->indicator) {
        GtkScope scope;
        g_object_unref(impl_->indicator);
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
    const auto icons = install_layout::panel_icon_dir(ICON_NAME, ZELMAPP_BUILD_ICONS_DIR);
    // Where no StatusNotifier host runs, the indicator falls back to a status
    // icon and looks for its folder in the icon theme's search path: when the
    // folder is not there, its search reads on past the end of the list. So
    // the folder is in the list before the indicator looks.
    if (icons) add_to_icon_search_path(*icons);
    impl_->indicator = app_indicator_new_with_path(id.c_str(), ICON_NAME, APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                                   icons ? icons->c_str() : nullptr);
    if (!impl_->indicator) return fail("unavailable", "The tray icon could not be made.");
    app_indicator_set_title(impl_->indicator, tooltip.c_str());
    app_indicator_set_icon_full(impl_->indicator, ICON_NAME, tooltip.c_str());
    app_indicator_set_attention_icon_full(impl_->indicator, ICON_NAME, tooltip.c_str());
    impl_->install_menu(menu);
    app_indicator_set_status(impl_->indicator, APP_INDICATOR_STATUS_ACTIVE);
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
