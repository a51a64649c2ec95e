/*
 * Checks how the answer of the system's package probe becomes an install kind, a log line and a
 * stored result. A fake System returns a chosen code and counts its probes, which shows whether
 * install_kind asked it or used the answer already kept. That answer outlives a single test, so it
 * has to be reset before another code can be tried.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "log_recorder.h"
#include "shell/diag.h"
#include "shell/packaged.h"

namespace zelmapp::packaged {
namespace {

using test_support::LogRecorder;

// A System that answers the package probe with a fixed code and counts the calls.
class ProbeSystem : public platform::System {
public:
    explicit ProbeSystem(int32_t code) : code_(code) {}

    // Mutable because the probe is a const method, and atomic because the two-thread test reads it
    // while another thread is probing.
    mutable std::atomic<int> probes{0};
    std::function<void()> during_probe;  // runs inside the probe, before it answers

    int32_t package_identity_probe() const override {
        // Counted before the hook runs, so a test can see that a probe has begun while the hook
        // still holds it.
        ++probes;
        if (during_probe) during_probe();
        return code_;
    }

    // The remaining overrides only satisfy the interface with fixed, neutral answers.
    bool cpu_has(std::string_view) const override { return true; }
    std::string os_version() const override { return "test"; }
    std::string system_name() const override { return "test"; }
    Result<platform::MemoryInfo> memory() const override { return platform::MemoryInfo{}; }
    Result<uint64_t> disk_free(const std::filesystem::path&) const override { return uint64_t{0}; }
    unsigned processor_count() const override { return 1; }
    std::optional<std::filesystem::path> local_data_root() const override { return std::nullopt; }
    std::optional<std::string> env(std::string_view) const override { return std::nullopt; }
    std::optional<std::filesystem::path> executable_path() const override { return std::nullopt; }
    Result<bool> launch_at_login_registered() const override { return false; }
    Status set_launch_at_login(bool) override { return {}; }
    Status spawn_process(const std::filesystem::path&, const std::vector<std::string>&) override { return {}; }
    void random_bytes(std::span<uint8_t>) override {}

private:
    int32_t code_;
};

class Packaged : public ::testing::Test {
protected:
    // Reset on both sides, so that no test inherits a stored kind or leaves one to whatever runs
    // next in the process.
    void SetUp() override { reset_install_kind_for_tests(); }
    void TearDown() override { reset_install_kind_for_tests(); }
};

TEST_F(Packaged, ProbeResultsMapToKindsAndLogLines) {
    struct Case {
        int32_t code;
        InstallKind kind;
        diag::Level level;
        const char* line;
    };
    // Two codes give a definite kind; any other listed here, 0 and a negative one included, gives
    // Unknown, with a warning that carries the code.
    const Case cases[] = {
        {122, InstallKind::Packaged, diag::Level::Info,
         "install: app package; updates and launch at sign-in are left to Windows"},
        {15700, InstallKind::Direct, diag::Level::Info, "install: direct"},
        {87, InstallKind::Unknown, diag::Level::Warn,
         "install: Windows did not say whether this is an app package (code 87); treated as direct"},
        {0, InstallKind::Unknown, diag::Level::Warn,
         "install: Windows did not say whether this is an app package (code 0); treated as direct"},
        {-5, InstallKind::Unknown, diag::Level::Warn,
         "install: Windows did not say whether this is an app package (code -5); treated as direct"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(classify(c.code), (InstallAnswer{c.kind, c.code}));

        // Without this the first round's Packaged answer would be kept, and the second code,
        // 15700, would never be probed.
        reset_install_kind_for_tests();
        ProbeSystem system(c.code);
        LogRecorder capture;
        log_install_kind(system);
        auto lines = capture.lines();
        // Fatal, because the checks below index the first line.
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].level, c.level);
        EXPECT_EQ(lines[0].target, "zelmapp_lib::packaged");
        EXPECT_EQ(lines[0].message, c.line);
    }
}

TEST_F(Packaged, AnswerIsProbedOnceAndKept) {
    ProbeSystem packaged(122);
    EXPECT_EQ(install_kind(packaged).kind, InstallKind::Packaged);
    // A later caller gets the stored answer, whatever its System would say now.
    ProbeSystem direct(15700);
    EXPECT_EQ(install_kind(direct).kind, InstallKind::Packaged);
    EXPECT_EQ(packaged.probes.load(), 1);
    // The second System is not asked at all, so its different code cannot replace the stored kind.
    EXPECT_EQ(direct.probes.load(), 0);
}

TEST_F(Packaged, TwoThreadsAskingAtOnceRunTheProbeOnce) {
    ProbeSystem system(15700);
    std::atomic<bool> second_asking{false};
    // Hold the first probe until the second caller is on its way in, so a
    // cell that let both through would probe twice.
    system.during_probe = [&] {
        while (!second_asking.load()) std::this_thread::yield();
        // The flag goes up just before the second call, so the pause gives that thread time to
        // enter install_kind while the first probe is still open.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    InstallAnswer first{}, second{};
    // The second thread is created only once the probe count shows this one inside the probe,
    // which fixes who comes first.
    std::thread a([&] { first = install_kind(system); });
    while (system.probes.load() == 0) std::this_thread::yield();
    std::thread b([&] {
        // Must come before the call: the first probe waits for this flag, and the second caller
        // may be waiting for the first probe, so the other order could hang both.
        second_asking = true;
        second = install_kind(system);
    });
    // Both joins come before the answers are read, since first and second are plain variables
    // written by the threads.
    a.join();
    b.join();
    EXPECT_EQ(system.probes.load(), 1);
    EXPECT_EQ(first, (InstallAnswer{InstallKind::Direct, 15700}));
    EXPECT_EQ(second, first);
}

}  // namespace
}  // namespace zelmapp::packaged
