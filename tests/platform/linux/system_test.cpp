/*
 * Holds LinuxSystem's answers about the running machine to bounds or to a second source for the
 * same fact, such as uname or the compiler's own CPU probe. Tests that depend on the user's
 * folders first point HOME or an XDG variable elsewhere through ScopedEnv, and the files they make
 * go under a TempDir. What autostart and spawning leave on disk is read back through PosixFiles,
 * not taken from LinuxSystem's answer alone.
 */
#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <array>
#include <thread>

#include "platform/linux/system.h"
#include "platform/posix_files.h"
#include "platform/support.h"

namespace zelmapp::platform::lnx {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

TEST(LinuxSystem, MachineFactsAreSane) {
    LinuxSystem sys;
    unsigned n = sys.processor_count();
    EXPECT_GE(n, 1u);
    // hardware_concurrency may answer 0 when it cannot tell; the bound is then n itself, so the
    // check passes.
    EXPECT_LE(n, std::thread::hardware_concurrency() > 0 ? std::thread::hardware_concurrency() : n);

    auto mem = sys.memory();
    ASSERT_TRUE(mem.has_value());
    EXPECT_GT(mem->total_bytes, 0u);
    EXPECT_GT(mem->available_bytes, 0u);
    EXPECT_LE(mem->available_bytes, mem->total_bytes);

    TempDir dir;
    auto free = sys.disk_free(dir.path());
    ASSERT_TRUE(free.has_value());
    EXPECT_GT(*free, 0u);
    EXPECT_EQ(sys.disk_free(dir / "missing" / "below").error().code, "io");

    struct utsname u{};
    ASSERT_EQ(::uname(&u), 0);
    EXPECT_TRUE(sys.os_version().starts_with(std::string("Linux ") + u.release)) << sys.os_version();
    EXPECT_EQ(sys.package_identity_probe(), 15700);

    auto exe = sys.executable_path();
    ASSERT_TRUE(exe.has_value());
    // Ties the test to the name of its own binary: renaming that build target means changing this
    // string.
    EXPECT_EQ(exe->filename(), "test_platform_linux");
}

TEST(LinuxSystem, ProcessorFeaturesAgreeWithTheCompilersDetection) {
    LinuxSystem sys;
    __builtin_cpu_init();
    // The builtin answers an int that need not be 1 for yes, so it is made a bool before the two
    // are compared.
    EXPECT_EQ(sys.cpu_has("sse4.2"), __builtin_cpu_supports("sse4.2") != 0);
    EXPECT_EQ(sys.cpu_has("avx"), __builtin_cpu_supports("avx") != 0);
    EXPECT_EQ(sys.cpu_has("avx2"), __builtin_cpu_supports("avx2") != 0);
    EXPECT_EQ(sys.cpu_has("bmi2"), __builtin_cpu_supports("bmi2") != 0);
    EXPECT_EQ(sys.cpu_has("fma"), __builtin_cpu_supports("fma") != 0);
    EXPECT_FALSE(sys.cpu_has("avx512-everything"));
}

TEST(LinuxSystem, DataRootHonoursAnAbsoluteXdgDataHomeOnly) {
    struct Row {
        std::optional<std::string> xdg;
        std::string expected;
    };
    ScopedEnv home("HOME", "/home/tester");
    for (const Row& row : {Row{"/data/xdg", "/data/xdg"}, Row{"relative/xdg", "/home/tester/.local/share"},
                           Row{"", "/home/tester/.local/share"}, Row{std::nullopt, "/home/tester/.local/share"}}) {
        // Scoped to one pass of the loop, so no row's value reaches the next. An empty, relative
        // or absent value must fall back to the HOME set above.
        ScopedEnv xdg("XDG_DATA_HOME", row.xdg);
        EXPECT_EQ(LinuxSystem().local_data_root().value_or("none"), row.expected) << row.xdg.value_or("(unset)");
    }
}

TEST(LinuxSystem, LaunchAtLoginWritesAndRemovesTheAutostartEntry) {
    TempDir dir;
    ScopedEnv config("XDG_CONFIG_HOME", dir.path().string());
    LinuxSystem sys;
    EXPECT_FALSE(sys.launch_at_login_registered().value());

    ASSERT_TRUE(sys.set_launch_at_login(true));
    auto entry = PosixFiles().read_file(dir / "autostart/in.qerv.zelmapp.desktop");
    ASSERT_TRUE(entry.has_value());
    EXPECT_NE(entry->find("Exec=\"" + sys.executable_path()->string() + "\" --silent\n"), std::string::npos) << *entry;
    EXPECT_TRUE(sys.launch_at_login_registered().value());
    // Nothing else is left in the folder.
    EXPECT_EQ(PosixFiles().list_dir(dir / "autostart")->size(), 1u);

    // By the desktop entry convention Hidden=true means the entry counts as deleted, so the file's
    // presence alone must not read as registered.
    ASSERT_TRUE(PosixFiles().write_file(dir / "autostart/in.qerv.zelmapp.desktop",
                                        "[Desktop Entry]\nType=Application\nHidden=true\n", false));
    EXPECT_FALSE(sys.launch_at_login_registered().value());

    ASSERT_TRUE(sys.set_launch_at_login(false));
    EXPECT_EQ(PosixFiles().kind_of(dir / "autostart/in.qerv.zelmapp.desktop").value(), EntryKind::Missing);
    EXPECT_TRUE(sys.set_launch_at_login(false));  // already off is fine
}

TEST(LinuxSystem, SpawnsWithoutAShell) {
    TempDir dir;
    LinuxSystem sys;
    // A shell would expand this; posix_spawn passes it through as one argument.
    const std::string name = "made $HOME";
    ASSERT_TRUE(sys.spawn_process("/usr/bin/touch", {(dir / name).string()}));
    PosixFiles files;
    // The file may appear only after spawn_process has returned, so it is polled for, up to 500 ×
    // 10 ms = 5 s.
    for (int i = 0; i < 500 && files.kind_of(dir / name).value() == EntryKind::Missing; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(files.kind_of(dir / name).value(), EntryKind::File);

    auto missing = sys.spawn_process(dir / "no-such-program", {});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().code, "spawn");
}

TEST(LinuxSystem, RandomBytesDiffer) {
    LinuxSystem sys;
    std::array<uint8_t, 32> a{}, b{};
    sys.random_bytes(a);
    sys.random_bytes(b);
    // Both arrays start as zeros, so a random_bytes that wrote nothing would fail here; two random
    // 32-byte draws match with a chance of 2^-256.
    EXPECT_NE(a, b);
}

}  // namespace
}  // namespace zelmapp::platform::lnx
