// A note as a file: the title rule, the id check, what a candidate path is,
// which file an id stands for, and writing a note's file safely.
#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "base/utf16.h"
#include "base/utf8.h"
#include "notes/zelmpad.h"
#include "settings/save.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/guarded_state.h"
#include "shell/redact.h"
#include "shell/safe_write.h"
#include "shell/sweep.h"

namespace zelmapp::zelmpad {

namespace fs = std::filesystem;

namespace {

constexpr std::u32string_view FORBIDDEN = U"\"*/:<>?\\|";
constexpr std::size_t MAX_STEM_CHARS = 80;
constexpr int MAX_NUMBER = 100;
// " (100).md": what the longest numbered name adds to a stem, and what its
// staged copy adds to that (".{pid}-{counter}.tmp": 7 and 20 digits at most),
// so the staged copy of any note fits the file system too.
constexpr std::size_t NUMBERED_SUFFIX_BYTES = 9 + 33;

std::u32string trim32(std::u32string_view s) {
    std::size_t a = 0, b = s.size();
    while (a < b && utf8::is_white(s[a])) ++a;
    while (b > a && utf8::is_white(s[b - 1])) --b;
    return std::u32string(s.substr(a, b - a));
}

// The stem cut to what the file system takes with the longest numbered
// suffix and a staging suffix, at a character boundary, without a dot or space left at its end.
std::string fit_stem(platform::Files& files, std::string stem) {
    const std::size_t room = files.max_name_bytes() > NUMBERED_SUFFIX_BYTES
                                 ? files.max_name_bytes() - NUMBERED_SUFFIX_BYTES
                                 : 0;
    if (stem.size() <= room) return stem;
    std::size_t cut = room;
    while (cut > 0 && !utf8::is_boundary(stem, cut)) --cut;
    stem.resize(cut);
    std::u32string chars = utf8::to_u32(stem);
    while (!chars.empty() && (chars.back() == U'.' || utf8::is_white(chars.back()))) chars.pop_back();
    return utf8::from_u32(trim32(chars));
}

std::string stem_text(const fs::path& path) { return utf8::repair(path.stem().native()); }

std::string not_the_recorded_file(const fs::path& path) {
    return fmt::format("the file behind this note is not the one it was recorded as ({}) \xE2\x80\x94 refusing to "
                       "save over it or report it deleted until the notes are re-read",
                       file_name_tag(path));
}

std::string examine_refusal(const fs::path& path) {
    return fmt::format("could not examine the note file {} \xE2\x80\x94 refusing rather than treating it as a note that "
                       "isn't there",
                       file_name_tag(path));
}

}  // namespace

std::string filename_stem_from_title(std::string_view title) {
    std::u32string chars;
    for (char32_t c : utf8::to_u32(title)) {
        // A right-to-left override would make "gnp.exe" read as an ending in a file manager.
        if (utf8::is_invisible_format(c)) continue;
        chars += c < 0x21 || FORBIDDEN.find(c) != std::u32string_view::npos ? U' ' : c;
    }
    std::u32string joined;
    std::size_t i = 0;
    while (i < chars.size()) {
        while (i < chars.size() && utf8::is_white(chars[i])) ++i;
        std::size_t start = i;
        while (i < chars.size() && !utf8::is_white(chars[i])) ++i;
        if (i > start) {
            if (!joined.empty()) joined += U' ';
            joined.append(chars, start, i - start);
        }
    }
    // Dots and white space go from the end together, so a title of dots and
    // spaces alone leaves nothing.
    while (!joined.empty() && (joined.back() == U'.' || utf8::is_white(joined.back()))) joined.pop_back();
    joined = trim32(joined);
    if (joined.size() > MAX_STEM_CHARS) joined.resize(utf8::cluster_cut(joined, 0, MAX_STEM_CHARS));
    return utf8::from_u32(trim32(joined));
}

std::optional<std::string> check_note_id(platform::Files& files, std::string_view id) {
    auto refuse = [&] {
        return fmt::format("refusing note id that is not a plain filename: {}", redact::tag(id));
    };
    if (id.empty() || id == "." || id == ".." || id.find('/') != std::string_view::npos) return refuse();
    if (utf16::length_of(id) >= 256 || id.size() > files.max_name_bytes()) return refuse();
    if (id.find('\\') != std::string_view::npos) return refuse();
    if (id.back() == ' ' || id.back() == '.') return refuse();
    if (std::any_of(id.begin(), id.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; })) return refuse();
    if (files.reserved_name(id)) return refuse();
    return std::nullopt;
}

