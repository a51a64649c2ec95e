// Reading the vault: the one place where files become notes. It carries the
// older single-file store into the vault once, reads every ".md" file so that
// one being written at that moment is never taken for a finished note (a file
// whose stamp has not moved since the last read gives the note read then:
// every page that shows notes asks for the listing, often), rebuilds the
// index so ids hold while files change their names, and tells the pages how
// far the listing can be trusted.
#include "notes/vault.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/strict_json.h"
#include "base/utf8.h"
#include "context/identity.h"
#include "notes/zelmpad.h"
#include "settings/save.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/log_names.h"
#include "shell/redact.h"

namespace zelmapp::zelmpad {

namespace fs = std::filesystem;

namespace {

VaultListing failed_listing() {
    VaultListing listing;
    listing.status = VaultStatus::ReadFailed;
    return listing;
}

bool not_found(const platform::FsError& e) {
    return e.code == platform::fs_code::NOT_FOUND || e.code == platform::fs_code::PATH_NOT_FOUND;
}

using Entries = platform::FsResult<std::vector<platform::DirEntry>>;

// Whether the vault may be given the older store's notes: only when every
// entry of its listing is known not to be a note.
bool vault_has_no_notes(platform::Files& files, const fs::path& vault, const Entries& entries) {
    constexpr const char* UNSURE =
        "zelmpad: could not confirm the vault has no .md files; skipping legacy migration rather than risk "
        "overwriting or forking a note";
    if (!entries) {
        ZLOG_WARN(LOG, "{}", UNSURE);
        return false;
    }
    for (const auto& entry : *entries) {
        if (entry.unreadable) {
            ZLOG_WARN(LOG, "{}", UNSURE);
            return false;
        }
        switch (is_note_file(files, vault / entry.name)) {
            case NoteFileTest::IsNoteFile: return false;
            case NoteFileTest::CannotTell: ZLOG_WARN(LOG, "{}", UNSURE); return false;
            case NoteFileTest::NotNoteFile: break;
        }
    }
    return true;
}

Result<std::vector<Note>> parse_legacy(std::string_view text) {
    auto doc = strict_json::parse(text);
    if (!doc) return fail("invalid", doc.error().problem);
    if (!doc->value.is_array()) return fail("invalid", "not an array");
    std::vector<Note> notes;
    for (const auto& element : doc->value) {
        notes.push_back(ZELM_TRY(note_from_json(element)));
    }
    return notes;
}

// Answers whether it wrote into the vault.
bool migrate_legacy(App& app, const fs::path& vault) {
    auto& files = app.platform.files;
    const auto data = lib::data_dir(app.platform.system);
    if (!data) return false;
    const fs::path legacy = *data / std::string(LEGACY_FILE);
    const std::string shown = lib::file_name_for_log(legacy);
    auto bytes = files.read_file(legacy);
    if (!bytes && not_found(bytes.error())) return false;
    Result<std::vector<Note>> notes =
        bytes ? parse_legacy(*bytes) : fail("io", bytes.error().what);
    if (!notes) {
        ZLOG_WARN(LOG, "zelmpad: legacy {} present but could not be read or parsed; leaving as-is", shown);
        record_leftover(app, LEGACY_NOTES_LABEL,
                        fmt::format("{} exists but could not be read or parsed, so its notes were not migrated into "
                                    "your notes folder. The file was left untouched so its contents are still "
                                    "recoverable by hand.",
                                    shown));
        return false;
    }
    if (!notes->empty()) {
        ZLOG_INFO(LOG, "zelmpad: migrating {} note(s) from legacy {} into the vault", notes->size(), shown);
        std::size_t failures = 0;
        for (const auto& old : *notes) {
            Note fresh;
            fresh.title = old.title;
            fresh.body = old.body;
            if (!write_note_file(app, vault, fresh, std::nullopt)) ++failures;
        }
        if (failures != 0)
            ZLOG_WARN(LOG,
                      "zelmpad: {} of {} legacy note(s) could not be written into the vault; they remain in the "
                      "archived backup",
                      failures, notes->size());
    }
    // An archive from an earlier migration is never replaced: the rename is
    // refused and the file stays where it is.
    const fs::path archive = *data / std::string(LEGACY_ARCHIVE);
    if (auto renamed = files.rename_no_replace(legacy, archive); !renamed)
        ZLOG_WARN(LOG,
                  "zelmpad: could not archive the legacy notes file ({}) \xE2\x80\x94 it still holds every migrated "
                  "note's text and nothing will retry this",
                  renamed.error().what);
    else
        ZLOG_INFO(LOG, "zelmpad: kept legacy backup as {}", lib::file_name_for_log(archive));
    return !notes->empty();
}

// The body as the pages edit it: no byte-order mark, line feeds only, none at the end.
std::string note_body(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
    std::string body;
    body.reserve(bytes.size());
    // Copied a run at a time between the CR LF pairs, each pair kept as its LF.
    for (std::size_t from = 0;;) {
        const std::size_t pair = bytes.find("\r\n", from);
        if (pair == std::string_view::npos) {
            body.append(bytes.substr(from));
            break;
        }
        body.append(bytes.substr(from, pair - from));
        from = pair + 1;
    }
    while (!body.empty() && body.back() == '\n') body.pop_back();
    return body;
}

struct ReadNote {
    Note note;
    std::optional<NoteIdentity> identity;
    // The file's stamp when the metadata before and after the read agree in all of it.
    std::optional<NoteFileStamp> stamp;
};

NoteFileStamp stamp_of(const platform::FileMeta& meta) {
    return {meta.device, meta.inode, meta.size, meta.modified_ns, meta.changed_ns, meta.has_birth, meta.birth_ns};
}

Result<ReadNote> read_note_file(platform::Files& files, const fs::path& path) {
    auto read = files.read_with_metadata(path, MAX_NOTE_BYTES);
    if (!read) {
        if (platform::is_not_a_file(read.error())) return fail("unreadable", "it is not a plain file any more");
        return fail("unreadable", "it could not be opened");
    }
    // Replaced by something else since the folder was listed.
    if (read->before && read->before->kind != platform::EntryKind::File)
        return fail("unreadable", "it is not a plain file any more");
    if ((read->before && read->before->size > MAX_NOTE_BYTES) || read->bytes.size() > MAX_NOTE_BYTES)
        return fail("unreadable", fmt::format("it is larger than the {} bytes a note may hold", MAX_NOTE_BYTES));
    if (read->read_error || !utf8::valid(read->bytes)) return fail("unreadable", "it could not be read as text");
    if (!read->before || !read->after)
        return fail("unreadable", "it could not be confirmed unchanged while it was being read, so it was left alone");
    const auto& before = *read->before;
    const auto& after = *read->after;
    if (before.size != after.size || before.size != read->bytes.size() || before.modified_ns != after.modified_ns)
        return fail("unreadable", "it changed while it was being read");
    const std::string title = utf8::repair(path.stem().native());
    if (title.empty()) return fail("unreadable", "it has no filename");
    ReadNote out;
    out.note.id = file_name_text(path).value_or(std::string());
    out.note.title = title;
    out.note.body = note_body(read->bytes);
    out.note.updated_ms = epoch_ms(before.modified_ns).value_or(0);
    out.note.created_ms = out.note.updated_ms;
    // Where no birth time is kept, the last write stands in for the creation.
    if (before.has_birth)
        if (auto ms = epoch_ms(before.birth_ns)) out.note.created_ms = *ms;
    out.identity = identity_of(before);
    if (stamp_of(before) == stamp_of(after)) out.stamp = stamp_of(before);
    return out;
}

// A file changed this recently may change again within the same tick of the
// file system's clock and keep its stamp (the coarsest clocks tick every two
// seconds), so its note is read again at the next read rather than kept.
constexpr int64_t SETTLED_AFTER_NS = int64_t{2'000'000'000};

// One read of the vault's use of the notes read before: what it may take
// from, and what it keeps for the next read.
struct ReuseReads {
    std::unordered_map<std::string, NoteReadCache::Entry> before;
    std::unordered_map<std::string, NoteReadCache::Entry> kept;
    int64_t settled_before_ns = 0;
};

// The note in the file at `path`: the one read before when `meta` (what the
// path names now) has the stamp it was read with, else the file read again.
Result<ReadNote> read_or_reuse(platform::Files& files, const fs::path& path, const std::optional<platform::FileMeta>& meta,
                               ReuseReads& reuse) {
    const std::string& key = path.native();
    if (meta && meta->kind == platform::EntryKind::File) {
        if (auto it = reuse.before.find(key); it != reuse.before.end() && it->second.stamp == stamp_of(*meta)) {
            ReadNote out{it->second.note, it->second.identity, it->second.stamp};
            reuse.kept.insert(reuse.before.extract(it));
            return out;
        }
    }
    auto read = read_note_file(files, path);
    if (read && read->stamp && read->stamp->changed_ns > 0 && read->stamp->changed_ns < reuse.settled_before_ns)
        reuse.kept.insert_or_assign(key, NoteReadCache::Entry{*read->stamp, read->note, read->identity});
    return read;
}

void list_folder(platform::Files& files, const fs::path& vault, const Entries& entries, VaultListing& listing,
                 ReuseReads& reuse) {
    if (!entries) {
        ZLOG_WARN(LOG, "zelmpad: could not read the notes folder: {}", entries.error().what);
        listing = failed_listing();
        return;
    }
    std::optional<fs::path> folder;
    if (auto canon = files.canonical(vault)) {
        folder = *canon;
    } else {
        ZLOG_WARN(LOG,
                  "zelmpad: could not canonicalise the notes folder ({}); listing it without the containment check "
                  "this pass \xE2\x80\x94 save and delete still refuse anything they cannot place",
                  canon.error().what);
        listing.containment_checked = false;
    }
    bool complete = true;
    for (const auto& entry : *entries) {
        const fs::path path = vault / entry.name;
        if (entry.unreadable) {
            ZLOG_WARN(LOG, "zelmpad: skipping an unreadable directory entry: {}", "the entry could not be examined");
            ++listing.skipped;
            complete = false;
            continue;
        }
        listing.seen.push_back(path);
        if (!has_md_extension(path)) continue;
        // A link is looked at where it leads; for a plain file the same look
        // tells whether the note read before still stands (a file that cannot
        // be looked at is read, and the read says what is wrong).
        std::optional<platform::FileMeta> meta;
        if (auto looked = files.metadata(path)) {
            meta = *looked;
        } else if (entry.kind != platform::EntryKind::File) {
            ZLOG_WARN(LOG, "zelmpad: skipping {} \xE2\x80\x94 it is named like a note but could not be examined ({})",
                      file_name_tag(path), looked.error().what);
            ++listing.skipped;
            continue;
        }
        // Folders, and FIFOs, sockets and devices, are not notes.
        if (entry.kind != platform::EntryKind::File && meta->kind != platform::EntryKind::File) continue;
        // A plain file the listing found in the folder is in the folder; only
        // a link (or an entry the listing could not type) can lead elsewhere,
        // and only those pay for resolving the whole path.
        if (folder && entry.kind != platform::EntryKind::File) {
            auto resolved = files.canonical(path);
            if (!resolved) {
                ZLOG_WARN(LOG, "zelmpad: skipping {} \xE2\x80\x94 could not place it relative to the notes folder ({})",
                          file_name_tag(path), resolved.error().what);
                ++listing.skipped;
                continue;
            }
            if (resolved->parent_path() != *folder) {
                ZLOG_WARN(LOG,
                          "zelmpad: skipping {} \xE2\x80\x94 it resolves outside the notes folder, so the app could "
                          "not save or delete it",
                          file_name_tag(path));
                ++listing.skipped;
                continue;
            }
        }
        auto note = read_or_reuse(files, path, meta, reuse);
        if (!note) {
            ZLOG_WARN(LOG, "zelmpad: skipping {} \xE2\x80\x94 {}", file_name_tag(path), note.error().message);
            ++listing.skipped;
            continue;
        }
        listing.notes.push_back(std::move(note->note));
        listing.entries.push_back(NoteFileEntry{path, note->identity});
    }
    listing.authoritative = complete;
    if (!complete) listing.seen.clear();
    listing.status = VaultStatus::Ready;
}

std::string new_note_id(App& app) {
    std::array<uint8_t, 16> b{};
    app.platform.system.random_bytes(b);
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += HEX[b[i] >> 4];
        out += HEX[b[i] & 0xF];
    }
    return out;
}

bool all_hex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
}

// Hyphenated, simple (32 digits), braced or URN.
bool is_uuid_text(std::string_view s) {
    if (s.size() == 32) return all_hex(s);
    if (s.starts_with("urn:uuid:")) s.remove_prefix(9);
    else if (s.size() == 38 && s.front() == '{' && s.back() == '}') s = s.substr(1, 36);
    if (s.size() != 36) return false;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        if (hyphen ? s[i] != '-' : !std::isxdigit(static_cast<unsigned char>(s[i]))) return false;
    }
    return true;
}

