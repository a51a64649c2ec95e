/*
 * Saves a snapshot of the settings over the settings file and keeps backups beside it. A save runs
 * under save_mu: it reads the file, compares its provenance with the one the run remembers,
 * refuses or copies the file aside, encodes a fresh record, and renames a staged file into place
 * only while the target still matches what was read. A successful write updates the remembered
 * provenance and bytes, on which the next save's comparison depends. The result then settles the
 * banner and is announced to the windows. Backups carry sortable UTC stamps in their names, which
 * the pruning parses back.
 */
#include "settings/save.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "base/guarded.h"
#include "base/result.h"
#include "base/utf8.h"
#include "settings/document.h"
#include "settings/record.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/guarded_state.h"
#include "shell/log_names.h"
#include "shell/safe_write.h"

namespace zelmapp::settings {
namespace {

namespace fs = std::filesystem;
using platform::FsError;

constexpr const char* TARGET = "zelmapp_lib::settings";
constexpr const char* ANNOUNCE_TARGET = "zelmapp_lib";
// Counts the newest backup too, since pruning runs after it has been written.
constexpr std::size_t BACKUPS_KEPT = 5;

SaveFailure failure(SaveFailure::Kind kind, std::string text = {}) { return SaveFailure{kind, std::move(text)}; }

// Falls back to the code when the message is empty, so that a log line has something to show.
std::string error_text(const Error& e) { return e.message.empty() ? e.code : e.message; }

// The reader handed over at registration. Without one a save could only
// write defaults over the user's file, so a build that forgot it stops here.
SettingsReader record_reader(const App& app) {
    // guarded_save asks for the reader before it touches the disk, so the abort below leaves the
    // settings file as it was.
    const SettingsReader read = app.get<SettingsSaveState>().read_record;
    if (!read) {
        std::fprintf(stderr, "settings: no reader of the settings record was handed over; nothing was saved\n");
        std::fflush(stderr);
        std::abort();
    }
    return read;
}

// The same file on disk: identity survives content and name changes, not a replacement.
bool same_file(const platform::FileIdentity& a, const platform::FileIdentity& b) {
    // Compares three fields instead of the whole identity, so a file rewritten in place still
    // counts as the same one. target_unchanged uses the full comparison for files too large to
    // compare by content.
    return a.device == b.device && a.inode == b.inode && a.birth_ns == b.birth_ns;
}

// False means either "different" or "could not tell"; read_failed separates the two. It is set
// here but not cleared, so the caller must start it at false. A file that has vanished counts as a
// failed read.
bool contents_equal(platform::Files& files, const fs::path& path, std::string_view recorded, bool& read_failed) {
    auto now = files.read_file_within(path, MAX_SETTINGS_BYTES);
    if (!now) {
        // Grown past the bound: not the bytes recorded, which were within it.
        if (platform::is_too_large(now.error())) return false;
        read_failed = true;
        return false;
    }
    return *now == recorded;
}

// The stem both names new backups and selects old ones for pruning, so the fallback has to be the
// same in both uses. An empty stem or one that is not valid UTF-8 becomes "settings";
// "settings.json" gives "settings" as well.
std::string stem_of(const fs::path& settings_file) {
    auto stem = settings_file.stem().string();
    if (stem.empty() || !utf8::valid(stem)) return "settings";
    return stem;
}

// "%Y%m%dT%H%M%S%3fZ" of a UTC time.
std::string utc_stamp(platform::WallTime wall) {
    using namespace std::chrono;
    // floor rounds towards the earlier time, even before 1970, so the time of day below is not
    // negative. For example, 2024-03-05 07:08:09.045 gives "20240305T070809045Z".
    auto ms = floor<milliseconds>(wall);
    auto day = floor<days>(ms);
    year_month_day date{day};
    hh_mm_ss time{ms - day};
    return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}{:03}Z", static_cast<int>(date.year()),
                       static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()), time.hours().count(),
                       time.minutes().count(), time.seconds().count(), time.subseconds().count());
}

// A failed query counts as free: the search for a name then ends, and the write that follows
// reports the real error.
bool name_free(platform::Files& files, const fs::path& path) {
    auto kind = files.kind_of(path);
    return !kind || *kind == platform::EntryKind::Missing;
}

