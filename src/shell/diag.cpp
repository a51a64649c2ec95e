#include "shell/diag.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>

namespace zelmapp::diag {
namespace {

struct Logger {
    std::mutex mu;
    std::map<int, Sink> sinks;
    int next_sink = 1;
    std::atomic<int> max_level{static_cast<int>(Level::Info)};
    std::atomic<bool> console{false};
};

Logger& logger() {
    static Logger* l = new Logger();  // lives until the process ends; never destroyed under a late logger call
    return *l;
}

Level parse_filter(const char* text) {
    if (text == nullptr) return Level::Info;
    std::string_view v(text);
    if (v == "error") return Level::Error;
    if (v == "warn") return Level::Warn;
    if (v == "debug") return Level::Debug;
    if (v == "trace") return Level::Trace;
    return Level::Info;
}

}  // namespace

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error: return "ERROR";
        case Level::Warn: return "WARN";
        case Level::Info: return "INFO";
        case Level::Debug: return "DEBUG";
        case Level::Trace: return "TRACE";
    }
    return "INFO";
}

void init_logger() {
    auto& l = logger();
    l.max_level = static_cast<int>(parse_filter(std::getenv("ZELMAPP_LOG")));
    l.console = true;
}

bool enabled(Level level, std::string_view) {
    return static_cast<int>(level) <= logger().max_level.load(std::memory_order_relaxed);
}

void log(Level level, std::string_view target, std::string message) {
    auto& l = logger();
    if (!enabled(level, target)) return;
    std::lock_guard lock(l.mu);
    for (auto& [id, sink] : l.sinks) sink(level, target, message);
    if (l.console) {
        std::time_t t = std::time(nullptr);
        std::tm tm{};
        localtime_r(&t, &tm);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &tm);
        std::fprintf(stderr, "[%s] %-5.*s %.*s \xE2\x80\x94 %s\n", stamp, static_cast<int>(level_name(level).size()),
                     level_name(level).data(), static_cast<int>(target.size()), target.data(), message.c_str());
    }
}

int add_sink(Sink sink) {
    auto& l = logger();
    std::lock_guard lock(l.mu);
    int id = l.next_sink++;
    l.sinks.emplace(id, std::move(sink));
    return id;
}

void remove_sink(int id) {
    auto& l = logger();
    std::lock_guard lock(l.mu);
    l.sinks.erase(id);
}

}  // namespace zelmapp::diag
