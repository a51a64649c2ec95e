// The process-wide logging facade. Every module logs through it with a level,
// a target (the module path: "zelmapp_lib" or "zelmapp_lib::<module>") and a
// finished message.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace zelmapp::diag {

enum class Level { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);

// Installs the process-wide logger: reads the filter variable once and
// enables console output. Safe to call more than once.
void init_logger();

// Whether a record at `level` for `target` passes the filter.
bool enabled(Level level, std::string_view target);

// Logs one record. Any thread; never blocks on I/O.
void log(Level level, std::string_view target, std::string message);

// Tests observe what was logged through a sink. Sinks are called
// synchronously from log(), after the filter.
using Sink = std::function<void(Level, std::string_view target, std::string_view message)>;
int add_sink(Sink sink);
void remove_sink(int id);

}  // namespace zelmapp::diag

#define ZLOG(level, target, ...)                                                         \
    do {                                                                                 \
        if (::zelmapp::diag::enabled(level, target))                                     \
            ::zelmapp::diag::log(level, target, ::fmt::format(__VA_ARGS__));             \
    } while (0)
#define ZLOG_ERROR(target, ...) ZLOG(::zelmapp::diag::Level::Error, target, __VA_ARGS__)
#define ZLOG_WARN(target, ...) ZLOG(::zelmapp::diag::Level::Warn, target, __VA_ARGS__)
#define ZLOG_INFO(target, ...) ZLOG(::zelmapp::diag::Level::Info, target, __VA_ARGS__)
#define ZLOG_DEBUG(target, ...) ZLOG(::zelmapp::diag::Level::Debug, target, __VA_ARGS__)