// Empty text is not a number here, so callers may look at the first digit once this has passed.
bool all_digits(std::string_view s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Expects text that all_digits has accepted and does not check for overflow. The callers pass at
// most four digits, so "0305" simply gives 305.
unsigned number(std::string_view digits) {
    unsigned n = 0;
    for (char c : digits) n = n * 10 + static_cast<unsigned>(c - '0');
    return n;
}

// Best effort: a folder that cannot be listed or a backup that cannot be removed does not fail the
// backup just made. Names that parse_backup_name does not recognise for this stem are left alone.
void prune_backups(platform::Files& files, const fs::path& folder, std::string_view stem) {
    auto entries = files.list_dir(folder);
    if (!entries) return;
    std::vector<std::pair<std::string, std::string>> backups;  // sort key, name
    for (const auto& entry : *entries)
        if (auto key = parse_backup_name(entry.name, stem)) backups.emplace_back(std::move(*key), entry.name);
    if (backups.size() <= BACKUPS_KEPT) return;
    // Sorts by key, then by name, which puts the oldest backups first.
    std::sort(backups.begin(), backups.end());
    // Stops before the last five. With seven backups, i is 0 and 1, so the two oldest go.
    for (std::size_t i = 0; i + BACKUPS_KEPT < backups.size(); ++i) {
        const auto& name = backups[i].second;
        if (auto removed = files.remove_file(folder / name); !removed)
            ZLOG_WARN(TARGET, "settings: pruning backup {} failed: {}", lib::file_name_for_log(name),
                      removed.error().what);
    }
}

// Reads the file as found, remembering its identity beside its content.
ObservedFile observe(platform::Files& files, const fs::path& path, SettingsRead& read) {
    ObservedFile observed;
    // The read result goes back through the parameter because reading_of parses it later, while
    // the returned observation is kept for the check just before the rename.
    read = read_settings_file(files, path);
    if (read.kind == SettingsRead::Kind::Absent) {
        observed.absent = true;
        return observed;
    }
    // Leaves identity and bytes empty, since there is nothing to compare the file with later.
    if (read.kind == SettingsRead::Kind::Unreadable) return observed;
    // Asked after the read, so a file swapped in between could pair the new identity with the old
    // bytes. For a file within the size bound, target_unchanged compares the bytes as well and
    // notices that. A failed query leaves the identity empty.
    if (auto id = files.identity(path)) observed.identity = *id;
    observed.too_large = read.too_large;
    observed.bytes = read.content;
    return observed;
}

// The reading of the file as found. The bytes this run last read or wrote
// have the reading it kept, compared byte for byte, so a change that keeps
// the file's size and times is still seen; other bytes are parsed, and their
// reading kept for the next save.
SettingsDocument reading_of(SettingsSaveState& shared, const SettingsRead& read) {
    // Only a text reading is compared with known_file or replaces it; the other kinds are
    // interpreted afresh each time. known_file is used here without a lock of its own because save
    // holds save_mu throughout.
    const bool text = read.kind == SettingsRead::Kind::Text;
    if (text && shared.known_file && shared.known_file->bytes == read.content) return shared.known_file->document;
    SettingsDocument doc = read_document(read);
    if (text)
        shared.known_file = std::make_shared<const KnownFile>(
            KnownFile{read.content, SettingsDocument{std::nullopt, doc.unknown_keys, doc.provenance, doc.outcome}});
    return doc;
}

// Writes the content through a staged file and puts it over the target
// only while the target is still what the save saw.
enum class WriteEnd { Replaced, Changed, Failed };

// Fills error only when it answers Failed. Changed needs no text, as write_over has its own
// message for it.
WriteEnd write_guarded(App& app, const fs::path& target, const std::string& content, const ObservedFile& observed,
                       std::string& error) {
    auto& files = app.platform.files;
    auto name = lib::atomic_write_temp_name(target);
    // A bare "settings.json" has an empty parent path and is turned down here, before a staging
    // folder is asked for.
    if (!name || target.parent_path().empty()) {
        error = "the settings path has no folder or no file name";
        return WriteEnd::Failed;
    }
    auto staging = lib::atomic_write_staging_dir(files, target.parent_path());
    if (!staging) {
        error = staging.error().what;
        return WriteEnd::Failed;
    }
    const fs::path staged = *staging / *name;
    if (auto opened = lib::atomic_write_open_staged(files, staged, content); !opened) {
        error = opened.error().what;
        return WriteEnd::Failed;
    }
    // The rename (with its retry) discards the staged file on every failure.
    auto renamed = rename_with_retry(files, app.platform.clock, staged, target, observed);
    // Abandoned means the guard saw a different target, which is kept apart from an ordinary I/O
    // failure because the user gets another sentence for it.
    switch (renamed.kind) {
        case RenameOutcome::Kind::Replaced: return WriteEnd::Replaced;
        case RenameOutcome::Kind::Abandoned: return WriteEnd::Changed;
        case RenameOutcome::Kind::Failed: break;
    }
    error = renamed.error.what;
    return WriteEnd::Failed;
}

// Runs before the file is read, so on a first run the folder already exists when the staged file
// is to be placed. An existing folder is expected to pass as success.
SaveResult make_folder(platform::Files& files, const fs::path& folder) {
    auto made = files.create_dirs(folder);
    if (made) return {};
    std::string text = fmt::format("mkdir {} failed: {}", lib::file_name_for_log(folder), made.error().what);
    ZLOG_WARN(TARGET, "settings: {}", text);
    return std::unexpected(failure(SaveFailure::Kind::Io, std::move(text)));
}

// A file that could not be read, or whose bytes this session never saw, is
// not written over: the snapshot in memory is not derived from it.
SaveResult refuse_unknown_file(const SettingsDocument& current, bool matched, const std::string& name) {
    using K = SettingsLoadOutcome::Kind;
    const K outcome = current.outcome.kind;
    // Tested before the match, because a file that could not be read gives no content to compare
    // or to back up.
    if (outcome == K::Unreadable) {
        ZLOG_ERROR(TARGET,
                   "settings: REFUSED to overwrite {} — it could not be read, so it could not be copied aside first. "
                   "Your settings are untouched; the next save will try again.",
                   name);
        return std::unexpected(failure(SaveFailure::Kind::Unreadable));
    }
    // Only a populated file is refused for not matching. Outcomes such as Unparseable go on to
    // preserve_before_rewrite, which makes a copy first where the rewrite would lose something.
    if (outcome == K::Populated && !matched) {
        ZLOG_ERROR(TARGET,
                   "settings: REFUSED to overwrite {} — this session has never seen the bytes in that file ({}), so "
                   "the snapshot in memory is not derived from it. Your settings are untouched; restart ZelmApp. If "
                   "you meant to reset, see settings::SaveIntent::UserReset.",
                   name, current.outcome.name());
        return std::unexpected(failure(SaveFailure::Kind::Refused));
    }
    return {};
}

// encode_record can carry unknown top-level keys through, but not those nested under a value the
// record owns. Such a file therefore needs a copy before the rewrite drops them.
bool nested_unknown(const SettingsDocument& current) {
    return current.outcome.kind == SettingsLoadOutcome::Kind::Populated &&
           current.outcome.fidelity == Fidelity::ExceptNested;
}

// A read that dropped or replaced a stored value counts as one this
// session cannot account for: the rewrite would lose that value for good.
bool needs_copy_aside(const SettingsDocument& current) {
    using K = SettingsLoadOutcome::Kind;
    const K outcome = current.outcome.kind;
    return outcome == K::Unparseable || nested_unknown(current) ||
           (current.lossy && (outcome == K::Populated || outcome == K::Defaults));
}

// An unparseable file that the start of this run already copied aside needs no second copy.
bool preserved_at_start(SettingsSaveState& shared, const SettingsDocument& current) {
    // The provenance kept at load must match the file as it is now. If the file has changed since
    // the start, the early copy holds other content and a new one is needed.
    if (current.outcome.kind != SettingsLoadOutcome::Kind::Unparseable) return false;
    return Guarded(shared, shared.provenance_mu).with([&](auto& s) {
        return s.preserved_at_load && provenances_match(*s.preserved_at_load, current.provenance);
    });
}

// Says what of the file survives only in the backup just made.
void log_copied_aside(const SettingsDocument& current, const std::string& name, const std::string& backup_name) {
    using K = SettingsLoadOutcome::Kind;
    const K outcome = current.outcome.kind;
    // The order of the branches matters. A file that is both lossy and has nested unknown keys
    // gets the nested message, and since callers come here only after needs_copy_aside, a
    // populated file that reaches the second branch has nested unknown keys.
    if (current.lossy && outcome != K::Unparseable && !nested_unknown(current))
        ZLOG_WARN(TARGET,
                  "settings: {} holds values this version could not read as they were stored; they are NOT in "
                  "the live file after this save and survive only in the backup at {}.",
                  name, backup_name);
    else if (outcome == K::Populated)
        ZLOG_WARN(TARGET,
                  "settings: {} holds settings nested under a value this version owns (e.g. under `transforms`) "
                  "that this version has no field for. They are NOT in the live file after this save and survive "
                  "only in the backup at {}.",
                  name, backup_name);
    else
        ZLOG_WARN(TARGET, "settings: {} is not settings this session can account for ({}); preserved as {} before "
                          "rewriting",
                  name, current.outcome.name(), backup_name);
}

// The file as found is copied aside before it is rewritten: always when the
// rewrite would lose what it holds (and a failed copy stops the save), and
// once a run otherwise.
SaveResult preserve_before_rewrite(App& app, const fs::path& path, const ObservedFile& observed,
                                   const SettingsDocument& current, const std::string& name) {
    auto& shared = app.get<SettingsSaveState>();
    // Decides whether a backup is a condition of the save or only a courtesy: when it is true, a
    // failed copy ends the save below.
    const bool copy_aside = needs_copy_aside(current);
    if (copy_aside && preserved_at_start(shared, current)) {
        ZLOG_INFO(TARGET, "settings: {} was copied aside when ZelmApp started; rewriting it", name);
    } else if (copy_aside) {
        // A file over the size bound has no bytes in memory, so it must be copied from disk;
        // otherwise the backup would be empty.
        auto backup = observed.too_large ? back_up_file_streamed(app, path) : back_up_file(app, path, observed.bytes);
        if (!backup) {
            std::string text = fmt::format("preserving {} failed: {}", name, error_text(backup.error()));
            ZLOG_ERROR(TARGET, "settings: {} — not overwriting it", text);
            return std::unexpected(failure(SaveFailure::Kind::PreserveFailed, std::move(text)));
        }
        // A copy made out of need also serves as the run's routine one, so later saves do not add
        // another.
        shared.routine_backup_done = true;
        log_copied_aside(current, name, lib::file_name_for_log(*backup));
    } else if (current.outcome.kind == SettingsLoadOutcome::Kind::Populated && !shared.routine_backup_done.load()) {
        // One copy of the file as this run found it, before its first rewrite.
        if (auto backup = back_up_file(app, path, observed.bytes)) {
            shared.routine_backup_done = true;
            ZLOG_INFO(TARGET, "settings: backed up to {}", lib::file_name_for_log(*backup));
        } else {
            // Nothing would be lost by this rewrite, so the save goes on. The flag stays false,
            // and the next save of a populated file tries the backup again.
            ZLOG_WARN(TARGET, "settings: backup failed ({}); saving anyway", error_text(backup.error()));
        }
    }
    return {};
}

// The bytes to write, and the value they encode when it is exact.
struct Encoded {
    std::string content;
    // Empty when the text does not encode the record exactly; remember_written then has to parse
    // the content instead.
    std::optional<nlohmann::ordered_json> value;
    bool carry = false;  // the file's keys this version has no field for go through untouched
};

// Takes the snapshot only now, after the refusals and the backup, so it holds the state as of this
// moment. Exceptions from the reader and from the encoding both become a Serialize failure, with
// the file on disk untouched.
std::expected<Encoded, SaveFailure> encode_record(App& app, const SettingsReader& read_record,
                                                  const SettingsDocument& current, bool matched,
                                                  const std::string& name) {
    Encoded out;
    // Unknown keys are carried only from a file this session can account for. Without a match they
    // are left out, and the file is written from the record alone.
    out.carry = matched && !current.unknown_keys.empty();
    try {
        PersistedSettings record = read_record(app);
        if (out.carry) {
            ZLOG_INFO(TARGET, "settings: {} holds {} setting(s) this version has no field for; copying them through "
                              "untouched",
                      name, current.unknown_keys.size());
            out.content = to_pretty_json(record, current.unknown_keys, &out.value);
        } else {
            out.content = to_pretty_json(record, nlohmann::json::object(), &out.value);
        }
    } catch (const std::exception& e) {
        ZLOG_WARN(TARGET, "settings: serialize failed: {}", e.what());
        return std::unexpected(failure(SaveFailure::Kind::Serialize, e.what()));
    }
    return out;
}

// Turns the three ends of write_guarded into a log line and a result. A changed target is not
// tried again, because the content was built from the earlier reading and would overwrite the
// other writer's work.
SaveResult write_over(App& app, const fs::path& path, const std::string& content, const ObservedFile& observed,
                      const std::string& name) {
    std::string error;
    switch (write_guarded(app, path, content, observed, error)) {
        case WriteEnd::Replaced: break;
        case WriteEnd::Changed:
            ZLOG_ERROR(TARGET,
                       "settings: ABANDONED the write to {} — the file changed between being read and being replaced, "
                       "so something outside ZelmApp wrote it while this save was in flight. Their content is "
                       "untouched.",
                       name);
            return std::unexpected(failure(SaveFailure::Kind::ChangedUnderneath));
        case WriteEnd::Failed: {
            std::string text = fmt::format("write {} failed: {}", name, error);
            ZLOG_WARN(TARGET, "settings: {}", text);
            return std::unexpected(failure(SaveFailure::Kind::Io, std::move(text)));
        }
    }
    ZLOG_DEBUG(TARGET, "settings: wrote {}", name);
    return {};
}

// What reading these bytes back would give: the record's own keys are
// all understood and only carried keys are unknown. Without the exact
// value (a text had to be repaired) the bytes are read back for real.
void remember_written(SettingsSaveState& shared, Encoded encoded, const SettingsDocument& current) {
    auto written = std::make_shared<KnownFile>();
    // The conditional makes a temporary, which the const reference keeps alive until the function
    // ends.
    const nlohmann::json& carried = encoded.carry ? current.unknown_keys : nlohmann::json::object();
    written->document = encoded.value ? written_document(*encoded.value, carried)
                                      : read_document(SettingsRead{SettingsRead::Kind::Text, encoded.content, {}});
    // The settings are dropped from the kept reading, as in reading_of; a save takes its values
    // from the reader and not from here.
    written->document.settings.reset();
    // Moved only after the fallback above, which may still have to parse the content.
    written->bytes = std::move(encoded.content);
    // Makes the file just written the one this session knows. Without this, the next save would
    // find a populated file with a foreign provenance and refuse its own output.
    Guarded(shared, shared.provenance_mu).with([&](auto& s) { s.provenance = written->document.provenance; });
    shared.known_file = std::move(written);
}

// Everything of the save up to the banner: the result, with its log lines.
SaveResult guarded_save(App& app, const fs::path& path) {
    const SettingsReader read_record = record_reader(app);
    auto& files = app.platform.files;
    auto& shared = app.get<SettingsSaveState>();
    const std::string name = lib::file_name_for_log(path);

    ZELM_TRY_VOID(make_folder(files, path.parent_path()));
    SettingsRead read;
    // This observation is kept until the rename and is what the target is compared with, so it
    // must come from the same read that the decisions below rest on.
    ObservedFile observed = observe(files, path, read);
    SettingsDocument current = reading_of(shared, read);
    // Worked out once and used twice: to refuse an unfamiliar file and to decide whether its
    // unknown keys are carried over.
    const bool matched = Guarded(shared, shared.provenance_mu).with([&](auto& s) {
        return provenances_match(current.provenance, s.provenance);
    });
    ZELM_TRY_VOID(refuse_unknown_file(current, matched, name));
    ZELM_TRY_VOID(preserve_before_rewrite(app, path, observed, current, name));
    Encoded encoded = ZELM_TRY(encode_record(app, read_record, current, matched, name));
    ZELM_TRY_VOID(write_over(app, path, encoded.content, observed, name));
    // Reached only after the file was replaced. A failed write leaves the remembered provenance as
    // it was, so the next save still compares with the earlier file.
    remember_written(shared, std::move(encoded), current);
    return {};
}

// The banner follows the result: a failure shows its sentence; a success
// takes a showing banner down once the windows have been told.
void settle_banner(App& app, const SaveResult& result) {
    auto& shared = app.get<SettingsSaveState>();
    if (!result) {
        // Stored before the event goes out, so a window that reacts by asking for the banner finds
        // it. The sentence stays stored even when the event cannot be sent.
        Guarded(shared, shared.banner_mu).with([&](auto& s) { s.banner = std::string(result.error().sentence()); });
        announce_save_result(app, &result.error());
        return;
    }
    // banner_mu is not held while the event is sent. The banner cannot be replaced by another save
    // in between, since both callers hold save_mu. If the event fails, the banner stays and the
    // next successful save tries again.
    const bool showing = Guarded(shared, shared.banner_mu).with([](auto& s) { return s.banner.has_value(); });
    if (showing && announce_save_result(app, nullptr)) {
        std::lock_guard lock(shared.banner_mu);
        shared.banner.reset();
    }
}

}  // namespace

