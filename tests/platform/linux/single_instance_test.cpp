/*
 * Checks how launches settle which of them is the one running instance, through a Unix socket in
 * the runtime folder. The first claim becomes the primary and listens; a later one sends its
 * arguments and working folder there and gets HandedOver back. The remaining tests cover a
 * leftover socket, the entries a claim must refuse, the size cap and the choice of the socket's
 * path. The fixture points XDG_RUNTIME_DIR at a temporary folder before a test body claims
 * anything.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <future>
#include <thread>

#include "platform/linux/framework.h"
#include "platform/linux/single_instance.h"
#include "platform/support.h"

namespace zelmapp::platform::lnx {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

constexpr const char* kId = "in.qerv.zelmapp";

struct Launch {
    std::vector<std::string> args;
    std::string cwd;
    // Set inside the handler, the one place where on_main_thread() tells which thread the handler
    // runs on.
    bool on_main = false;
};

class SingleInstance : public ::testing::Test {
protected:
    std::filesystem::path socket_path() const { return runtime / (std::string(kId) + ".sock"); }

    // Leaves a socket file that nobody listens on, as a crashed holder does.
    void leave_stale_socket() {
        // bind creates the file, and closing the descriptor does not remove it. As listen was
        // never called, a connection to it is refused.
        int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, socket_path().c_str());
        ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::close(s);
    }

    // Must stay above env, whose value is taken from this path; on the way out env is then
    // destroyed before the folder.
    TempDir runtime;
    ScopedEnv env{"XDG_RUNTIME_DIR", runtime.path().string()};
};

TEST_F(SingleInstance, SecondLaunchHandsItsArgumentsToThePrimaryOnItsMainThread) {
    LinuxFramework primary;
    std::promise<Launch> received;
    auto launch = received.get_future();
    auto claim = primary.claim_single_instance(kId, {"--first"}, "/", [&](std::vector<std::string> args, std::string cwd) {
        received.set_value(Launch{std::move(args), std::move(cwd), primary.on_main_thread()});
        primary.quit(0);
    });
    ASSERT_EQ(claim.value(), InstanceClaim::Primary);
    struct stat st{};
    // lstat does not follow links, so the entry itself has to be the socket, open to its owner
    // alone.
    ASSERT_EQ(::lstat(socket_path().c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::thread loop([&] { primary.run_loop(nullptr); });
    {
        LinuxFramework second;
        // The empty last argument has to arrive as well, so the handover must keep the count of
        // arguments and not just their text. No handler is needed, as this launch does not become
        // the primary.
        auto handed = second.claim_single_instance(kId, {"--open", "notes", ""}, "/work/here", nullptr);
        ASSERT_TRUE(handed.has_value()) << handed.error().message;
        EXPECT_EQ(*handed, InstanceClaim::HandedOver);
    }
    bool arrived = launch.wait_for(5s) == std::future_status::ready;
    // If nothing arrived, nobody has ended the loop and join would wait forever. The join comes
    // before the ASSERT because destroying a joinable std::thread terminates the process.
    if (!arrived) primary.quit(1);
    loop.join();
    ASSERT_TRUE(arrived);
    Launch got = launch.get();
    EXPECT_EQ(got.args, (std::vector<std::string>{"--open", "notes", ""}));
    EXPECT_EQ(got.cwd, "/work/here");
    EXPECT_TRUE(got.on_main);
}

TEST_F(SingleInstance, StaleSocketIsTakenOverAndRemovedWhenTheHolderEnds) {
    leave_stale_socket();
    {
        LinuxFramework taker;
        ASSERT_EQ(taker.claim_single_instance(kId, {}, "/", [](auto, auto) {}).value(), InstanceClaim::Primary);
        // It really listens now: a later launch hands over to it.
        LinuxFramework later;
        // Nobody runs the loop of taker here, so the handover has to complete without its main
        // thread.
        EXPECT_EQ(later.claim_single_instance(kId, {}, "/", nullptr).value(), InstanceClaim::HandedOver);
    }
    struct stat st{};
    // Both frameworks have been destroyed, and the socket file must have gone with them.
    EXPECT_NE(::lstat(socket_path().c_str(), &st), 0);

    LinuxFramework next;
    EXPECT_EQ(next.claim_single_instance(kId, {}, "/", nullptr).value(), InstanceClaim::Primary);
}

TEST_F(SingleInstance, RefusesALinkOrAnotherUsersSocket) {
    {
        // The link points at nothing, yet it is refused for being a link. It is removed afterwards
        // so that a real socket can be bound at the same path.
        ASSERT_EQ(::symlink((runtime / "elsewhere.sock").c_str(), socket_path().c_str()), 0);
        LinuxFramework fw;
        auto claim = fw.claim_single_instance(kId, {}, "/", nullptr);
        ASSERT_FALSE(claim.has_value());
        EXPECT_EQ(claim.error().code, "unsafe");
        ::unlink(socket_path().c_str());
    }
    leave_stale_socket();
    // Giving a file away takes privileges an ordinary user lacks, so the test is skipped there,
    // with the link half already checked. A group of -1 leaves the group as it is.
    if (::chown(socket_path().c_str(), ::getuid() + 4242, static_cast<gid_t>(-1)) != 0)
        GTEST_SKIP() << "cannot give the socket to another user here";
    LinuxFramework fw;
    auto claim = fw.claim_single_instance(kId, {}, "/", nullptr);
    ASSERT_FALSE(claim.has_value());
    EXPECT_EQ(claim.error().code, "unsafe");
}

TEST_F(SingleInstance, ArgumentsBeyondTheCapAreRefused) {
    LinuxFramework fw;
    // One argument as long as the cap is already too much, and it is refused even though no
    // primary exists to receive it.
    auto claim = fw.claim_single_instance(kId, {std::string(kHandoverCap, 'a')}, "/", nullptr);
    ASSERT_FALSE(claim.has_value());
    EXPECT_EQ(claim.error().code, "too_long");
}

TEST(SingleInstancePath, RuntimeFolderOrPerUserFallback) {
    {
        ScopedEnv env("XDG_RUNTIME_DIR", "/run/user/1000");
        EXPECT_EQ(instance_socket_path(kId).value(), "/run/user/1000/in.qerv.zelmapp.sock");
    }
    // An unset folder and a relative one are treated alike. /tmp is shared between users, so the
    // user's number goes into the file name to keep their sockets apart.
    for (std::optional<std::string> unset : {std::optional<std::string>{}, std::optional<std::string>{"relative"}}) {
        ScopedEnv env("XDG_RUNTIME_DIR", unset);
        EXPECT_EQ(instance_socket_path(kId).value(), "/tmp/in.qerv.zelmapp-" + std::to_string(::getuid()) + ".sock");
    }
    // The id becomes part of a file name, so an empty one, a dot name or one with a slash is
    // refused before any path is made.
    for (const char* bad : {"", ".", "..", "a/b"}) EXPECT_EQ(instance_socket_path(bad).error().code, "invalid") << bad;
}

}  // namespace
}  // namespace zelmapp::platform::lnx
