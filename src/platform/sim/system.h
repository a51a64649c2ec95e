// The simulated machine: facts the test sets, answered as Windows would.
//
// How a test scripts it (test thread, usually before the core starts; every
// function may be called from any thread):
//   - set_cpu_feature("avx2", false)        a processor without AVX2 (all of
//                                           "sse4.2", "avx", "avx2", "bmi2", "fma", "f16c" are present by default)
//   - set_os_version(text), set_system_name(name), set_processor_count(n)
//   - set_memory(MemoryInfo{...}) or set_memory(fail("io")), likewise set_disk_free(...)
//   - set_package_probe(122)                the packaged program (default 15700: not packaged)
//   - set_local_data_root(path)             e.g. a temporary folder; none = the folder cannot be named
//   - set_env(name, value) / unset_env(name)
//   - set_executable_path(path)
//   - set_launch_at_login(bool) is the core's call; the test reads
//     launch_at_login_state() and may inject failures with
//     fail_launch_at_login_read(err) / fail_launch_at_login_write(err)
//     (std::nullopt clears them). A failed write leaves the state as it was.
//   - spawned() lists every spawn_process call; fail_next_spawn(err) makes the next one fail.
#pragma once

#include <map>
#include <mutex>
#include <random>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/system.h"

namespace zelmapp::platform::sim {

struct SpawnedProcess {
    std::filesystem::path program;
    std::vector<std::string> args;
};

class SimSystem final : public System {
public:
    explicit SimSystem(std::optional<std::filesystem::path> local_data_root = std::nullopt);

    bool cpu_has(std::string_view feature) const override;
    std::string os_version() const override;
    std::string system_name() const override;
    Result<MemoryInfo> memory() const override;
    Result<uint64_t> disk_free(const std::filesystem::path& path) const override;
    unsigned processor_count() const override;
    int32_t package_identity_probe() const override;
    std::optional<std::filesystem::path> local_data_root() const override;
    std::optional<std::string> env(std::string_view name) const override;
    std::optional<std::filesystem::path> executable_path() const override;
    Result<bool> launch_at_login_registered() const override;
    Status set_launch_at_login(bool enabled) override;
    // Records the call and succeeds; nothing is started.
    Status spawn_process(const std::filesystem::path& program, const std::vector<std::string>& args) override;
    // Real random bytes (std::random_device).
    void random_bytes(std::span<uint8_t> out) override;

    // ---- test side ----
    // Only the six known feature names can be present.
    void set_cpu_feature(std::string_view feature, bool present);
    void set_os_version(std::string text);                 // default "Windows 10.0.22631"
    void set_system_name(std::string name);                // default "Windows"
    void set_memory(Result<MemoryInfo> answer);            // default 16 GiB total, 8 GiB available
    void set_disk_free(Result<uint64_t> answer);           // default 100 GiB, for every path
    void set_processor_count(unsigned n);                  // default 8; 0 reads as 1
    void set_package_probe(int32_t code);                  // default 15700
    void set_local_data_root(std::optional<std::filesystem::path> root);
    void set_env(std::string name, std::string value);
    void unset_env(const std::string& name);
    void set_executable_path(std::optional<std::filesystem::path> path);  // default "/sim/ZelmApp/zelmapp.exe"
    bool launch_at_login_state() const;
    void fail_launch_at_login_read(std::optional<Error> error);
    void fail_launch_at_login_write(std::optional<Error> error);
    std::vector<SpawnedProcess> spawned() const;
    void fail_next_spawn(Error error);

private:
    mutable std::mutex mu_;
    // Seeded from the system once: a draw per byte from the system source
    // would make loading thousands of rows slow in the simulation alone.
    std::mt19937_64 random_{std::random_device{}()};
    std::set<std::string, std::less<>> features_;
    std::string os_version_ = "Windows 10.0.22631";
    std::string system_name_ = "Windows";
    Result<MemoryInfo> memory_;
    Result<uint64_t> disk_free_;
    unsigned processors_ = 8;
    int32_t package_probe_ = 15700;
    std::optional<std::filesystem::path> data_root_;
    std::map<std::string, std::string, std::less<>> env_;
    std::optional<std::filesystem::path> exe_ = std::filesystem::path("/sim/ZelmApp/zelmapp.exe");
    bool launch_at_login_ = false;
    std::optional<Error> login_read_error_, login_write_error_;
    std::vector<SpawnedProcess> spawned_;
    std::optional<Error> next_spawn_error_;
};

}  // namespace zelmapp::platform::sim
