// The process-wide logging facade and the diagnostic log behind it. Every
// module logs through it with a level, a target (the module path:
// "zelmapp_lib" or "zelmapp_lib::<module>") and a finished message.
//
// A record that passes the filter becomes one line, "[time] LEVEL module —
// message", after the redaction test (shell/log_names.h): a message that
// fails it is written as "LINE WITHHELD, <reason>" instead, on the console
// as in the file. Error, warning and information lines go to the file
// `zelmapp-diagnostic.log` in the data folder, written by its own thread
// `zelm-diagnostic` from a queue of 256 lines; lines logged before the file
// is opened wait in memory, at most 512. Logging never waits for the disk:
// what the queue cannot take is counted and reported in the file later.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace zelmapp {
struct App;
}
namespace zelmapp::platform {
class Files;
class Threads;
class Clock;
}  // namespace zelmapp::platform

namespace zelmapp::diag {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);

// The environment variable that holds the log filter: comma-separated
// directives, each a level ("info") or a target prefix and a level
// ("zelmapp_lib::pill=debug"); absent means "info". A second variable,
// ZELMAPP_LOG_STYLE, colours the console's level column when "always".
inline constexpr const char* FILTER_VARIABLE = "ZELMAPP_LOG";
inline constexpr const char* STYLE_VARIABLE = "ZELMAPP_LOG_STYLE";

// Installs the process logger: reads the filter once and turns on console
// output (standard error). Later calls change nothing.
void init_logger();

// The filter's verdict for a record at `level` for `target`.
bool logger_enabled(Level level, std::string_view target);
inline bool enabled(Level level, std::string_view target) { return logger_enabled(level, target); }

// One record. `module` is the module path printed in the line ("(unknown)"
// when absent); the ZLOG macros give the target for it.
struct Record {
    Level level = Level::Info;
    std::string_view target;
    std::optional<std::string_view> module;
    std::string_view message;
};

// Logs one record: filter, test sinks, console, then the diagnostic file for
// error, warning and information. Any thread; formats outside any lock and
// never blocks on I/O.
void log_record(const Record& record);
void log(Level level, std::string_view target, std::string message);

// Tests observe what was logged through a sink. Sinks are called
// synchronously from log_record(), after the filter, with the raw message.
using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;
int add_sink(Sink sink);
void remove_sink(int id);

// ---- the diagnostic file of this process ----

inline constexpr std::string_view LOG_FILE_NAME = "zelmapp-diagnostic.log";

// Hands one finished entry to the log: waits in memory before the file is
// open, then goes to the writer's queue. Never blocks on the disk and never
// fails visibly. Entries from the writer thread itself are discarded.
void enqueue(std::string entry);

// Opens the log in `data_dir` (not created here) and starts the writer
// thread; at most once per process, later calls change nothing. When the
// thread cannot start, logging to the file is off for good.
void open_log(const std::filesystem::path& data_dir, platform::Files& files, platform::Threads& threads,
              platform::Clock& clock);
void open_log(App& app, const std::filesystem::path& data_dir);

// Waits until every line queued so far has been processed, at most 2 s.
// True when it caught up; false at once when the log is not open.
bool flush();

// Writes what is queued, ends the writer thread and lets go of the files
// and clock it was opened with, before the platform that owns them goes.
// Lines after this reach the console only, stamped by the system clock.
void close_log();

// What setup does first: fixes the log salt from log-salt.bin and opens the
// diagnostic log, both in the data folder. False, with nothing done, when the
// data folder cannot be named (tags then stay unsalted and no file is
// written this run). The facts block follows later (shell/facts.h,
// log_system_facts).
bool start_file_log(App& app);

// The local time now as "%Y-%m-%d %H:%M:%S", on the log's clock.
std::string timestamp();

}  // namespace zelmapp::diag

#define ZLOG(level, target, ...)                                                         \
    do {                                                                                 \
        if (::zelmapp::diag::logger_enabled(level, target))                              \
            ::zelmapp::diag::log(level, target, ::fmt::format(__VA_ARGS__));             \
    } while (0)
#define ZLOG_ERROR(target, ...) ZLOG(::zelmapp::diag::Level::Error, target, __VA_ARGS__)
#define ZLOG_WARN(target, ...) ZLOG(::zelmapp::diag::Level::Warn, target, __VA_ARGS__)
#define ZLOG_INFO(target, ...) ZLOG(::zelmapp::diag::Level::Info, target, __VA_ARGS__)
#define ZLOG_DEBUG(target, ...) ZLOG(::zelmapp::diag::Level::Debug, target, __VA_ARGS__)
#define ZLOG_TRACE(target, ...) ZLOG(::zelmapp::diag::Level::Trace, target, __VA_ARGS__)