bool has_md_extension(const fs::path& path) {
    const std::string name = path.filename().native();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0) return false;
    const std::string_view ext = std::string_view(name).substr(dot + 1);
    return ext.size() == 2 && (ext[0] == 'm' || ext[0] == 'M') && (ext[1] == 'd' || ext[1] == 'D');
}

NoteFileTest is_note_file(platform::Files& files, const fs::path& path) {
    if (!has_md_extension(path)) return NoteFileTest::NotNoteFile;
    auto meta = files.metadata(path);
    if (!meta) return NoteFileTest::CannotTell;
    // Only a regular file is a note; a FIFO, socket or device is passed over like a folder.
    return meta->kind == platform::EntryKind::File ? NoteFileTest::IsNoteFile : NoteFileTest::NotNoteFile;
}

EntryKind examine_entry(platform::Files& files, const fs::path& vault, const fs::path& path) {
    auto own = files.kind_of(path);
    if (!own) return EntryKind::CannotTell;
    if (*own == platform::EntryKind::Missing) return EntryKind::Missing;
    switch (is_note_file(files, path)) {
        case NoteFileTest::NotNoteFile: return EntryKind::NotANote;
        case NoteFileTest::CannotTell: return EntryKind::CannotTell;
        case NoteFileTest::IsNoteFile: break;
    }
    auto folder = files.canonical(vault);
    auto resolved = files.canonical(path);
    if (!folder || !resolved) return EntryKind::CannotTell;
    return resolved->parent_path() == *folder ? EntryKind::NoteInVault : EntryKind::NotANote;
}

NoteResolution resolve_note_file(platform::Files& files, const fs::path& vault, const NotesIndex& index,
                                 std::string_view id) {
    using Kind = NoteResolution::Kind;
    auto refused = [](std::string sentence) { return NoteResolution{Kind::Refused, {}, std::nullopt, std::move(sentence)}; };
    auto found = [&](const fs::path& path, std::optional<NoteIdentity> recorded) {
        // The identity the file has now, so a later write can tell whether it
        // is still this file.
        std::optional<NoteIdentity> now = recorded;
        if (auto meta = files.metadata(path)) now = identity_of(*meta);
        return NoteResolution{Kind::Found, path, now, {}};
    };
    if (auto refusal = check_note_id(files, id)) {
        ZLOG_WARN(LOG, "zelmpad: {}", *refusal);
        return refused(std::move(*refusal));
    }
    if (auto it = index.by_id.find(std::string(id)); it != index.by_id.end()) {
        const NoteFileEntry& entry = it->second;
        if (auto meta = files.metadata(entry.path); meta && !identities_agree(entry.identity, identity_of(*meta)))
            return refused(not_the_recorded_file(entry.path));
        switch (examine_entry(files, vault, entry.path)) {
            case EntryKind::NoteInVault: return found(entry.path, entry.identity);
            case EntryKind::Missing: break;
            case EntryKind::CannotTell: return refused(examine_refusal(entry.path));
            case EntryKind::NotANote:
                if (entry.path.parent_path() == vault)
                    return refused(fmt::format(
                        "the file behind this note has been replaced by something ZelmApp can't treat as a note ({}) "
                        "\xE2\x80\x94 refusing rather than writing a second copy or claiming it was deleted",
                        file_name_tag(entry.path)));
                break;
        }
    }
    const fs::path named = vault / fs::path(std::string(id));
    switch (examine_entry(files, vault, named)) {
        case EntryKind::NoteInVault: return found(named, std::nullopt);
        case EntryKind::Missing: return NoteResolution{Kind::Absent, {}, std::nullopt, {}};
        case EntryKind::NotANote:
            return refused(fmt::format(
                "there is something at {} that ZelmApp can't treat as a note (a link out of the notes folder, a "
                "folder, or a file it didn't write) \xE2\x80\x94 refusing rather than writing a second copy or "
                "claiming it was deleted",
                file_name_tag(named)));
        case EntryKind::CannotTell: break;
    }
    return refused(examine_refusal(named));
}