// Depends on the kind alone; the diagnostic text is left out of what the user sees. Io and
// Serialize share the general sentence at the end.
std::string_view SaveFailure::sentence() const {
    switch (kind) {
        case Kind::NoDataDir:
            return "That change was not saved. ZelmApp could not find a folder to store settings in.";
        case Kind::Refused:
            return "That change was not saved. Your settings file is not the one ZelmApp loaded, so saving now could "
                   "erase settings it never read. Restart ZelmApp and try again.";
        case Kind::Unreadable:
            return "That change was not saved. ZelmApp could not read your settings file, so it could not back it up "
                   "first and left it alone.";
        case Kind::ChangedUnderneath:
            return "That change was not saved. Something else changed your settings file while ZelmApp was saving "
                   "it, so ZelmApp stopped rather than overwrite it. Restart ZelmApp and try again.";
        case Kind::PreserveFailed:
            return "That change was not saved. ZelmApp read your settings file but could not write the backup copy "
                   "it makes before overwriting it — the disk may be full or the folder read-only — so it left the "
                   "file alone.";
        case Kind::Io:
        case Kind::Serialize: break;
    }
    return "That change was not saved. ZelmApp could not write to your settings file.";
}

// The counterpart of sentence for the log: the three kinds that carry a text show it in brackets,
// and the others are just their name.
std::string SaveFailure::describe() const {
    switch (kind) {
        case Kind::NoDataDir: return "NoDataDir";
        case Kind::Refused: return "Refused";
        case Kind::Unreadable: return "Unreadable";
        case Kind::ChangedUnderneath: return "ChangedUnderneath";
        case Kind::PreserveFailed: return "PreserveFailed(" + text + ")";
        case Kind::Io: return "Io(" + text + ")";
        case Kind::Serialize: break;
    }
    return "Serialize(" + text + ")";
}

