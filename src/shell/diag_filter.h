// The log filter read from ZELMAPP_LOG: comma-separated directives, each a
// level name or "target=level" (a bare target means every level for it). A
// record's target takes the level of the longest directive target that
// begins it, else the bare level. Level names: off, error, warn, info,
// debug, trace (any case). Absent or empty text means "info".
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/diag.h"

namespace zelmapp::diag {

struct LogFilter {
    struct Directive {
        std::string target;
        int level = 0;  // 0: off, else the highest Level enabled
    };
    std::vector<Directive> directives;  // longest target first
    int default_level = static_cast<int>(Level::Info);
    int max_level = static_cast<int>(Level::Info);

    bool enables(Level level, std::string_view target) const;
};

LogFilter parse_log_filter(std::optional<std::string_view> text);

}  // namespace zelmapp::diag
