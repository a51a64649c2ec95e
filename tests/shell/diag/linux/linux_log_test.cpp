// The diagnostic log on the real Linux backend: the file lands in
// $XDG_DATA_HOME/<identifier>/ with its header and the facts block.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "context/identity.h"
#include "shell/diag/support.h"
#include "platform/linux/platform.h"
#include "shell/app.h"
#include "shell/diag_file.h"
#include "app/facts.h"
#include "shell/facts.h"
#include "shell/log_names.h"
#include "shell/registry.h"
#include "app/state_registration.h"
#include "updater/feed.h"
#include "sanitizer.h"

extern char** environ;

namespace zelmapp {
namespace {

using namespace std::chrono_literals;
using diag_testing::TempDir;
using test_support::ScopedEnv;
namespace fs = std::filesystem;

void expect_header_and_facts(const std::string& text, std::string_view os_word) {
    EXPECT_TRUE(text.starts_with(diag::STABLE_HEADER)) << text.substr(0, 200);
    EXPECT_NE(text.find("\nApp version   : 1.0.3\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nUpdate channel: stable\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nPlatform      : " + std::string(os_word) + " x86_64 (version "), std::string::npos) << text;
    EXPECT_NE(text.find("\nSpeech model  : "), std::string::npos) << text;
    EXPECT_EQ(diag::entry_withheld_reason(text.substr(diag::STABLE_HEADER.size())), std::nullopt);
}

TEST(LinuxBackend, TheLogIsWrittenInTheXdgDataFolderWithHeaderAndFacts) {
    // The process log, once open, stays open with this platform until the
    // process ends, so both outlive the test.
    static TempDir tmp;
    static auto* linux_desktop = new platform::lnx::LinuxPlatform();
    static Registry registry;
    ScopedEnv xdg("XDG_DATA_HOME", tmp.path().string());
    lib::register_state(registry, updater::Feed::production());
    App app{linux_desktop->platform(), registry};

    ASSERT_TRUE(diag::start_file_log(app));
    diag::log_system_facts(app);
    ZLOG_INFO("zelmapp_lib", "linux backend: the log is open");
    ASSERT_TRUE(diag::flush());

    const fs::path data = tmp / std::string(APP_IDENTIFIER);
    const std::string text = diag_testing::read_file(data / "zelmapp-diagnostic.log");
    expect_header_and_facts(text, "linux");
    EXPECT_NE(text.find("] INFO  zelmapp_lib \xE2\x80\x94 linux backend: the log is open\n"), std::string::npos);
    EXPECT_EQ(fs::file_size(data / "log-salt.bin"), 16u);
}

// How long the program may take from its launch to the facts block. The log
// opens in the first lines of the setup step, some 40 ms after the toolkit's
// start; nearly all the time before it is the loading of the program and its
// libraries. The sanitizer build is a 190 MB program that unwinds the whole
// stack at every allocation: there the facts came after 0.7-2.6 s at load
// 80-95 on 15 cores, 6 s with a thirteenth of one core, and more than 10 s
// in a run on a machine that was out of memory and killing processes. A
// program that never opens its log, or opens it only once something later
// happens (this one is started silent, with no display), fails at any bound.
constexpr auto FACTS_WITHIN = std::chrono::seconds(test_support::UNDER_ADDRESS_SANITIZER ? 60 : 10);

// The program itself: started on the Linux backend, it writes the file at
// start-up, before anything else happens.
TEST(LinuxBackend, TheProgramWritesItsLogAtStart) {
    const char* build = ::getenv("ZELMAPP_BINARY_DIR");
    if (build == nullptr || !fs::exists(fs::path(build) / "zelmapp")) GTEST_SKIP() << "no zelmapp program was built";
    const std::string exe = (fs::path(build) / "zelmapp").string();

    TempDir tmp;
    for (const char* sub : {"run", "data", "config", "home"}) fs::create_directories(tmp / sub);
    fs::permissions(tmp / "run", fs::perms::owner_all, fs::perm_options::replace);
    ScopedEnv run("XDG_RUNTIME_DIR", (tmp / "run").string());
    ScopedEnv data("XDG_DATA_HOME", (tmp / "data").string());
    ScopedEnv config("XDG_CONFIG_HOME", (tmp / "config").string());
    ScopedEnv home("HOME", (tmp / "home").string());

    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(exe.c_str()), const_cast<char*>("--silent"), nullptr};
    ASSERT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv, environ), 0);

    const fs::path log = tmp / "data" / std::string(APP_IDENTIFIER) / "zelmapp-diagnostic.log";
    std::string text;
    const auto launched = std::chrono::steady_clock::now();
    for (auto deadline = launched + FACTS_WITHIN; std::chrono::steady_clock::now() < deadline;) {
        text = diag_testing::read_file(log);
        if (text.find("\nSpeech model  : ") != std::string::npos) break;
        std::this_thread::sleep_for(50ms);
    }
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - launched);
    // A SIGTERM during the setup step is handled once that step is done.
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_FALSE(text.empty()) << "zelmapp wrote no " << log << " in " << waited.count()
                               << " ms (lib::setup calls diag::start_file_log and diag::log_system_facts)";
    expect_header_and_facts(text, "linux");
}

}  // namespace
}  // namespace zelmapp
