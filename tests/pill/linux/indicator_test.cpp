// The tray on Linux: on a private session bus with a StatusNotifierWatcher of
// the test's own, the indicator registers, exports our rows in order, takes a
// new menu from another thread, and reports a row the panel activates.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtk/gtk.h>

#include "platform/linux/framework.h"
#include "private_bus.h"
#include "x_server.h"

namespace zelmapp::platform::lnx {
namespace {

using namespace std::chrono_literals;

constexpr const char* WATCHER_XML =
    "<node><interface name='org.kde.StatusNotifierWatcher'>"
    "<method name='RegisterStatusNotifierItem'><arg type='s' direction='in'/></method>"
    "<method name='RegisterStatusNotifierHost'><arg type='s' direction='in'/></method>"
    "<property name='RegisteredStatusNotifierItems' type='as' access='read'/>"
    "<property name='IsStatusNotifierHostRegistered' type='b' access='read'/>"
    "<property name='ProtocolVersion' type='i' access='read'/>"
    "<signal name='StatusNotifierItemRegistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierItemUnregistered'><arg type='s'/></signal>"
    "<signal name='StatusNotifierHostRegistered'/>"
    "</interface></node>";

// The panel's side: a watcher on a thread and context of its own that
// records who registered, and asks the item for its menu.
class Watcher {
public:
    explicit Watcher(std::string address)
        : service_(std::move(address), WATCHER_XML, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                   [this](const std::string& sender, const std::string& method, GVariant* parameters) {
                       return on_call(sender, method, parameters);
                   },
                   [](const std::string& property) -> GVariant* {
                       if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
                       if (property == "ProtocolVersion") return g_variant_new_int32(0);
                       return g_variant_new_strv(nullptr, 0);
                   }) {}
    bool ready() { return service_.ready(); }
    // The registrations it took.
    int registrations() {
        std::lock_guard lock(mu_);
        return registrations_;
    }
    // The panel turns the next `times` registrations away.
    void refuse_registrations(int times) { service_.refuse("RegisterStatusNotifierItem", times); }

