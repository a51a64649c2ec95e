// What the process logged while a test watched: a LogRecorder records every
// line that passes the log filter (level, target and raw message) from the
// moment it is made until it goes, from any thread.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/diag.h"

namespace zelmapp::test_support {

class LogRecorder {
public:
    struct Line {
        diag::Level level;
        std::string target;
        std::string message;
    };

    LogRecorder() {
        id_ = diag::add_sink([this](diag::Level level, std::string_view target, std::string_view message) {
            std::lock_guard lock(mu_);
            lines_.push_back(Line{level, std::string(target), std::string(message)});
        });
    }
    ~LogRecorder() { diag::remove_sink(id_); }
    LogRecorder(const LogRecorder&) = delete;
    LogRecorder& operator=(const LogRecorder&) = delete;

    std::vector<Line> lines() const {
        std::lock_guard lock(mu_);
        return lines_;
    }
    std::vector<std::string> messages() const {
        std::vector<std::string> out;
        for (const auto& line : lines()) out.push_back(line.message);
        return out;
    }
    // The lines so far, which are then forgotten.
    std::vector<Line> take() {
        std::lock_guard lock(mu_);
        return std::exchange(lines_, {});
    }

    // A line with exactly this message (at this level).
    bool has(std::string_view message) const {
        for (const auto& line : lines())
            if (line.message == message) return true;
        return false;
    }
    bool has(diag::Level level, std::string_view message) const {
        for (const auto& line : lines())
            if (line.level == level && line.message == message) return true;
        return false;
    }
    bool has_prefix(std::string_view prefix) const {
        for (const auto& line : lines())
            if (line.message.starts_with(prefix)) return true;
        return false;
    }
    bool contains(std::string_view piece) const { return count_containing(piece) > 0; }
    std::size_t count_containing(std::string_view piece) const {
        std::size_t n = 0;
        for (const auto& line : lines()) n += line.message.find(piece) != std::string::npos;
        return n;
    }

    // Every message, one a line, for a failure's explanation.
    std::string dump() const {
        std::string out;
        for (const auto& line : lines()) out += line.message + "\n";
        return out;
    }

private:
    mutable std::mutex mu_;
    std::vector<Line> lines_;
    int id_ = 0;
};

}  // namespace zelmapp::test_support