SaveResult save_and_notify(App& app) {
    auto path = settings_path(app);
    if (!path) {
        auto& shared = app.get<SettingsSaveState>();
        // save takes this lock itself, so it is held only in this branch. settle_banner needs it
        // here too, to keep its check and its reset from mixing with another save.
        std::lock_guard lock(shared.save_mu);
        SaveResult result = std::unexpected(failure(SaveFailure::Kind::NoDataDir));
        settle_banner(app, result);
        return result;
    }
    return save(app, *path);
}

// Calls the reader without taking save_mu, and aborts like a save does when no reader was handed
// over.
PersistedSettings current_settings(const App& app) { return record_reader(app)(app); }

SaveResult save(App& app, const fs::path& settings_file) {
    auto& shared = app.get<SettingsSaveState>();
    // Covers the banner as well as the write. Two saves therefore run one after the other, the
    // second sees the provenance the first left behind, and the banner follows the later result.
    std::lock_guard lock(shared.save_mu);
    SaveResult result = guarded_save(app, settings_file);
    settle_banner(app, result);
    return result;
}

// A null pointer means success. The log gets the detailed description, while the window gets only
// the sentence.
bool announce_save_result(App& app, const SaveFailure* failed) {
    auto& framework = app.platform.framework;
    if (failed != nullptr) {
        ZLOG_ERROR(ANNOUNCE_TARGET, "settings: save failed ({})", failed->describe());
        auto sent = framework.emit(std::string(SAVE_FAILED_EVENT),
                                   nlohmann::ordered_json{{"message", std::string(failed->sentence())}});
        if (!sent) {
            ZLOG_ERROR(ANNOUNCE_TARGET, "settings: could not tell the window about it ({})", error_text(sent.error()));
            return false;
        }
        return true;
    }
    // The retry named in the warning below is settle_banner's: on false it leaves the banner set,
    // so the next successful save announces again.
    auto sent = framework.emit(std::string(SAVE_OK_EVENT), nullptr);
    if (!sent) {
        ZLOG_WARN(ANNOUNCE_TARGET, "settings: could not clear the save banner ({}); will retry",
                  error_text(sent.error()));
        return false;
    }
    return true;
}

