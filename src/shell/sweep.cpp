/*
 * Clears away staged files that interrupted writes left in the staging folder beside the notes and
 * directly in the data folder. A file goes only when its name and the state of its folder show it
 * to be the program's own and no write of this process still uses it; doubtful cases stay. Each
 * sweep fills a SweepReport with a count of removals and lines about what stayed. log_lines writes
 * that report to the log and stores its lines in DiskLeftovers under the sweep's heading, from
 * which the page's warning is built. startup_sweep runs the whole sequence, then loads the vault
 * and emits the events.
 */
#include "shell/sweep.h"

#include <algorithm>
#include <mutex>
#include <system_error>

#include "base/utf8.h"
#include "context/identity.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/safe_write.h"
#include "shell/state.h"

namespace zelmapp::lib {
// Accepts 1 to 32 ASCII letters, digits, "+", "-" and ".": "1.4.0-rc1" passes, while an empty
// token or one with a space or path separator does not.
bool is_version_token(std::string_view token) {
    if (token.empty() || token.size() > 32) return false;
    return std::all_of(token.begin(), token.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '+' || c == '-' ||
               c == '.';
    });
}

bool is_kept_installer_name(std::string_view name) {
    constexpr std::string_view head = "zelmapp-", tail = ".installer";
    if (!name.starts_with(head) || !name.ends_with(tail)) return false;
    // The lengths are unsigned, so this must hold before the subtraction below. For
    // "zelmapp-1.2.0.installer" that is 23 - 8 - 10 = 5, the token "1.2.0".
    if (name.size() < head.size() + tail.size()) return false;
    return is_version_token(name.substr(head.size(), name.size() - head.size() - tail.size()));
}

namespace {

namespace fs = std::filesystem;
using platform::EntryKind;

constexpr const char* TARGET = "zelmapp_lib";
constexpr const char* NOT_A_REGULAR_FILE = "left alone: not a regular file (a link or a directory)";

void push_line(SweepReport& report, std::string_view label, std::string_view text) {
    std::string line;
    line.reserve(label.size() + 2 + text.size());
    line += label;
    line += ": ";
    line += text;
    report.failures.push_back(std::move(line));
}

// Both codes mean the file is already gone, which the sweeps take as nothing left to do rather
// than a failure.
bool not_found(const platform::FsError& e) {
    return e.code == platform::fs_code::NOT_FOUND || e.code == platform::fs_code::PATH_NOT_FOUND;
}

bool ends_with_ascii_nocase(std::string_view s, std::string_view suffix) {
    // Keeps the iterator below from being moved before the start of a shorter string.
    if (s.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), s.end() - static_cast<std::ptrdiff_t>(suffix.size()),
                      [](char a, char b) {
                          auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
                          return lower(a) == lower(b);
                      });
}

// A recording id as the recordings store issues them: 1 to 64 characters of
// 0-9, a-f and "-", with exactly one "-".
bool is_recording_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return false;
    std::size_t dashes = 0;
    for (char c : id) {
        if (c == '-')
            ++dashes;
        else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    }
    // "18f3a-02" passes; "18f3a" and "1-2-3" do not.
    return dashes == 1;
}

// Whether a staged copy of `base` is one of the program's own files.
bool program_owns(std::string_view base) {
    // The tests go by the base name, after the staging suffix is stripped. Notes can have any
    // name, so for them the ".md" ending in any letter case is all there is to go by; recordings
    // must also have a well-formed id before ".wav".
    if (is_own_fixed_name(base)) return true;
    if (ends_with_ascii_nocase(base, ".md")) return true;
    if (base.ends_with(".wav") && is_recording_id(base.substr(0, base.size() - 4))) return true;
    if (base == "pending-update.json") return true;
    return is_kept_installer_name(base);
}

// Directories and links are never removed or followed.
bool not_regular(EntryKind kind) { return kind == EntryKind::Directory || kind == EntryKind::Link; }

