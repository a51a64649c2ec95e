// Sweeps of leftovers that may hold the user's text: staged copies in a
// `.zelmapp-tmp` folder that crashed or failed writes left behind, and the
// "<data file>.tmp" files older versions left in the data folder. Files are
// removed only where the program can prove they are its own; everything it
// could not remove or chose to leave becomes a line of the report, and the
// lines of each source are kept in `DiskLeftovers` for the main window.
// No sweep fails as a whole; directories and links are never removed or
// followed; a live staged file of this process's own writes is never touched.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/files.h"

namespace zelmapp {
struct App;
struct DiskLeftovers;
}  // namespace zelmapp

namespace zelmapp::lib {

inline constexpr std::string_view STARTUP_SWEEP_APP_DATA = "startup sweep (app data)";
inline constexpr std::string_view STARTUP_SWEEP_NOTES = "startup sweep (notes vault)";
inline constexpr std::string_view LEGACY_CLEANUP_LABEL = "legacy cleanup (app data)";
inline constexpr std::string_view DATA_FOLDER_LABEL = "ZelmApp's data folder";
inline constexpr const char* STAGING_LEFTOVERS_EVENT = "zelmapp://staging-leftovers";
inline constexpr const char* VAULT_LOADED_EVENT = "zelmapp://vault-loaded";

// The name of a kept update installer: "zelmapp-", 1 to 32 characters each
// an ASCII digit, letter, "+", "-" or ".", then ".installer". The staging
// sweep needs it here to know such a staged copy as the program's own; the
// updater's folder work uses the same test.
bool is_kept_installer_name(std::string_view name);
// 1 to 32 characters, each an ASCII digit, letter, "+", "-" or ".".
bool is_version_token(std::string_view token);

// Failure lines, each "label: text", and the count of removed files.
struct SweepReport {
    std::vector<std::string> failures;
    uint64_t removed = 0;
};

// The line "label: what went wrong" for a file named as the report shows it.
void push_failure_shown(SweepReport& report, std::string_view shown_name, const platform::FsError& error);
// The label "updates" and `messages` joined by "; ".
void push_failure_updates(SweepReport& report, const std::vector<std::string>& messages);
// `messages` in order with "; " between neighbours; empty for none.
std::string join_messages(const std::vector<std::string>& messages);

// Sweeps `folder`/.zelmapp-tmp; with `only`, just the staged copies of that
// file name.
SweepReport sweep_staging_dir(platform::Files& files, const std::filesystem::path& folder,
                              std::optional<std::string_view> only = std::nullopt);

// Removes "<data file>.tmp" and staged-pattern leftovers of the program's own
// data files directly in `data_dir`. With `notes_may_be_here` nothing is
// removed (the files cannot be told apart from the user's notes).
SweepReport sweep_data_dir(platform::Files& files, const std::filesystem::path& data_dir, bool notes_may_be_here,
                           std::optional<std::string_view> only = std::nullopt);

enum class SameFolder { Yes, No, CannotTell };
// Whether two paths name the same folder, compared after resolving both.
SameFolder same_folder(const std::filesystem::path& a, const std::filesystem::path& b);

// Replaces the lines of `heading` in `leftovers` by `lines` (each stored as
// "heading: line") and raises the generation, also when `lines` is empty.
void record_disk_leftovers(DiskLeftovers& leftovers, std::string_view heading, const std::vector<std::string>& lines);

// Reports one sweep: an info line for the removed count, a warning per
// failure line, then records the lines under `heading`.
void log_lines(const SweepReport& report, DiskLeftovers& leftovers, std::string_view heading);

// What the page reads (`get_disk_leftovers`): the generation, and the stored
// lines joined by "; " or none.
struct DiskLeftoversReport {
    uint64_t generation = 0;
    std::optional<std::string> warning;
};
DiskLeftoversReport disk_leftovers_report(DiskLeftovers& leftovers);
DiskLeftoversReport disk_leftovers_report(App& app);
// {"generation": n, "warning": text or null}
nlohmann::json disk_leftovers_json(const DiskLeftoversReport& report);

// Loads the notes vault from `notes_dir` and stores the listing in the notes
// pad's state, under its lock. Supplied by the notes pad.
using VaultLoader = std::function<void(App& app, const std::filesystem::path& notes_dir)>;

// Body of the thread `zelmapp-vault-sweep`: sweeps the notes folder's staging
// folder, cleans the data folder's legacy leftovers, loads the vault, records
// what was left, and sends `zelmapp://vault-loaded` and
// `zelmapp://staging-leftovers`.
void startup_sweep(App& app, const std::filesystem::path& notes_dir, const VaultLoader& load_vault);

}  // namespace zelmapp::lib
