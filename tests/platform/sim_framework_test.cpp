#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/sim/framework.h"

namespace zelmapp::platform::sim {
namespace {

using namespace std::chrono_literals;

// One way of ending the loop; how labels the row in failure messages.
struct EndCase {
    const char* how;
    std::function<void(SimFramework&)> end;
};

class SimFrameworkEnded : public ::testing::TestWithParam<EndCase> {};

TEST_P(SimFrameworkEnded, PostFailsWithLoopGoneAndQueuedTasksNeverRun) {
    SimFramework fw;
    bool ran = false;
    // Accepted while the loop can still run. The task is then left in the queue when the loop
    // ends, and must be dropped and not run late.
    ASSERT_TRUE(fw.post_to_main([&] { ran = true; }).has_value());
    GetParam().end(fw);

    auto posted = fw.post_to_main([] {});
    ASSERT_FALSE(posted.has_value()) << GetParam().how;
    EXPECT_EQ(posted.error().code, "loop_gone");
    // Pumping by hand after the end runs nothing, so the queue cannot be revived that way.
    EXPECT_EQ(fw.pump_until_idle(), 0u);
    EXPECT_FALSE(ran) << GetParam().how;
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SimFrameworkEnded,
    ::testing::Values(EndCase{"end_loop", [](SimFramework& fw) { fw.end_loop(); }},
                      EndCase{"quit while hand-pumped", [](SimFramework& fw) { fw.quit(0); }},
                      EndCase{"run_loop returned",
                              [](SimFramework& fw) {
                                  // Quit from on_ready: the loop ends before the queued task's turn.
                                  EXPECT_EQ(fw.run_loop([&] { fw.quit(3); }), 3);
                              }}));

TEST(SimFramework, RunLoopRunsOnReadyThenTasksOnItsThreadUntilQuit) {
    SimFramework fw;
    std::vector<int> order;
    std::atomic<bool> tasks_on_main{true};
    std::thread::id loop_thread;
    int code = -1;
    std::thread loop([&] {
        // on_ready runs inside run_loop before queued tasks, so 0 comes first even if the poster
        // thread was quicker than the loop thread.
        code = fw.run_loop([&] {
            loop_thread = std::this_thread::get_id();
            order.push_back(0);
        });
    });
    std::thread poster([&] {
        EXPECT_FALSE(fw.on_main_thread());
        for (int i = 1; i <= 3; ++i)
            ASSERT_TRUE(fw.post_to_main([&, i] {
                if (!fw.on_main_thread()) tasks_on_main = false;
                order.push_back(i);
                // Quitting from the last task lets the three run in posting order first; 7 becomes
                // the return value of run_loop.
                if (i == 3) fw.quit(7);
            }));
    });
    poster.join();
    // order and code are plain variables written on the loop thread, so they are read after this
    // join.
    loop.join();
    EXPECT_EQ(code, 7);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_TRUE(tasks_on_main);
    EXPECT_TRUE(fw.loop_ended());
}

TEST(SimFramework, PumpRunsOnlyWhatWasQueuedUntilIdleRunsTheRest) {
    SimFramework fw;
    int runs = 0;
    ASSERT_TRUE(fw.post_to_main([&] {
        ++runs;
        (void)fw.post_to_main([&] { ++runs; });
    }));
    // pump takes what was queued when it began. The first task posts a second while running, and
    // that one stays behind: one task run, one still queued. pump_until_idle goes on until such
    // follow-ups are done as well.
    EXPECT_EQ(fw.pump(), 1u);
    EXPECT_EQ(fw.queued(), 1u);
    EXPECT_EQ(fw.pump_until_idle(), 1u);
    EXPECT_EQ(runs, 2);
}

// What the page receives for each way a handler treats its call.
struct HandlerCase {
    const char* behaviour;
    // False leaves the framework without a handler, which must look to the page like a handler
    // that declines the name.
    bool install;
    std::function<bool(CommandCall)> handler;
    Reply::Kind kind;
    // The exact JSON text, so a plain message appears here with its quotes.
    std::string json;
};

class SimFrameworkCommand : public ::testing::TestWithParam<HandlerCase> {};

TEST_P(SimFrameworkCommand, PageReceivesExactlyOneAnswer) {
    SimFramework fw;
    if (GetParam().install) fw.set_command_handler(GetParam().handler);
    // The test does not pump, so call or wait has to get the handler run by itself.
    PendingReply reply = fw.call("do_thing", nlohmann::json{{"x", 1}});
    auto got = reply.wait(5s);
    ASSERT_TRUE(got.has_value()) << GetParam().behaviour;
    EXPECT_EQ(got->kind, GetParam().kind) << GetParam().behaviour;
    EXPECT_EQ(got->json, GetParam().json) << GetParam().behaviour;
    // Counts the answers the page received. The second answer in the "answers twice" row must be
    // discarded, and a dropped call must still produce one.
    EXPECT_EQ(reply.answer_count(), 1) << GetParam().behaviour;
}

// A handler's return value says whether it knows the command, not whether it has answered.
// Returning true and destroying the call unanswered gives a rejection, while moving the reply
// elsewhere keeps it open.
INSTANTIATE_TEST_SUITE_P(
    Behaviours, SimFrameworkCommand,
    ::testing::Values(
        HandlerCase{"declines the name", true, [](CommandCall) { return false; }, Reply::Kind::Rejection,
                    R"("Command do_thing not found")"},
        HandlerCase{"no handler installed", false, nullptr, Reply::Kind::Rejection, R"("Command do_thing not found")"},
        HandlerCase{"answers twice", true,
                    [](CommandCall c) {
                        // Echoes the payload if the window label is "main" and "null" otherwise,
                        // so the expected {"x":1} also shows that call() uses "main".
                        c.reply.resolve_json(c.window == "main" ? std::get<nlohmann::json>(c.payload).dump() : "null");
                        c.reply.reject_text("late");
                        return true;
                    },
                    Reply::Kind::Success, R"({"x":1})"},
        HandlerCase{"drops the call unanswered", true, [](CommandCall) { return true; }, Reply::Kind::Rejection,
                    R"("the command ended without an answer")"},
        HandlerCase{"answers later from a worker", true,
                    [](CommandCall c) {
                        // The reply is moved into the thread and so outlives the handler's own
                        // CommandCall. Without mutable, the captured r would be const inside the
                        // lambda.
                        std::thread([r = std::move(c.reply)]() mutable {
                            std::this_thread::sleep_for(20ms);
                            r.resolve_json("42");
                        }).detach();
                        return true;
                    },
                    Reply::Kind::Success, "42"}));

TEST(SimFramework, CommandCarriesBytesAndWindowLabel) {
    SimFramework fw;
    std::string window;
    std::vector<uint8_t> bytes;
    bool on_main = false;
    fw.set_command_handler([&](CommandCall c) {
        window = c.window;
        on_main = fw.on_main_thread();
        // The payload is a variant and std::get throws on the wrong alternative, so the kind is
        // tested first.
        if (c.is_bytes()) bytes = std::get<std::vector<uint8_t>>(c.payload);
        c.reply.resolve_bytes({9});
        return true;
    });
    PendingReply reply = fw.invoke("save_blob", std::vector<uint8_t>{1, 2, 3}, "notes");
    EXPECT_FALSE(reply.ready());  // nothing runs until the loop is pumped
    fw.pump_until_idle();
    EXPECT_EQ(window, "notes");
    EXPECT_EQ(bytes, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_TRUE(on_main);
    ASSERT_TRUE(reply.ready());
    // get() is read twice here, so looking at the answer must not use it up.
    EXPECT_EQ(reply.get()->kind, Reply::Kind::Bytes);
    EXPECT_EQ(reply.get()->bytes, (std::vector<uint8_t>{9}));
}

TEST(SimFramework, ShortcutRefusedByAnotherProgramAndPressesDeliveredOnMain) {
    using platform::Key;
    namespace modifier = platform::modifier;
    const platform::Shortcut dictation{modifier::CONTROL | modifier::SHIFT, Key::KeyU};
    const platform::Shortcut alt_space{modifier::ALT, Key::Space};
    SimFramework fw;
    // Plays another program that already owns this shortcut, so registering it fails with
    // shortcut_taken and leaves it unregistered.
    fw.refuse_shortcut(dictation);
    auto refused = fw.register_shortcut(dictation);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, "shortcut_taken");

    std::vector<std::pair<platform::Shortcut, bool>> presses;
    fw.set_shortcut_handler([&](const platform::Shortcut& s, bool pressed) { presses.emplace_back(s, pressed); });
    ASSERT_TRUE(fw.register_shortcut(alt_space));
    EXPECT_EQ(fw.register_shortcut(alt_space).error().code, "already_registered");
    // Pressing a shortcut that is not registered reports false and queues nothing.
    EXPECT_FALSE(fw.press_shortcut(dictation));
    EXPECT_TRUE(fw.press_shortcut(alt_space, true));
    EXPECT_TRUE(fw.press_shortcut(alt_space, false));
    // The two presses of alt_space are still in the queue; the handler sees press and release in
    // that order once the loop is pumped.
    EXPECT_TRUE(presses.empty());
    fw.pump_until_idle();
    EXPECT_EQ(presses, (std::vector<std::pair<platform::Shortcut, bool>>{{alt_space, true}, {alt_space, false}}));

    fw.refuse_unregister(alt_space);
    EXPECT_EQ(fw.unregister_shortcut(alt_space).error().code, "unregister_failed");
    // A failed unregister keeps the registration, so a caller may try again. After
    // allow_unregister the same call succeeds, and one more gives not_registered.
    EXPECT_EQ(fw.registered_shortcuts().size(), 1u);
    fw.allow_unregister(alt_space);
    EXPECT_TRUE(fw.unregister_shortcut(alt_space));
    EXPECT_EQ(fw.unregister_shortcut(alt_space).error().code, "not_registered");
}

TEST(SimFramework, SecondLaunchReachesThePrimaryHandlerOnMain) {
    SimFramework fw;
    std::vector<std::string> got_args;
    std::string got_cwd;
    auto claim = fw.claim_single_instance("in.qerv.zelmapp", {"--first"}, "/home/u",
                                          [&](std::vector<std::string> args, std::string cwd) {
                                              got_args = std::move(args);
                                              got_cwd = std::move(cwd);
                                          });
    ASSERT_EQ(claim.value(), InstanceClaim::Primary);
    // The launch is queued for the main thread, so the handler's arguments are checked after a
    // pump.
    ASSERT_TRUE(fw.deliver_second_launch({"--open", "notes"}, "/tmp/w"));
    fw.pump_until_idle();
    EXPECT_EQ(got_args, (std::vector<std::string>{"--open", "notes"}));
    EXPECT_EQ(got_cwd, "/tmp/w");

    SimFramework second;
    // Sets the answer for the next claim, as if another instance were running. The handler is
    // nullptr because this instance hands its launch over; the claim is recorded all the same.
    second.script_instance_claim(InstanceClaim::HandedOver);
    EXPECT_EQ(second.claim_single_instance("in.qerv.zelmapp", {}, "/", nullptr).value(), InstanceClaim::HandedOver);
    EXPECT_EQ(second.instance_claims().size(), 1u);
}

TEST(SimFramework, WindowsAreRecordsByLabel) {
    SimFramework fw;
    WindowSpec main{.label = "main", .page = "index.html"};
    // focus_on_create defaults to true, as main being focused shows. Turning it off leaves the
    // focus on main although overlay is built later.
    WindowSpec overlay{.label = "overlay", .page = "overlay.html", .focus_on_create = false};
    ASSERT_TRUE(fw.build_window(main));
    ASSERT_TRUE(fw.build_window(overlay));
    EXPECT_EQ(fw.build_window(main).error().code, "window_exists");
    EXPECT_EQ(fw.show_window("help").error().code, "no_window");
    EXPECT_TRUE(fw.window("main")->focused);
    EXPECT_FALSE(fw.window("overlay")->focused);
    EXPECT_NE(fw.native_handle("main"), 0u);
    EXPECT_NE(fw.native_handle("main"), fw.native_handle("overlay"));

    // Focus belongs to one window, so giving it to overlay takes it from main.
    ASSERT_TRUE(fw.focus_window("overlay"));
    EXPECT_FALSE(fw.window("main")->focused);
    ASSERT_TRUE(fw.hide_window("overlay"));
    EXPECT_FALSE(fw.window_visible("overlay").value());
    ASSERT_TRUE(fw.close_window("overlay"));
    EXPECT_FALSE(fw.has_window("overlay"));
    // A handle of 0 means there is no such window, and a closed one falls back to it.
    EXPECT_EQ(fw.native_handle("overlay"), 0u);
}

TEST(SimFramework, EachWindowCallRecordsWhetherItRanOnTheMainThread) {
    SimFramework fw;  // built here: this thread is the main thread
    ASSERT_TRUE(fw.build_window(WindowSpec{.label = "overlay", .page = "overlay.html"}));
    // Joined at once, so the two calls are recorded between build and hide and the expected order
    // is fixed.
    std::thread([&] {
        (void)fw.show_window("overlay");
        (void)fw.set_outer_position("overlay", {10, 20});
    }).join();
    // Posted from this thread and pumped on it, so the hide is recorded as a main-thread call.
    ASSERT_TRUE(fw.post_to_main([&] { (void)fw.hide_window("overlay"); }));
    fw.pump_until_idle();
    (void)fw.show_window("help");  // refused, yet a call made
    const std::vector<WindowCall> want{{"build", "overlay", true},
                                       {"show", "overlay", false},
                                       {"set_outer_position", "overlay", false},
                                       {"hide", "overlay", true},
                                       {"show", "help", true}};
    EXPECT_EQ(fw.window_calls(), want);
}

TEST(SimFramework, EmitHookFailsChosenEventsWhichThenGoUnrecorded) {
    SimFramework fw;
    // The hook sees the event name and decides before anything is recorded. A failure it returns
    // becomes the result of emit and emit_to alike.
    fw.set_emit_hook([](const std::string& event) -> Status {
        if (event == "zelmapp://notice") return fail("emit_failed");
        return {};
    });
    EXPECT_EQ(fw.emit("zelmapp://notice", nullptr).error().code, "emit_failed");
    EXPECT_EQ(fw.emit_to("main", "zelmapp://notice", nullptr).error().code, "emit_failed");
    EXPECT_TRUE(fw.emit("zelmapp://pill", nullptr));
    EXPECT_TRUE(fw.events_named("zelmapp://notice").empty());
    EXPECT_EQ(fw.events_named("zelmapp://pill").size(), 1u);
    // An empty hook takes the old one out, and the event that failed before goes through again.
    fw.set_emit_hook({});
    EXPECT_TRUE(fw.emit("zelmapp://notice", nullptr));
}

TEST(SimFramework, EventListenerHearsWhatIsRecordedAndNotWhatIsRefused) {
    SimFramework fw;
    std::vector<EmittedEvent> heard;
    fw.set_event_listener([&heard](const EmittedEvent& event) { heard.push_back(event); });
    fw.refuse_event("zelmapp://notice");
    EXPECT_TRUE(fw.emit("zelmapp://navigate", nullptr));
    EXPECT_TRUE(fw.emit_to("notes", "zelmapp://open-note", {{"id", 1}}));
    EXPECT_FALSE(fw.emit("zelmapp://notice", nullptr));
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].event, "zelmapp://navigate");
    // emit leaves the target empty, while emit_to stores the window label; that is how a listener
    // tells a broadcast from an event for one window.
    EXPECT_FALSE(heard[0].target.has_value());
    EXPECT_EQ(heard[1].target, "notes");
    EXPECT_EQ(heard[1].payload["id"], 1);
    fw.set_event_listener({});
    EXPECT_TRUE(fw.emit("zelmapp://navigate", nullptr));
    EXPECT_EQ(heard.size(), 2u);
}

TEST(SimFramework, AssetHostAnswersWithTheCoresPageHost) {
    SimFramework fw;
    // Without a page host there is no answer at all, which differs from a response with an error
    // status.
    EXPECT_FALSE(fw.serve_page("/").has_value());
    std::vector<std::string> asked;
    PageHostHooks hooks;
    hooks.serve = [&asked](std::string_view path) {
        asked.emplace_back(path);
        return PageResponse{200, {{"Content-Type", "text/html"}}, "<p>"};
    };
    fw.set_page_host(hooks);
    auto answer = fw.serve_page("/help%20me");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, "<p>");
    // The path reaches the hook still percent-encoded, so decoding %20 is left to serve. One entry
    // shows that the earlier request, made before the hooks were set, was not kept for later.
    EXPECT_EQ(asked, std::vector<std::string>{"/help%20me"});
    // Hooks without a serve function return the framework to having no page host.
    fw.set_page_host({});
    EXPECT_FALSE(fw.serve_page("/").has_value());
}

}  // namespace
}  // namespace zelmapp::platform::sim