// Whether normalising `text` would leave it as it is: no empty, "." or ".."
// component and no separator at the end.
bool already_normal(std::string_view text) {
    if (text.starts_with('/')) text.remove_prefix(1);
    if (text.empty()) return false;
    for (;;) {
        const std::size_t end = text.find('/');
        const std::string_view part = text.substr(0, end);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string_view::npos) return true;
        text.remove_prefix(end + 1);
    }
}

// A path as a lookup key: paths that compare equal give the same key. The
// vault's own paths are already normal and keep their text as it is.
std::string path_key(const fs::path& path) {
    if (already_normal(path.native())) return path.native();
    return path.lexically_normal().native();
}

void rebuild_index(App& app, VaultListing& listing) {
    std::unordered_set<std::string> seen;
    seen.reserve(listing.seen.size());
    for (const auto& path : listing.seen) seen.insert(path_key(path));
    // Each file looked up by its path, never by a scan: a folder of thousands
    // of notes is listed in linear time.
    std::unordered_map<std::string, const NoteFileEntry*> listed_at;
    listed_at.reserve(listing.entries.size());
    for (const auto& listed : listing.entries) listed_at.emplace(path_key(listed.path), &listed);
    auto& index = app.get<NotesIndex>();
    std::lock_guard lock(index.mu);
    const auto& old = index.by_id;
    // The ids recorded for each path, in id order.
    std::unordered_map<std::string, std::vector<const std::pair<const std::string, NoteFileEntry>*>> old_at;
    for (const auto& recorded : old) old_at[path_key(recorded.second.path)].push_back(&recorded);
    std::map<std::string, NoteFileEntry> rebuilt;
    if (listing.authoritative) {
        for (const auto& [id, entry] : old) {
            const std::string key = path_key(entry.path);
            if (!seen.contains(key)) continue;
            auto listed = listed_at.find(key);
            const bool superseded = listed != listed_at.end() && !identities_agree(entry.identity, listed->second->identity);
            if (!superseded) rebuilt.emplace(id, entry);
        }
    } else {
        rebuilt = old;
    }
    for (std::size_t i = 0; i < listing.notes.size(); ++i) {
        Note& note = listing.notes[i];
        const NoteFileEntry& entry = listing.entries[i];
        std::string id = note.id;
        if (auto recorded = old_at.find(path_key(entry.path)); recorded != old_at.end())
            for (const auto* old_entry : recorded->second)
                if (identities_agree(old_entry->second.identity, entry.identity)) {
                    id = old_entry->first;
                    break;
                }
        const auto before = old.find(id);
        const bool absent = before == old.end();
        const bool same = !absent && before->second.path == entry.path &&
                          identities_agree(before->second.identity, entry.identity);
        const auto now = rebuilt.find(id);
        const bool keep = now != rebuilt.end() ? (same || (absent && now->second.path == entry.path)) : (absent || same);
        if (!keep) {
            std::string fresh;
            do fresh = new_note_id(app);
            while (rebuilt.contains(fresh));
            ZLOG_WARN(LOG, "zelmpad: id {} belongs to another note; re-identifying this one as {}", redact::tag(id),
                      redact::tag(fresh));
            id = std::move(fresh);
        }
        note.id = id;
        rebuilt[id] = entry;
    }
    index.by_id = std::move(rebuilt);
    if (listing.authoritative) {
        std::set<std::string> listed;
        for (const auto& note : listing.notes) listed.insert(note.id);
        for (const auto& [id, entry] : index.by_id)
            if (!listed.contains(id) && seen.contains(path_key(entry.path))) listing.unresolved.push_back(id);
    }
}

