// Facts about this Linux machine, and the process-level services.
#pragma once

#include "platform/system.h"

namespace zelmapp::platform::lnx {

class LinuxSystem final : public System {
public:
    LinuxSystem();

    // cpuid, with AVX, AVX2, FMA and F16C counted only when the OS saves the
    // YMM registers (OSXSAVE and XCR0 bits 1 and 2). Read once, at construction.
    bool cpu_has(std::string_view feature) const override;
    // "Linux <release> (<PRETTY_NAME of os-release>)".
    std::string os_version() const override;
    std::string system_name() const override;
    // From /proc/meminfo (MemTotal, MemAvailable); code "unavailable" when it cannot be read.
    Result<MemoryInfo> memory() const override;
    // statvfs: blocks available to an unprivileged user; code "io" on failure.
    Result<uint64_t> disk_free(const std::filesystem::path& path) const override;
    // The CPUs in this process's affinity mask.
    unsigned processor_count() const override;
    // Always 15700: Linux has no package identity.
    int32_t package_identity_probe() const override;
    // $XDG_DATA_HOME when absolute, else $HOME/.local/share (home from the
    // password database when HOME is unset); none when neither is known.
    std::optional<std::filesystem::path> local_data_root() const override;
    std::optional<std::string> env(std::string_view name) const override;
    // /proc/self/exe.
    std::optional<std::filesystem::path> executable_path() const override;
    // The XDG autostart entry <config>/autostart/in.qerv.zelmapp.desktop, where
    // <config> is $XDG_CONFIG_HOME when absolute, else $HOME/.config. It counts
    // as registered when it exists and is not marked Hidden=true.
    Result<bool> launch_at_login_registered() const override;
    Status set_launch_at_login(bool enabled) override;
    // posix_spawn (no shell); the child is reaped by a small detached thread.
    Status spawn_process(const std::filesystem::path& program, const std::vector<std::string>& args) override;
    // getrandom.
    void random_bytes(std::span<uint8_t> out) override;
    void release_free_memory() override;

private:
    uint32_t features_ = 0;
};

// The autostart file's path under the current environment; none when no home is known.
std::optional<std::filesystem::path> autostart_entry_path();

// The autostart entry that starts `program` hidden ("--silent"); refused for
// a path holding a line break.
Result<std::string> autostart_entry(const std::string& program);

}  // namespace zelmapp::platform::lnx