LinkCount link_count(platform::Files& files, const fs::path& path) {
    auto meta = files.metadata(path);
    if (!meta || meta->link_count == 0) return LinkCount::CannotTell;
    return meta->link_count == 1 ? LinkCount::OneName : LinkCount::SeveralNames;
}

namespace {

struct Target {
    fs::path path;
    bool same_file = false;
};

// Stages `content` for `name` in the vault. Both publishes below flush it
// first and fail the save when they cannot, so the rename never leaves an
// empty or half-written note behind a power cut.
std::expected<fs::path, platform::FsError> stage_note(platform::Files& files, const fs::path& vault,
                                                      const fs::path& target, std::string_view content) {
    auto staging = lib::atomic_write_staging_dir(files, vault);
    if (!staging) return std::unexpected(staging.error());
    auto name = lib::atomic_write_temp_name(target);
    if (!name) return std::unexpected(platform::FsError{lib::INVALID_INPUT, 0, "the note file has no name"});
    fs::path staged = *staging / *name;
    if (auto opened = lib::atomic_write_open_staged(files, staged, content); !opened)
        return std::unexpected(opened.error());
    return staged;
}

std::string write_failed(const fs::path& target, const platform::FsError& error) {
    ZLOG_WARN(LOG, "zelmpad: write of note {} failed: {}", file_name_tag(target), error.what);
    return fmt::format("could not write the note file: {}", error.what);
}

// Moves the note's file to `target` while nothing is there, and flushes the
// folder so the new name survives a power cut. Answers false when something
// is at `target` already (it is left alone), an error sentence when the file
// is no longer the note's or the move failed.
Result<bool> move_note_file(platform::Files& files, const fs::path& vault,
                            const PreviousFile& previous, const fs::path& target) {
    auto meta = files.metadata(previous.path);
    if (meta && !identities_agree(previous.identity, identity_of(*meta)))
        return fail("refused", not_the_recorded_file(previous.path));
    auto moved = files.rename_no_replace(previous.path, target);
    if (!moved) {
        if (moved.error().code == platform::fs_code::ALREADY_EXISTS) return false;
        return fail("io", write_failed(target, moved.error()));
    }
    if (auto flushed = files.sync_dir(vault); !flushed)
        ZLOG_WARN(LOG, "zelmpad: the notes folder could not be flushed after note {} was renamed: {}",
                  file_name_tag(target), flushed.error().what);
    return true;
}

// The note's body as its file holds it: one final line break, none when empty.
std::string note_content(const std::string& body) {
    std::string content = body;
    while (!content.empty() && content.back() == '\n') content.pop_back();
    if (!content.empty()) content += '\n';
    return content;
}

// The sentence that refuses `target` when its name is not one a note may have.
std::optional<std::string> refuse_name(platform::Files& files, const fs::path& target) {
    auto name = file_name_text(target).value_or(std::string());
    if (auto refusal = check_note_id(files, name)) {
        ZLOG_WARN(LOG, "zelmpad: refusing to write note {}: {}", file_name_tag(target), *refusal);
        return fmt::format("that title can't be used as a filename here ({}), so the note was not saved",
                           file_name_tag(target));
    }
    return std::nullopt;
}

// Where a save has got to: the staged copy of a new note, the file the note
// ends in, and where the note's file was before a retitle moved it.
struct Placement {
    std::optional<fs::path> staged;
    std::optional<Target> written;
    std::optional<fs::path> renamed_from;