void log_listing(App& app, const fs::path& vault, const VaultListing& listing) {
    auto summary = std::tuple{vault, listing.notes.size(), listing.skipped};
    bool same;
    {
        auto& pad = app.get<Zelmpad>();
        std::lock_guard lock(pad.mu);
        same = pad.logged_listing == summary;
        pad.logged_listing = std::move(summary);
    }
    if (same)
        ZLOG_DEBUG(LOG, "zelmpad: read the vault again, {} note(s) as before", listing.notes.size());
    else
        ZLOG_INFO(LOG, "zelmpad: loaded {} note(s) from the vault ({} skipped)", listing.notes.size(), listing.skipped);
}

// Owed deletions and pins; answers whether either set lost something.
bool mark_notes(App& app, VaultListing& listing) {
    bool changed = false;
    {
        auto& failed = app.get<FailedNoteDeletions>();
        std::lock_guard lock(failed.mu);
        std::set<std::string> keep;
        for (auto& note : listing.notes) {
            note.delete_failed = failed.ids.contains(note.id);
            keep.insert(note.id);
        }
        if (listing.authoritative) {
            keep.insert(listing.unresolved.begin(), listing.unresolved.end());
            changed |= std::erase_if(failed.ids, [&](const std::string& id) {
                           return !keep.contains(id) && !is_uuid_text(id);
                       }) > 0;
        }
    }
    {
        auto& pins = app.get<PinnedNotes>();
        std::lock_guard lock(pins.mu);
        for (std::size_t i = 0; i < listing.notes.size(); ++i) {
            auto name = exact_file_name(listing.entries[i].path);
            listing.notes[i].pinned = name && pins.files.contains(*name);
        }
        if (listing.authoritative) {
            std::set<std::string> names;
            for (const auto& path : listing.seen)
                if (auto name = exact_file_name(path)) names.insert(*name);
            changed |= std::erase_if(pins.files, [&](const std::string& name) { return !names.contains(name); }) > 0;
        }
    }
    return changed;
}

}  // namespace