// Build folders of a staging folder that a crash left before the rename put
// them in place (see atomic_write_staging_dir): removed when they hold
// nothing or only their marker, else left alone.
void sweep_build_folders(platform::Files& files, const fs::path& folder, SweepReport& report) {
    auto entries = files.list_dir(folder);
    // A folder that cannot be listed ends this step without a line in the report.
    if (!entries) return;
    for (const auto& entry : *entries) {
        // A link has its own kind and so fails the first test, which keeps the sweep from entering
        // a folder elsewhere.
        if (entry.kind != EntryKind::Directory || !is_staging_build_name(entry.name)) continue;
        const fs::path build = folder / entry.name;
        auto inside = files.list_dir(build);
        if (!inside) continue;
        // Also true for an empty folder, the state when the crash came before the marker was
        // written.
        const bool only_marker = std::all_of(inside->begin(), inside->end(), [](const platform::DirEntry& e) {
            return e.name == OWNED_MARKER && e.kind == EntryKind::File;
        });
        if (!only_marker) continue;
        // The marker goes first so that the folder is empty when it is removed. A marker that
        // vanished meanwhile is no obstacle; any other error leaves the folder for a later sweep.
        if (!inside->empty())
            if (auto removed = files.remove_file(build / OWNED_MARKER); !removed && !not_found(removed.error()))
                continue;
        if (auto removed = files.remove_dir(build); removed) ++report.removed;
    }
}

}  // namespace

void push_failure_shown(SweepReport& report, std::string_view shown_name, const platform::FsError& error) {
    push_line(report, shown_name, error.what);
}

void push_failure_updates(SweepReport& report, const std::vector<std::string>& messages) {
    push_line(report, "updates", join_messages(messages));
}

// Puts the separator between messages only: "a" and "b" give "a; b", and an empty list gives an
// empty string.
std::string join_messages(const std::vector<std::string>& messages) {
    std::string out;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (i > 0) out += "; ";
        out += messages[i];
    }
    return out;
}

namespace {

// Removes a leftover the sweep found, counting it; what is not a regular file
// stays, and a removal that fails is reported under `shown`.
void remove_leftover(platform::Files& files, const fs::path& path, EntryKind kind, std::string_view shown,
                     SweepReport& report) {
    if (not_regular(kind)) return push_line(report, shown, NOT_A_REGULAR_FILE);
    // A file that disappeared since the listing is neither counted nor reported.
    auto removed = files.remove_file(path);
    if (removed)
        ++report.removed;
    else if (!not_found(removed.error()))
        push_failure_shown(report, shown, removed.error());
}

// Deletes only inside a folder whose marker is confirmed. Every other state except Missing adds
// one line saying why the contents were kept, so the user learns that text may remain there.
void sweep_staging_folder(platform::Files& files, const fs::path& folder, std::optional<std::string_view> only,
                          SweepReport& report) {
    auto check = atomic_write_check_staging(files, folder);
    if (!check) {
        push_line(report, STAGING_DIR, check.error().what);
        return;
    }
    switch (check->state) {
        case StagingCheck::State::Missing: return;
        case StagingCheck::State::Unconfirmed:
            push_line(report, STAGING_DIR,
                      "ZelmApp could not check whether it created this folder, so it left everything in it alone "
                      "\xE2\x80\x94 files it wrote there may still hold your text");
            return;
        case StagingCheck::State::Unmarked:
            push_line(report, STAGING_DIR,
                      "this folder was not created by this version of ZelmApp, so its contents cannot be told apart "
                      "from your own files \xE2\x80\x94 anything ZelmApp left there has been kept; delete the folder "
                      "yourself once you are sure you do not need it");
            return;
        case StagingCheck::State::Marked: break;
    }

    // The path the check resolved is used from here on, so the listing and the removals work on
    // the folder whose marker was examined.
    const fs::path dir = check->dir;
    auto entries = files.list_dir(dir);
    if (!entries) {
        push_line(report, STAGING_DIR, "cannot list the staging directory: " + entries.error().what);
        return;
    }
    for (const auto& entry : *entries) {
        if (!utf8::valid(entry.name)) continue;
        auto base = staged_file_base_name(entry.name);
        // A name without the staging pattern, the marker among them, or with a base the program
        // does not own is skipped without a report.
        if (!base || !program_owns(*base)) continue;
        // With `only` set to "stats.json", "stats.json.4242-17.tmp" is handled and staged notes
        // are not touched.
        if (only && *base != *only) continue;
        // A write of this process that is still between staging and rename.
        if (staging_in_progress(entry.name)) continue;
        // The report reaches the log and the page, so a staged note appears under its "note #"
        // form instead of its file name.
        const std::string shown = known_data_file(entry.name, *base);
        remove_leftover(files, dir / entry.name, entry.kind, shown, report);
    }
}

}  // namespace

