/*
 * Spawns named threads through the simulated spawner and checks which bodies run and what is
 * recorded. A refused name yields a "spawn" error instead of a handle, until the name is allowed
 * again. Refused attempts stay in the record beside the granted ones, so three spawns give three
 * entries.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/sim/threads.h"

namespace zelmapp::platform::sim {
namespace {

TEST(SimThreads, RefusesByNameAndRecordsEverySpawnInOrder) {
    SimThreads threads;
    threads.refuse("zelmapp-chunk-stt");
    // The bodies add different amounts (1, 100, 10), so the total tells which ran: 1 + 10 = 11 at
    // the end.
    std::atomic<int> ran{0};
    std::string seen_name;

    auto listen = threads.spawn("zelmapp-listen", 256 * 1024, [&] {
        seen_name = threads.current_name();
        ++ran;
    });
    auto stt = threads.spawn("zelmapp-chunk-stt", 0, [&] { ran += 100; });
    ASSERT_TRUE(listen.has_value());
    ASSERT_FALSE(stt.has_value());
    EXPECT_EQ(stt.error().code, "spawn");
    (*listen)->join();
    EXPECT_EQ(ran.load(), 1);  // the refused body never ran
    EXPECT_EQ(seen_name, "zelmapp-listen");

    threads.allow("zelmapp-chunk-stt");
    auto again = threads.spawn("zelmapp-chunk-stt", 0, [&] { ran += 10; });
    ASSERT_TRUE(again.has_value());
    (*again)->join();
    EXPECT_EQ(ran.load(), 11);

    auto spawns = threads.spawns();
    ASSERT_EQ(spawns.size(), 3u);
    EXPECT_EQ(spawns[0].name, "zelmapp-listen");
    EXPECT_EQ(spawns[0].stack_bytes, 256u * 1024);
    EXPECT_FALSE(spawns[0].refused);
    EXPECT_EQ(spawns[1].name, "zelmapp-chunk-stt");
    EXPECT_TRUE(spawns[1].refused);
    EXPECT_FALSE(spawns[2].refused);
    EXPECT_EQ(threads.spawned_names(),
              (std::vector<std::string>{"zelmapp-listen", "zelmapp-chunk-stt", "zelmapp-chunk-stt"}));
}

}  // namespace
}  // namespace zelmapp::platform::sim
