// The tests' private X server: when it does not start, the test that needed it
// fails saying why, in the server's own words, instead of skipping or leaving
// a bare "did not start" to guess from.
#if ZELMAPP_HAVE_LINUX_BACKEND

#include <gtest/gtest.h>

#include <string>

#include "test_support.h"
#include "x_server.h"

namespace zelmapp::setup {
namespace {

TEST(PrivateXServer, AServerThatDoesNotStartSaysWhy) {
    struct Case {
        const char* name;
        const char* program;  // the "Xvfb" on PATH, or none
        const char* starts;   // what the error starts with
        const char* ends;     // and ends with
    };
    const Case cases[] = {
        {"a server that refuses",
         "#!/bin/sh\necho '_XSERVTransMakeAllCOTSServerListeners: server already running' >&2\n"
         "echo '(EE) Fatal server error:' >&2\necho '(EE) Cannot establish any listening sockets' >&2\nexit 1\n",
         "Xvfb ended before it gave a display number, after ",
         " ms; it wrote: _XSERVTransMakeAllCOTSServerListeners: server already running / (EE) Fatal server error: / "
         "(EE) Cannot establish any listening sockets"},
        {"a server that says nothing", "#!/bin/sh\nexit 1\n", "Xvfb ended before it gave a display number, after ",
         " ms; it wrote: nothing"},
        {"no server at all", nullptr, "Xvfb could not be run (scripts/bootstrap installs it)",
         "Xvfb could not be run (scripts/bootstrap installs it)"},
    };
    for (const auto& c : cases) {
        test_support::OnlyProgramOnPath path("Xvfb", c.program);
        test_support::PrivateXServer x;
        EXPECT_FALSE(x.running()) << c.name;
        EXPECT_TRUE(x.error().starts_with(c.starts)) << c.name << ": " << x.error();
        EXPECT_TRUE(x.error().ends_with(c.ends)) << c.name << ": " << x.error();
    }
}

TEST(PrivateXServer, AServerThatStartsHasNoError) {
    test_support::PrivateXServer x;
    ASSERT_TRUE(x.running()) << x.error();
    EXPECT_EQ(x.error(), "");
}

}  // namespace
}  // namespace zelmapp::setup

#endif
