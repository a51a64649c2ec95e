#include "platform/linux/focus_probe.h"

#include <atspi/atspi.h>
#include <gio/gio.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <mutex>
#include <string>
#include <thread>

namespace zelmapp::platform::lnx {
namespace {

constexpr int BUS_TIMEOUT_MS = 500;
constexpr auto LOCK_WAIT = std::chrono::milliseconds(200);
constexpr int MAX_DEPTH = 24;
constexpr int MAX_VISITED = 4000;

template <class T>
struct Unref {
    void operator()(T* p) const {
        if (p) g_object_unref(p);
    }
};
using Accessible = std::unique_ptr<AtspiAccessible, Unref<AtspiAccessible>>;
using StateSet = std::unique_ptr<AtspiStateSet, Unref<AtspiStateSet>>;

bool connect_to(const char* address) {
    GError* error = nullptr;
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* c = g_dbus_connection_new_for_address_sync(address, flags, nullptr, nullptr, &error);
    if (error) g_error_free(error);
    if (!c) return false;
    g_dbus_connection_close_sync(c, nullptr, nullptr);
    g_object_unref(c);
    return true;
}

// The address the session bus's launcher hands out for the accessibility bus.
std::optional<std::string> launcher_address() {
    const char* session = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    if (!session || !*session) return std::nullopt;  // never autolaunch a session bus for a probe
    GError* error = nullptr;
    auto flags = static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                   G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION);
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(session, flags, nullptr, nullptr, &error);
    if (error) g_error_free(error);
    if (!bus) return std::nullopt;
    error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                                  nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  BUS_TIMEOUT_MS, nullptr, &error);
    std::optional<std::string> address;
    if (reply) {
        const char* text = nullptr;
        g_variant_get(reply, "(&s)", &text);
        if (text && *text) address = text;
        g_variant_unref(reply);
    }
    if (error) g_error_free(error);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
    return address;
}

bool has_state(AtspiAccessible* a, AtspiStateType state) {
    StateSet set(atspi_accessible_get_state_set(a));
    return set && atspi_state_set_contains(set.get(), state);
}

Accessible child_at(AtspiAccessible* parent, int i) {
    GError* error = nullptr;
    Accessible child(atspi_accessible_get_child_at_index(parent, i, &error));
    if (error) g_error_free(error);
    return child;
}

int child_count(AtspiAccessible* a) {
    GError* error = nullptr;
    int n = atspi_accessible_get_child_count(a, &error);
    if (error) {
        g_error_free(error);
        return -1;
    }
    return n;
}

std::recursive_timed_mutex& accessibility_lock() {
    static std::recursive_timed_mutex lock;
    return lock;
}

// How many of the main thread's waits for the lock are under way.
std::atomic<int> MAIN_WAITING{0};

// Between two steps of the walk, which holds the lock: a main thread waiting
// for it goes first, so a long walk (a browser's page can have thousands of
// nodes) never holds the desktop's events up for long.
void make_way() {
    if (MAIN_WAITING.load() == 0) return;
    auto& lock = accessibility_lock();
    lock.unlock();
    for (int i = 0; i < 400 && MAIN_WAITING.load() > 0; ++i) std::this_thread::sleep_for(std::chrono::microseconds(50));
    lock.lock();
}

Accessible find_focused(AtspiAccessible* node, int depth, int& visited) {
    if (depth > MAX_DEPTH || ++visited > MAX_VISITED) return nullptr;
    make_way();
    if (has_state(node, ATSPI_STATE_FOCUSED)) return Accessible(static_cast<AtspiAccessible*>(g_object_ref(node)));
    int n = child_count(node);
    for (int i = 0; i < n; ++i) {
        Accessible child = child_at(node, i);
        if (!child) continue;
        if (auto found = find_focused(child.get(), depth + 1, visited)) return found;
    }
    return nullptr;
}

uint32_t control_type_of(AtspiRole role) {
    switch (role) {
        case ATSPI_ROLE_TEXT:
        case ATSPI_ROLE_ENTRY:
        case ATSPI_ROLE_PASSWORD_TEXT: return CONTROL_TYPE_EDIT;
        case ATSPI_ROLE_DOCUMENT_FRAME:
        case ATSPI_ROLE_DOCUMENT_WEB:
        case ATSPI_ROLE_DOCUMENT_TEXT: return CONTROL_TYPE_DOCUMENT;
        case ATSPI_ROLE_LIST:
        case ATSPI_ROLE_LIST_BOX: return CONTROL_TYPE_LIST;
        case ATSPI_ROLE_LIST_ITEM: return CONTROL_TYPE_LIST_ITEM;
        default: return CONTROL_TYPE_PANE;
    }
}