// Takes banner_mu rather than save_mu, so a window does not have to wait for a running save to get
// its answer.
std::optional<std::string> get_save_banner(App& app) {
    return read_state(app, &SettingsSaveState::banner, &SettingsSaveState::banner_mu);
}

namespace {

// A backup under a free name beside the settings file, written by `write`,
// then the older backups pruned.
Result<fs::path> back_up_with(App& app, const fs::path& settings_file,
                              const std::function<platform::FsStatus(const fs::path&)>& write) {
    auto& files = app.platform.files;
    const fs::path folder = settings_file.parent_path();
    const std::string stem = stem_of(settings_file);
    const std::string stamp = utc_stamp(app.platform.clock.wall_now());

    fs::path backup = folder / fmt::format("{}.{}.bak.json", stem, stamp);
    // Backups made within the same millisecond get "-1", "-2" and so on. The limit of 999 matches
    // the three counter digits that parse_backup_name accepts; a longer counter would be ignored
    // by the pruning.
    for (int n = 1; n <= 999 && !name_free(files, backup); ++n)
        backup = folder / fmt::format("{}.{}-{}.bak.json", stem, stamp, n);

    // A failed write returns before the pruning, so older backups are not given up for one that
    // does not exist.
    if (auto written = write(backup); !written) return fail("backup_failed", written.error().what);
    prune_backups(files, folder, stem);
    // The pruning can remove the new backup itself: if the clock was set back and five later
    // stamps exist, the new one sorts as the oldest. Reporting success then would let the save
    // rewrite a file that has no copy.
    auto kind = files.kind_of(backup);
    if (!kind || *kind != platform::EntryKind::File)
        return fail("backup_gone", "the backup was gone immediately after being written");
    return backup;
}

}  // namespace

