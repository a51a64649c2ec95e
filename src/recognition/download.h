// The verified model download: a catalogue model fetched over HTTPS and put
// in place only once its bytes are the pinned ones. Bytes stream into a
// staging file beside the target, SHA-256 is computed on the way, and the
// verified file gets its final name by a hard link, so nothing existing is
// ever replaced; a multi-file model is assembled in a staging folder that
// is moved into place, again never over anything.
//
// download_file and install_entry run on a download thread and block for the
// whole transfer; the progress sink and the cancel check are called on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"
#include "platform/clock.h"
#include "recognition/download_slot.h"
#include "recognition/models.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::models {

inline constexpr std::string_view PROGRESS_EVENT = "zelmapp://model-download-progress";
inline constexpr std::string_view DOWNLOAD_THREAD_PREFIX = "zelmapp-model-dl-";
inline constexpr int MAX_REDIRECTS = 5;

// Why download_model (or the live-caption download) started nothing.
struct DownloadRefusal {
    enum class Kind : uint8_t { AlreadyInstalled, ThisOneDownloading, AnotherDownloading, NotEnoughSpace, Unavailable };
    Kind kind = Kind::Unavailable;
    uint64_t needed_bytes = 0;  // NotEnoughSpace only
    uint64_t free_bytes = 0;
};
nlohmann::ordered_json to_json(const DownloadRefusal& refusal);
// The refusal of a slot claim that found the slot taken.
DownloadRefusal refusal_of_claim(std::string_view code);

enum class DownloadSource : uint8_t { Primary, Fallback };
std::string_view log_name(DownloadSource source);  // "Primary" / "Fallback"

struct ProgressPayload {
    std::string id;
    uint64_t received = 0;
    uint64_t total = 0;
    std::string status;  // "downloading", "verifying", "done", "error"
    std::optional<std::string> error;
    DownloadSource source = DownloadSource::Primary;
    uint32_t attempt = 1;
};
nlohmann::ordered_json to_json(const ProgressPayload& progress);

enum class DownloadErrorKind : uint8_t {
    Preflight,
    Unreachable,
    HttpStatus,
    Refused,
    BadContent,
    LocalFile,
    Finalize,
    OutOfTime,
    Cancelled,
};

struct DownloadError {
    DownloadErrorKind kind = DownloadErrorKind::Unreachable;
    std::string text;     // the text of the kinds that carry one
    long status = 0;      // HttpStatus only
    DownloadSource source = DownloadSource::Primary;
    uint32_t attempt = 1;
    // The failure as the diagnostic log writes it, where that differs from
    // the user text (digests in a form the log keeps); empty otherwise.
    std::string log_text;
};

// The user text of a failed download.
std::string describe_download_error(const DownloadError& error);
// The text of the failure's log lines.
std::string describe_for_log(const DownloadError& error);
// Whether a failed primary lets the backup source run.
bool backup_may_follow(const DownloadError& error);

using ProgressSink = std::function<void(const ProgressPayload&)>;
using CancelCheck = std::function<bool()>;

// The time a file of `bytes` may take: 1800 s plus one second per 125,000
// bytes, at most 10,800 s.
std::chrono::seconds time_allowance(uint64_t bytes);
// The bytes a download of `size` needs free: the size plus the larger of a
// tenth and 100 MiB, saturating.
uint64_t needed_bytes(uint64_t size);
// Free bytes for the caller on the volume of `path` (its nearest existing
// ancestor), or none when that cannot be read.
std::optional<uint64_t> free_disk_space(App& app, const std::filesystem::path& path);

// Installs a one-file entry as its id in `folder`.
std::expected<void, DownloadError> download_file(App& app, const ProgressSink& sink, const CancelCheck& cancel,
                                                 const ModelCatalogEntry& entry, const std::filesystem::path& folder,
                                                 platform::MonoTime deadline);
// Installs a multi-file entry into the folder named by its id in `models_dir`.
std::expected<void, DownloadError> install_entry(App& app, const ProgressSink& sink, const CancelCheck& cancel,
                                                 const ModelCatalogEntry& entry, const std::filesystem::path& models_dir);
// Removes a staging folder: its listed files (failures ignored), then the folder.
void remove_download_folder(App& app, const std::filesystem::path& folder, const ModelCatalogEntry& entry);

// The names a download stages under: the file "{id}.{pid}-{attempt}-{n}.part"
// beside its target and the folder ".{id}.{pid}-{n}.partdir" in the models
// folder. The process id in such a name, or none for any other name.
std::optional<uint64_t> staging_file_owner(std::string_view name);
std::optional<uint64_t> staging_folder_owner(std::string_view name);

// What the start-up sweep of the models folder did.
struct LeftoverSweep {
    uint64_t removed = 0;
    std::vector<std::string> failures;  // "name: reason"
};
// Removes the staging files and folders of another process's downloads (one
// that ended mid-download) from `models_dir`: only names a download makes,
// only regular files and real folders, and inside a staging folder only the
// files a download puts there.
LeftoverSweep sweep_download_leftovers(App& app, const std::filesystem::path& models_dir);
// The start-up step: the sweep of the models folder, logged.
void sweep_download_leftovers(App& app);

// Sends a progress record to every page.
void emit_progress(App& app, const ProgressPayload& progress);

// The download thread of download_model, and its body.
std::expected<void, Error> spawn_download(App& app, ModelCatalogEntry entry, DownloadSlotGuard guard,
                                          std::filesystem::path models_dir);
void run_download(App& app, const ModelCatalogEntry& entry, const std::filesystem::path& models_dir);

// download_model: null once a thread holds the slot, else the refusal.
std::expected<void, DownloadRefusal> download_model(App& app, std::string_view id);

}  // namespace zelmapp::models