    void discard(platform::Files& files, const platform::FsError& cause) {
        if (staged) lib::atomic_write_discard(files, *staged, cause);
    }
};

bool names_previous(platform::Files& files, const fs::path& candidate, const PreviousFile& previous) {
    if (candidate == previous.path) return true;
    auto a = files.canonical(candidate);
    auto b = files.canonical(previous.path);
    return a && b && *a == *b;
}

// One candidate name tried: the note's own file found under it, the note's
// file moved or a new note published to it, or passed over. A file that
// appears under a name meanwhile is someone else's, and the next name is tried.
Status try_name(platform::Files& files, const fs::path& vault, const fs::path& candidate, bool first,
                const std::string& content, const std::optional<PreviousFile>& previous, Placement& p) {
    auto there = files.kind_of(candidate);
    if (!there) {
        if (!first) return {};
        p.discard(files, there.error());
        return fail("io", fmt::format("could not read the notes folder: {}", there.error().what));
    }
    if (*there != platform::EntryKind::Missing) {
        if (previous && names_previous(files, candidate, *previous)) p.written = Target{candidate, true};
        return {};
    }
    if (auto refusal = refuse_name(files, candidate)) {
        p.discard(files, platform::FsError{lib::INVALID_INPUT, 0, "refused"});
        return fail("refused", *refusal);
    }
    if (previous) {
        // A retitle moves the note's own file to its new name, never onto a
        // file there, and the new content follows through the safe write
        // after it: at no moment are there two copies.
        if (ZELM_TRY(move_note_file(files, vault, *previous, candidate))) {
            p.written = Target{candidate, true};
            p.renamed_from = previous->path;
        }
        return {};
    }
    if (!p.staged) {
        auto made = stage_note(files, vault, candidate, content);
        if (!made) return fail("io", write_failed(candidate, made.error()));
        p.staged = *made;
    }
    auto published = lib::atomic_write_publish_new(files, *p.staged, candidate);
    if (published) {
        p.staged.reset();
        p.written = Target{candidate, false};
    } else if (published.error().code != platform::fs_code::ALREADY_EXISTS) {
        // The publish has discarded the staged file.
        return fail("io", write_failed(candidate, published.error()));
    }
    return {};
}

// The first free name of the title's stem, numbered from the second on.
Status place_under_free_name(platform::Files& files, const fs::path& vault, const std::string& stem,
                             const std::string& content, const std::optional<PreviousFile>& previous, Placement& p) {
    for (int n = 1; n <= MAX_NUMBER && !p.written; ++n) {
        const std::string name = n == 1 ? fmt::format("{}.md", stem) : fmt::format("{} ({}).md", stem, n);
        ZELM_TRY_VOID(try_name(files, vault, vault / name, n == 1, content, previous, p));
    }
    if (p.written) return {};
    p.discard(files, platform::FsError{lib::INVALID_INPUT, 0, "no free name"});
    return fail("io", "could not find a free filename in the vault");
}

// When the content cannot follow a retitle, the note goes back under the
// name its index entry still gives.
void move_back(platform::Files& files, const fs::path& vault, const Placement& p) {
    if (!p.renamed_from) return;
    if (auto back = files.rename_no_replace(p.written->path, *p.renamed_from); !back)
        ZLOG_WARN(LOG, "zelmpad: note {} could not be moved back to {} after its save failed: {}",
                  file_name_tag(p.written->path), file_name_tag(*p.renamed_from), back.error().what);
    else
        (void)files.sync_dir(vault);
}

// The content written over the note's own file, only while it is still the file we resolved.
Status write_over_own_file(App& app, const fs::path& vault, const std::string& content,
                           const std::optional<PreviousFile>& previous, Placement& p) {
    auto& files = app.platform.files;
    if (p.staged) p.discard(files, platform::FsError{lib::INVALID_INPUT, 0, "the note's own file was found"});
    p.staged.reset();
    const fs::path& target = p.written->path;
    if (auto refusal = refuse_name(files, target)) return fail("refused", *refusal);
    auto made = stage_note(files, vault, target, content);
    if (!made) {
        move_back(files, vault, p);
        return fail("io", write_failed(target, made.error()));
    }
    const auto recorded = previous ? previous->identity : std::nullopt;
    auto still_ours = [&]() -> platform::FsStatus {
        auto meta = files.metadata(target);
        if (!meta) return {};
        if (!identities_agree(recorded, identity_of(*meta)))
            return std::unexpected(platform::FsError{lib::TARGET_CHANGED, 0, "the note file changed on disk"});
        return {};
    };
    auto published = lib::atomic_write_publish_guarded(files, app.platform.clock, *made, target, still_ours,
                                                       lib::FlushFailure::Fail);
    if (published) return {};
    move_back(files, vault, p);
    if (published.error().code == lib::TARGET_CHANGED) return fail("refused", not_the_recorded_file(target));
    return fail("io", write_failed(target, published.error()));
}

}  // namespace

