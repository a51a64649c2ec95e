// Page commands of the notes pad: the vault, pins, the notes window and the
// notes folder.
#include "notes/commands.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "base/utf8.h"
#include "context/identity.h"
#include "notes/links.h"
#include "notes/zelmpad.h"
#include "settings/save.h"
#include "shell/command_table.h"
#include "shell/commands.h"
#include "shell/diag.h"
#include "shell/folders.h"
#include "shell/guarded_state.h"
#include "shell/redact.h"
#include "shell/sweep.h"
#include "shell/tasks.h"

namespace zelmapp::commands {

namespace fs = std::filesystem;
using zelmpad::LOG;

namespace {

// Records whose member order is part of their form.
void reply_ordered(platform::Responder& reply, Result<nlohmann::ordered_json> outcome) {
    if (!outcome) return reject(reply, outcome.error().message);
    try {
        // dump throws on text that is not UTF-8. It runs before the reply is resolved, so the
        // catch can still answer the page.
        reply.resolve_json(outcome->dump());
    } catch (const nlohmann::json::exception& e) {
        reject(reply, e.what());
    }
}

// The result is dropped: callers go on with the change in memory whether or not it reached the
// disk.
void save_settings(App& app) { (void)settings::save_and_notify(app); }

// "Plan.MD" and ".md" both pass. The length test turns away "md", for which size() - 3 would wrap
// around.
bool ends_in_md(std::string_view name) {
    if (name.size() < 3) return false;
    auto tail = name.substr(name.size() - 3);
    return tail[0] == '.' && (tail[1] == 'm' || tail[1] == 'M') && (tail[2] == 'd' || tail[2] == 'D');
}

// ---- listing, saving, deleting, pinning ----

// The answer's text, written before the notes move into the cached list.
std::string get_notes_inner(App& app) {
    bool waiting = false;
    // Only while the start-up sweep is on its way to the first read; where
    // it never ran, the first call reads the vault itself.
    waiting = with_state<Zelmpad>(
        app, [](auto& pad) { return pad.state.status == VaultStatus::NotYetLoaded && pad.sweep_pending; });
    // This empty listing is answered but not stored, so a later call still reads the vault.
    if (waiting) return zelmpad::listing_text(VaultListing{});
    VaultListing listing = zelmpad::load_vault(app);
    std::string text = zelmpad::listing_text(listing);
    zelmpad::store_listing(app, std::move(listing));
    return text;
}

void get_notes(App& app, platform::CommandCall call, const args::Values&) {
    call.reply.resolve_json(get_notes_inner(app));
}

void save_note(App& app, platform::CommandCall call, const args::Values& values) {
    auto note = zelmpad::note_from_json(values.record("note"));
    if (!note) return reject(call.reply, note.error().message);
    auto saved = save_note_inner(app, *note);
    if (!saved) return reject(call.reply, saved.error().message);
    reply_ordered(call.reply, zelmpad::to_json(*saved));
}

// The file name a pin of this note is kept under, when the resolution can name it.
std::optional<std::string> pin_key(App& app, const fs::path& vault, const std::string& id) {
    auto& index = app.get<NotesIndex>();
    // resolve_note_file works with the index, so the lock covers that call and the lookup after
    // it; both then see the same entries.
    std::lock_guard lock(index.mu);
    auto resolved = zelmpad::resolve_note_file(app.platform.files, vault, index, id);
    switch (resolved.kind) {
        case zelmpad::NoteResolution::Kind::Refused: return std::nullopt;
        case zelmpad::NoteResolution::Kind::Found: return zelmpad::exact_file_name(resolved.path);
        case zelmpad::NoteResolution::Kind::Absent: break;
    }
    // Only the name the resolution just found missing: the index entry's, else
    // the id itself when it is a plain note file name. Never a guessed name
    // that could be another note's.
    if (auto it = index.by_id.find(id); it != index.by_id.end()) return zelmpad::exact_file_name(it->second.path);
    // check_note_id answers with a refusal, so an empty answer means the id is acceptable. An id
    // such as "Plan.md" that it accepts is its own key; one without the ending gives none.
    if (!zelmpad::check_note_id(app.platform.files, id) && ends_in_md(id)) return id;
    return std::nullopt;
}

// Keeps the failures of a sweep and nothing else of the report. A sweep without failures adds no
// line, and delete_note_inner takes an empty list as success.
void add_lines(std::vector<std::string>& lines, const lib::SweepReport& report) {
    lines.insert(lines.end(), report.failures.begin(), report.failures.end());
}

constexpr const char* CANNOT_CHECK =
    "ZelmApp could not check whether another name on this filesystem points at the same file, so it "
    "cannot confirm this note's text is gone";

// What removing the note's file will leave behind, told before it goes: a
// link removes only itself, and a file with another name keeps its text.
std::optional<std::string> removal_warning(platform::Files& files, const fs::path& path) {
    auto own = files.kind_of(path);
    if (!own) return CANNOT_CHECK;
    if (*own == platform::EntryKind::Link)
        return "was a link into your vault, so only the link was removed \xE2\x80\x94 the note's text is "
               "still at whatever the link pointed to";
    if (*own == platform::EntryKind::Missing) return std::nullopt;
    // A file's text goes when its last name goes: with two names, removing this one leaves the
    // text under the other.
    switch (zelmpad::link_count(files, path)) {
        case zelmpad::LinkCount::OneName: break;
        case zelmpad::LinkCount::SeveralNames:
            return "another name on this filesystem still points at the same file, so removing this "
                   "one did not remove the note's text";
        case zelmpad::LinkCount::CannotTell: return CANNOT_CHECK;
    }
    return std::nullopt;
}

// The note's file removed (a file already gone counts as removed), with its
// staged copies; what could not go is added to `lines`.
bool remove_note_file(platform::Files& files, const fs::path& vault, const fs::path& path,
                      std::vector<std::string>& lines) {
    // Asked before remove_file, since afterwards neither the kind nor the link count of this path
    // can be read.
    const std::optional<std::string> warning = removal_warning(files, path);
    const std::string shown = fmt::format("note {}", zelmpad::file_name_tag(path));
    bool removed = false;
    if (auto gone = files.remove_file(path); !gone) {
        // A file that was already gone, or went between the check and this call, is what the
        // caller wanted. The warning is not added then, as this call removed nothing.
        if (gone.error().code == platform::fs_code::NOT_FOUND) {
            removed = true;
        } else {
            lib::SweepReport failure;
            lib::push_failure_shown(failure, shown, gone.error());
            add_lines(lines, failure);
        }
    } else {
        ZLOG_INFO(LOG, "zelmpad: deleted {}", shown);
        removed = true;
        // The file is gone, yet this line makes delete_note_inner count the deletion as
        // unfinished, because the text survives elsewhere or may do so.
        if (warning) lines.push_back(fmt::format("{}: {}", shown, *warning));
    }
    // Staged copies are swept even when the file itself could not be removed, since they can hold
    // the note's text too.
    if (auto name = zelmpad::exact_file_name(path))
        add_lines(lines, lib::sweep_staging_dir(files, vault, std::string_view(*name)));
    return removed;
}

// The note taken off the disk; answers what stayed there, one line each.
std::vector<std::string> delete_from_vault(App& app, const std::string& id) {
    auto& files = app.platform.files;
    std::vector<std::string> lines;
    auto vault = zelmpad::resolve_notes_dir(app);
    if (!vault) {
        // Without a folder nothing can be looked up; the line makes delete_note_inner record the
        // id as a failed deletion.
        lines.push_back(fmt::format("the notes folder: {}", zelmpad::NO_NOTES_FOLDER));
        return lines;
    }
    auto& index = app.get<NotesIndex>();
    // Held over the resolution, the removal and the index update, so no other holder of index.mu
    // sees the work half done.
    std::lock_guard lock(index.mu);
    auto resolved = zelmpad::resolve_note_file(files, *vault, index, id);
    if (resolved.kind == zelmpad::NoteResolution::Kind::Refused) {
        lines.push_back(fmt::format("a note we could not look up: {}", resolved.sentence));
    } else if (resolved.kind == zelmpad::NoteResolution::Kind::Absent) {
        index.by_id.erase(id);
        const fs::path as_path(id);
        auto name = zelmpad::exact_file_name(as_path);
        if (name && ends_in_md(*name) && *vault / as_path == *vault / fs::path(*name))
            add_lines(lines, lib::sweep_staging_dir(files, *vault, std::string_view(*name)));
    } else if (remove_note_file(files, *vault, resolved.path, lines)) {
        // Reached when the file is gone. A file that could not be removed keeps its entry for a
        // later try.
        index.by_id.erase(id);
    }
    return lines;
}

// A note gone for good: out of the list, its failed deletion and its pin
// forgotten, and the pages told.
void forget_deleted_note(App& app, const std::string& id, const std::optional<std::string>& key) {
    with_state<Zelmpad>(app, [&](auto& pad) {
        if (pad.state.status != VaultStatus::Ready) pad.state = VaultState{VaultStatus::Ready, {}};
        std::erase_if(pad.state.notes, [&](const Note& n) { return n.id == id; });
    });
    bool changed = with_state<FailedNoteDeletions>(app, [&](auto& failed) { return failed.ids.erase(id) > 0; });
    // The |= does not short-circuit, so the pin is dropped whether or not a failed deletion was
    // recorded. Without a key the pins are left as they are.
    if (key) changed |= with_state<PinnedNotes>(app, [&](auto& pins) { return pins.files.erase(*key) > 0; });
    // The settings are written just when one of the two sets changed, after both with_state calls
    // have returned.
    if (changed) save_settings(app);
    nlohmann::ordered_json payload;
    payload["id"] = id;
    if (auto sent = app.platform.framework.emit(NOTE_DELETED_EVENT, payload); !sent)
        ZLOG_WARN(LOG, "zelmpad: could not announce a deleted note ({})", sent.error().code);
}

// None means that nothing was found left on disk; otherwise the text says what stayed there. A
// note that was not there at all also counts as deleted.
std::optional<std::string> delete_note_inner(App& app, const std::string& id) {
    std::optional<std::string> key;
    // Worked out first, because the deletion takes away the file and the index entry from which
    // the pin's name is read.
    if (auto vault = zelmpad::resolve_notes_dir(app)) key = pin_key(app, *vault, id);

    std::vector<std::string> lines = delete_from_vault(app, id);
    if (lines.empty()) {
        forget_deleted_note(app, id, key);
        return std::nullopt;
    }
    ZLOG_WARN(LOG, "zelmpad: delete left text on disk \xE2\x80\x94 {}",
              fmt::format("disk_removal_failed ({} path(s) left)", lines.size()));
    with_state<FailedNoteDeletions>(app, [&](auto& failed) { failed.ids.insert(id); });
    save_settings(app);
    return lib::join_messages(lines);
}

void delete_note(App& app, platform::CommandCall call, const args::Values& values) {
    reply_optional_text(call.reply, delete_note_inner(app, values.text("id")));
}

// Pins are kept by exact file name, not by id, so the id has to resolve to a file first. On
// success the answer is the requested state, also when the note already had it.
Result<bool> set_note_pinned_inner(App& app, const std::string& id, bool pinned) {
    if (auto refusal = zelmpad::check_note_id(app.platform.files, id)) return fail("refused", *refusal);
    auto vault = zelmpad::resolve_notes_dir(app);
    if (!vault) return fail("unavailable", std::string(zelmpad::NO_NOTES_FOLDER));
    bool changed = false;
    {
        auto& index = app.get<NotesIndex>();
        std::lock_guard lock(index.mu);
        auto resolved = zelmpad::resolve_note_file(app.platform.files, *vault, index, id);
        if (resolved.kind == zelmpad::NoteResolution::Kind::Refused) return fail("refused", resolved.sentence);
        if (resolved.kind == zelmpad::NoteResolution::Kind::Absent) {
            ZLOG_WARN(LOG, "zelmpad: refusing to pin a note the vault cannot resolve");
            return fail("not_found",
                        "ZelmApp couldn't pin that note \xE2\x80\x94 it's no longer in your notes folder.");
        }
        auto name = zelmpad::exact_file_name(resolved.path);
        if (!name) {
            ZLOG_WARN(LOG, "zelmpad: refusing to pin a note whose file name cannot be recorded");
            return fail("refused",
                        "ZelmApp couldn't pin that note \xE2\x80\x94 its filename isn't something it can record.");
        }
        auto& pins = app.get<PinnedNotes>();
        // pins.mu is taken while index.mu is held; code that needs both has to keep this order, or
        // two threads can block each other.
        std::lock_guard pins_lock(pins.mu);
        // True only for a real change: pinning a pinned note, or unpinning one without a pin,
        // leaves the settings unwritten.
        changed = pinned ? pins.files.insert(*name).second : pins.files.erase(*name) > 0;
    }
    if (changed) save_settings(app);
    return pinned;
}

void set_note_pinned(App& app, platform::CommandCall call, const args::Values& values) {
    auto outcome = set_note_pinned_inner(app, values.text("id"), values.boolean("pinned"));
    if (!outcome) return reject(call.reply, outcome.error().message);
    reply_json(call.reply, nlohmann::json(*outcome));
}

// ---- the notes window ----

void open_notes_window(App& app, platform::CommandCall call, const args::Values& values) {
    std::optional<NoteRequest> request;
    // A missing or null "open" just shows the window; a malformed one is rejected before the
    // window is touched.
    if (const auto& open = values.optional_record("open"); open && !open->is_null()) {
        auto read = zelmpad::note_request_from_json(*open);
        if (!read) return reject(call.reply, read.error().message);
        request = std::move(*read);
    }
    auto opened = open_notes_window_inner(app, std::move(request));
    if (!opened) return reject(call.reply, opened.error().message);
    reply_null(call.reply);
}

void take_pending_note(App& app, platform::CommandCall call, const args::Values&) {
    std::optional<NoteRequest> taken;
    // Reading and clearing happen in one with_state call, so a queued request is handed out once.
    // With nothing queued the page still gets an answer, made from the empty optional.
    taken = with_state<PendingNote>(app, [](auto& pending) { return std::exchange(pending.request, std::nullopt); });
    reply_ordered(call.reply, zelmpad::to_json(taken));
}

// Only the notes window's editor knows whether it holds unsaved text; another
// page must not be able to clear the report.
void set_notes_unsaved(App& app, platform::CommandCall call, const args::Values& values) {
    if (call.window != NOTES_WINDOW) {
        ZLOG_WARN(LOG, "set_notes_unsaved: refused from window '{}', only the notes window may send it", call.window);
        return reject(call.reply, "Only the notes window reports unsaved notes.");
    }
    app.get<NotesUnsaved>().unsaved.store(values.boolean("unsaved"));
    reply_null(call.reply);
}

// ---- the notes folder ----

// The kind of a system error, never its text (which may carry the path).
std::string_view error_kind(const platform::FsError& e) {
    switch (e.code) {
        case platform::fs_code::NOT_FOUND:
        case platform::fs_code::PATH_NOT_FOUND: return "NotFound";
        case platform::fs_code::ACCESS_DENIED: return "PermissionDenied";
        case platform::fs_code::SHARING_VIOLATION:
        case platform::fs_code::LOCK_VIOLATION: return "ResourceBusy";
        case platform::fs_code::ALREADY_EXISTS: return "AlreadyExists";
        case platform::fs_code::DISK_FULL: return "StorageFull";
        case platform::fs_code::NOT_A_DIRECTORY: return "NotADirectory";
        default: return "Other";
    }
}

std::vector<Note> cached_notes(App& app) {
    // Copies the notes out, so the caller can go on without holding the list. A vault not yet read
    // gives no notes instead of an error.
    return with_state<Zelmpad>(
        app, [](auto& pad) { return pad.state.status == VaultStatus::Ready ? pad.state.notes : std::vector<Note>{}; });
}

void pick_notes_dir(App& app, platform::CommandCall call, const args::Values&) {
    auto picked = app.tasks->run_blocking([&app] { return app.platform.framework.pick_folder(); });
    if (!picked || !*picked) return reject(call.reply, NOTES_DIR_PICKER_FAILED);
    const auto& choice = **picked;
    using Kind = platform::Framework::FolderChoice::Kind;
    // Closing the picker is no error: the page gets null and the folder setting stays as it was.
    if (choice.kind == Kind::Cancelled) return reply_null(call.reply);
    if (choice.kind == Kind::NotAPath || choice.path.empty()) return reject(call.reply, NOTES_DIR_UNUSABLE);
    reply_ordered(call.reply, set_notes_dir_inner(app, utf8::repair(choice.path)));
}

void set_notes_dir(App& app, platform::CommandCall call, const args::Values& values) {
    reply_ordered(call.reply, set_notes_dir_inner(app, values.optional_text("path")));
}

Status open_notes_dir_inner(App& app) {
    std::optional<std::string> chosen;
    chosen = read_state(app, &NotesDir::dir);
    const bool configured = chosen && !utf8::trim(*chosen).empty();
    fs::path folder;
    if (configured) {
        folder = fs::path(*chosen);
    } else {
        auto data = lib::data_dir(app.platform.system);
        if (!data) return fail("no_data_dir", "could not resolve notes dir");
        folder = *data / "notes";
    }
    auto checked = app.tasks->run_blocking([&app, folder, configured]() -> Status {
        auto& files = app.platform.files;
        // The default folder is ours to make; a configured one that went is not recreated.
        if (!configured) (void)files.create_dirs(folder);
        const std::string tag = redact::tag(utf8::repair(folder.native()));
        auto meta = files.metadata(folder);
        if (!meta || meta->kind != platform::EntryKind::Directory)
            return fail("not_found", "the folder is not there");
        return open_in_file_manager(app, folder, tag);
    });
    if (!checked) return fail("unavailable", "could not check the notes folder");
    return *checked;
}

void open_notes_dir(App& app, platform::CommandCall call, const args::Values&) {
    auto opened = open_notes_dir_inner(app);
    if (!opened) return reject(call.reply, opened.error().message);
    reply_null(call.reply);
}

using args::key::boolean;
using args::key::optional_record;
using args::key::optional_text;
using args::key::record;
using args::key::text;

// The keys declared here have to match what the handlers read from their values, such as
// text("id") for delete_note. The two background_blocking commands are the ones that wait on
// app.tasks->run_blocking.
constexpr CommandEntry ENTRIES[] = {
    immediate("get_notes", get_notes),
    immediate("save_note", save_note, record("note")),
    immediate("delete_note", delete_note, text("id")),
    immediate("set_note_pinned", set_note_pinned, text("id"), boolean("pinned")),
    immediate("open_notes_window", open_notes_window, optional_record("open")),
    immediate("take_pending_note", take_pending_note),
    immediate("set_notes_unsaved", set_notes_unsaved, boolean("unsaved")),
    background_blocking("open_notes_dir", open_notes_dir),
    background_blocking("pick_notes_dir", pick_notes_dir),
    immediate("set_notes_dir", set_notes_dir, optional_text("path")),
};

}  // namespace

// Writes the note first and touches the cached list after that, so a failed save leaves the list
// unchanged. pad.mu is not yet held during the write.
Result<SaveOutcome> save_note_inner(App& app, const Note& note) {
    auto saved = zelmpad::save_note(app, note);
    if (!saved) return saved;
    auto& pad = app.get<Zelmpad>();
    std::lock_guard lock(pad.mu);
    auto& state = pad.state;
    // Saving can give the note another id. A note sent as "a.md" and saved as "b.md" loses its
    // "a.md" entry here and is then put in under "b.md", replacing an entry of that id or joining
    // the end.
    if (saved->note.id != note.id)
        std::erase_if(state.notes, [&](const Note& n) { return n.id == note.id; });
    if (state.status != VaultStatus::Ready) {
        state = VaultState{VaultStatus::Ready, {saved->note}};
    } else {
        auto it = std::find_if(state.notes.begin(), state.notes.end(),
                               [&](const Note& n) { return n.id == saved->note.id; });
        if (it != state.notes.end()) *it = saved->note;
        else state.notes.push_back(saved->note);
    }
    return saved;
}

// The checks come first, then the switch, then the reading of the new folder and, if that is
// empty, the carrying over of the cached notes. An error from the checks leaves the setting alone;
// a partial-copy error comes after the switch, which then stands.
Result<nlohmann::ordered_json> set_notes_dir_inner(App& app, std::optional<std::string> path) {
    auto& files = app.platform.files;
    std::optional<std::string> chosen;
    if (path) {
        std::string trimmed(utf8::trim(*path));
        if (!trimmed.empty()) chosen = std::move(trimmed);
    }
    // Copied before the switch, since pad.state is replaced with the new folder's notes further
    // down.
    const std::vector<Note> to_carry = cached_notes(app);

    if (chosen) {
        const fs::path folder(*chosen);
        if (auto made = files.create_dirs(folder); !made) {
            ZLOG_WARN(LOG, "notes: the chosen folder could not be created ({})", error_kind(made.error()));
            return fail("io", std::string(NOTES_DIR_UNUSABLE));
        }
        // The data folder is created if needed, so that same_folder has two existing folders to
        // compare. CannotTell refuses as well, because the chosen folder might then be the app's
        // own data folder.
        if (auto data = lib::data_dir(app.platform.system)) {
            (void)files.create_dirs(*data);
            switch (lib::same_folder(folder, *data)) {
                case lib::SameFolder::Yes: return fail("refused", std::string(NOTES_DIR_IS_APP_DATA));
                case lib::SameFolder::CannotTell: return fail("unavailable", std::string(NOTES_DIR_UNCHECKABLE));
                case lib::SameFolder::No: break;
            }
        }
    }

    // The recorded ids belong to the old folder; in the new one the same id may be another note.
    with_state<FailedNoteDeletions>(app, [](auto& failed) { failed.ids.clear(); });
    // Set before load_vault and save_note below, which are given no folder and so have to find it
    // through app.
    with_state<NotesDir>(app, [&](auto& notes) { notes.dir = chosen; });
    save_settings(app);
    ZLOG_INFO(LOG, "notes: vault location set to {}",
              chosen ? fmt::format("a custom folder {}", redact::tag(*chosen)) : std::string("the default folder"));

    VaultListing listing = zelmpad::load_vault(app);
    std::vector<Note> list;
    std::size_t failures = 0;
    // A folder with notes of its own is taken as it is and nothing is carried, even when part of
    // it could not be read.
    if (!listing.notes.empty()) {
        list = std::move(listing.notes);
    } else if (listing.status == VaultStatus::Ready && listing.authoritative && listing.skipped == 0) {
        // Reached only for a folder that was read in full and found empty. The notes are saved
        // anew, and no step here removes the files in the old folder.
        for (const auto& note : to_carry) {
            auto saved = zelmpad::save_note(app, note);
            if (!saved) {
                ZLOG_WARN(LOG, "notes: a note could not be carried into the new folder: {}", saved.error().message);
                ++failures;
                continue;
            }
            if (saved->warning) ZLOG_WARN(LOG, "notes: carried a note with a warning: {}", *saved->warning);
            list.push_back(std::move(saved->note));
        }
        ZLOG_INFO(LOG, "notes: carried {} of {} note(s) into the new folder", list.size(), to_carry.size());
    } else if (!to_carry.empty()) {
        // A folder that could not be read whole may hold notes it did not
        // show; carrying into it would fork them, so nothing is carried.
        ZLOG_WARN(LOG, "notes: the new folder could not be read completely, so no note was carried into it");
        failures = to_carry.size();
    }
    with_state<Zelmpad>(app, [&](auto& pad) { pad.state = VaultState{VaultStatus::Ready, std::move(list)}; });
    // Five cached notes of which two failed leave three in the list and a message ending in ":2",
    // from which a page can read the count.
    if (failures != 0) return fail("io", fmt::format("{}:{}", NOTES_DIR_PARTIAL_COPY, failures));
    return app.get<NotesLinks>().data_paths(app);
}

Status open_notes_window_inner(App& app, std::optional<NoteRequest> request) {
    auto& fw = app.platform.framework;
    const std::string label(NOTES_WINDOW);
    // Returns before anything is queued, so no request is left waiting for a window that is not
    // there.
    if (!fw.has_window(label)) {
        ZLOG_WARN(LOG, "open_notes_window: no window labelled '{}'", label);
        return fail("unavailable", "The note window isn't available.");
    }
    const bool queued = request.has_value();
    // Queued before the window is shown, so its page can already fetch the request through
    // take_pending_note. An earlier request not yet taken is replaced.
    if (request) with_state<PendingNote>(app, [&](auto& pending) { pending.request = std::move(request); });
    const std::string cannot_open = "The note window couldn't be opened.";
    // Failures to unminimize or focus are logged and passed over; a failed show, or a window still
    // reported minimized afterwards, ends the call with an error.
    if (auto s = fw.unminimize_window(label); !s) ZLOG_WARN(LOG, "open_notes_window: unminimize failed {}", s.error().code);
    if (auto s = fw.show_window(label); !s) {
        ZLOG_WARN(LOG, "open_notes_window: show failed {}", s.error().code);
        return fail("unavailable", cannot_open);
    }
    if (auto s = fw.focus_window(label); !s) ZLOG_WARN(LOG, "open_notes_window: set_focus failed {}", s.error().code);
    if (auto minimised = fw.window_minimized(label); !minimised) {
        ZLOG_WARN(LOG, "open_notes_window: could not confirm the window is on screen {}", minimised.error().code);
    } else if (*minimised) {
        ZLOG_WARN(LOG, "open_notes_window: the note window is still minimized after show");
        return fail("unavailable", cannot_open);
    }
    // The event carries no note; it tells the page to fetch what is queued.
    if (queued)
        if (auto sent = fw.emit(OPEN_NOTE_EVENT, nullptr); !sent)
            ZLOG_WARN(LOG, "open_notes_window: could not poke the window ({}); the note is still queued",
                      sent.error().code);
    return {};
}

std::span<const CommandEntry> notes_commands() { return ENTRIES; }

}  // namespace zelmapp::commands
