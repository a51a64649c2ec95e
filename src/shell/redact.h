// Redaction of user values in log lines: short salted tags for text, notes
// and file names, the short form of web addresses, and the per-installation
// salt kept in log-salt.bin that makes tags stable across restarts but
// useless for guessing short values.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace zelmapp::platform {
class Files;
class System;
class Clock;
}  // namespace zelmapp::platform

namespace zelmapp::redact {

using LogSalt = std::array<uint8_t, 16>;

inline constexpr std::string_view LOG_SALT_FILE = "log-salt.bin";

// The bytes of `path` when it holds exactly 16 of them; none when it is
// missing, unreadable or of another length. Logs nothing.
std::optional<LogSalt> read_log_salt(platform::Files& files, const std::filesystem::path& path);

// The salt for this run: the one in `data_dir`/log-salt.bin, or a new one
// that is persisted there when the file is missing or was cut short by an
// interrupted write. None when there is no data folder. Does not touch the
// process salt.
std::optional<LogSalt> choose_log_salt(platform::Files& files, platform::System& system, platform::Clock& clock,
                                       const std::optional<std::filesystem::path>& data_dir);

// choose_log_salt, then fills the process salt with the answer (once per
// process; a later call leaves it as it is). Call before the log is opened.
std::optional<LogSalt> establish_log_salt(platform::Files& files, platform::System& system, platform::Clock& clock,
                                          const std::optional<std::filesystem::path>& data_dir);

// The process salt: write-once, read by any thread without a lock.
void fill_log_salt(const LogSalt& salt);
std::optional<LogSalt> log_salt();
bool log_salt_ready();

// "#" and 8 lower-case hex digits: the first 4 bytes of SHA-256 over the salt
// (when present) followed by the UTF-8 bytes of `text`.
std::string salted_tag(const std::optional<LogSalt>& salt, std::string_view text);
// The same with the process salt (unsalted while it is empty).
std::string tag(std::string_view text);

// The tag of the path's file name when it has one that is valid text,
// otherwise the tag of `label`, which names what the file is.
std::string file(const std::filesystem::path& path, std::string_view label);

// A web address as a log line names it: scheme, "://", host, "/…/" and the
// last path segment; never the user info, the query or the fragment.
std::string url(std::string_view address);

// The text before its first "#", then before its first "?".
std::string_view cut_query_fragment(std::string_view text);

// Whether `text` holds something shaped like a tag ("#" and exactly 8
// lower-case hex digits).
bool holds_tag(std::string_view text);

}  // namespace zelmapp::redact
