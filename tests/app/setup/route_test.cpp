/*
 * Follows a route from being queued to being fetched by a page. Navigating stores a single code in
 * PendingRoute and sends an event without the route in it; the page then asks for the route with
 * take_pending_route, which also empties the slot. Commands go through the real dispatcher,
 * installed as the simulated framework's handler, so replies are compared as JSON text.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "pill/route.h"
#include "shell/dispatch.h"
#include "shell/state.h"
#include "support.h"

namespace zelmapp::setup_testing {
namespace {

using platform::Reply;

class PendingRouteCommands : public ::testing::Test {
protected:
    void SetUp() override {
        fw().set_command_handler([this](platform::CommandCall call) {
            return lib::dispatch_command(t.app(), std::move(call));
        });
        auto shape = t.context.window("main")->to_spec();
        // Built hidden, so that a visible window later can only be the work of open_main_window.
        shape.visible = false;
        ASSERT_TRUE(fw().build_window(shape));
    }
    platform::sim::SimFramework& fw() { return t.sim.framework(); }
    Reply call(const std::string& name, const std::string& window = "main") {
        // A failed wait is reported here, but the test goes on with a default Reply, since a
        // function that returns a value cannot use ASSERT_TRUE.
        auto reply = fw().call(name, nlohmann::json::object(), window).wait();
        EXPECT_TRUE(reply.has_value()) << name;
        return reply.value_or(Reply{});
    }

    TestApp t;
};

TEST_F(PendingRouteCommands, NothingQueuedAnswersNull) {
    Reply reply = call("take_pending_route");
    EXPECT_EQ(reply.kind, Reply::Kind::Success);
    EXPECT_EQ(reply.json, "null");
}

TEST_F(PendingRouteCommands, TheLastOfTwoRoutesIsTakenOnceAndTheSlotEmpties) {
    fw().post_to_main([this] {
        route::navigate(t.app(), "history");
        route::navigate(t.app(), "about");
    });
    // Runs the posted navigation before the slot is read; the second route overwrites the first
    // instead of queuing behind it.
    fw().pump_until_idle();

    EXPECT_EQ(call("take_pending_route").json, "\"about\"");
    EXPECT_EQ(call("take_pending_route").json, "null");
}

TEST_F(PendingRouteCommands, EveryStoredCodeReadsAsItsRoute) {
    // Codes 5 and 255 have no route of their own and both read as the prompts section, while NONE
    // is the one value that reads as null.
    const std::pair<uint8_t, const char*> cases[] = {
        {0, "\"home\""}, {1, "\"history\""}, {2, "\"about\""}, {3, "\"zelmpad\""}, {4, "\"ai\""},
        {255, "\"ai#prompts-section\""}, {5, "\"ai#prompts-section\""}, {PendingRoute::NONE, "null"},
    };
    for (auto [code, text] : cases) {
        {
            auto& pending = t.app().get<PendingRoute>();
            // Held only for this block, so the lock is released before call() waits for a command
            // that uses the same slot.
            std::lock_guard lock(pending.mu);
            pending.code = code;
        }
        EXPECT_EQ(call("take_pending_route").json, text) << int(code);
        // The second read shows that taking a route resets the slot for the fallback codes as
        // well.
        EXPECT_EQ(call("take_pending_route").json, "null") << int(code);
    }
}

TEST_F(PendingRouteCommands, OpenMainWindowQueuesZelmPadShowsTheWindowAndPokes) {
    Reply reply = call("open_main_window", "notes");
    EXPECT_EQ(reply.kind, Reply::Kind::Success);
    EXPECT_EQ(reply.json, "null");

    auto main = fw().window("main");
    ASSERT_TRUE(main);
    EXPECT_TRUE(main->visible);
    auto pokes = fw().events_named(std::string(route::NAVIGATE_EVENT));
    ASSERT_EQ(pokes.size(), 1u);
    // The event carries no route and names no target window; the route has to be fetched from the
    // slot.
    EXPECT_TRUE(pokes[0].payload.is_null());
    EXPECT_FALSE(pokes[0].target.has_value());
    EXPECT_EQ(call("take_pending_route").json, "\"zelmpad\"");
}

TEST_F(PendingRouteCommands, ARouteStaysQueuedWhenThePokeCannotBeSent) {
    fw().refuse_event(std::string(route::NAVIGATE_EVENT));
    call("open_main_window");
    EXPECT_EQ(call("take_pending_route").json, "\"zelmpad\"");
}

}  // namespace
}  // namespace zelmapp::setup_testing