Result<WrittenNote> write_note_file(App& app, const fs::path& vault, const Note& note,
                                    const std::optional<PreviousFile>& previous) {
    auto& files = app.platform.files;
    std::string stem = fit_stem(files, filename_stem_from_title(note.title));
    if (stem.empty()) stem = "Untitled";
    const std::string content = note_content(note.body);

    Placement p;
    if (previous && stem_text(previous->path) == note.title)
        p.written = Target{previous->path, true};
    else
        ZELM_TRY_VOID(place_under_free_name(files, vault, stem, content, previous, p));
    if (p.written->same_file) ZELM_TRY_VOID(write_over_own_file(app, vault, content, previous, p));
    ZLOG_DEBUG(LOG, "zelmpad: wrote note {}", file_name_tag(p.written->path));
    return WrittenNote{p.written->path};
}

Result<SaveOutcome> save_note(App& app, const Note& note) {
    auto& files = app.platform.files;
    const auto vault = resolve_notes_dir(app);
    if (!vault) return fail("unavailable", std::string(NO_NOTES_FOLDER));

    std::optional<std::string> previous_name, new_name;
    fs::path new_path;
    uint64_t created = note.created_ms, updated = note.updated_ms;
    {
        auto& index = app.get<NotesIndex>();
        std::lock_guard lock(index.mu);
        if (auto it = index.by_id.find(note.id); it != index.by_id.end()) previous_name = exact_file_name(it->second.path);
        NoteResolution resolved = resolve_note_file(files, *vault, index, note.id);
        if (resolved.kind == NoteResolution::Kind::Refused) return fail("refused", resolved.sentence);
        std::optional<PreviousFile> previous;
        if (resolved.kind == NoteResolution::Kind::Found) previous = PreviousFile{resolved.path, resolved.identity};
        new_path = ZELM_TRY(write_note_file(app, *vault, note, previous)).path;
        std::optional<NoteIdentity> identity;
        if (auto meta = files.metadata(new_path)) {
            identity = identity_of(*meta);
            if (meta->has_birth)
                if (auto ms = epoch_ms(meta->birth_ns)) created = *ms;
            if (auto ms = epoch_ms(meta->modified_ns)) updated = *ms;
        }
        index.by_id[note.id] = NoteFileEntry{new_path, identity};
        new_name = exact_file_name(new_path);
    }

    bool delete_failed = false;
    delete_failed = with_state<FailedNoteDeletions>(app, [&](auto& failed) { return failed.ids.contains(note.id); });

    bool pinned = false, pins_changed = false;
    {
        auto& pins = app.get<PinnedNotes>();
        std::lock_guard lock(pins.mu);
        if (!previous_name && new_name) {
            // A pin left behind by another note of that name.
            pins_changed = pins.files.erase(*new_name) > 0;
        } else if (previous_name && new_name && *previous_name == *new_name) {
            pinned = pins.files.contains(*new_name);
        } else if (previous_name && new_name) {
            if (pins.files.erase(*previous_name) > 0) {
                pins.files.insert(*new_name);
                pinned = true;
                pins_changed = true;
            } else {
                pins_changed = pins.files.erase(*new_name) > 0;
            }
        } else if (previous_name) {
            pins_changed = pins.files.erase(*previous_name) > 0;
        }
    }
    if (pins_changed) (void)settings::save_and_notify(app);

    Note saved = note;
    const std::string stem = stem_text(new_path);
    saved.title = stem.empty() ? note.title : stem;
    saved.created_ms = created;
    saved.updated_ms = updated;
    saved.delete_failed = delete_failed;
    saved.pinned = pinned;
    return SaveOutcome{std::move(saved), std::nullopt};
}

}  // namespace zelmapp::zelmpad