Result<fs::path> back_up_file(App& app, const fs::path& settings_file, std::string_view bytes) {
    return back_up_with(app, settings_file, [&](const fs::path& backup) {
        return lib::atomic_write(app.platform.files, app.platform.clock, backup, bytes);
    });
}

Result<fs::path> back_up_file_streamed(App& app, const fs::path& settings_file) {
    // Copies the file as it stands now, which may be later than the observation. target_unchanged
    // compares the full identity before the rename, so a change in between stops the save.
    return back_up_with(app, settings_file, [&](const fs::path& backup) {
        return lib::atomic_copy(app.platform.files, app.platform.clock, backup, settings_file);
    });
}

// For the stem "settings", "settings.20240305T070809045Z-2.bak.json" gives the key
// "20240305T070809045Z0002". The key has a fixed width, so comparing keys as text orders them by
// time and then by counter.
std::optional<std::string> parse_backup_name(std::string_view name, std::string_view stem) {
    // The dot must follow the stem directly, so "settings2.…" is not taken for a backup of
    // "settings".
    if (!name.starts_with(stem) || name.size() <= stem.size() || name[stem.size()] != '.') return std::nullopt;
    std::string_view rest = name.substr(stem.size() + 1);
    if (!rest.ends_with(".bak.json")) return std::nullopt;
    rest.remove_suffix(std::string_view(".bak.json").size());

    // <8 date digits>T<6 time digits>[<3 ms digits>]Z[-<counter>]
    if (rest.size() < 16 || rest[8] != 'T') return std::nullopt;
    std::string_view date = rest.substr(0, 8);
    if (!all_digits(date)) return std::nullopt;
    // The search starts behind the "T" at index 8. The minimum of 16 checked above is 8 date
    // digits, "T", 6 time digits and "Z".
    std::size_t z = rest.find('Z', 9);
    if (z == std::string_view::npos) return std::nullopt;
    std::string_view time = rest.substr(9, z - 9);
    if ((time.size() != 6 && time.size() != 9) || !all_digits(time)) return std::nullopt;
    std::string_view tail = rest.substr(z + 1);

    using namespace std::chrono;
    year_month_day ymd{year(static_cast<int>(number(date.substr(0, 4)))), month(number(date.substr(4, 2))),
                       day(number(date.substr(6, 2)))};
    // Rejects dates that have the right digits but do not exist, such as 20240230.
    if (!ymd.ok()) return std::nullopt;
    if (number(time.substr(0, 2)) > 23 || number(time.substr(2, 2)) > 59 || number(time.substr(4, 2)) > 60)
        return std::nullopt;

    unsigned counter = 0;
    if (!tail.empty()) {
        if (tail[0] != '-') return std::nullopt;
        std::string_view digits = tail.substr(1);
        // all_digits comes first because it rejects empty text, which makes digits[0] valid. "-0"
        // and "-01" are turned down, as back_up_with counts from 1 without padding.
        if (!all_digits(digits) || digits.size() > 3 || digits[0] == '0') return std::nullopt;
        counter = number(digits);
    }
    std::string padded(time);
    // A stamp without milliseconds is filled up with zeros: "070809" becomes "070809000" and sorts
    // before "070809045".
    padded.resize(9, '0');
    // Four digits keep the counters in order: 2 and 10 become "0002" and "0010", while as plain
    // text "10" would come before "2". A name without a counter gets "0000" and sorts first.
    return fmt::format("{}T{}Z{:04}", date, padded, counter);
}

