// The kept installer and its pending-update record in the updates folder:
// their formats, the checks every reader applies, the safety check of the
// folder itself, and the writer, the sweep and the removals. Plain file work,
// called from blocking threads with the update-cache lock held.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace zelmapp::platform {
class Files;
class Clock;
}  // namespace zelmapp::platform

namespace zelmapp::updater {

inline constexpr std::string_view RECORD_FILE = "pending-update.json";
inline constexpr uint64_t RECORD_SIZE_LIMIT = 65536;

struct PendingUpdateRecord {
    std::string version;
    std::string signature;
    bool operator==(const PendingUpdateRecord&) const = default;
};

struct RemovalReport {
    uint64_t removed = 0;
    std::vector<std::string> failures;
    void merge(RemovalReport other);
};

// Ok, or a refusal text; a missing folder is ok. A link is not followed.
Status check_updates_folder(platform::Files& files, const std::filesystem::path& folder);

struct NoRecord {};
struct RecordRefused {
    std::string reason;
};
using RecordRead = std::variant<NoRecord, PendingUpdateRecord, RecordRefused>;
RecordRead read_pending_record(platform::Files& files, const std::filesystem::path& folder);
// The record's own reading of a text (for tests and the reader).
std::optional<PendingUpdateRecord> parse_pending_record(std::string_view text);
bool usable_record(const PendingUpdateRecord& record);

std::string kept_installer_name(std::string_view version);
bool is_kept_installer_name(std::string_view name);

struct InstallerMissing {};
struct InstallerRefused {
    std::string reason;
};
// The kept installer read whole: its path and size.
struct KeptInstaller {
    std::filesystem::path file;
    uint64_t size = 0;
};
using InstallerRead = std::variant<KeptInstaller, InstallerMissing, InstallerRefused>;
// Reads the kept installer a piece at a time into `piece`, at most cap + 1
// bytes; a refusal after some pieces tells the caller to drop what it made of them.
InstallerRead check_installer_file(platform::Files& files, const std::filesystem::path& folder,
                                   const PendingUpdateRecord& record, uint64_t cap,
                                   const std::function<void(std::string_view)>& piece);
// Looks at the kept installer without reading it: empty is ok.
using InstallerLook = std::variant<std::monostate, InstallerMissing, InstallerRefused>;
InstallerLook inspect_installer_file(platform::Files& files, const std::filesystem::path& folder,
                                     const PendingUpdateRecord& record, uint64_t cap);

RemovalReport sweep_kept_installers(platform::Files& files, const std::filesystem::path& folder);
RemovalReport remove_kept_files(platform::Files& files, const std::filesystem::path& folder,
                                const std::optional<PendingUpdateRecord>& record);

enum class KeepOutcomeKind { Kept, EarlierNotRemoved, FolderRefused, WriteFailed };
struct KeepOutcome {
    KeepOutcomeKind kind = KeepOutcomeKind::Kept;
    std::string reason;  // FolderRefused: the folder check's text; WriteFailed: the error text
    RemovalReport report;
    // WriteFailed only: the staged installer went with the failed publish.
    bool installer_lost = false;
};
// Writes the record, then publishes `staged` (a file staged for the kept
// installer's name by lib::atomic_write_open_writer) under that name. Every
// outcome but a lost installer leaves `staged` where it is, or in place.
KeepOutcome write_pending_record(platform::Files& files, platform::Clock& clock, const std::filesystem::path& folder,
                                 const PendingUpdateRecord& record, const std::filesystem::path& staged);

}  // namespace zelmapp::updater
