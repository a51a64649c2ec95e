// Where the vault is, the leftovers report, and how the pad names files.
#include <mutex>

#include "base/utf8.h"
#include "context/identity.h"
#include "notes/zelmpad.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/guarded_state.h"
#include "shell/redact.h"
#include "shell/state.h"

namespace zelmapp::zelmpad {

namespace fs = std::filesystem;

// Reads the setting on each call, so a moved vault is picked up by the next one. Answers none only
// when the setting is blank and the platform gives no data folder.
std::optional<fs::path> resolve_notes_dir(App& app) {
    std::optional<std::string> chosen;
    chosen = read_state(app, &NotesDir::dir);
    const auto data = lib::data_dir(app.platform.system);
    fs::path folder;
    // The setting is used exactly as stored; only a blank one means the default.
    if (chosen && !utf8::trim(*chosen).empty())
        folder = fs::path(*chosen);
    else if (data)
        folder = *data / "notes";
    else
        return std::nullopt;
    // A failure here is only logged and the path is still answered, so a result doesn't prove that
    // the folder exists.
    if (auto made = app.platform.files.create_dirs(folder); !made)
        ZLOG_WARN(LOG, "zelmpad: could not create the notes vault: {}", made.error().what);
    return folder;
}

void record_leftover(App& app, std::string_view label, std::string_view detail) {
    auto& leftovers = app.get<DiskLeftovers>();
    // Held over both the new line and the generation step, so a reader under the same lock sees
    // them together.
    std::lock_guard lock(leftovers.mu);
    std::string line(label);
    line += ": ";
    line += detail;
    leftovers.lines.push_back(std::move(line));
    ++leftovers.generation;
}

// Repaired text can differ from the name on disk, so use it for messages and checks, not to find
// the file again.
std::optional<std::string> file_name_text(const fs::path& path) {
    const fs::path name = path.filename();
    if (name.empty()) return std::nullopt;
    return utf8::repair(name.native());
}

std::string file_name_tag(const fs::path& path) { return redact::tag(file_name_text(path).value_or(std::string())); }

// Refuses invalid UTF-8 instead of repairing it: save_note keys pins by this name, and two broken
// names could repair to the same text.
std::optional<std::string> exact_file_name(const fs::path& path) {
    const fs::path name = path.filename();
    if (name.empty() || !utf8::valid(name.native())) return std::nullopt;
    return name.native();
}

// Drops the part below a millisecond: 1999999 ns gives 1. Times before the epoch give none.
std::optional<uint64_t> epoch_ms(int64_t ns) {
    if (ns < 0) return std::nullopt;
    return static_cast<uint64_t>(ns / 1000000);
}

std::optional<NoteIdentity> identity_of(const platform::FileMeta& meta) {
    // A missing or pre-epoch birth time leaves has_birth false, with device and inode still filled
    // in.
    NoteIdentity id{false, 0, meta.device, meta.inode};
    if (meta.has_birth)
        if (auto ms = epoch_ms(meta.birth_ns)) {
            id.has_birth = true;
            id.birth_ms = *ms;
        }
    return id;
}

}  // namespace zelmapp::zelmpad
