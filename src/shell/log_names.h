// How log messages name files, applications and window classes, and the test
// every finished log message passes before it may reach the diagnostic file.
// All of these are pure: no state, no lock, no I/O; any thread may call them.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelmapp::diag {

// None when `text` may be logged, else the reason it may not: several lines,
// too long, a quoted value, an identifier, a key-like run, or a path.
std::optional<std::string> redact_reason(std::string_view text);

// The reason of the first line of `entry` (pieces between line feeds) that
// redact_reason refuses, or none.
std::optional<std::string> entry_withheld_reason(std::string_view entry);

// An application name fit for a log line: the name itself when it has the
// shape of a program name, else a fixed description. None when given none.
std::optional<std::string> loggable_app_name(std::optional<std::string_view> name);

// A window class name fit for a log line, likewise.
std::optional<std::string> loggable_class_name(std::optional<std::string_view> name);

}  // namespace zelmapp::diag

namespace zelmapp::lib {

// The time stamp this program puts in its own file names (the settings
// backups): "YYYYMMDDThhmmss" with an optional three-digit millisecond part,
// "Z", and an optional "-n" counter of one to three digits without a leading
// zero. Exactly that shape, nothing around it.
bool is_file_stamp(std::string_view text);

// How a log line names a file or folder: "…/" and the last component, or "…"
// when the path has none (a root). Logs never show more of a path than this.
std::string file_name_for_log(const std::filesystem::path& path);

}  // namespace zelmapp::lib
