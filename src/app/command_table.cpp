/*
 * Gathers the command rows of twelve groups into one name-sorted array and answers lookups in it
 * by binary search. The first call to all_commands or find_command builds the array through
 * table(), and later calls read that same copy.
 */
#include "shell/command_table.h"

#include <algorithm>
#include <array>

#include "shell/commands.h"

namespace zelmapp::commands {
namespace {

// Room for every group's rows; the table keeps no heap storage, so a lookup
// never allocates.
constexpr std::size_t CAPACITY = 192;

struct Table {
    std::array<CommandEntry, CAPACITY> rows{};
    std::size_t size = 0;
};

Table build() {
    Table t;
    for (auto group : {shell_commands, settings_commands, audio_commands, recognition_commands, session_commands,
                       transforms_commands, delivery_commands, pill_commands, failure_window_commands, history_commands, notes_commands,
                       updater_commands}) {
        for (const CommandEntry& e : group()) {
            // The bound keeps the write inside the array; a row that comes after CAPACITY rows is
            // left out.
            if (t.size < CAPACITY) t.rows[t.size++] = e;
        }
    }
    std::sort(t.rows.begin(), t.rows.begin() + static_cast<std::ptrdiff_t>(t.size),
              [](const CommandEntry& a, const CommandEntry& b) { return a.name < b.name; });
    return t;
}

const Table& table() {
    // A function-local static is initialised once even when threads race to it, and it is not
    // changed afterwards, so the spans and pointers handed out need no lock.
    static const Table t = build();
    return t;
}

}  // namespace

void not_ready(App&, platform::CommandCall call, const args::Values&) { reject_not_ready(call.reply); }

std::span<const CommandEntry> all_commands() {
    const Table& t = table();
    return {t.rows.data(), t.size};
}

const CommandEntry* find_command(std::string_view name) {
    if (name.size() < MIN_NAME_BYTES || name.size() > MAX_NAME_BYTES) return nullptr;
    auto rows = all_commands();
    auto it = std::lower_bound(rows.begin(), rows.end(), name,
                               [](const CommandEntry& e, std::string_view n) { return e.name < n; });
    // lower_bound stops at the first name not less than the one sought, which may be a different,
    // later name, hence the equality test.
    if (it == rows.end() || it->name != name) return nullptr;
    return &*it;
}

}  // namespace zelmapp::commands
