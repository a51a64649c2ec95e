// Reading settings.json: where it lives, how one read of it is classified,
// its content fingerprint, the keys this build has no field for, and the
// settings half of the start-up load.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <sodium/crypto_hash_sha256.h>

#include "base/result.h"
#include "platform/files.h"
#include "settings/provenance.h"
#include "settings/record.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::settings {

// settings.json in the program's data folder.
Result<std::filesystem::path> settings_path(const App& app);
// The models folder in the data folder, created with its parents each time
// (a creation failure is logged and the path answered anyway).
Result<std::filesystem::path> models_dir(const App& app);
// True only when a metadata query that does not follow links says not found.
bool path_is_absent(platform::Files& files, const std::filesystem::path& path);

// One read of the file.
struct SettingsRead {
    enum class Kind : uint8_t { Absent, Unreadable, Bytes, Text };
    Kind kind = Kind::Unreadable;
    std::string content;      // Bytes (not UTF-8) and Text
    platform::FsError error;  // Unreadable: what the read said
    // Bytes: the file holds more than MAX_SETTINGS_BYTES, so none of it was
    // kept (`content` is empty) and `size` is what its metadata said.
    bool too_large = false;
    uint64_t size = 0;
};

bool is_not_found(const platform::FsError& error);

// Reads the whole file when it holds at most MAX_SETTINGS_BYTES (a larger one
// is Bytes marked too large, and is never read whole): absent only when the
// read says not found and the metadata probe agrees; Text when the bytes are
// UTF-8, else Bytes. Anything but a regular file is Unreadable.
SettingsRead read_settings_file(platform::Files& files, const std::filesystem::path& path);

struct SettingsLoadOutcome {
    enum class Kind : uint8_t { Absent, Unreadable, Empty, Defaults, Populated, Unparseable };
    Kind kind = Kind::Unreadable;
    Fidelity fidelity = Fidelity::Wholly;  // Populated only

    // "Absent", "Populated(Wholly)" ...
    std::string name() const;
    bool operator==(const SettingsLoadOutcome&) const = default;
};

// A real profile is a few tens of kilobytes; a file past this bound is not
// parsed at all (parsing a huge one would hold start-up and every save).
inline constexpr std::size_t MAX_SETTINGS_BYTES = 4u << 20;  // 4 MiB

struct SettingsDocument {
    std::optional<PersistedSettings> settings;
    nlohmann::json unknown_keys = nlohmann::json::object();  // top-level keys without a field, by key
    SettingsProvenance provenance;
    SettingsLoadOutcome outcome;
    // The file is over MAX_SETTINGS_BYTES (then Unparseable, never parsed).
    bool too_large = false;
    // The lenient reader dropped or replaced a value the file holds (a list
    // that was not a list, a flag that was not a boolean ...): the record is
    // not what the file says, so the file is copied aside before a save.
    bool lossy = false;
};

// Classifies one read. Pure; never fails.
SettingsDocument read_document(const SettingsRead& read);

// What read_document gives for the bytes a save just wrote, known without
// parsing them: `written` is the exact value of those bytes (the record's
// value, with `carried` top-level keys the record has no field for). The
// record itself is left out.
SettingsDocument written_document(const nlohmann::ordered_json& written, const nlohmann::json& carried);

// Bytes of settings.json this run read or wrote, and their reading (without
// the record, which a save takes from the state objects).
struct KnownFile {
    std::string bytes;
    SettingsDocument document;
};

// Feeds the canonical encoding of `value` into `state`: the same for every
// formatting, key order and number notation of the same JSON value.
void fingerprint_value(crypto_hash_sha256_state& state, const nlohmann::json& value);
void fingerprint_value(crypto_hash_sha256_state& state, const nlohmann::ordered_json& value);
Fingerprint canonical_fingerprint(const nlohmann::json& value);
Fingerprint canonical_fingerprint(const nlohmann::ordered_json& value);
Fingerprint raw_digest(std::string_view bytes);

struct UnknownKeys {
    nlohmann::json top_level = nlohmann::json::object();
    bool nested = false;
};

// Walks the file's value beside the record's value and collects what the
// record has no place for: top-level keys with their values, and a flag for
// any deeper one. Arrays are walked only when both have the same length.
void collect_unknown_keys(const nlohmann::json& file, const nlohmann::json& record, std::size_t depth,
                          UnknownKeys& collector);
void collect_unknown_keys(const nlohmann::json& file, const nlohmann::ordered_json& record, std::size_t depth,
                          UnknownKeys& collector);

// ---- start-up ----

// Whose profile the start-up load found: none yet, a stored one, or one it
// could not use.
enum class ProfileOrigin : uint8_t { FirstRun, Loaded, Other };

struct StartupSettings {
    PersistedSettings settings;  // migrated
    ProfileOrigin origin = ProfileOrigin::Other;
    SettingsLoadOutcome outcome;
    // Not empty when the record was migrated: once the record is in the
    // state objects, the caller saves once so the migration reaches the file.
    std::vector<MigrationNote> migrations;
};

// Reads and classifies settings.json, logs what it found, records the
// provenance and migrates the record. Unknown keys are not kept: each save
// collects them again from the file as it then is.
StartupSettings load_startup_settings(App& app);

}  // namespace zelmapp::settings