// With `only` set, build folders are left alone, since they belong to no single file.
SweepReport sweep_staging_dir(platform::Files& files, const fs::path& folder, std::optional<std::string_view> only) {
    SweepReport report;
    sweep_staging_folder(files, folder, only, report);
    // A staging folder whose build a crash cut short, whatever the state of
    // the folder itself.
    if (!only) sweep_build_folders(files, folder, report);
    return report;
}

// Handles ".tmp" files lying directly in the data folder, not in its staging folder. Only exact
// data file names qualify here; notes, recordings and installers are not considered.
SweepReport sweep_data_dir(platform::Files& files, const fs::path& data_dir, bool notes_may_be_here,
                           std::optional<std::string_view> only) {
    SweepReport report;
    auto entries = files.list_dir(data_dir);
    if (!entries) {
        // A data folder that does not exist yet holds no leftovers, so it gives an empty report.
        if (!not_found(entries.error()))
            push_line(report, DATA_FOLDER_LABEL, "cannot list the data directory: " + entries.error().what);
        return report;
    }
    for (const auto& entry : *entries) {
        const std::string_view name = entry.name;
        if (!utf8::valid(name) || !name.ends_with(".tmp")) continue;
        const auto staged_base = staged_file_base_name(name);
        // A name without the numbered pattern, such as "stats.json.tmp", just loses its last four
        // characters and gives "stats.json".
        const std::string base = staged_base ? *staged_base : std::string(name.substr(0, name.size() - 4));
        if (!is_known_data_file(base)) continue;
        if (only && base != *only) continue;
        if (staging_in_progress(name)) continue;
        // Checked last, so a line is added only for files that would otherwise have been removed.
        if (notes_may_be_here) {
            push_line(report, name,
                      "left alone: your notes folder is ZelmApp's own data folder, so a file with this name cannot "
                      "be proven to be ZelmApp's");
            continue;
        }
        remove_leftover(files, data_dir / entry.name, entry.kind, name, report);
    }
    return report;
}

namespace {

// Nothing at all stands at `path` (not even a dangling link), as opposed to
// a path that could not be examined.
bool nothing_there(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::symlink_status(path, ec);
    // The error code is not needed: an absent path has the type not_found, while one that could
    // not be examined has the type none.
    return status.type() == fs::file_type::not_found;
}

}  // namespace

// Compares the paths after resolving links and relative parts, so two spellings of one folder give
// Yes. canonical fails for a path that does not exist, hence the extra test below.
SameFolder same_folder(const fs::path& a, const fs::path& b) {
    std::error_code ea, eb;
    const auto ra = fs::canonical(a, ea);
    const auto rb = fs::canonical(b, eb);
    if (!ea && !eb) return ra == rb ? SameFolder::Yes : SameFolder::No;
    // A folder that does not exist is not the other, existing one.
    if ((ea && !eb && nothing_there(a)) || (eb && !ea && nothing_there(b))) return SameFolder::No;
    // Also the answer when both paths fail to resolve, even if both are simply missing.
    return SameFolder::CannotTell;
}

void record_disk_leftovers(DiskLeftovers& leftovers, std::string_view heading, const std::vector<std::string>& lines) {
    // The separator is part of the prefix, so clearing the heading "notes" leaves lines under
    // "notes backup" in place.
    const std::string prefix = std::string(heading) + ": ";
    std::lock_guard lock(leftovers.mu);
    // Lines under this heading are replaced, not added to, so a sweep with no failures clears its
    // earlier warning while other headings keep theirs.
    std::erase_if(leftovers.lines, [&](const std::string& line) { return line.starts_with(prefix); });
    for (const auto& line : lines) leftovers.lines.push_back(prefix + line);
    // Grows even when the lines stay the same, so each recording can be told from the one before.
    ++leftovers.generation;
}

