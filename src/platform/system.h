// Facts about the machine and process-level services.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zelmapp::platform {

struct MemoryInfo {
    uint64_t total_bytes = 0;
    uint64_t available_bytes = 0;
};

class System {
public:
    virtual ~System() = default;
    // Every function: any thread, never blocks for long.

    // Run-time instruction-set detection. Names: "sse4.2", "avx", "avx2",
    // "bmi2", "fma", "f16c". An unknown name is absent.
    virtual bool cpu_has(std::string_view feature) const = 0;
    // Human-readable operating-system name and version ("Linux 6.1.0 (Debian GNU/Linux 12)").
    virtual std::string os_version() const = 0;
    // The system's name as its user knows it, for sentences that say which
    // part of the machine did or refused something ("Windows", "Linux").
    virtual std::string system_name() const = 0;
    virtual Result<MemoryInfo> memory() const = 0;
    // Free bytes for this user on the volume holding `path`.
    virtual Result<uint64_t> disk_free(const std::filesystem::path& path) const = 0;
    // Processors this process may run on (its affinity), at least 1.
    virtual unsigned processor_count() const = 0;

    // The raw answer of the package-identity probe, in the Windows codes:
    // 122 = has package identity, 15700 = no package, anything else = unknown.
    virtual int32_t package_identity_probe() const = 0;

    // The per-user local application-data root (Windows: %LOCALAPPDATA%;
    // Linux: $XDG_DATA_HOME or ~/.local/share). The program's data folder is
    // this joined with the application identifier. None when it cannot be named.
    virtual std::optional<std::filesystem::path> local_data_root() const = 0;

    // An environment variable, none when unset.
    virtual std::optional<std::string> env(std::string_view name) const = 0;

    // The running program file.
    virtual std::optional<std::filesystem::path> executable_path() const = 0;

    // Start at sign-in (Windows: the per-user Run key; Linux: XDG autostart).
    virtual Result<bool> launch_at_login_registered() const = 0;
    virtual Status set_launch_at_login(bool enabled) = 0;

    // Starts a program directly (no shell); `args` excludes the program itself.
    virtual Status spawn_process(const std::filesystem::path& program, const std::vector<std::string>& args) = 0;

    // Cryptographically secure random bytes.
    virtual void random_bytes(std::span<uint8_t> out) = 0;

    // Hands the allocator's free memory back to the system, where it keeps
    // some for reuse (a dictation's decode frees tens of megabytes at once).
    // May take a few milliseconds: never on the main thread.
    virtual void release_free_memory() {}
};

}  // namespace zelmapp::platform
