// The Linux accessibility probe. Without an accessibility bus it fails as a
// value, so delivery can take its "cannot tell" path, and the process lives
// on. With one (a private session bus on a private X server, which starts
// the accessibility bus and its registry on demand, as a desktop does) it
// finds the focused entry of another program.

#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include <glib.h>
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include "entry_window.h"
#include "platform/linux/focus_probe.h"
#include "powermode/focus.h"
#include "test_support.h"
#include "x_server.h"

namespace zelmapp::worker_testing {
namespace {

// The entry program is played by this binary (see dictation_linux_test.cpp).

using namespace std::chrono_literals;

using test_support::ScopedEnv;

// A session bus of the test's own, listening in a private folder. The
// accessibility bus it starts on demand puts its socket in the runtime folder
// it is given, so that one is private too.
class PrivateSessionBus {
public:
    PrivateSessionBus() {
        const std::string dir = dir_.path().string();
        const std::string command = "XDG_RUNTIME_DIR=" + dir +
                                    " dbus-daemon --session --fork --print-address=1 --print-pid=1 --address=unix:dir=" +
                                    dir + " 2>/dev/null";
        FILE* out = ::popen(command.c_str(), "r");
        if (!out) return;
        char line[512];
        if (std::fgets(line, sizeof line, out)) address_ = line;
        if (std::fgets(line, sizeof line, out)) pid_ = std::atoi(line);
        ::pclose(out);
        while (!address_.empty() && (address_.back() == '\n' || address_.back() == '\r')) address_.pop_back();
    }
    ~PrivateSessionBus() {
        if (pid_ > 0) ::kill(pid_, SIGTERM);
        for (int i = 0; pid_ > 0 && i < 100 && ::kill(pid_, 0) == 0; ++i) std::this_thread::sleep_for(20ms);
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    bool running() const { return pid_ > 0 && !address_.empty(); }
    const std::string& address() const { return address_; }

private:
    test_support::TempDir dir_;  // goes after the daemon has
    std::string address_;
    pid_t pid_ = -1;
};

TEST(LinuxFocusProbe, NoAccessibilityBusFailsCleanly) {
    ScopedEnv bus("AT_SPI_BUS_ADDRESS", "unix:path=/nonexistent/zelmapp-no-a11y-bus");
    platform::lnx::LinuxFocusProbe probe;
    auto element = probe.focused_element();
    ASSERT_FALSE(element);
    EXPECT_EQ(element.error().code, "unavailable");
    auto answer = powermode::probe_answer(element, 1);
    EXPECT_EQ(powermode::verdict_of(answer), (powermode::EditabilityVerdict{powermode::EditabilityVerdict::CannotTell, 2}));
}

// The program asks from a probe thread while its main thread dispatches the
// default main context under the accessibility lock (as the desktop bridge
// does), and its own GTK is on the accessibility bus too, as in the running
// program: the walk must not race the main thread.
TEST(LinuxFocusProbe, TheFocusedEntryOfAnotherProgramIsAWritableTextField) {
    test_support::PrivateXServer x;
    ASSERT_TRUE(x.running()) << x.error();
    ScopedEnv display("DISPLAY", x.name());
    PrivateSessionBus session;
    ASSERT_TRUE(session.running()) << "dbus-daemon did not start (scripts/bootstrap installs it)";
    ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", session.address());
    ScopedEnv no_fixed_bus("AT_SPI_BUS_ADDRESS", std::nullopt);
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    test_support::EntryWindow entry(true);
    ASSERT_TRUE(entry.start()) << "the entry never got the focus";

    platform::lnx::LinuxFocusProbe probe;
    std::optional<Result<std::optional<platform::FocusedElement>>> last;
    // The entry program joins the accessibility bus a moment after it shows.
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    bool found = false;
    while (!found && std::chrono::steady_clock::now() < deadline) {
        std::atomic<bool> done{false};
        std::thread asker([&] {
            last = probe.focused_element();
            done = true;
        });
        while (!done) {
            {
                auto lock = platform::lnx::lock_for_main_thread();
                while (g_main_context_iteration(nullptr, FALSE)) {
                }
            }
            std::this_thread::sleep_for(1ms);
        }
        asker.join();
        // Until its first answers have settled, the bridge can still show the
        // new entry without all of its states or its toolkit.
        found = *last && **last && (**last)->process_id == entry.pid() &&
                (**last)->value == platform::FocusedElement::Value::Writable && !(**last)->framework.empty();
        if (!found) std::this_thread::sleep_for(100ms);
    }
    // Nothing after this test may find a display whose server is gone.
    gdk_display_close(gdk_display_get_default());
    ASSERT_TRUE(last && *last) << (last ? last->error().code : "never asked");
    ASSERT_TRUE(**last) << "no focused element was found";
    const platform::FocusedElement& e = ***last;
    EXPECT_EQ(e.process_id, entry.pid());
    EXPECT_EQ(e.control_type, platform::CONTROL_TYPE_EDIT);
    EXPECT_EQ(e.text, platform::FocusedElement::Text::Present);
    EXPECT_EQ(e.value, platform::FocusedElement::Value::Writable);
    EXPECT_EQ(e.framework, "gtk");
    EXPECT_EQ(powermode::verdict_of(powermode::probe_answer(*last, entry.pid())).verdict,
              powermode::EditabilityVerdict::Editable);
}

}  // namespace
}  // namespace zelmapp::worker_testing
