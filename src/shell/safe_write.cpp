/*
 * Replaces files whole, so that a reader finds the old content or the new one. A write puts its
 * bytes into a uniquely named file in a staging folder beside the target, flushes it, renames it
 * over the target and then flushes the target's folder. The stage functions do the first part and
 * the publish functions the rest; a failure on the way goes through atomic_write_discard. A
 * process-wide set holds the names of staged files still in use, and a marker in the staging
 * folder tells whether this program made it. The name functions at the end recognise staged files
 * and decide which names a log line may show.
 */
#include "shell/safe_write.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>
#include <sodium.h>

#include "base/guarded.h"
#include "base/os.h"
#include "base/utf8.h"
#include "platform/clock.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/log_names.h"
#include "shell/redact.h"

namespace zelmapp::lib {
namespace {

namespace fs = std::filesystem;
using platform::FsError;
using platform::FsResult;
using platform::FsStatus;

constexpr const char* TARGET = "zelmapp_lib";
constexpr const char* REFUSED_LINK_OR_FILE = "refused: not the plain directory ZelmApp creates (a link or a file)";

std::unexpected<FsError> refuse(int code, std::string text) {
    return std::unexpected(FsError{code, 0, std::move(text)});
}

// A missing file and a missing folder on the way to it count as the same answer: nothing is there.
bool not_found(const FsError& e) {
    return e.code == platform::fs_code::NOT_FOUND || e.code == platform::fs_code::PATH_NOT_FOUND;
}


// Seeded once, on first use. Staged files and staging build folders draw from this one counter, so
// a number isn't handed out twice within a process.
std::atomic<uint64_t>& staging_counter() {
    static std::atomic<uint64_t> counter{staging_counter_seed()};
    return counter;
}

// Staged files of this process's writes that have not been published or
// discarded yet, by file name (names are unique within the process).
struct LiveStaging {
    std::mutex mu;
    std::unordered_set<std::string> names;
};
LiveStaging& live_staging() {
    static auto* live = new LiveStaging();  // outlives every late writer
    return *live;
}
// The set is keyed by file name without the folder, which is enough because the counter makes the
// names differ. A name goes in before its file is created and comes out after the file is renamed
// or its removal was tried.
void mark_live(const fs::path& staged) {
    auto& live = live_staging();
    std::lock_guard lock(live.mu);
    live.names.insert(staged.filename().string());
}
void unmark_live(const fs::path& staged) {
    auto& live = live_staging();
    std::lock_guard lock(live.mu);
    live.names.erase(staged.filename().string());
}

// canonical follows links and needs the path to exist, so a folder that hasn't been created yet
// gives nullopt, like any other error.
std::optional<fs::path> resolve(const fs::path& path) {
    std::error_code ec;
    auto resolved = fs::canonical(path, ec);
    if (ec) return std::nullopt;
    return resolved;
}

std::string_view trim(std::string_view s) {
    const char* ws = " \t\r\n\v\f";
    auto b = s.find_first_not_of(ws);
    if (b == std::string_view::npos) return {};
    auto e = s.find_last_not_of(ws);
    return s.substr(b, e - b + 1);
}

// Empty text is refused, so that "120-" or "-7" doesn't pass as a pair of numbers.
bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace

uint64_t staging_counter_seed() {
    // sodium_init returns 1 when the library is already set up, so only a negative result is a
    // failure. Counting then starts at 0: names still differ within the process, but an earlier
    // process with the same id may have used them.
    if (sodium_init() < 0) return 0;
    uint8_t uuid[16];
    randombytes_buf(uuid, sizeof uuid);
    uuid[6] = static_cast<uint8_t>((uuid[6] & 0x0F) | 0x40);
    uuid[8] = static_cast<uint8_t>((uuid[8] & 0x3F) | 0x80);
    uint64_t seed = 0;
    // Takes bytes 8 to 15, highest first. The top two bits are fixed at 10 by the line above, so
    // the seed stays below 0xC000000000000000 and leaves at least 2^62 numbers before the counter
    // could wrap.
    for (int i = 8; i < 16; ++i) seed = (seed << 8) | uuid[i];
    return seed;
}

std::optional<std::string> atomic_write_temp_name(const fs::path& target) {
    const auto name = target.filename();
    if (name.empty() || name == "." || name == "..") return std::nullopt;
    // Relaxed order is enough: the number has to be unique, but it guards no other memory. With
    // process id 120 and number 7, "notes.txt" gives "notes.txt.120-7.tmp", the shape
    // staged_file_base_name takes apart again.
    const uint64_t n = staging_counter().fetch_add(1, std::memory_order_relaxed);
    return fmt::format("{}.{}-{}.tmp", name.string(), os::process_id(), n);
}

// Ties the marker to one place. The text is the SHA-256 of the folder's resolved path, so a
// staging folder that was copied or moved elsewhere with its marker no longer matches. Callers
// must pass the resolved path, or the comparison in atomic_write_check_staging fails.
std::string owned_marker_text(const fs::path& resolved) {
    const std::string text = utf8::repair(resolved.string());
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (unsigned char b : digest) {
        out.push_back(HEX[b >> 4]);
        out.push_back(HEX[b & 0x0F]);
    }
    return out;
}

// Looks without changing anything. Unmarked means that the marker is surely absent or different,
// Unconfirmed that no answer could be had; both still carry a folder that can be used. Something
// other than a directory in that place is an error, so nothing is staged through it.
FsResult<StagingCheck> atomic_write_check_staging(platform::Files& files, const fs::path& folder) {
    const fs::path dir = folder / STAGING_DIR;
    auto kind = files.kind_of(dir);
    if (!kind) {
        if (not_found(kind.error())) return StagingCheck{StagingCheck::State::Missing, {}};
        return refuse(kind.error().code, "cannot stat the staging directory: " + kind.error().what);
    }
    if (*kind == platform::EntryKind::Missing) return StagingCheck{StagingCheck::State::Missing, {}};
    if (*kind != platform::EntryKind::Directory) return refuse(INVALID_INPUT, REFUSED_LINK_OR_FILE);

    auto resolved = resolve(dir);
    if (!resolved) return StagingCheck{StagingCheck::State::Unconfirmed, dir};
    auto marker = files.read_file(*resolved / OWNED_MARKER);
    if (!marker) {
        if (not_found(marker.error())) return StagingCheck{StagingCheck::State::Unmarked, *resolved};
        return StagingCheck{StagingCheck::State::Unconfirmed, *resolved};
    }
    if (!utf8::valid(*marker)) return StagingCheck{StagingCheck::State::Unconfirmed, *resolved};
    // Trimming lets a marker with a line end after it still match.
    const bool ours = trim(*marker) == owned_marker_text(*resolved);
    return StagingCheck{ours ? StagingCheck::State::Marked : StagingCheck::State::Unmarked, *resolved};
}

// Returns nothing on purpose: without a marker staging still works, and just the later clean-up of
// leftovers is lost, so a failure is logged and the write goes on.
void atomic_write_mark_owned(platform::Files& files, const fs::path& staging_dir) {
    auto resolved = resolve(staging_dir);
    if (!resolved) {
        ZLOG_WARN(TARGET,
                  "atomic_write: could not resolve {} to mark it \xE2\x80\x94 crash litter there will be reported "
                  "rather than cleaned up",
                  STAGING_DIR);
        return;
    }
    if (auto written = files.write_file(*resolved / OWNED_MARKER, owned_marker_text(*resolved), false); !written) {
        ZLOG_WARN(TARGET,
                  "atomic_write: could not mark {} as ZelmApp's ({}) \xE2\x80\x94 crash litter there will be "
                  "reported rather than cleaned up",
                  STAGING_DIR, written.error().what);
    }
}

std::string staging_build_name() {
    const uint64_t n = staging_counter().fetch_add(1, std::memory_order_relaxed);
    return fmt::format("{}.{}-{}.new", STAGING_DIR, os::process_id(), n);
}

bool is_staging_build_name(std::string_view name) {
    const std::string head = std::string(STAGING_DIR) + ".";
    if (!name.starts_with(head) || !name.ends_with(".new")) return false;
    // The 4 is the length of ".new". For the folder name followed directly by ".new" the two ends
    // share a dot and the length wraps to npos; substr then yields "new", which has no dash and is
    // refused.
    const std::string_view numbers = name.substr(head.size(), name.size() - head.size() - 4);
    const auto dash = numbers.find('-');
    return dash != std::string_view::npos && all_digits(numbers.substr(0, dash)) &&
           all_digits(numbers.substr(dash + 1));
}

namespace {

// Makes `folder`/.zelmapp-tmp so that a crash at any step leaves either no
// staging folder or a marked one: the folder and its marker are built under
// a name of their own beside it and renamed into place whole. A crash before
// that rename leaves only the build folder, which the sweeps take away.
FsStatus create_marked_staging(platform::Files& files, const fs::path& folder) {
    const fs::path dir = folder / STAGING_DIR;
    if (auto made = files.create_dirs(folder); !made) return made;
    auto resolved_folder = resolve(folder);
    if (!resolved_folder) {
        // Without the folder's resolved path no marker can be made; the
        // folder is still created, and reported by the sweeps.
        if (auto made = files.create_dirs(dir); !made) return made;
        atomic_write_mark_owned(files, dir);
        return {};
    }
    const fs::path build = folder / staging_build_name();
    if (auto made = files.create_dirs(build); !made) return made;
    // Made for the path the folder will have after the rename, not for the build folder's own
    // path. A marker made from `build` would stop matching as soon as the folder is in place.
    const std::string marker = owned_marker_text(*resolved_folder / STAGING_DIR);
    if (auto written = files.write_file(build / OWNED_MARKER, marker, true); !written) {
        ZLOG_WARN(TARGET,
                  "atomic_write: could not mark {} as ZelmApp's ({}) \xE2\x80\x94 crash litter there will be "
                  "reported rather than cleaned up",
                  STAGING_DIR, written.error().what);
    }
    // Flushed before the rename, so that the folder doesn't get its final name on disk ahead of
    // the marker inside it.
    if (auto synced = files.sync_dir(build); !synced)
        ZLOG_DEBUG(TARGET, "atomic_write: the new {} could not be flushed ({})", STAGING_DIR, synced.error().what);
    auto placed = files.rename_over(build, dir);
    if (!placed) {
        // Another writer made the folder first, or the rename was refused:
        // the build folder goes, and the folder is made in place as before.
        (void)files.remove_file(build / OWNED_MARKER);
        (void)files.remove_dir(build);
        // Whatever stands there now counts as success here, even a file or a link:
        // atomic_write_staging_dir checks again afterwards and refuses those.
        auto kind = files.kind_of(dir);
        if (kind && *kind != platform::EntryKind::Missing) return {};
        if (auto made = files.create_dirs(dir); !made) return made;
        atomic_write_mark_owned(files, dir);
        return {};
    }
    if (auto synced = files.sync_dir(folder); !synced)
        ZLOG_DEBUG(TARGET, "atomic_write: the folder of {} could not be flushed ({})", STAGING_DIR,
                   synced.error().what);
    return {};
}

}  // namespace

// The second check is needed because creation accepts what another writer put there first, and
// because it supplies the resolved path. Marked, Unmarked and Unconfirmed folders are all used for
// staging.
FsResult<fs::path> atomic_write_staging_dir(platform::Files& files, const fs::path& folder) {
    auto check = ZELM_TRY(atomic_write_check_staging(files, folder));
    if (check.state == StagingCheck::State::Missing) {
        ZELM_TRY_VOID(create_marked_staging(files, folder));
        check = ZELM_TRY(atomic_write_check_staging(files, folder));
        if (check.state == StagingCheck::State::Missing)
            return refuse(platform::fs_code::NOT_FOUND, "atomic_write: staging directory vanished after creation");
    }
    return check.dir;
}

// Creates `staged` by `create`, which makes it as a new file with its content.
static FsStatus open_staged_with(platform::Files& files, const fs::path& staged,
                                 const std::function<FsStatus()>& create) {
    // Registered before the file exists; otherwise staging_in_progress could deny a file that was
    // just being written.
    mark_live(staged);
    auto created = create();
    if (!created && created.error().code == platform::fs_code::ALREADY_EXISTS) {
        // A stale file from an earlier process that happened to get this name.
        if (auto removed = files.remove_file(staged); !removed) {
            unmark_live(staged);
            return removed;
        }
        // One more try and no further: a second failure, whatever its code, is final.
        created = create();
    }
    if (!created) {
        // The creation and the write are one call here, so a failure may
        // have left a partial file behind.
        atomic_write_discard(files, staged, created.error());
        return created;
    }
    return {};
}

FsStatus atomic_write_open_staged(platform::Files& files, const fs::path& staged, std::string_view bytes) {
    return open_staged_with(files, staged, [&] { return files.create_new_file(staged, bytes); });
}

// Ends the life of a staged file. The name leaves the set even if the removal failed, so the file
// no longer counts as in use and a sweep can take it. A file that is already gone is no failure.
// `cause` serves the log line alone; callers return the error themselves.
void atomic_write_discard(platform::Files& files, const fs::path& staged, const FsError& cause) {
    auto removed = files.remove_file(staged);
    unmark_live(staged);
    if (removed || not_found(removed.error())) return;
    ZLOG_WARN(TARGET,
              "atomic_write: {} failed ({}) and its staging file could not be removed ({}) \xE2\x80\x94 it may hold "
              "your text until the next sweep collects it",
              staged_shown_name(staged.filename().string()), cause.what, removed.error().what);
}

// The content reaches the disk before its name does, so a power cut leaves
// the old file or the whole new one, never an empty one.
static FsStatus flush_staged(platform::Files& files, const fs::path& staged, FlushFailure on_failure) {
    auto synced = files.sync_file(staged);
    if (synced) return {};
    // Fail gives the write up and removes the staged file. Otherwise the rename goes ahead and the
    // caller sees success, with just a warning in the log.
    if (on_failure == FlushFailure::Fail) {
        atomic_write_discard(files, staged, synced.error());
        return synced;
    }
    ZLOG_WARN(TARGET, "atomic_write: the staging file could not be synced ({}); publishing it anyway, less durably",
              synced.error().what);
    return {};
}

// The rename itself is kept only once the target's folder is flushed.
static void flush_folder_of(platform::Files& files, const fs::path& target) {
    // The target already has its new content by now, so a failure here is logged and not returned
    // as a failed write.
    if (auto synced = files.sync_dir(target.parent_path()); !synced)
        ZLOG_WARN(TARGET,
                  "atomic_write: the folder could not be synced after the rename ({}); the new file may not "
                  "survive a power cut",
                  synced.error().what);
}

// On every way out the staged file has been renamed or handed to atomic_write_discard, so the
// caller must not use `staged` again. The flush is done once, ahead of the loop, since the retries
// repeat the rename and not the writing.
FsStatus atomic_write_publish_guarded(platform::Files& files, platform::Clock& clock, const fs::path& staged,
                                      const fs::path& target, const std::function<FsStatus()>& still_ours,
                                      FlushFailure on_flush_failure) {
    ZELM_TRY_VOID(flush_staged(files, staged, on_flush_failure));
    // Sleeps of 2, 4 ... 256 ms before the 2nd to 9th attempt: 510 ms at most.
    constexpr int ATTEMPTS = 9;
    FsStatus renamed;
    for (int attempt = 1; attempt <= ATTEMPTS; ++attempt) {
        if (attempt > 1) clock.sleep_for(std::chrono::milliseconds(1 << (attempt - 1)));
        // Asked after the sleep and before each rename, because the target can change during the
        // wait. An empty function means no condition.
        if (still_ours) {
            if (auto ours = still_ours(); !ours) {
                atomic_write_discard(files, staged, ours.error());
                return ours;
            }
        }
        renamed = files.rename_over(staged, target);
        if (renamed) {
            unmark_live(staged);
            flush_folder_of(files, target);
            return {};
        }
        // Waiting helps just with errors the rename rule calls retryable; others end the loop at
        // once. Either way the last error is the one returned.
        if (!renamed.error().retryable_by_rename_rule()) break;
    }
    atomic_write_discard(files, staged, renamed.error());
    return renamed;
}

FsStatus atomic_write_publish(platform::Files& files, platform::Clock& clock, const fs::path& staged,
                              const fs::path& target) {
    return atomic_write_publish_guarded(files, clock, staged, target, {});
}

// The staged file for `target` in its staging folder, made by `create`.
static FsResult<fs::path> stage_with(platform::Files& files, const fs::path& target,
                                     const std::function<FsStatus(const fs::path&)>& create) {
    if (target.empty() || target == target.root_path())
        return refuse(INVALID_INPUT, "atomic_write: target has no parent directory");
    // The name is settled before the staging folder is made, so a target such as "." is refused
    // without leaving a folder behind.
    auto name = atomic_write_temp_name(target);
    if (!name) return refuse(INVALID_INPUT, "atomic_write: target has no file name");
    const fs::path staging = ZELM_TRY(atomic_write_staging_dir(files, target.parent_path()));
    const fs::path staged = staging / *name;
    ZELM_TRY_VOID(open_staged_with(files, staged, [&] { return create(staged); }));
    return staged;
}

// The staged copy of `bytes` for `target`, created in its staging folder.
static FsResult<fs::path> stage_for(platform::Files& files, const fs::path& target, std::string_view bytes) {
    return stage_with(files, target, [&](const fs::path& staged) { return files.create_new_file(staged, bytes); });
}

// Stages a file that the caller fills piece by piece. The lambda sets `writer` only when opening
// succeeded, so the second try after a stale file starts clean. The staged name stays registered
// until the caller publishes or discards the path.
FsResult<StagedWriter> atomic_write_open_writer(platform::Files& files, const fs::path& target) {
    std::unique_ptr<platform::FileWriter> writer;
    const fs::path staged = ZELM_TRY(stage_with(files, target, [&](const fs::path& into) -> FsStatus {
        auto opened = files.create_new_writer(into);
        if (!opened) return std::unexpected(opened.error());
        writer = std::move(*opened);
        return {};
    }));
    return StagedWriter{staged, std::move(writer)};
}

FsStatus atomic_copy(platform::Files& files, platform::Clock& clock, const fs::path& target, const fs::path& from) {
    const fs::path staged = ZELM_TRY(
        stage_with(files, target, [&](const fs::path& into) { return files.copy_to_new_file(from, into); }));
    return atomic_write_publish(files, clock, staged, target);
}

FsStatus atomic_write(platform::Files& files, platform::Clock& clock, const fs::path& target, std::string_view bytes) {
    const fs::path staged = ZELM_TRY(stage_for(files, target, bytes));
    return atomic_write_publish(files, clock, staged, target);
}

// Writes only if the target is still the file the caller read. An empty `read_as` stands for
// "there was no file": if one has appeared since, `now` holds an identity, the two differ and the
// write ends with TARGET_CHANGED. If the file is still absent, both are empty and the write goes
// on.
FsResult<std::optional<platform::FileIdentity>> atomic_write_guarded(platform::Files& files, platform::Clock& clock,
                                                                    const fs::path& target, std::string_view bytes,
                                                                    const std::optional<platform::FileIdentity>& read_as) {
    const fs::path staged = ZELM_TRY(stage_for(files, target, bytes));

    // Asked again before every rename attempt, the last moment before it.
    ZELM_TRY_VOID(atomic_write_publish_guarded(files, clock, staged, target, [&]() -> FsStatus {
        std::optional<platform::FileIdentity> now;
        if (auto current = files.identity(target)) {
            now = *current;
        } else if (!not_found(current.error())) {
            // When the identity can't be determined, the write stops rather than risk replacing a
            // changed file.
            return std::unexpected(current.error());
        }
        if (now != read_as)
            return std::unexpected(FsError{TARGET_CHANGED, 0, "atomic_write: the file changed on disk since it was read"});
        return {};
    }));
    // The new identity can serve as `read_as` for the next guarded write. An empty result inside a
    // success means the write was done but the identity couldn't be read afterwards.
    auto written = files.identity(target);
    return written ? std::optional<platform::FileIdentity>(*written) : std::nullopt;
}

FsStatus atomic_write(App& app, const fs::path& target, std::string_view bytes) {
    return atomic_write(app.platform.files, app.platform.clock, target, bytes);
}

// Takes the bare file name, not a path. The set belongs to this process, so a file another process
// is still writing gives false.
bool staging_in_progress(std::string_view staged_name) {
    return Guarded(live_staging()).with([&](auto& live) { return live.names.contains(std::string(staged_name)); });
}

std::optional<std::string> staged_file_base_name(std::string_view name) {
    if (!name.ends_with(".tmp")) return std::nullopt;
    const std::string_view rest = name.substr(0, name.size() - 4);
    // The last dot is used because the base name may hold dots too: "notes.txt.120-7.tmp" loses
    // ".tmp", splits at position 9 into "notes.txt" and "120-7", and gives "notes.txt". A single
    // number without a dash is accepted as well.
    const auto dot = rest.rfind('.');
    if (dot == std::string_view::npos || dot == 0 || dot + 1 == rest.size()) return std::nullopt;
    const std::string_view numbers = rest.substr(dot + 1);
    const auto dash = numbers.find('-');
    const bool shaped = dash == std::string_view::npos
                            ? all_digits(numbers)
                            : all_digits(numbers.substr(0, dash)) && all_digits(numbers.substr(dash + 1));
    if (!shaped) return std::nullopt;
    return std::string(rest.substr(0, dot));
}

bool is_known_data_file(std::string_view name) {
    return name == "settings.json" || name == "history.json" || name == "stats.json" || name == "models.json" ||
           name == "zelmpad.json";
}

bool is_settings_backup_name(std::string_view name) {
    constexpr std::string_view head = "settings.", tail = ".bak.json";
    // The size test keeps the two ends from overlapping. "settings.bak.json" has 17 characters and
    // matches both ends, but they need 18 together; without the test the length below would wrap.
    if (!name.starts_with(head) || !name.ends_with(tail) || name.size() < head.size() + tail.size()) return false;
    return is_file_stamp(name.substr(head.size(), name.size() - head.size() - tail.size()));
}

bool is_own_fixed_name(std::string_view name) {
    // The damaged statistics file kept aside before the statistics are rewritten.
    constexpr std::string_view DAMAGED_STATS_COPY = "stats.damaged.json";
    return is_known_data_file(name) || is_settings_backup_name(name) || name == DAMAGED_STATS_COPY ||
           name == redact::LOG_SALT_FILE || name == diag::LOG_FILE_NAME;
}

// A name from the fixed list says nothing about the user and is shown in full. Any other base name
// may be a note's title, so the log gets its tag and `full_name`, which contains it, is left out.
std::string known_data_file(std::string_view full_name, std::string_view base_name) {
    if (is_own_fixed_name(base_name)) return std::string(full_name);
    return fmt::format("a staging copy of note {} in {}", redact::tag(base_name), STAGING_DIR);
}

// Text that isn't valid UTF-8 or lacks the staged shape ends up with an empty base, so it is not
// printed as it stands; "settings.json.120-7.tmp" is.
std::string staged_shown_name(std::string_view staged_name) {
    if (!utf8::valid(staged_name)) staged_name = {};
    auto base = staged_file_base_name(staged_name);
    return known_data_file(staged_name, base ? std::string_view(*base) : std::string_view{});
}

// Publishes under a name that must still be free, and gives up if the flush fails. After
// ALREADY_EXISTS the staged file is still on disk and still registered: the caller has to try
// another target or call atomic_write_discard. After any other error it has already been
// discarded.
FsStatus atomic_write_publish_new(platform::Files& files, const fs::path& staged, const fs::path& target) {
    ZELM_TRY_VOID(flush_staged(files, staged, FlushFailure::Fail));
    auto renamed = files.rename_no_replace(staged, target);
    if (renamed) {
        unmark_live(staged);
        flush_folder_of(files, target);
        return {};
    }
    // Something took the name first: the staged file stays for another name.
    if (renamed.error().code == platform::fs_code::ALREADY_EXISTS) return renamed;
    atomic_write_discard(files, staged, renamed.error());
    return renamed;
}

}  // namespace zelmapp::lib