bool target_unchanged(platform::Files& files, const fs::path& target, const ObservedFile& observed) {
    if (observed.absent) {
        auto now = files.read_file(target);
        // Both the read and the separate path query must find nothing. Any other read error counts
        // as a change, because something may be there that cannot be opened.
        return !now && is_not_found(now.error()) && path_is_absent(files, target);
    }
    if (observed.too_large) {
        // Too large to compare byte for byte: the same file, of the same size, not written since.
        auto id = files.identity(target);
        // If either identity is missing, there is no way to tell, and the answer is "changed".
        return id && observed.identity && *id == *observed.identity;
    }
    bool read_failed = false;
    bool equal = contents_equal(files, target, observed.bytes, read_failed);
    // Also covers a file that was deleted since it was observed: the read fails and the save is
    // abandoned.
    if (read_failed) return false;
    auto id = files.identity(target);
    // The comparison stands when the same file is still there or when identities cannot help,
    // because none was observed or the query failed for a reason other than a missing file.
    // Otherwise the path was swapped, and the bytes may have come from either file.
    if ((!id && !is_not_found(id.error())) || !observed.identity || (id && same_file(*id, *observed.identity)))
        return equal;
    // Another file now stands at the path, or none: compare again until the
    // identity holds still across one comparison.
    for (int round = 2; round <= 3; ++round) {
        // Identities taken before and after the read show whether one file stood there throughout.
        // Say inode 10 was replaced by 11 with the same bytes: round 2 finds 11 both times and
        // equal content, so the target counts as unchanged.
        auto before = files.identity(target);
        if (!before) return false;
        equal = contents_equal(files, target, observed.bytes, read_failed);
        if (read_failed) return false;
        auto after = files.identity(target);
        if (!after && !is_not_found(after.error())) return equal;
        if (after && same_file(*before, *after)) return equal;
    }
    // The path still had not settled after two more rounds, so it is treated as changed.
    return false;
}

RenameOutcome rename_with_retry(platform::Files& files, platform::Clock& clock, const fs::path& staged,
                                const fs::path& target, const ObservedFile& observed) {
    // The callback reads the target again each time it is called, so the answer belongs to the
    // attempt about to be made and not to an earlier one.
    auto published = lib::atomic_write_publish_guarded(files, clock, staged, target, [&]() -> platform::FsStatus {
        if (target_unchanged(files, target, observed)) return {};
        // The special code lets the result below tell a changed target from a real file system
        // error, which keeps its details for the log.
        return std::unexpected(FsError{lib::TARGET_CHANGED, 0, "the target changed"});
    });
    if (published) return RenameOutcome{RenameOutcome::Kind::Replaced, {}};
    if (published.error().code == lib::TARGET_CHANGED) return RenameOutcome{RenameOutcome::Kind::Abandoned, {}};
    return RenameOutcome{RenameOutcome::Kind::Failed, published.error()};
}

}  // namespace zelmapp::settings
