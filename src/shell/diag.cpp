// The process logger: the filter, the test sinks and the console writer, in
// front of the process's diagnostic file (shell/diag_file.cpp).
#include "shell/diag.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "shell/app.h"
#include "shell/diag_file.h"
#include "shell/diag_filter.h"

namespace zelmapp::diag {
namespace {

// The result for "off" is 0, one below Level::Error, so no record passes it. An unknown word gives
// nullopt, which callers must keep apart from 0. Spaces are not removed here; the caller trims
// first.
std::optional<int> parse_level(std::string_view text) {
    std::string lower;
    for (char c : text) lower.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    if (lower == "off") return 0;
    if (lower == "error") return static_cast<int>(Level::Error);
    if (lower == "warn") return static_cast<int>(Level::Warn);
    if (lower == "info") return static_cast<int>(Level::Info);
    if (lower == "debug") return static_cast<int>(Level::Debug);
    if (lower == "trace") return static_cast<int>(Level::Trace);
    return std::nullopt;
}

// The casts to unsigned char matter: std::isspace is undefined for the negative values a plain
// char can hold for non-ASCII bytes.
std::string_view trim(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
    return s;
}

// The state shared by all logging threads. The atomics let the usual path of a record read the
// filter and switches without a lock; the two mutexes are separate, so printing a line does not
// hold up a change of sinks.
struct Logger {
    // Before init_logger the default filter holds and the console stays quiet.
    // It stays in place after: a concurrent reader may still hold it.
    const LogFilter initial;
    std::atomic<const LogFilter*> filter{&initial};
    std::atomic<bool> installed{false};
    std::atomic<bool> console{false};
    std::atomic<bool> colour{false};

    // Guards sinks and next_sink. have_sinks repeats whether the map is non-empty, so that
    // log_record can skip this lock when nobody listens.
    std::mutex sinks_mu;
    std::map<int, Sink> sinks;
    std::atomic<bool> have_sinks{false};
    int next_sink = 1;

    std::mutex console_mu;
};

Logger& logger() {
    static Logger* l = new Logger();  // lives until the process ends; never destroyed under a late logger call
    return *l;
}

std::string_view colour_of(Level level) {
    switch (level) {
        case Level::Error: return "\x1b[31m";
        case Level::Warn: return "\x1b[33m";
        case Level::Info: return "\x1b[32m";
        case Level::Debug: return "\x1b[34m";
        case Level::Trace: return "\x1b[36m";
    }
    return "";
}

// One write per line, so lines of several threads do not interleave.
void to_console(Level level, const std::string& line) {
    auto& l = logger();
    std::lock_guard lock(l.console_mu);
    if (!l.colour.load(std::memory_order_relaxed)) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        return;
    }
    // Colour the level column only: it follows "[YYYY-MM-DD HH:MM:SS] ".
    const std::size_t at = line.find("] ");
    // A line without the closing bracket has no level column to find, so it is printed plain.
    if (at == std::string::npos) {
        std::fwrite(line.data(), 1, line.size(), stderr);
        return;
    }
    // With a 19-character time the bracket is at 20, the level fills 22 to 26 and the rest starts
    // at 27. The fixed width of 5 relies on render_line padding shorter level names.
    std::string painted = line.substr(0, at + 2);
    painted += colour_of(level);
    painted += line.substr(at + 2, 5);
    painted += "\x1b[0m";
    painted += line.substr(at + 7);
    std::fwrite(painted.data(), 1, painted.size(), stderr);
}

}  // namespace

// The first directive whose target is a prefix of the record's target decides alone, even when the
// default level would say otherwise. With a default of info and "zelmapp_lib::pill=error", an info
// record from the pill is refused.
bool LogFilter::enables(Level level, std::string_view target) const {
    const int wanted = static_cast<int>(level);
    // max_level is the highest level the filter can let through, so most unwanted records are
    // refused without comparing strings.
    if (wanted > max_level) return false;
    for (const auto& d : directives)
        if (target.starts_with(d.target)) return wanted <= d.level;
    return wanted <= default_level;
}

