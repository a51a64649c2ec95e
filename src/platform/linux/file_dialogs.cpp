// Save As, the file-open dialog and the folder picker through GTK's native file chooser and the file manager through
// GIO: the session bus for "show this file", the folder's default handler
// for "open this folder", the Debian package's default handler (the
// desktop's package installer) for an update. No shell is involved anywhere.
#include <gio/gio.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <future>
#include <memory>
#include <string_view>

#include "platform/linux/focus_probe.h"
#include "platform/linux/framework.h"

namespace zelmapp::platform::lnx {
namespace {

std::string take_message(GError* error) {
    std::string text = error && error->message ? error->message : "unknown error";
    if (error) g_error_free(error);
    return text;
}

Result<std::string> file_uri(const std::string& path) {
    GError* error = nullptr;
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, &error);
    if (!uri) return fail("invalid_path", take_message(error));
    std::string out(uri);
    g_free(uri);
    return out;
}

// Main thread only. Runs the chooser's own loop and takes what the user
// chose; a choice of a remote location has no local file name. Releases the dialog.
Framework::SaveAsChoice run_chooser(GtkFileChooserNative* dialog) {
    using Choice = Framework::SaveAsChoice;
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    Choice choice;
    // The dialog's own loop dispatches the accessibility library's events.
    auto accessibility = lock_for_main_thread();
    const gint response = gtk_native_dialog_run(GTK_NATIVE_DIALOG(dialog));
    accessibility.unlock();
    if (response == GTK_RESPONSE_ACCEPT) {
        if (gchar* name = gtk_file_chooser_get_filename(chooser)) {
            choice = Choice{Choice::Kind::Path, name};
            g_free(name);
        } else {
            choice = Choice{Choice::Kind::NotAPath, {}};
        }
    }
    g_object_unref(dialog);
    return choice;
}

// Main thread only.
Result<Framework::SaveAsChoice> run_save_dialog(const Framework::SaveAsRequest& request) {
    static const bool gtk_ready = gtk_init_check(nullptr, nullptr);
    if (!gtk_ready) return fail("unavailable", "no display for the Save As dialog");
    GtkFileChooserNative* dialog = gtk_file_chooser_native_new("Save As", nullptr, GTK_FILE_CHOOSER_ACTION_SAVE,
                                                               "_Save", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    gtk_file_chooser_set_current_name(chooser, request.suggested_name.c_str());
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filter_name.c_str());
    std::string pattern = "*." + request.extension;
    gtk_file_filter_add_pattern(filter, pattern.c_str());
    gtk_file_chooser_add_filter(chooser, filter);  // the chooser takes the filter
    return run_chooser(dialog);
}

// Main thread only. Linux programs carry no ".exe", so a filter asking for
// "exe" admits executable files (by their content type) instead.
Result<Framework::SaveAsChoice> run_open_dialog(const Framework::OpenFileRequest& request) {
    static const bool gtk_ready = gtk_init_check(nullptr, nullptr);
    if (!gtk_ready) return fail("unavailable", "no display for the file-open dialog");
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new("Open", nullptr, GTK_FILE_CHOOSER_ACTION_OPEN, "_Open", "_Cancel");
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, request.filter_name.c_str());
    if (request.extension == "exe") {
        gtk_file_filter_add_mime_type(filter, "application/x-executable");
        gtk_file_filter_add_mime_type(filter, "application/x-pie-executable");
        gtk_file_filter_add_mime_type(filter, "application/x-sharedlib");
        gtk_file_filter_add_mime_type(filter, "application/x-shellscript");
    } else {
        std::string pattern = "*." + request.extension;
        gtk_file_filter_add_pattern(filter, pattern.c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);

    return run_chooser(dialog);
}

// Main thread only: no title, no starting folder, no filters.
Result<Framework::FolderChoice> run_folder_dialog() {
    static const bool gtk_ready = gtk_init_check(nullptr, nullptr);
    if (!gtk_ready) return fail("unavailable", "no display for the folder picker");
    return run_chooser(gtk_file_chooser_native_new(nullptr, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr,
                                                   nullptr));
}

// Runs `dialog` on the main thread and waits for its answer.
template <class T, class F>
Result<T> await_dialog(LinuxFramework& framework, F dialog) {
    if (framework.on_main_thread()) return fail("main_thread", "a dialog is awaited off the main thread");
    auto answer = std::make_shared<std::promise<Result<T>>>();
    auto future = answer->get_future();
    auto posted = framework.post_to_main([answer, dialog] {
        // The chooser lists folders and checks the chosen name with GIO's
        // asynchronous calls, which finish on the thread's default context.
        // That is the framework's own context, which waits while the chooser
        // runs its loop over GTK's: the folder would never list and Save
        // would never answer. For the dialog's life GTK's context is the
        // thread's default, so those calls finish inside the chooser's loop.
        g_main_context_push_thread_default(g_main_context_default());
        auto result = dialog();
        g_main_context_pop_thread_default(g_main_context_default());
        answer->set_value(std::move(result));
    });
    if (!posted) return std::unexpected(posted.error());
    // The user decides how long this takes; a loop that ends drops the task and breaks the promise.
    try {
        return future.get();
    } catch (const std::future_error&) {
        return fail("loop_gone", "the main loop ended before the dialog was answered");
    }
}

}  // namespace

