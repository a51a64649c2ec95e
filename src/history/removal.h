// Taking transcripts out of History and bringing the disk in line. Every
// answer names what survived: no lines means gone from memory and disk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace zelmapp {
struct App;
}

namespace zelmapp::history {

struct PublishReport {
    std::vector<std::string> failures;
    uint64_t swept = 0;  // leftover staged copies of history.json removed
};

// Saves (or, with saving off, checks) history.json after rows left memory, then sweeps its leftovers.
PublishReport publish_after_removal(App& app);

// "disk_removal_failed (N path(s) left)": what logs carry instead of the lines.
std::string count_phrase(std::size_t lines);

// The two commands' work: null, or the sentence of what is still on disk.
std::optional<std::string> delete_history_entry(App& app, const std::string& id);
std::optional<std::string> clear_history(App& app);

}  // namespace zelmapp::history