// The toolkit's own name, with Chromium's given the name the core compares with.
std::string framework_of(AtspiAccessible* a) {
    GError* error = nullptr;
    gchar* name = atspi_accessible_get_toolkit_name(a, &error);
    if (error) g_error_free(error);
    std::string out = name ? name : "";
    g_free(name);
    if (out == "Chromium") return "Chrome";
    return out;
}

// The bus daemon answers this one, not the application.
bool is_this_process(AtspiAccessible* app) {
    GError* error = nullptr;
    guint pid = atspi_accessible_get_process_id(app, &error);
    if (error) {
        g_error_free(error);
        return false;
    }
    return static_cast<pid_t>(pid) == ::getpid();
}

}  // namespace

bool accessibility_bus_reachable() {
    if (const char* address = std::getenv("AT_SPI_BUS_ADDRESS"); address && *address) return connect_to(address);
    auto address = launcher_address();
    return address && connect_to(address->c_str());
}

std::unique_lock<std::recursive_timed_mutex> lock_for_main_thread() {
    MAIN_WAITING.fetch_add(1);
    std::unique_lock lock(accessibility_lock());
    MAIN_WAITING.fetch_sub(1);
    return lock;
}

Result<std::optional<FocusedElement>> LinuxFocusProbe::focused_element() {
    if (!accessibility_bus_reachable()) return fail("unavailable", "The accessibility bus cannot be reached.");
    std::unique_lock lock(accessibility_lock(), std::defer_lock);
    if (!lock.try_lock_for(LOCK_WAIT)) return fail("busy", "The accessibility library is in use on the main thread.");
    static std::once_flag once;
    std::call_once(once, [] {
        atspi_init();
        atspi_set_timeout(BUS_TIMEOUT_MS, BUS_TIMEOUT_MS);
    });
    Accessible desktop(atspi_get_desktop(0));
    if (!desktop) return fail("unavailable", "The accessibility desktop cannot be read.");
    int apps = child_count(desktop.get());
    if (apps < 0) return fail("query", "The accessibility desktop did not answer.");
    Accessible focused;
    int visited = 0;
    for (int i = 0; i < apps && !focused; ++i) {
        make_way();
        Accessible app = child_at(desktop.get(), i);
        if (!app || is_this_process(app.get())) continue;
        int windows = child_count(app.get());
        for (int w = 0; w < windows && !focused; ++w) {
            Accessible window = child_at(app.get(), w);
            if (window && has_state(window.get(), ATSPI_STATE_ACTIVE)) focused = find_focused(window.get(), 0, visited);
        }
    }
    if (!focused) return std::optional<FocusedElement>();

    FocusedElement e;
    GError* error = nullptr;
    AtspiRole role = atspi_accessible_get_role(focused.get(), &error);
    if (error) {
        g_error_free(error);
        return fail("query", "The focused element's role could not be read.");
    }
    e.control_type = control_type_of(role);
    guint pid = atspi_accessible_get_process_id(focused.get(), &error);
    if (error) {
        g_error_free(error);
        return fail("query", "The focused element's process could not be read.");
    }
    e.process_id = static_cast<int64_t>(pid);
    e.framework = framework_of(focused.get());
    AtspiText* text_iface = atspi_accessible_get_text_iface(focused.get());
    bool text = text_iface != nullptr;
    if (text_iface) g_object_unref(text_iface);
    e.text = text ? FocusedElement::Text::Present : FocusedElement::Text::Absent;
    bool editable = has_state(focused.get(), ATSPI_STATE_EDITABLE);
    if (editable) e.value = FocusedElement::Value::Writable;
    else if (text || e.control_type == CONTROL_TYPE_EDIT) e.value = FocusedElement::Value::ReadOnly;
    else e.value = FocusedElement::Value::Absent;
    return std::optional<FocusedElement>(std::move(e));
}

}  // namespace zelmapp::platform::lnx