Result<Framework::SaveAsChoice> LinuxFramework::open_file(const OpenFileRequest& request) {
    return await_dialog<SaveAsChoice>(*this, [this, request] {
        keep_gtk_dispatched();
        return run_open_dialog(request);
    });
}

Result<Framework::FolderChoice> LinuxFramework::pick_folder() {
    return await_dialog<FolderChoice>(*this, [this] {
        keep_gtk_dispatched();
        return run_folder_dialog();
    });
}

Result<Framework::SaveAsChoice> LinuxFramework::save_as(const SaveAsRequest& request) {
    return await_dialog<SaveAsChoice>(*this, [this, request] {
        keep_gtk_dispatched();
        return run_save_dialog(request);
    });
}

Status LinuxFramework::reveal_in_file_manager(const std::string& file) {
    auto uri = file_uri(file);
    if (!uri) return std::unexpected(uri.error());
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) return fail("unavailable", take_message(error));
    GVariantBuilder uris;
    g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&uris, "s", uri->c_str());
    GVariant* result = g_dbus_connection_call_sync(
        bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
        "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    g_object_unref(bus);
    if (!result) return fail("unavailable", take_message(error));
    g_variant_unref(result);
    return {};
}

Status LinuxFramework::open_in_file_manager(const std::string& folder) {
    auto uri = file_uri(folder);
    if (!uri) return std::unexpected(uri.error());
    GError* error = nullptr;
    if (!g_app_info_launch_default_for_uri(uri->c_str(), nullptr, &error))
        return fail("launch_failed", take_message(error));
    return {};
}

}  // namespace zelmapp::platform::lnx

namespace zelmapp::platform::lnx {
namespace {

constexpr const char* DEBIAN_PACKAGE_TYPE = "application/vnd.debian.binary-package";
constexpr std::string_view DEBIAN_PACKAGE_MAGIC = "!<arch>\ndebian-binary";

}  // namespace

bool LinuxFramework::has_installer_launch() const {
    GAppInfo* handler = g_app_info_get_default_for_type(DEBIAN_PACKAGE_TYPE, FALSE);
    if (!handler) return false;
    g_object_unref(handler);
    return true;
}

Status LinuxFramework::launch_installer(const std::filesystem::path& installer) {
    GFile* source = g_file_new_for_path(installer.c_str());
    {
        // The package's magic, read without reading the rest.
        GError* error = nullptr;
        GFileInputStream* in = g_file_read(source, nullptr, &error);
        if (!in) {
            g_object_unref(source);
            return fail("io", take_message(error));
        }
        char head[DEBIAN_PACKAGE_MAGIC.size()];
        gsize got = 0;
        const bool read = g_input_stream_read_all(G_INPUT_STREAM(in), head, sizeof head, &got, nullptr, &error);
        g_object_unref(in);
        if (!read) {
            g_object_unref(source);
            return fail("io", take_message(error));
        }
        if (std::string_view(head, got) != DEBIAN_PACKAGE_MAGIC) {
            g_object_unref(source);
            return fail("not_a_package", "the update is not a Debian package");
        }
    }
    GAppInfo* handler = g_app_info_get_default_for_type(DEBIAN_PACKAGE_TYPE, FALSE);
    if (!handler) {
        g_object_unref(source);
        return fail("unavailable", "no program opens Debian packages on this desktop");
    }
    // A folder made fresh with mode 0700, so no one else can put another file
    // where the installer will read ours.
    GError* error = nullptr;
    gchar* folder = g_dir_make_tmp("zelmapp-update-XXXXXX", &error);
    if (!folder) {
        g_object_unref(source);
        g_object_unref(handler);
        return fail("io", take_message(error));
    }
    const std::string package = std::string(folder) + "/zelmapp-update.deb";
    g_free(folder);
    GFile* file = g_file_new_for_path(package.c_str());
    const bool copied = g_file_copy(source, file, G_FILE_COPY_NONE, nullptr, nullptr, nullptr, &error);
    g_object_unref(source);
    if (!copied) {
        g_object_unref(file);
        g_object_unref(handler);
        return fail("io", take_message(error));
    }
    GList files{file, nullptr, nullptr};
    const bool launched = g_app_info_launch(handler, &files, nullptr, &error);
    g_object_unref(file);
    g_object_unref(handler);
    if (!launched) return fail("launch_failed", take_message(error));
    quit(0);
    return {};
}

}  // namespace zelmapp::platform::lnx
