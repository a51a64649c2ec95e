// The recordings store: one WAV file per clip id in recordings/history inside
// the data folder. Clip ids from outside are checked before any path is made.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::recordings {

inline constexpr std::string_view CLIP_REFUSAL = "that recording id is not one ZelmApp issued";
inline constexpr std::string_view LABEL = "saved recordings";
inline constexpr std::string_view UNKNOWN_FOLDER =
    "ZelmApp could not work out where it stores your data, so it cannot confirm the recording has been removed";
inline constexpr std::string_view STILL_SAVING = "a recording is still being saved — try again in a moment";

// Accepted, or the refusal: 1 to 64 bytes of 0-9, a-f and exactly one hyphen.
Status check_clip_id(std::string_view id);

// The clip id of a directory entry named "<clip id>.wav", or none.
std::optional<std::string> clip_id_of_file(const std::filesystem::path& entry);

// recordings/history inside the data folder; none when the folder cannot be named.
std::optional<std::filesystem::path> store_dir(const App& app);

// The failure line of one clip: "saved recordings (<id>.wav): <error>".
std::string clip_line(std::string_view id, std::string_view error);

// Removes every clip file of the store (other entries and recordings/notes
// are left alone), sweeps the folder's staged leftovers and removes it when
// empty. A clip still being written when the store was emptied is waited
// for a bounded time and removed too; otherwise a line says it is still
// being saved. Answers the failure lines.
std::vector<std::string> clear_history_recordings(App& app);

}  // namespace zelmapp::recordings