VaultListing load_vault_in(App& app, const std::optional<fs::path>& vault) {
    if (!vault) {
        ZLOG_WARN(LOG, "zelmpad: could not resolve notes dir");
        return failed_listing();
    }
    auto& files = app.platform.files;
    // One listing serves the migration's check and the read, unless the
    // migration has just written notes into the folder.
    Entries entries = files.list_dir_kinds(*vault);
    if (vault_has_no_notes(files, *vault, entries) && migrate_legacy(app, *vault)) entries = files.list_dir_kinds(*vault);
    VaultListing listing;
    ReuseReads reuse;
    auto& cache = app.get<NoteReadCache>();
    {
        std::lock_guard lock(cache.mu);
        reuse.before = std::move(cache.by_path);
        cache.by_path.clear();
    }
    reuse.settled_before_ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(app.platform.clock.wall_now().time_since_epoch()).count() -
        SETTLED_AFTER_NS;
    list_folder(files, *vault, entries, listing, reuse);
    {
        std::lock_guard lock(cache.mu);
        cache.by_path = std::move(reuse.kept);
    }
    if (listing.status == VaultStatus::Ready) log_listing(app, *vault, listing);
    rebuild_index(app, listing);
    if (mark_notes(app, listing)) (void)settings::save_and_notify(app);
    return listing;
}

VaultListing load_vault(App& app) { return load_vault_in(app, resolve_notes_dir(app)); }

void store_listing(App& app, VaultListing listing) {
    auto& pad = app.get<Zelmpad>();
    std::lock_guard lock(pad.mu);
    pad.state.status = listing.status;
    pad.state.notes = listing.status == VaultStatus::Ready ? std::move(listing.notes) : std::vector<Note>{};
    pad.sweep_pending = false;
}

void load_vault_at_startup(App& app, const fs::path& vault) { store_listing(app, load_vault_in(app, vault)); }

}  // namespace zelmapp::zelmpad

namespace zelmapp::notes {

void load_vault(App& app, const std::filesystem::path& notes_dir) { zelmpad::load_vault_at_startup(app, notes_dir); }

}  // namespace zelmapp::notes
