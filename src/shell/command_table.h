// The table of every page command: its exact name, the thread it runs on,
// the arguments it reads and its handler. Each subsystem group registers its
// own rows in src/<group>/commands.cpp; the dispatcher reads the one table
// built from them.
//
// A handler receives the call with its arguments already read and checked
// (args.h): an argument error never reaches it. It answers the call exactly
// once through call.reply, now or later. A row whose subsystem is not built
// yet points at commands::not_ready; the issue that builds the subsystem
// replaces that pointer with the command's own handler, in the same file:
//
//   void open_data_dir(App& app, platform::CommandCall call, const args::Values&) {
//       // A Background row already runs on a worker; the slow step goes to the blocking pool.
//       auto shown = app.tasks->run_blocking([&] { return show_data_folder(app); });
//       if (!shown) return reject(call.reply, "could not check the data folder");
//       ...
//   }
//   background_blocking("open_data_dir", open_data_dir),
//
// The row's kind decides the thread: the dispatcher runs an Immediate handler
// in place and moves a Background one, call and all, into a task.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

#include "platform/command.h"
#include "shell/app.h"
#include "shell/args.h"

namespace zelmapp::commands {

enum class CommandKind {
    Immediate,           // runs to completion on the main thread inside the dispatch call
    Background,          // runs as a task on the runtime's workers and answers when done
    BackgroundBlocking,  // as Background, and awaits one step on the blocking pool
};

using Handler = void (*)(App& app, platform::CommandCall call, const args::Values& values);

struct CommandEntry {
    std::string_view name;
    CommandKind kind = CommandKind::Immediate;
    args::ArgList args{};  // in the order they are read; unused slots have an empty key
    Handler handler = nullptr;

    std::size_t arg_count() const {
        std::size_t n = 0;
        while (n < args.size() && !args[n].key.empty()) ++n;
        return n;
    }
    std::span<const args::ArgSpec> declared_args() const { return {args.data(), arg_count()}; }
};

// Row builders for the group tables.
template <class... A>
constexpr CommandEntry immediate(std::string_view name, Handler handler, A... a) {
    static_assert(sizeof...(A) <= args::MAX_ARGS);
    return CommandEntry{name, CommandKind::Immediate, args::ArgList{a...}, handler};
}
template <class... A>
constexpr CommandEntry background(std::string_view name, Handler handler, A... a) {
    static_assert(sizeof...(A) <= args::MAX_ARGS);
    return CommandEntry{name, CommandKind::Background, args::ArgList{a...}, handler};
}
template <class... A>
constexpr CommandEntry background_blocking(std::string_view name, Handler handler, A... a) {
    static_assert(sizeof...(A) <= args::MAX_ARGS);
    return CommandEntry{name, CommandKind::BackgroundBlocking, args::ArgList{a...}, handler};
}

// The seam handler of a command whose subsystem is not built yet: rejects
// with NOT_READY (commands.h). Its arguments have been read and checked.
void not_ready(App& app, platform::CommandCall call, const args::Values& values);

// Registered names are this long, so any other length is unknown at once.
inline constexpr std::size_t MIN_NAME_BYTES = 8;
inline constexpr std::size_t MAX_NAME_BYTES = 31;

// Every registered command, sorted by name (byte order).
std::span<const CommandEntry> all_commands();

// The row whose name equals `name` byte for byte, or null. Allocates nothing.
const CommandEntry* find_command(std::string_view name);

// Each group's rows (src/<group>/commands.cpp).
std::span<const CommandEntry> shell_commands();
std::span<const CommandEntry> settings_commands();
std::span<const CommandEntry> audio_commands();
std::span<const CommandEntry> recognition_commands();
std::span<const CommandEntry> session_commands();
std::span<const CommandEntry> transforms_commands();
std::span<const CommandEntry> delivery_commands();
std::span<const CommandEntry> pill_commands();
std::span<const CommandEntry> failure_window_commands();
std::span<const CommandEntry> history_commands();
std::span<const CommandEntry> notes_commands();
std::span<const CommandEntry> updater_commands();

}  // namespace zelmapp::commands
