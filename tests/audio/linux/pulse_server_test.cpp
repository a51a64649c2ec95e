// The tests' private sound server beside a desktop's own: it starts while the
// caller's session bus has a sound server owning the name every daemon asks
// for there, and when the daemon refuses to start, the failure carries the
// daemon's own words.
#if ZELMAPP_HAVE_LINUX_BACKEND

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "private_bus.h"
#include "pulse_server.h"
#include "test_support.h"

namespace zelmapp::audio {
namespace {

TEST(PrivatePulseServerBesideADesktop, StartsWhileTheSessionBusHasASoundServerOwningItsName) {
    test_support::PrivateBus bus;
    ASSERT_TRUE(bus.running()) << "dbus-daemon could not be started";
    // The desktop's sound server, as far as the bus can tell.
    test_support::BusService desktop_sound(
        bus.address(), R"(<node><interface name="org.PulseAudio.ServerLookup1"></interface></node>)",
        "/org/pulseaudio/server_lookup1", "org.PulseAudio1",
        [](const std::string&, const std::string&, GVariant*) -> GVariant* { return nullptr; });
    ASSERT_TRUE(desktop_sound.ready());
    test_support::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());

    test_support::PrivatePulseServer pulse;
    EXPECT_TRUE(pulse.running()) << pulse.error();
    EXPECT_EQ(pulse.error(), "");
}

TEST(PrivatePulseServerBesideADesktop, AFailureToStartCarriesTheDaemonsOwnErrorLines) {
    struct Case {
        const char* name;
        const char* program;  // the "pulseaudio" on PATH, or none
        const char* error;
    };
    const Case cases[] = {
        {"a daemon that refuses",
         "#!/bin/sh\n"
         "for a; do case $a in --log-target=file:*) log=${a#--log-target=file:};; esac; done\n"
         "printf 'W: [pulseaudio] main.c: a warning first\\n"
         "E: [pulseaudio] main.c: D-Bus name org.PulseAudio1 already taken.\\n"
         "E: [pulseaudio] main.c: Daemon startup failed.\\n' >\"$log\"\n"
         "exit 1\n",
         "pulseaudio did not start: E: [pulseaudio] main.c: D-Bus name org.PulseAudio1 already taken. / "
         "E: [pulseaudio] main.c: Daemon startup failed."},
        {"a daemon that says nothing", "#!/bin/sh\nexit 1\n", "pulseaudio did not start: it logged nothing"},
        {"no daemon at all", nullptr, "pulseaudio could not be run (is it installed? scripts/bootstrap installs it)"},
    };
    for (const auto& c : cases) {
        test_support::OnlyProgramOnPath path("pulseaudio", c.program);
        test_support::PrivatePulseServer pulse;
        EXPECT_FALSE(pulse.running()) << c.name;
        EXPECT_EQ(pulse.error(), c.error) << c.name;
    }
}

}  // namespace
}  // namespace zelmapp::audio

#endif
