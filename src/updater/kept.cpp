/*
 * Keeps a downloaded installer on disk beside a small JSON record of its version and signature,
 * and reads, checks and removes the two. The installer's file name is derived from the record's
 * version, so the record is the way back to the file: removal deletes the installer first and the
 * record last, and writing puts the record down before the installer. A file that is absent is an
 * ordinary outcome, kept apart from refusals and failures, which carry text. No function here
 * takes a lock; the install step holds the update-cache lock around its calls.
 */
#include "updater/kept.h"

#include <cstdint>

#include <nlohmann/json.hpp>

#include "base/strict_json.h"
#include "platform/files.h"
#include "shell/safe_write.h"
#include "shell/sweep.h"
#include "updater/feed.h"

namespace zelmapp::updater {
namespace {

namespace fs = std::filesystem;
using platform::EntryKind;
using platform::FsError;

// A missing parent folder counts as absence too, so a folder not created yet reads as holding
// nothing.
bool not_found(const FsError& e) {
    return e.code == platform::fs_code::NOT_FOUND || e.code == platform::fs_code::PATH_NOT_FOUND;
}

std::string file_line(std::string_view name, const FsError& e) {
    return std::string(name) + " in the updates folder: " + e.what;
}

// Removes one file; counts it, ignores its absence, or adds its line. False on a failure.
bool remove_one(platform::Files& files, const fs::path& path, std::string_view name, RemovalReport& report) {
    auto removed = files.remove_file(path);
    if (removed) {
        ++report.removed;
        return true;
    }
    if (not_found(removed.error())) return true;
    report.failures.push_back(file_line(name, removed.error()));
    return false;
}

std::string updates_line(const std::vector<std::string>& lines) { return "updates: " + lib::join_messages(lines); }

}  // namespace

// Takes its argument by value and moves the lines out, keeping their order after the lines already
// here.
void RemovalReport::merge(RemovalReport other) {
    removed += other.removed;
    for (auto& line : other.failures) failures.push_back(std::move(line));
}

// A missing folder passes, since the writer creates it afterwards. A link is refused so that files
// are not written or removed in whatever place it points to.
Status check_updates_folder(platform::Files& files, const fs::path& folder) {
    auto kind = files.kind_of(folder);
    if (!kind) return fail("folder", "refused: the updates folder could not be inspected");
    switch (*kind) {
        case EntryKind::Missing: return {};
        case EntryKind::Link: return fail("folder", "refused: the updates folder is a link, not the folder ZelmApp creates");
        case EntryKind::Directory: return {};
        default: return fail("folder", "refused: the updates folder is not a folder");
    }
}

std::optional<PendingUpdateRecord> parse_pending_record(std::string_view text) {
    strict_json::Options options;
    options.max_depth = 2;
    auto doc = strict_json::parse(text, options);
    if (!doc) return std::nullopt;
    const auto& v = doc->value;
    if (v.is_array()) {
        // The array form is version then signature, exactly two strings: ["1.4.2","abc"] gives
        // version 1.4.2 and signature abc. The object form below needs its two members but does
        // not test for others.
        if (v.size() != 2 || !v[0].is_string() || !v[1].is_string()) return std::nullopt;
        return PendingUpdateRecord{v[0].get<std::string>(), v[1].get<std::string>()};
    }
    if (!v.is_object() || !v.contains("version") || !v.contains("signature") || !v["version"].is_string() ||
        !v["signature"].is_string())
        return std::nullopt;
    return PendingUpdateRecord{v["version"].get<std::string>(), v["signature"].get<std::string>()};
}

// The version becomes part of a file name, so the character rule in plausible_version also keeps
// path separators out of the path. An empty signature counts as blank, because the search finds
// nothing in it either.
bool usable_record(const PendingUpdateRecord& record) {
    auto blank = record.signature.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
    return plausible_version(record.version) && !blank;
}

// Separates nothing there (NoRecord) from something there that cannot be used (RecordRefused). The
// difference matters to callers, which delete a refused record and leave an absent one alone.
RecordRead read_pending_record(platform::Files& files, const fs::path& folder) {
    const fs::path path = folder / RECORD_FILE;
    auto meta = files.metadata(path);
    if (!meta) {
        if (not_found(meta.error())) return NoRecord{};
        return RecordRefused{"the record could not be read"};
    }
    if (meta->kind != EntryKind::File) return RecordRefused{"the record is not a file"};
    if (meta->size > RECORD_SIZE_LIMIT) return RecordRefused{"the record is too large"};
    // The file can change after its metadata was read, so the read has its own limit and absence,
    // kind and size are judged again from its result.
    auto text = files.read_file_within(path, RECORD_SIZE_LIMIT);
    if (!text) {
        if (not_found(text.error())) return NoRecord{};
        if (platform::is_not_a_file(text.error())) return RecordRefused{"the record is not a file"};
        if (platform::is_too_large(text.error())) return RecordRefused{"the record is too large"};
        return RecordRefused{"the record could not be read"};
    }
    if (text->size() > RECORD_SIZE_LIMIT) return RecordRefused{"the record is too large"};
    auto record = parse_pending_record(*text);
    if (!record) return RecordRefused{"the record is not valid"};
    if (!usable_record(*record)) return RecordRefused{"the record names no usable version"};
    return *record;
}

// Version 1.4.2 gives zelmapp-1.4.2.installer. The sweep finds such files through
// lib::is_kept_installer_name, so the prefix and suffix must stay in step with that test. Pass
// only a version that usable_record accepted.
std::string kept_installer_name(std::string_view version) { return "zelmapp-" + std::string(version) + ".installer"; }

bool is_kept_installer_name(std::string_view name) { return lib::is_kept_installer_name(name); }

// The kept installer's own attributes (a link is not followed): ok, missing,
// or a refusal; `unreadable` words a failure to look.
InstallerLook look_at_installer(platform::Files& files, const fs::path& path, uint64_t cap, const char* unreadable) {
    // The kind comes first, so a link or folder is refused before its identity is asked for.
    auto kind = files.kind_of(path);
    if (!kind) return InstallerRefused{unreadable};
    if (*kind == EntryKind::Missing) return InstallerMissing{};
    if (*kind != EntryKind::File) return InstallerRefused{"the installer path is not a file"};
    auto id = files.identity(path);
    if (!id) {
        // The file can vanish between the two looks; that is still missing, not a refusal.
        if (not_found(id.error())) return InstallerMissing{};
        return InstallerRefused{unreadable};
    }
    // A file of exactly the cap passes. The monostate below means the look found nothing against
    // the file.
    if (id->size > cap) return InstallerRefused{"the installer file is over the size cap"};
    return std::monostate{};
}

// Looks at attributes without reading content, so the install step can settle a missing or refused
// file before it begins a signature check.
InstallerLook inspect_installer_file(platform::Files& files, const fs::path& folder, const PendingUpdateRecord& record,
                                     uint64_t cap) {
    return look_at_installer(files, folder / kept_installer_name(record.version), cap,
                             "the installer file could not be inspected");
}

// Hands the bytes to `piece` as they are read, before the final verdict. A caller may rely on what
// it gathered only when the answer is KeptInstaller; after a refusal or a missing file, part of
// the content may already have gone through.
InstallerRead check_installer_file(platform::Files& files, const fs::path& folder, const PendingUpdateRecord& record,
                                   uint64_t cap, const std::function<void(std::string_view)>& piece) {
    const fs::path path = folder / kept_installer_name(record.version);
    // Repeats the attribute check even after inspect_installer_file, since the file may have
    // changed in between.
    auto look = look_at_installer(files, path, cap, "the installer file could not be read");
    if (std::holds_alternative<InstallerMissing>(look)) return InstallerMissing{};
    if (auto* refused = std::get_if<InstallerRefused>(&look)) return *refused;
    // Never more than cap + 1 bytes, however much the file grew since its
    // size was checked: one byte past the cap is enough to refuse it.
    const std::size_t limit = cap < SIZE_MAX ? std::size_t(cap) + 1 : SIZE_MAX;
    auto read = files.read_in_pieces(path, limit, [&](std::string_view bytes) {
        piece(bytes);
        return true;
    });
    if (!read) {
        if (not_found(read.error())) return InstallerMissing{};
        return InstallerRefused{"the installer file could not be read"};
    }
    // With a cap of 1073741824 the read is limited to 1073741825 bytes, and reaching that last
    // byte makes this test true.
    if (*read > cap) return InstallerRefused{"the installer file is over the size cap"};
    return KeptInstaller{path, *read};
}

// Finds installers by name alone, which catches those that no usable record leads to. A folder
// that does not exist gives an empty report, not a failure.
RemovalReport sweep_kept_installers(platform::Files& files, const fs::path& folder) {
    RemovalReport report;
    auto entries = files.list_dir(folder);
    if (!entries) {
        if (!not_found(entries.error())) report.failures.push_back("the updates folder: cannot be listed: " + entries.error().what);
        return report;
    }
    for (const auto& entry : *entries) {
        if (entry.unreadable) {
            // One unreadable entry does not end the sweep, but its line makes write_pending_record
            // give up before writing.
            report.failures.push_back("the updates folder: unreadable entry: the entry could not be examined");
            continue;
        }
        if (!is_kept_installer_name(entry.name)) continue;
        auto kind = files.kind_of(folder / entry.name);
        // The name alone is not enough: folders, links, entries already gone and those whose kind
        // cannot be read are passed over without a failure line.
        if (!kind || *kind == EntryKind::Directory || *kind == EntryKind::Link || *kind == EntryKind::Missing) continue;
        remove_one(files, folder / entry.name, entry.name, report);
    }
    return report;
}

// Without a record there is no version to build the installer's name from, so only the record file
// goes and an installer is left for the sweep. An installer already absent counts as success, so
// its record is still removed.
RemovalReport remove_kept_files(platform::Files& files, const fs::path& folder,
                                const std::optional<PendingUpdateRecord>& record) {
    RemovalReport report;
    if (record) {
        const std::string name = kept_installer_name(record->version);
        // A failure keeps the record, which still names the installer.
        if (!remove_one(files, folder / name, name, report)) return report;
    }
    remove_one(files, folder / RECORD_FILE, RECORD_FILE, report);
    return report;
}

// Replaces whatever was kept with a new pair: check the folder, remove the earlier pair, create
// and recheck the folder, sweep leftovers, write the record, publish the installer from `staged`.
// Each step returns on failure, so the new record is not written while an earlier installer is
// known to have resisted removal.
KeepOutcome write_pending_record(platform::Files& files, platform::Clock& clock, const fs::path& folder,
                                 const PendingUpdateRecord& record, const fs::path& staged) {
    KeepOutcome out;
    auto refused = [&](const Status& check) {
        out.kind = KeepOutcomeKind::FolderRefused;
        out.reason = check.error().message;
        out.report.failures.push_back("updates: " + out.reason);
        return out;
    };
    // Folds one removal into the outcome and answers whether to stop. The failure lines are taken
    // out before the merge so they are not listed twice: one file removed and two failures add 1
    // to the count and a single joined line.
    auto earlier = [&](RemovalReport removal) {
        const bool failed = !removal.failures.empty();
        auto lines = std::move(removal.failures);
        removal.failures.clear();
        out.report.merge(std::move(removal));
        if (failed) {
            out.kind = KeepOutcomeKind::EarlierNotRemoved;
            out.report.failures.push_back(updates_line(lines));
        }
        return failed;
    };
    auto write_failed = [&](const FsError& e) {
        out.kind = KeepOutcomeKind::WriteFailed;
        out.reason = e.what;
        return out;
    };

    if (auto check = check_updates_folder(files, folder); !check) return refused(check);
    auto existing = read_pending_record(files, folder);
    if (auto* usable = std::get_if<PendingUpdateRecord>(&existing)) {
        if (earlier(remove_kept_files(files, folder, *usable))) return out;
    } else if (std::holds_alternative<RecordRefused>(existing)) {
        // A refused record gives no version to go by, so its installer is left to the sweep below.
        if (earlier(remove_kept_files(files, folder, std::nullopt))) return out;
    }
    if (auto made = files.create_dirs(folder); !made) return write_failed(made.error());
    // The first check also passes a missing folder, so what now stands at the path is checked
    // again before anything is swept or written.
    if (auto check = check_updates_folder(files, folder); !check) return refused(check);
    // Must run before the new installer is published, whose name the sweep would match as well.
    if (earlier(sweep_kept_installers(files, folder))) return out;

    std::string text;
    try {
        // dump throws on text that is not valid UTF-8; that becomes a WriteFailed outcome instead
        // of leaving this function as an exception.
        text = nlohmann::ordered_json{{"version", record.version}, {"signature", record.signature}}.dump();
    } catch (const nlohmann::json::exception&) {
        return write_failed(FsError{platform::fs_code::OTHER, 0, "the record could not be written as JSON"});
    }
    // The record goes first: a run that ends between the two writes leaves a record whose
    // installer reads as missing, which the install step clears away. The other order would leave
    // an installer that no record names.
    if (auto w = lib::atomic_write(files, clock, folder / RECORD_FILE, text); !w) return write_failed(w.error());
    if (auto w = lib::atomic_write_publish(files, clock, staged, folder / kept_installer_name(record.version)); !w) {
        // The record is already on disk here, so it is taken back with anything under the
        // installer's name. The installer_lost flag tells this failure from the other WriteFailed
        // outcomes, which happen before publishing is tried.
        out.report.merge(remove_kept_files(files, folder, record));
        out.installer_lost = true;
        return write_failed(w.error());
    }
    out.kind = KeepOutcomeKind::Kept;
    return out;
}

}  // namespace zelmapp::updater