// Reads the directives leniently and cannot fail. For "info,zelmapp_lib::pill=debug" the default
// becomes 3, one directive gets level 4, and max_level ends at 4.
LogFilter parse_log_filter(std::optional<std::string_view> text) {
    LogFilter filter;
    if (!text || trim(*text).empty()) return filter;
    bool have_default = false;
    int default_level = 0;
    std::string_view rest = *text;
    for (;;) {
        const auto comma = rest.find(',');
        const std::string_view piece = trim(rest.substr(0, comma));
        if (piece.empty()) {
            // nothing between two commas
        } else if (const auto eq = piece.find('='); eq == std::string_view::npos) {
            // A word alone is a default level if it names one, and the last such word wins;
            // otherwise it is taken as a target prefix with everything enabled.
            if (auto level = parse_level(piece)) {
                have_default = true;
                default_level = *level;
            } else {
                filter.directives.push_back({std::string(piece), static_cast<int>(Level::Trace)});
            }
        } else if (auto level = parse_level(trim(piece.substr(eq + 1)))) {
            // Reached only when the part after '=' is a known level; a piece with an unknown level
            // is skipped without a message.
            filter.directives.push_back({std::string(trim(piece.substr(0, eq))), *level});
        }
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
    }
    filter.default_level = have_default ? default_level : 0;
    // Directives without a default level silence all other targets. Only when the text yielded
    // nothing usable does the filter fall back to info, so a misspelt level does not switch
    // logging off.
    if (!have_default && filter.directives.empty()) filter.default_level = static_cast<int>(Level::Info);
    // Longest prefix first, because enables() stops at the first match and the more specific
    // directive must win. The stable sort keeps the written order among equal lengths, so the
    // first of two directives for one target counts.
    std::stable_sort(filter.directives.begin(), filter.directives.end(),
                     [](const auto& a, const auto& b) { return a.target.size() > b.target.size(); });
    filter.max_level = filter.default_level;
    for (const auto& d : filter.directives) filter.max_level = std::max(filter.max_level, d.level);
    return filter;
}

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
    bool expected = false;
    // The exchange lets exactly one caller through, even if several threads arrive together.
    if (!l.installed.compare_exchange_strong(expected, true)) return;
    const char* text = std::getenv(FILTER_VARIABLE);
    // The new filter is never freed, since any thread may be reading it. The release store pairs
    // with the acquire load in logger_enabled, so a reader that sees the pointer also sees the
    // finished filter.
    l.filter.store(new LogFilter(parse_log_filter(text ? std::optional<std::string_view>(text) : std::nullopt)),
                   std::memory_order_release);
    const char* style = std::getenv(STYLE_VARIABLE);
    l.colour = style != nullptr && std::string_view(style) == "always";
    l.console = true;
}

bool logger_enabled(Level level, std::string_view target) {
    return logger().filter.load(std::memory_order_acquire)->enables(level, target);
}

void log_record(const Record& record) {
    auto& l = logger();
    // The ZLOG macros have already asked, but direct callers of log() and log_record() have not.
    if (!logger_enabled(record.level, record.target)) return;

    if (l.have_sinks.load(std::memory_order_acquire)) {
        // Sinks run while sinks_mu is held, so a sink must not log, add a sink or remove one: it
        // would need the same mutex again.
        std::lock_guard lock(l.sinks_mu);
        for (auto& [id, sink] : l.sinks) sink(record.level, record.target, record.message);
    }

    // The console gets the very line the file gets: a message that is
    // withheld from the file is withheld from standard error too.
    const bool console = l.console.load(std::memory_order_relaxed);
    // Leaving here saves rendering a line that neither the console nor the file would take.
    if (!console && record.level > Level::Info) return;  // debug and trace lines reach only the console
    // Renders the line, queues it for the file if its level allows, and returns the text only when
    // the console wants it.
    std::string line = process_log().log(record, console);
    if (console) to_console(record.level, line);
}

void log(Level level, std::string_view target, std::string message) {
    log_record(Record{level, target, target, message});
}

int add_sink(Sink sink) {
    auto& l = logger();
    std::lock_guard lock(l.sinks_mu);
    int id = l.next_sink++;
    l.sinks.emplace(id, std::move(sink));
    l.have_sinks = true;
    return id;
}

// Taking the mutex waits for sinks that are running, so once this returns the removed sink is not
// called again. An unknown id changes nothing.
void remove_sink(int id) {
    auto& l = logger();
    std::lock_guard lock(l.sinks_mu);
    l.sinks.erase(id);
    l.have_sinks = !l.sinks.empty();
}

void enqueue(std::string entry) { process_log().enqueue(std::move(entry)); }

void open_log(const std::filesystem::path& data_dir, platform::Files& files, platform::Threads& threads,
              platform::Clock& clock) {
    process_log().open(data_dir, files, threads, clock);
}

// The log keeps references to these platform services for its writer, so they must stay alive
// until close_log() has returned.
void open_log(App& app, const std::filesystem::path& data_dir) {
    open_log(data_dir, app.platform.files, app.platform.threads, app.platform.clock);
}

bool flush() { return process_log().flush(); }

void close_log() { process_log().close(); }

std::string timestamp() { return process_log().now_text(); }

}  // namespace zelmapp::diag
