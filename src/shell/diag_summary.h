// The diagnostic summary: the recent end of the diagnostic log, sized to
// paste into a support form that takes only text. Pure: the caller reads the
// file and gathers the facts; this renders the text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "shell/facts.h"

namespace zelmapp::diag {

// The summary stays under this many bytes.
inline constexpr std::size_t SUMMARY_LIMIT = 4000;
// Room kept for the count line and the older-entries notice.
inline constexpr std::size_t SUMMARY_RESERVE = 300;

extern const std::string_view SUMMARY_STABLE_HEADER;
extern const std::string_view SUMMARY_TESTING_HEADER;

// Why there is no log text to summarise.
enum class NoLog { Missing, Unreadable };

// The log's text (already made valid UTF-8 by the caller), or why there is none.
using LogSource = std::variant<std::string_view, NoLog>;

// Header, facts block, then the count line and the newest entries that fit,
// oldest first.
std::string summary(const LogSource& log, const BuildFacts& build, const SystemFacts& facts);

}  // namespace zelmapp::diag
