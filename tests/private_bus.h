// A session bus of a test's own, and a service on it whose part the test
// plays (a panel's watcher, a file manager): one object on a thread and main
// context of its own that owns a well-known name and hands every method call
// and property read to the test's functions, on that thread.
#pragma once

#include <gio/gio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zelmapp::test_support {

// A session bus of the test's own, gone with it.
class PrivateBus {
public:
    PrivateBus() {
        FILE* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        if (!out) return;
        char line[512];
        if (std::fgets(line, sizeof line, out)) address_ = std::string(line, strcspn(line, "\n"));
        if (std::fgets(line, sizeof line, out)) pid_ = std::atoi(line);
        ::pclose(out);
    }
    ~PrivateBus() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
    }
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    bool running() const { return pid_ > 0 && !address_.empty(); }
    const std::string& address() const { return address_; }

private:
    std::string address_;
    int pid_ = -1;
};

// One object at `path` with the first interface of `xml`, under the name
// `name` on the bus at `address`. A call's answer is what `on_call` returns
// (null for none); a property reads what `on_get` returns.
class BusService {
public:
    using OnCall = std::function<GVariant*(const std::string& sender, const std::string& method, GVariant* parameters)>;
    using OnGet = std::function<GVariant*(const std::string& property)>;

    BusService(std::string address, std::string xml, std::string path, std::string name, OnCall on_call,
               OnGet on_get = {})
        : address_(std::move(address)), xml_(std::move(xml)), path_(std::move(path)), name_(std::move(name)),
          on_call_(std::move(on_call)), on_get_(std::move(on_get)) {
        thread_ = std::thread([this] { run(); });
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return started_; });
    }
    ~BusService() {
        {
            std::lock_guard lock(mu_);
            if (loop_) g_main_loop_quit(loop_);
            quitting_ = true;
        }
        thread_.join();
    }
    BusService(const BusService&) = delete;
    BusService& operator=(const BusService&) = delete;

    // The name is ours and calls are being answered.
    bool ready() {
        std::lock_guard lock(mu_);
        return owned_;
    }

    // The next `times` calls of `method` are answered with an error, and the
    // handler does not hear them.
    void refuse(const std::string& method, int times) {
        std::lock_guard lock(mu_);
        refused_method_ = method;
        refusals_ = times;
    }

private:
    void run() {
        GMainContext* ctx = g_main_context_new();
        g_main_context_push_thread_default(ctx);
        GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
            address_.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        bool owned = false;
        if (conn) {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(xml_.c_str(), nullptr);
            static const GDBusInterfaceVTable vtable = {&BusService::on_call, &BusService::on_get, nullptr, {}};
            if (node && node->interfaces && node->interfaces[0])
                g_dbus_connection_register_object(conn, path_.c_str(), node->interfaces[0], &vtable, this, nullptr, nullptr);
            GVariant* reply = g_dbus_connection_call_sync(
                conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", name_.c_str(), 4u), G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
                nullptr);
            if (reply) {
                guint32 code = 0;
                g_variant_get(reply, "(u)", &code);
                owned = code == 1;
                g_variant_unref(reply);
            }
            if (node) g_dbus_node_info_unref(node);
        }
        GMainLoop* loop = g_main_loop_new(ctx, FALSE);
        bool quitting = false;
        {
            std::lock_guard lock(mu_);
            owned_ = owned;
            started_ = true;
            loop_ = loop;
            quitting = quitting_;
        }
        cv_.notify_all();
        if (!quitting) g_main_loop_run(loop);
        {
            std::lock_guard lock(mu_);
            loop_ = nullptr;
        }
        g_main_loop_unref(loop);
        if (conn) {
            g_dbus_connection_close_sync(conn, nullptr, nullptr);
            g_object_unref(conn);
        }
        g_main_context_pop_thread_default(ctx);
        g_main_context_unref(ctx);
    }

    static void on_call(GDBusConnection*, const gchar* sender, const gchar*, const gchar*, const gchar* method,
                        GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
        auto* self = static_cast<BusService*>(data);
        {
            std::lock_guard lock(self->mu_);
            if (self->refusals_ > 0 && self->refused_method_ == method) {
                --self->refusals_;
                g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.Failed",
                                                           "refused by the test");
                return;
            }
        }
        g_dbus_method_invocation_return_value(invocation, self->on_call_(sender ? sender : "", method, parameters));
    }

    static GVariant* on_get(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                            GError** error, gpointer data) {
        auto* self = static_cast<BusService*>(data);
        GVariant* value = self->on_get_ ? self->on_get_(property) : nullptr;
        if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
        return value;
    }

    std::string address_, xml_, path_, name_;
    OnCall on_call_;
    OnGet on_get_;
    std::thread thread_;
    std::mutex mu_;
    std::condition_variable cv_;
    GMainLoop* loop_ = nullptr;
    bool started_ = false, owned_ = false, quitting_ = false;
    std::string refused_method_;
    int refusals_ = 0;
};

}  // namespace zelmapp::test_support
