/*
 * Answers questions about the machine from stored fields that a test can replace at any time.
 * Setters and getters meet only in those fields, and each method holds the one mutex for its whole
 * body, so calls may come from different threads and answers leave as copies. Injected errors sit
 * beside the state they mask: the launch-at-login ones last until cleared, while a spawn error is
 * used up by the next spawn. Nothing here touches the real system apart from the seed of the
 * random generator.
 */
#include "platform/sim/system.h"

#include <array>
#include <random>

namespace zelmapp::platform::sim {
namespace {

// Serves both as the default set of a new SimSystem and as the filter for what set_cpu_feature()
// may add.
constexpr std::array<std::string_view, 6> kKnownFeatures = {"sse4.2", "avx", "avx2", "bmi2", "fma", "f16c"};

bool known_feature(std::string_view feature) {
    for (auto f : kKnownFeatures)
        if (f == feature) return true;
    return false;
}

}  // namespace

// The ull suffix matters: 16 << 30 is 17,179,869,184, which does not fit a 32-bit int.
SimSystem::SimSystem(std::optional<std::filesystem::path> local_data_root)
    : memory_(MemoryInfo{16ull << 30, 8ull << 30}), disk_free_(100ull << 30), data_root_(std::move(local_data_root)) {
    for (auto f : kKnownFeatures) features_.emplace(f);
}

bool SimSystem::cpu_has(std::string_view feature) const {
    std::lock_guard lock(mu_);
    return features_.find(feature) != features_.end();
}

std::string SimSystem::os_version() const {
    std::lock_guard lock(mu_);
    return os_version_;
}

std::string SimSystem::system_name() const {
    std::lock_guard lock(mu_);
    return system_name_;
}

Result<MemoryInfo> SimSystem::memory() const {
    std::lock_guard lock(mu_);
    return memory_;
}

Result<uint64_t> SimSystem::disk_free(const std::filesystem::path&) const {
    std::lock_guard lock(mu_);
    return disk_free_;
}

unsigned SimSystem::processor_count() const {
    std::lock_guard lock(mu_);
    // Keeps the interface's promise of at least 1; the stored 0 itself is left as set.
    return processors_ == 0 ? 1 : processors_;
}

int32_t SimSystem::package_identity_probe() const {
    std::lock_guard lock(mu_);
    return package_probe_;
}

std::optional<std::filesystem::path> SimSystem::local_data_root() const {
    std::lock_guard lock(mu_);
    return data_root_;
}

std::optional<std::string> SimSystem::env(std::string_view name) const {
    std::lock_guard lock(mu_);
    auto it = env_.find(name);
    if (it == env_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::filesystem::path> SimSystem::executable_path() const {
    std::lock_guard lock(mu_);
    return exe_;
}

Result<bool> SimSystem::launch_at_login_registered() const {
    std::lock_guard lock(mu_);
    // The injected error hides the flag without altering it, so clearing the error brings the last
    // written state back.
    if (login_read_error_) return std::unexpected(*login_read_error_);
    return launch_at_login_;
}

Status SimSystem::set_launch_at_login(bool enabled) {
    std::lock_guard lock(mu_);
    // Checked before the assignment, so a failed write leaves the registration as it was.
    if (login_write_error_) return std::unexpected(*login_write_error_);
    launch_at_login_ = enabled;
    return {};
}

Status SimSystem::spawn_process(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::lock_guard lock(mu_);
    // Recorded before the failure check, so spawned() also lists the call that is about to fail.
    spawned_.push_back(SpawnedProcess{program, args});
    if (next_spawn_error_) {
        Error e = std::move(*next_spawn_error_);
        // Moving the error out leaves the optional engaged, so without this reset each later spawn
        // would fail too.
        next_spawn_error_.reset();
        return std::unexpected(std::move(e));
    }
    return {};
}

void SimSystem::random_bytes(std::span<uint8_t> out) {
    std::lock_guard lock(mu_);
    // Each 64-bit draw fills up to eight bytes, lowest byte first. For 10 bytes there are two
    // draws: the first fills 0 to 7, the second fills 8 and 9 and its other six bytes are dropped.
    // An empty span draws nothing.
    for (std::size_t i = 0; i < out.size(); i += 8) {
        uint64_t word = random_();
        for (std::size_t k = 0; k < 8 && i + k < out.size(); ++k) out[i + k] = static_cast<uint8_t>(word >> (8 * k));
    }
}

void SimSystem::set_cpu_feature(std::string_view feature, bool present) {
    std::lock_guard lock(mu_);
    if (!present) {
        // Removing a feature that is absent or unknown does nothing.
        if (auto it = features_.find(feature); it != features_.end()) features_.erase(it);
    } else if (known_feature(feature)) {
        features_.emplace(feature);
    }
}

void SimSystem::set_os_version(std::string text) {
    std::lock_guard lock(mu_);
    os_version_ = std::move(text);
}

void SimSystem::set_system_name(std::string name) {
    std::lock_guard lock(mu_);
    system_name_ = std::move(name);
}

void SimSystem::set_memory(Result<MemoryInfo> answer) {
    std::lock_guard lock(mu_);
    memory_ = std::move(answer);
}

void SimSystem::set_disk_free(Result<uint64_t> answer) {
    std::lock_guard lock(mu_);
    disk_free_ = std::move(answer);
}

void SimSystem::set_processor_count(unsigned n) {
    std::lock_guard lock(mu_);
    processors_ = n;
}

void SimSystem::set_package_probe(int32_t code) {
    std::lock_guard lock(mu_);
    package_probe_ = code;
}

void SimSystem::set_local_data_root(std::optional<std::filesystem::path> root) {
    std::lock_guard lock(mu_);
    data_root_ = std::move(root);
}

void SimSystem::set_env(std::string name, std::string value) {
    std::lock_guard lock(mu_);
    // A second call for the same name replaces the value. An empty value still counts as set; only
    // unset_env() makes env() answer none.
    env_.insert_or_assign(std::move(name), std::move(value));
}

void SimSystem::unset_env(const std::string& name) {
    std::lock_guard lock(mu_);
    env_.erase(name);
}

void SimSystem::set_executable_path(std::optional<std::filesystem::path> path) {
    std::lock_guard lock(mu_);
    exe_ = std::move(path);
}

bool SimSystem::launch_at_login_state() const {
    std::lock_guard lock(mu_);
    // Reads the flag past any injected read error, so a test can check the state while
    // launch_at_login_registered() is failing.
    return launch_at_login_;
}

void SimSystem::fail_launch_at_login_read(std::optional<Error> error) {
    std::lock_guard lock(mu_);
    login_read_error_ = std::move(error);
}

void SimSystem::fail_launch_at_login_write(std::optional<Error> error) {
    std::lock_guard lock(mu_);
    login_write_error_ = std::move(error);
}

std::vector<SpawnedProcess> SimSystem::spawned() const {
    std::lock_guard lock(mu_);
    return spawned_;
}

void SimSystem::fail_next_spawn(Error error) {
    std::lock_guard lock(mu_);
    // Only one error can be pending: a second call before the next spawn replaces the first.
    next_spawn_error_ = std::move(error);
}

}  // namespace zelmapp::platform::sim
