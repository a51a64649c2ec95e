/*
 * Pins down what the end of an AudioChunk does to its samples and its hold. Samples still inside
 * when the chunk is destroyed are added to a shared atomic counter and reported in one warning,
 * and then the optional hold callback runs. Moving the samples out beforehand makes the loss zero,
 * and moving the whole chunk passes both duties on to the new owner. The tests therefore end
 * chunks in inner scopes and read the counter afterwards.
 */
#include <gtest/gtest.h>

#include <thread>

#include "audio/chunk.h"
#include "shell/diag/support.h"

namespace zelmapp {
namespace {

using audio::AudioChunk;

TEST(AudioChunk, SamplesThatNeverReachedTranscriptionAreCountedThenTheHoldIsGivenBack) {
    struct Case {
        const char* name;
        std::size_t samples;
        bool handed_over;  // the chunk worker moved the samples out
        bool hold;
        uint64_t counted;
        bool warned;
    } cases[] = {
        {"transcribed", 1600, true, true, 0, false},
        {"the empty chunk that closes a session", 0, false, true, 0, false},
        {"without a hold", 0, false, false, 0, false},
        {"dropped", 1600, false, true, 1600, true},
        {"dropped, without a hold", 3, false, false, 3, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The chunk gets a pointer to this counter, and the hold captures it by reference, so the
        // counter must outlive the inner scope below.
        std::atomic<uint64_t> counter{0};
        int holds_run = 0;
        uint64_t counted_when_hold_ran = 0;
        diag_testing::LogRecorder log;
        {
            std::optional<std::function<void()>> hold;
            if (c.hold)
                hold = [&] {
                    ++holds_run;
                    // Reading the counter from inside the hold makes the order visible: for 1600
                    // dropped samples it must already show 1600 here, not 0.
                    counted_when_hold_ran = counter.load();
                };
            AudioChunk chunk(std::vector<int16_t>(c.samples, 7), 42, &counter, std::move(hold));
            // Moving a vector out leaves the source empty, so the chunk then ends with nothing to
            // count, as after a normal handover.
            if (c.handed_over) auto taken = std::move(chunk.samples);
        }
        EXPECT_EQ(counter.load(), c.counted);
        EXPECT_EQ(holds_run, c.hold ? 1 : 0);
        if (c.hold) {
            EXPECT_EQ(counted_when_hold_ran, c.counted) << "the count comes before the hold";
        }
        auto lines = log.lines();
        if (c.warned) {
            ASSERT_EQ(lines.size(), 1u);
            EXPECT_EQ(lines[0].level, diag::Level::Warn);
            EXPECT_EQ(lines[0].target, "zelmapp_lib");
            EXPECT_EQ(lines[0].message, "chunk (session 42): " + std::to_string(c.counted) +
                                            " samples destroyed before transcription");
        } else {
            EXPECT_TRUE(lines.empty());
        }
    }
}

TEST(AudioChunk, AMovedChunkEndsOnceAndCountsByDefaultIntoTheProcessCounter) {
    AudioChunk plain;
    EXPECT_EQ(plain.destroyed_samples, &audio::DESTROYED_CHUNK_SAMPLES);

    std::atomic<uint64_t> counter{0};
    int holds = 0;
    {
        AudioChunk first(std::vector<int16_t>(10), 1, &counter, [&] { ++holds; });
        AudioChunk second(std::move(first));
        AudioChunk third;
        // Three chunk objects end with this scope, but the 10 samples and the hold belong to the
        // last one, so the expected totals are 10 and 1, not a multiple.
        third = std::move(second);
        EXPECT_EQ(counter.load(), 0u);
        EXPECT_EQ(holds, 0);
    }
    EXPECT_EQ(counter.load(), 10u);
    EXPECT_EQ(holds, 1);
}

TEST(AudioChunk, ChunksEndingTogetherOnTwoThreadsAddUp) {
    std::atomic<uint64_t> counter{0};
    auto drop = [&](std::size_t n) {
        // Each pass builds and destroys one chunk, so the two threads add 200 * 3 = 600 and 200 *
        // 4 = 800, together 1400. A lost update would show as a smaller sum.
        for (int i = 0; i < 200; ++i) AudioChunk chunk(std::vector<int16_t>(n), 5, &counter);
    };
    std::thread a(drop, 3), b(drop, 4);
    a.join();
    b.join();
    EXPECT_EQ(counter.exchange(0), 200u * 3 + 200u * 4);
}

}  // namespace
}  // namespace zelmapp