// Call this for a report without failures too: the recording at the end is what removes the
// heading's old lines.
void log_lines(const SweepReport& report, DiskLeftovers& leftovers, std::string_view heading) {
    if (report.removed != 0) ZLOG_INFO(TARGET, "{}: removed {} stale file(s)", heading, report.removed);
    for (const auto& line : report.failures) ZLOG_WARN(TARGET, "{}: file left on disk \xE2\x80\x94 {}", heading, line);
    record_disk_leftovers(leftovers, heading, report.failures);
}

DiskLeftoversReport disk_leftovers_report(DiskLeftovers& leftovers) {
    // One lock covers both reads, so the generation belongs to the lines in the warning.
    std::lock_guard lock(leftovers.mu);
    DiskLeftoversReport report{leftovers.generation, std::nullopt};
    if (!leftovers.lines.empty()) report.warning = join_messages(leftovers.lines);
    return report;
}

DiskLeftoversReport disk_leftovers_report(App& app) { return disk_leftovers_report(app.get<DiskLeftovers>()); }

// Both keys are present in every reply; "warning" is null when nothing is left on disk.
nlohmann::json disk_leftovers_json(const DiskLeftoversReport& report) {
    nlohmann::json out = nlohmann::json::object();
    out["generation"] = report.generation;
    out["warning"] = report.warning ? nlohmann::json(*report.warning) : nlohmann::json(nullptr);
    return out;
}

// `notes_dir` is swept before the vault is loaded from it, and the events follow the recording, so
// a page that asks on receiving one gets the new state.
void startup_sweep(App& app, const fs::path& notes_dir, const VaultLoader& load_vault) {
    auto& files = app.platform.files;
    auto& leftovers = app.get<DiskLeftovers>();
    auto& framework = app.platform.framework;

    log_lines(sweep_staging_dir(files, notes_dir), leftovers, STARTUP_SWEEP_NOTES);

    const auto data = data_dir(app.platform.system);
    if (!data) {
        SweepReport report;
        push_line(report, DATA_FOLDER_LABEL,
                  "ZelmApp could not work out where it stores your data, so it could not clean up files that may "
                  "still hold your text");
        log_lines(report, leftovers, LEGACY_CLEANUP_LABEL);
        (void)framework.emit(STAGING_LEFTOVERS_EVENT, nullptr);
        return;
    }

    const SameFolder same = same_folder(*data, notes_dir);
    // CannotTell counts as the same folder here: leftovers are reported instead of removed,
    // because one of them could be the user's own file.
    SweepReport report = sweep_data_dir(files, *data, same != SameFolder::No);
    // Added even when the sweep found no files, since the shared folder itself is what the user
    // has to change.
    if (same == SameFolder::Yes)
        push_line(report, DATA_FOLDER_LABEL,
                  "your notes folder resolves to ZelmApp's own data folder, so files here cannot be told apart from "
                  "yours \xE2\x80\x94 point Settings \xE2\x86\x92 Data & storage at a different folder and this clears");
    else if (same == SameFolder::CannotTell)
        push_line(report, DATA_FOLDER_LABEL,
                  "ZelmApp could not work out whether your notes folder is its own data folder \xE2\x80\x94 an "
                  "unreachable drive or share will do this \xE2\x80\x94 so it left these files alone rather than risk "
                  "deleting yours");
    // Must come after the lines added above and only once for this heading, as a second call would
    // replace the first one's lines.
    log_lines(report, leftovers, LEGACY_CLEANUP_LABEL);

    // The loader may be empty, and calling an empty std::function would throw.
    if (load_vault) load_vault(app, notes_dir);

    (void)framework.emit(VAULT_LOADED_EVENT, nullptr);
    (void)framework.emit(STAGING_LEFTOVERS_EVENT, nullptr);
}

}  // namespace zelmapp::lib