    // The item's bus name and object path once it registered.
    std::optional<std::pair<std::string, std::string>> item(std::chrono::seconds limit) {
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, limit, [&] { return !sender_.empty(); })) return std::nullopt;
        std::string path = path_.starts_with("/") ? path_ : "/StatusNotifierItem";
        return std::pair{sender_, path};
    }

private:
    GVariant* on_call(const std::string& sender, const std::string& method, GVariant* parameters) {
        if (method == "RegisterStatusNotifierItem") {
            const gchar* service = nullptr;
            g_variant_get(parameters, "(&s)", &service);
            {
                std::lock_guard lock(mu_);
                sender_ = sender;
                path_ = service ? service : "";
                ++registrations_;
            }
            cv_.notify_all();
        }
        return nullptr;
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::string sender_, path_;
    int registrations_ = 0;
    // Last: it calls back into the members above until it is gone.
    test_support::BusService service_;
};

// One row of the exported menu, as a panel reads it.
struct ExportedRow {
    int id = 0;
    std::string label, type, toggle;
    bool enabled = true, visible = true, checked = false;
    std::vector<ExportedRow> rows;
};

ExportedRow read_row(GVariant* v) {
    ExportedRow row;
    GVariant* props = nullptr;
    GVariant* children = nullptr;
    g_variant_get(v, "(i@a{sv}@av)", &row.id, &props, &children);
    GVariantIter it;
    const gchar* key = nullptr;
    GVariant* value = nullptr;
    g_variant_iter_init(&it, props);
    while (g_variant_iter_next(&it, "{&sv}", &key, &value)) {
        const std::string k = key;
        if (k == "label") row.label = g_variant_get_string(value, nullptr);
        else if (k == "type") row.type = g_variant_get_string(value, nullptr);
        else if (k == "toggle-type") row.toggle = g_variant_get_string(value, nullptr);
        else if (k == "enabled") row.enabled = g_variant_get_boolean(value);
        else if (k == "visible") row.visible = g_variant_get_boolean(value);
        else if (k == "toggle-state") row.checked = g_variant_get_int32(value) == 1;
        g_variant_unref(value);
    }
    GVariantIter kids;
    GVariant* child = nullptr;
    g_variant_iter_init(&kids, children);
    while (g_variant_iter_next(&kids, "v", &child)) {
        row.rows.push_back(read_row(child));
        g_variant_unref(child);
    }
    g_variant_unref(props);
    g_variant_unref(children);
    return row;
}

class Panel {
public:
    explicit Panel(const std::string& address) {
        conn_ = g_dbus_connection_new_for_address_sync(
            address.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
    }
    ~Panel() {
        if (conn_) g_object_unref(conn_);
    }
    std::string menu_path(const std::string& name, const std::string& item) {
        GVariant* reply = call(name, item, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"));
        if (!reply) return {};
        GVariant* inner = nullptr;
        g_variant_get(reply, "(v)", &inner);
        std::string path = g_variant_get_string(inner, nullptr);
        g_variant_unref(inner);
        g_variant_unref(reply);
        return path;
    }
    // The visible top-level rows, or none when the menu cannot be read.
    std::vector<ExportedRow> rows(const std::string& name, const std::string& menu) {
        const gchar* none[] = {nullptr};
        GVariant* reply = call(name, menu, "com.canonical.dbusmenu", "GetLayout",
                               g_variant_new("(ii^as)", 0, -1, none));
        if (!reply) return {};
        guint32 revision = 0;
        GVariant* layout = nullptr;
        g_variant_get(reply, "(u@(ia{sv}av))", &revision, &layout);
        ExportedRow root = read_row(layout);
        g_variant_unref(layout);
        g_variant_unref(reply);
        std::vector<ExportedRow> out;
        for (auto& r : root.rows)
            if (r.visible) out.push_back(std::move(r));
        return out;
    }
    // A string property of the item, as a panel reads it; empty when it cannot be read.
    std::string item_text(const std::string& name, const std::string& item, const char* property) {
        GVariant* reply = call(name, item, "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", property));
        if (!reply) return {};
        GVariant* inner = nullptr;
        g_variant_get(reply, "(v)", &inner);
        std::string text = g_variant_is_of_type(inner, G_VARIANT_TYPE_STRING) ? g_variant_get_string(inner, nullptr) : "";
        g_variant_unref(inner);
        g_variant_unref(reply);
        return text;
    }
    void click(const std::string& name, const std::string& menu, int id) {
        GVariant* reply = call(name, menu, "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u));
        if (reply) g_variant_unref(reply);
    }

private:
    GVariant* call(const std::string& name, const std::string& path, const char* iface, const char* method,
                   GVariant* args) {
        if (!conn_) return nullptr;
        return g_dbus_connection_call_sync(conn_, name.c_str(), path.c_str(), iface, method, args, nullptr,
                                           G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    }
    GDBusConnection* conn_ = nullptr;
};

std::vector<std::string> labels(const std::vector<ExportedRow>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) out.push_back(r.type == "separator" ? "—" : r.label);
    return out;
}

TrayMenu first_menu() {
    using K = TrayRow::Kind;
    return {
        {K::Item, "open_app", "Open ZelmApp"},
        {K::Check, "punctuation", "Auto punctuation", true, true},
        {K::Separator},
        {K::Submenu, "", "Microphone", true, false, {{K::Check, "mic:0", "Default", true, true}}},
        {K::Item, "recovery", "Nothing to recover", false},
        {K::Item, "quit", "Quit ZelmApp"},
    };
}

TEST(LinuxTray, RegistersWithTheWatcherAndExportsItsRowsInOrder) {
    test_support::PrivateXServer x("800x600x24");
    ASSERT_TRUE(x.running()) << x.error();
    ::setenv("DISPLAY", x.name().c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    // No bus at all: no icon, and the core hears why.
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::setenv("XDG_RUNTIME_DIR", "/nonexistent-zelmapp-test", 1);

    LinuxFramework fw;
    ASSERT_TRUE(fw.gtk_ready());
    std::mutex mu;
    std::vector<std::string> activated;
    std::vector<TrayIconEvent::Kind> icon_events;
    auto on_menu = [&](const std::string& row) {
        std::lock_guard lock(mu);
        activated.push_back(row);
    };
    auto on_icon = [&](const TrayIconEvent& e) {
        std::lock_guard lock(mu);
        icon_events.push_back(e.kind);
    };
    auto on_main = [&](auto task) {
        std::promise<decltype(task())> p;
        auto f = p.get_future();
        (void)fw.post_to_main([&] { p.set_value(task()); });
        return f.get();
    };

    std::thread driver;
    fw.run_loop([&] {
        driver = std::thread([&] {
          [&] {
            auto refused = on_main([&] { return fw.create("zelmapp-tray", "ZelmApp", first_menu(), on_menu, on_icon); });
            ASSERT_FALSE(refused);
            EXPECT_EQ(refused.error().code, "unavailable");
            EXPECT_FALSE(fw.exists("zelmapp-tray"));

            ::unsetenv("XDG_RUNTIME_DIR");
            test_support::PrivateBus bus;
            ASSERT_TRUE(bus.running()) << "dbus-daemon could not be started";
            ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
            Watcher watcher(bus.address());
            ASSERT_TRUE(watcher.ready());
            auto made = on_main([&] { return fw.create("zelmapp-tray", "ZelmApp", first_menu(), on_menu, on_icon); });
            ASSERT_TRUE(made) << made.error().code;
            EXPECT_TRUE(fw.exists("zelmapp-tray"));
            auto item = watcher.item(20s);
            ASSERT_TRUE(item) << "the indicator never registered";

            Panel panel(bus.address());
            const std::string menu = panel.menu_path(item->first, item->second);
            ASSERT_FALSE(menu.empty());
            std::vector<ExportedRow> rows;
            for (int i = 0; i < 100 && rows.size() < 6; ++i) {
                rows = panel.rows(item->first, menu);
                if (rows.size() < 6) std::this_thread::sleep_for(50ms);
            }
            EXPECT_EQ(labels(rows), (std::vector<std::string>{"Open ZelmApp", "Auto punctuation", "—", "Microphone",
                                                              "Nothing to recover", "Quit ZelmApp"}));
            ASSERT_EQ(rows.size(), 6u);
            EXPECT_EQ(rows[1].toggle, "checkmark");
            EXPECT_TRUE(rows[1].checked);
            EXPECT_FALSE(rows[4].enabled);
            ASSERT_EQ(rows[3].rows.size(), 1u);
            EXPECT_EQ(rows[3].rows[0].label, "Default");

            // A row the panel activates reaches the core with its id.
            panel.click(item->first, menu, rows[0].id);
            for (int i = 0; i < 100; ++i) {
                {
                    std::lock_guard lock(mu);
                    if (!activated.empty()) break;
                }
                std::this_thread::sleep_for(20ms);
            }
            {
                std::lock_guard lock(mu);
                EXPECT_EQ(activated, std::vector<std::string>{"open_app"});
            }

            // A new menu from another thread replaces the rows whole.
            TrayMenu second = first_menu();
            second[1].checked = false;
            second.insert(second.begin() + 1, TrayRow{TrayRow::Kind::Item, "update_available", "ZelmApp 1.1 is available…"});
            ASSERT_TRUE(fw.set_menu("zelmapp-tray", second));
            for (int i = 0; i < 100; ++i) {
                rows = panel.rows(item->first, menu);
                if (rows.size() == 7) break;
                std::this_thread::sleep_for(50ms);
            }
            ASSERT_EQ(rows.size(), 7u);
            EXPECT_EQ(rows[1].label, "ZelmApp 1.1 is available…");
            EXPECT_FALSE(rows[2].checked);
            EXPECT_EQ(fw.set_menu("another", second).error().code, "not_found");

            // The same rows with other words and states, as a change of the
            // dictation's state brings: each row keeps the id the panel
            // knows it by, so a click on a menu opened before the change
            // still lands, and the program's own toggling is no click.
            std::vector<int> ids_before;
            for (const auto& r : rows) ids_before.push_back(r.id);
            TrayMenu third = second;
            third[1].label = "ZelmApp 1.2 is available…";
            third[2].checked = true;
            third[5].label = "Recover the last dictation";
            third[5].enabled = true;
            ASSERT_TRUE(fw.set_menu("zelmapp-tray", third));
            for (int i = 0; i < 100; ++i) {
                rows = panel.rows(item->first, menu);
                if (rows.size() == 7 && rows[1].label == "ZelmApp 1.2 is available…" && rows[5].enabled) break;
                std::this_thread::sleep_for(50ms);
            }
            ASSERT_EQ(rows.size(), 7u);
            std::vector<int> ids_after;
            for (const auto& r : rows) ids_after.push_back(r.id);
            EXPECT_EQ(ids_after, ids_before);
            EXPECT_EQ(labels(rows), (std::vector<std::string>{"Open ZelmApp", "ZelmApp 1.2 is available…",
                                                              "Auto punctuation", "—", "Microphone",
                                                              "Recover the last dictation", "Quit ZelmApp"}));
            EXPECT_TRUE(rows[2].checked);
            EXPECT_TRUE(rows[5].enabled);
            panel.click(item->first, menu, ids_before[5]);
            for (int i = 0; i < 100; ++i) {
                {
                    std::lock_guard lock(mu);
                    if (activated.size() > 1) break;
                }
                std::this_thread::sleep_for(20ms);
            }
            {
                std::lock_guard lock(mu);
                EXPECT_EQ(activated, (std::vector<std::string>{"open_app", "recovery"}));
            }
          }();
          fw.quit(0);
        });
    });
    driver.join();
}

// What a panel draws for an icon name: looked up in Debian's default theme
// (Adwaita, with hicolor behind it) and in the folder the item names, at a
// panel's size. Main thread.
bool panel_draws(const std::string& icon, const std::string& theme_path) {
    if (icon.empty()) return false;
    GtkIconTheme* theme = gtk_icon_theme_new();
    gtk_icon_theme_set_custom_theme(theme, "Adwaita");
    if (!theme_path.empty()) gtk_icon_theme_append_search_path(theme, theme_path.c_str());
    bool drawn = false;
    if (GtkIconInfo* info = gtk_icon_theme_lookup_icon(theme, icon.c_str(), 22, GTK_ICON_LOOKUP_FORCE_SIZE)) {
        if (GdkPixbuf* picture = gtk_icon_info_load_icon(info, nullptr)) {
            drawn = gdk_pixbuf_get_width(picture) == 22 && gdk_pixbuf_get_height(picture) == 22;
            g_object_unref(picture);
        }
        g_object_unref(info);
    }
    g_object_unref(theme);
    return drawn;
}

// A stock desktop has only Debian's default icon themes: the item's icon,
// the one its panel shows while idle or listening, and its attention icon
// must both be pictures the panel can draw from them and the item's folder.
TEST(LinuxTray, ItsIconIsOneAStockPanelCanDrawInEveryState) {
    test_support::PrivateXServer x("800x600x24");
    ASSERT_TRUE(x.running()) << x.error();
    test_support::PrivateBus bus;
    ASSERT_TRUE(bus.running()) << "dbus-daemon could not be started";
    char home_template[] = "/tmp/zelmapp-tray-icon-XXXXXX";
    ASSERT_NE(::mkdtemp(home_template), nullptr);
    const std::string home = home_template;
    // No icons of the user's: only what the system's packages installed.
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", "/usr/share", 1);
    ::setenv("DISPLAY", x.name().c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");

    LinuxFramework fw;
    ASSERT_TRUE(fw.gtk_ready());
    Watcher watcher(bus.address());
    ASSERT_TRUE(watcher.ready());
    std::string icon, attention_icon, theme_path, status;
    std::thread driver;
    fw.run_loop([&] {
        driver = std::thread([&] {
            [&] {
                std::promise<Status> made;
                (void)fw.post_to_main([&] {
                    made.set_value(fw.create("zelmapp-tray", "ZelmApp — Ready", first_menu(), [](const std::string&) {},
                                             [](const TrayIconEvent&) {}));
                });
                ASSERT_TRUE(made.get_future().get());
                auto item = watcher.item(20s);
                ASSERT_TRUE(item) << "the indicator never registered";
                Panel panel(bus.address());
                icon = panel.item_text(item->first, item->second, "IconName");
                attention_icon = panel.item_text(item->first, item->second, "AttentionIconName");
                theme_path = panel.item_text(item->first, item->second, "IconThemePath");
                status = panel.item_text(item->first, item->second, "Status");
            }();
            fw.quit(0);
        });
    });
    driver.join();
    std::filesystem::remove_all(home);

    EXPECT_EQ(status, "Active");
    EXPECT_TRUE(panel_draws(icon, theme_path)) << "idle and listening: " << icon << " in '" << theme_path << "'";
    EXPECT_TRUE(panel_draws(attention_icon, theme_path))
        << "attention: " << attention_icon << " in '" << theme_path << "'";
    // The stock theme has no full-colour microphone: a name of that kind alone draws nothing.
    EXPECT_FALSE(panel_draws("audio-input-microphone", ""));
}

// An icon the panel's watcher never took (the indicator library's own race on
// a loaded desktop leaves it so: it saw the watcher before it had the bus) is
// made again while the watcher is there, and then registers; the log says so
// once. Here the watcher turns the first registration away.
TEST(LinuxTray, AnIconThatDidNotRegisterWithAWatcherThereIsMadeAgain) {
    test_support::PrivateXServer x("800x600x24");
    ASSERT_TRUE(x.running()) << x.error();
    test_support::PrivateBus bus;
    ASSERT_TRUE(bus.running()) << "dbus-daemon could not be started";
    ::setenv("DISPLAY", x.name().c_str(), 1);
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.address().c_str(), 1);
    ::unsetenv("XDG_RUNTIME_DIR");

    LinuxFramework fw;
    ASSERT_TRUE(fw.gtk_ready());
    // Letting go of the first icon must leave GLib's objects sound: the
    // library's dispose once released the menu's bus server twice, which GLib
    // reports as a critical. The one the library's own start-up race gives
    // (it asks for a watcher proxy with no bus) is the case the icon is made
    // again for, and is not ours to count.
    std::atomic<int> criticals{0};
    const char* const domains[] = {"GLib", "GLib-GObject", "GLib-GIO"};
    std::vector<guint> handlers;
    for (const char* domain : domains)
        handlers.push_back(g_log_set_handler(
            domain, static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING),
            [](const gchar* domain, GLogLevelFlags level, const gchar* message, gpointer count) {
                const std::string_view text = message ? message : "";
                if (!text.starts_with("g_dbus_proxy_new: assertion 'G_IS_DBUS_CONNECTION (connection)' failed"))
                    ++*static_cast<std::atomic<int>*>(count);
                g_log_default_handler(domain, level, message, nullptr);  // still shown, for the failure's reader
            },
            &criticals));
    std::mutex mu;
    std::vector<std::string> warnings;
    PageHostHooks hooks;
    hooks.warn = [&](const std::string& line) {
        std::lock_guard lock(mu);
        warnings.push_back(line);
    };
    fw.set_page_host(std::move(hooks));
    Watcher watcher(bus.address());
    ASSERT_TRUE(watcher.ready());
    watcher.refuse_registrations(1);
    std::vector<std::string> labels_seen;
    // The turned-away icon is made again; so is a first icon that the
    // library's own start-up race left without a bus, which a loaded
    // machine sometimes gives. Once one has registered, none is made again.
    auto remakes = [&] {
        std::lock_guard lock(mu);
        return std::count_if(warnings.begin(), warnings.end(),
                             [](const std::string& line) { return line.starts_with("tray: the icon had not registered"); });
    };
    std::ptrdiff_t remakes_when_registered = 0;
    std::thread driver;
    fw.run_loop([&] {
        driver = std::thread([&] {
            [&] {
                std::promise<Status> made;
                (void)fw.post_to_main([&] {
                    made.set_value(fw.create("zelmapp-tray", "ZelmApp — Ready", first_menu(), [](const std::string&) {},
                                             [](const TrayIconEvent&) {}));
                });
                ASSERT_TRUE(made.get_future().get());
                auto item = watcher.item(30s);
                ASSERT_TRUE(item) << "the icon the watcher turned away never registered";
                remakes_when_registered = remakes();
                // The icon made again carries the rows the first one had.
                Panel panel(bus.address());
                const std::string menu = panel.menu_path(item->first, item->second);
                ASSERT_FALSE(menu.empty());
                std::vector<ExportedRow> rows;
                for (int i = 0; i < 100 && rows.size() < 6; ++i) {
                    rows = panel.rows(item->first, menu);
                    if (rows.size() < 6) std::this_thread::sleep_for(50ms);
                }
                labels_seen = labels(rows);
                EXPECT_EQ(panel.item_text(item->first, item->second, "Status"), "Active");
                // Registered, it is left alone: past the next try's wait, no icon is made again.
                std::this_thread::sleep_for(7s);
                EXPECT_EQ(watcher.registrations(), 1);
                EXPECT_EQ(remakes(), remakes_when_registered) << "an icon that had registered was made again";
            }();
            fw.quit(0);
        });
    });
    driver.join();

    EXPECT_EQ(labels_seen, (std::vector<std::string>{"Open ZelmApp", "Auto punctuation", "—", "Microphone",
                                                     "Nothing to recover", "Quit ZelmApp"}));
    EXPECT_GE(remakes_when_registered, 1) << "the turned-away icon was never made again";
    EXPECT_LE(remakes_when_registered, 4);  // the tries the tray makes at most
    for (std::size_t i = 0; i < handlers.size(); ++i) g_log_remove_handler(domains[i], handlers[i]);
    EXPECT_EQ(criticals.load(), 0);
}

}  // namespace
}  // namespace zelmapp::platform::lnx
