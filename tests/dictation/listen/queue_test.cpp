// The chunk queue, backlog and drain, the caption feed, and the two mended faults: lost audio counted per session and
// reported once, and the sentence that names a mode the pages show.
#include <thread>

#include "audio/caption_feed.h"
#include "dictation/chunk_queue.h"
#include "dictation/listen/rig.h"

namespace zelmapp::audio {
namespace {

using namespace std::chrono_literals;

using listen_test::LogRecorder;
using listen_test::SimRig;

// The drain thread sends in its own time: look for its chunks for up to 5 s.
RecvResult recv_soon(ChunkReceiver& receiver, AudioChunk& out) {
    for (int i = 0; i < 1000; ++i) {
        const RecvResult r = receiver.try_recv(out);
        if (r != RecvResult::Empty) return r;
        std::this_thread::sleep_for(5ms);
    }
    return RecvResult::Empty;
}

// The chunk is tied to the counter of destroyed samples: whatever it still holds when it ends
// counts as lost speech of its session. For this reason the tests clear the samples of a chunk
// they have received.
AudioChunk chunk(uint64_t session, std::size_t samples) {
    AudioChunk c(std::vector<int16_t>(samples, 1), session, &DESTROYED_CHUNK_SAMPLES);
    c.session_mode = CHUNK_MODE_LIVE;
    return c;
}

// The channel has room for one chunk. The first goes straight in, and the second finds it full and
// is parked in the backlog, where parked counts samples and not chunks.
TEST(ChunkQueue, AFullChannelParksTheChunkAndTheNextPassSendsItFirst) {
    auto ends = make_chunk_channel(1);
    ChunkBacklog backlog;
    queue_chunk(backlog, ends.sender, chunk(1, 10));
    queue_chunk(backlog, ends.sender, chunk(1, 20));
    EXPECT_EQ(backlog.queue.size(), 1u);
    EXPECT_EQ(backlog.parked, 20u);
    AudioChunk got;
    ASSERT_EQ(ends.receiver.try_recv(got), RecvResult::Value);
    EXPECT_EQ(got.samples.size(), 10u);
    // The samples are taken as delivered. Left in place, they would count as destroyed when got is
    // overwritten or ends.
    got.samples.clear();
    // The slot is free again, but the parked 20 take it first and the new 30 are parked in their
    // turn. Sending the new chunk directly would put the speech out of order.
    queue_chunk(backlog, ends.sender, chunk(1, 30));  // never overtakes the parked one
    ASSERT_EQ(ends.receiver.try_recv(got), RecvResult::Value);
    EXPECT_EQ(got.samples.size(), 20u);
    got.samples.clear();
    flush_chunk_backlog(backlog, ends.sender);
    ASSERT_EQ(ends.receiver.try_recv(got), RecvResult::Value);
    EXPECT_EQ(got.samples.size(), 30u);
    got.samples.clear();
    EXPECT_EQ(backlog.parked, 0u);
}

// The limit is on samples, and it is inclusive: 5,300,000 + 12,000 = 5,312,000 are taken, and a
// single sample more is refused without touching what is already parked.
TEST(ChunkQueue, TheBacklogTakes5300000Plus12000SamplesAndRefusesOneMore) {
    LogRecorder log;
    ChunkBacklog backlog;
    backlog_chunk(backlog, chunk(3, 5'300'000));
    backlog_chunk(backlog, chunk(3, 12'000));
    EXPECT_EQ(backlog.parked, 5'312'000u);
    EXPECT_EQ(backlog.queue.size(), 2u);
    // Taking the count also resets it. The counter outlives a single test, so anything left for
    // session 3 is cleared before the loss is measured.
    take_destroyed_for_session(3);
    backlog_chunk(backlog, chunk(3, 1));
    EXPECT_EQ(backlog.queue.size(), 2u);
    EXPECT_TRUE(log.has("audio: chunk backlog full (5312000 samples) — dropping 1 samples of speech"));
    EXPECT_EQ(take_destroyed_for_session(3), 1u) << "counted as destroyed, for its own session";
    // The parked chunks are emptied so that their end does not add over five million samples to
    // the count of session 3.
    for (auto& c : backlog.queue) c.samples.clear();
}

// With the receiver gone no parked chunk can be delivered, so the flush empties the whole backlog
// instead of keeping it for later. Each chunk gives two lines, one from the queue and one from its
// own destruction.
TEST(ChunkQueue, AGoneReceiverDropsEveryParkedChunkWithItsOwnWarnings) {
    auto ends = make_chunk_channel(1);
    ChunkBacklog backlog;
    AudioChunk first = chunk(4, 5);
    // This chunk fills the only slot. Its 5 samples differ from the 100 of the parked ones, so its
    // end cannot be mistaken for one of the three counted below.
    ASSERT_EQ(ends.sender.try_send(first), SendResult::Sent);
    for (int i = 0; i < 3; ++i) backlog_chunk(backlog, chunk(4, 100));
    take_destroyed_for_session(4);
    LogRecorder log;
    ends.receiver.close();
    flush_chunk_backlog(backlog, ends.sender);
    EXPECT_TRUE(backlog.queue.empty());
    auto lines = log.messages();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "audio: chunk queue disconnected — 100 samples lost"), 3);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "chunk (session 4): 100 samples destroyed before transcription"), 3);
    take_destroyed_for_session(4);
}

// The drain flag tells the caller whether a thread has taken over the rest of the session. With
// nothing parked no thread is started and the flag stays false.
TEST(ChunkQueue, ASessionEndWithAnEmptyBacklogStartsNoDrain) {
    SimRig rig;
    auto ends = make_chunk_channel();
    ChunkBacklog backlog;
    std::atomic<bool> drain{false};
    end_session_backlog(rig.app, backlog, ends.sender, 1, true, false, drain);
    EXPECT_FALSE(drain.load());
    EXPECT_TRUE(rig.sim.threads().spawned_names().empty());
}

TEST(ChunkQueue, ADrainDeliversTheParkedChunksThenTheMarker) {
    SimRig rig;
    rig.open_session(9, DictationMode::Instant);
    auto ends = make_chunk_channel(1);
    ChunkBacklog backlog;
    // The sizes 1,000, 1,001 and 1,002 differ, so the order of delivery can be read from them;
    // together they make the 3,003 of the log line.
    for (int i = 0; i < 3; ++i) backlog_chunk(backlog, chunk(9, 1000 + i));
    std::atomic<bool> drain{false};
    LogRecorder log;
    end_session_backlog(rig.app, backlog, ends.sender, 9, true, false, drain);
    EXPECT_TRUE(drain.load());
    EXPECT_TRUE(log.has("audio: 3 chunk(s) (3003 samples) still queued at session end — draining off-thread"));
    for (int i = 0; i < 3; ++i) {
        AudioChunk got;
        ASSERT_EQ(recv_soon(ends.receiver, got), RecvResult::Value);
        EXPECT_EQ(got.samples.size(), 1000u + i);
        got.samples.clear();
    }
    AudioChunk marker;
    // The marker comes after the last audio, so whoever receives it knows that nothing of the
    // session is still to come. It carries no samples and no session mode.
    ASSERT_EQ(recv_soon(ends.receiver, marker), RecvResult::Value);
    EXPECT_EQ(marker.end_of_session, 1);
    EXPECT_EQ(marker.session_mode, CHUNK_MODE_NONE);
    EXPECT_TRUE(marker.samples.empty());
    EXPECT_EQ(rig.pending(), 1u) << "the marker holds one pending delivery";
    { AudioChunk dropped = std::move(marker); }
    // The pending delivery is released when the marker is destroyed, not when it is received, so
    // the session counts as busy for as long as someone holds it.
    EXPECT_EQ(rig.pending(), 0u);
    // The receiver can see the marker before the drain thread has finished its own accounts, so
    // the counters are polled for up to a second.
    for (int i = 0; i < 200 && DRAINS_IN_FLIGHT.load() != 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(DRAINS_IN_FLIGHT.load(), 0u);
    EXPECT_EQ(DRAIN_PARKED_SAMPLES.load(), 0u);
}

// Cancelling wins over draining: three chunks are parked, yet no thread is started and they are
// discarded on the spot.
TEST(ChunkQueue, ACancelledSessionDiscardsItsBacklog) {
    SimRig rig;
    auto ends = make_chunk_channel();
    ChunkBacklog backlog;
    for (int i = 0; i < 3; ++i) backlog_chunk(backlog, chunk(11, 10));
    std::atomic<bool> drain{false};
    LogRecorder log;
    end_session_backlog(rig.app, backlog, ends.sender, 11, true, true, drain);
    EXPECT_FALSE(drain.load());
    EXPECT_TRUE(log.has("audio: session cancelled — discarding 3 buffered chunk(s) the STT queue had not taken yet"));
    take_destroyed_for_session(11);
}

TEST(ChunkQueue, AThirdDrainWhileTwoRunIsRefused) {
    SimRig rig;
    auto ends = make_chunk_channel(1);
    AudioChunk filler = chunk(1, 1);
    ASSERT_EQ(ends.sender.try_send(filler), SendResult::Sent);  // the channel stays full: drains wait
    std::atomic<bool> d1{false}, d2{false}, d3{false};
    // Each backlog ends with its pass through the loop while its drain still waits for room, so
    // the drain has to own the chunks it was given.
    for (auto [id, flag] : {std::pair{21u, &d1}, std::pair{22u, &d2}}) {
        ChunkBacklog b;
        backlog_chunk(b, chunk(id, 100));
        end_session_backlog(rig.app, b, ends.sender, id, false, false, *flag);
    }
    EXPECT_TRUE(d1.load());
    EXPECT_TRUE(d2.load());
    ChunkBacklog third;
    backlog_chunk(third, chunk(23, 500));
    LogRecorder log;
    end_session_backlog(rig.app, third, ends.sender, 23, false, false, d3);
    EXPECT_FALSE(d3.load());
    // The 200 samples are those of the two waiting drains, and the 500 are the backlog that asked.
    // The number of drains in the line includes the one refused.
    EXPECT_TRUE(log.has("audio: 3 drain(s) already holding 200 samples — refusing to park 500 more"));
    EXPECT_EQ(take_destroyed_for_session(23), 500u) << "the refused chunks are this session's loss";
    ends.receiver.close();  // lets the two drains end
    for (int i = 0; i < 400 && DRAINS_IN_FLIGHT.load() != 0; ++i) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(DRAINS_IN_FLIGHT.load(), 0u);
    EXPECT_EQ(DRAIN_PARKED_SAMPLES.load(), 0u);
}

// Fault 1: the drain's losses are reported by the drain, once, on its own
// session; they do not reach the per-session count the worker reports.
TEST(ChunkQueueFault, ADrainWhoseChannelClosesReportsItsLossOnceOnItsOwnSession) {
    SimRig rig;
    rig.open_session(30, DictationMode::Flow);
    auto ends = make_chunk_channel(1);
    // The filler belongs to another session, so whatever becomes of it cannot enter the loss of
    // session 30.
    AudioChunk filler = chunk(29, 1);
    ASSERT_EQ(ends.sender.try_send(filler), SendResult::Sent);
    ChunkBacklog backlog;
    for (int i = 0; i < 4; ++i) backlog_chunk(backlog, chunk(30, 16'000));
    std::atomic<bool> drain{false};
    end_session_backlog(rig.app, backlog, ends.sender, 30, /*live=*/false, false, drain);
    ASSERT_TRUE(drain.load());
    AudioChunk got;
    ASSERT_EQ(recv_soon(ends.receiver, got), RecvResult::Value);  // the filler
    got.samples.clear();
    ASSERT_EQ(recv_soon(ends.receiver, got), RecvResult::Value);  // the first of four
    got.samples.clear();
    LogRecorder log;
    ends.receiver.close();
    // The drain writes its report from its own thread, so the history is read after the last drain
    // has ended.
    for (int i = 0; i < 400 && DRAINS_IN_FLIGHT.load() != 0; ++i) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(DRAINS_IN_FLIGHT.load(), 0u);
    auto errors = rig.history_errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(rig.severity(), SessionOutcome::Problem) << "filed on session 30";
    // One chunk may still sit in the channel when it closes (it ends with the
    // channel, counted by its destruction); the drain reports what it did not
    // send. Together: the three chunks never received, each counted once.
    const std::string& row = errors[0];
    // After the filler and the first chunk, 3 × 16,000 = 48,000 samples are outstanding. If one
    // chunk was in the channel at the close, 16,000 are counted here and the drain reports 32,000,
    // about 2.0 s; otherwise it reports all 48,000.
    const uint64_t in_channel = take_destroyed_for_session(30);
    EXPECT_EQ(row, fell_behind_sentence(48'000 - in_channel, false));
    EXPECT_TRUE(in_channel == 0 || in_channel == 16'000) << in_channel;
    // The marker could not be delivered, but its pending delivery must still be released, or the
    // session would look unfinished.
    EXPECT_TRUE(rig.settled()) << "the marker's release ran";
}

TEST(ChunkQueueFault, LossesOfOneSessionAreNeverCountedForAnother) {
    take_destroyed_for_session(41);
    take_destroyed_for_session(42);
    { AudioChunk late = chunk(41, 700); }  // session 41's chunk ends after its worker returned
    // Session 42 is asked first: a counter shared by all sessions would hand it the 700 samples
    // lost by session 41.
    EXPECT_EQ(take_destroyed_for_session(42), 0u);
    EXPECT_EQ(take_destroyed_for_session(41), 700u);
    EXPECT_EQ(take_destroyed_for_session(41), 0u) << "taken once";
}

// Fault 2: the pages show "Live" and "Polished"; "Flow mode" is never named.
TEST(ChunkQueueFault, TheFellBehindSentenceSuggestsPolishedModeOnlyForLiveSessions) {
    EXPECT_EQ(fell_behind_sentence(48'000, true),
              "About 3.0s of what you said couldn't be transcribed — the computer fell behind. Try Polished mode or a "
              "smaller model for long dictations.");
    EXPECT_EQ(fell_behind_sentence(52'800, false),
              "About 3.3s of what you said couldn't be transcribed — the computer fell behind. Try a smaller model for "
              "long dictations.");
    for (bool live : {true, false}) EXPECT_EQ(fell_behind_sentence(1, live).find("Flow"), std::string::npos);
}

// A handful of samples is no loss a user notices; only one that is files the
// sentence, which then never reads "About 0.0s".
TEST(FellBehind, OnlyALossTheUserWouldNoticeFilesTheSentence) {
    const std::pair<uint64_t, bool> cases[] = {{0, false}, {160, false}, {1049, false}, {3999, false},
                                               {4000, true}, {48'000, true}};
    for (const auto& [lost, noticed] : cases) {
        EXPECT_EQ(noticeable_loss(lost), noticed) << lost;
        if (noticed) {
            EXPECT_EQ(fell_behind_sentence(lost, false).find("About 0.0s"), std::string::npos) << lost;
        }
    }
}

TEST(CaptionFeed, BatchesOfPointFourSecondsGoWholeAndAPartialOneNever) {
    auto ch = make_caption_channel();
    std::vector<int16_t> four(4000, 3);
    ch.feed.push(four);
    CaptionBatch got;
    EXPECT_EQ(ch.receiver.try_recv(got), RecvResult::Empty);
    // 4,000 samples were too few to send and stayed pending. With these there are 8,000, and all
    // of them go as one batch, with nothing split off or held back.
    ch.feed.push(four);
    ASSERT_EQ(ch.receiver.try_recv(got), RecvResult::Value);
    EXPECT_EQ(got.size(), 8000u);
    std::vector<int16_t> three(3000, 1);
    ch.feed.push(three);
    preview::close_feed(ch.feed);
    EXPECT_EQ(ch.receiver.try_recv(got), RecvResult::Closed) << "the partial batch is discarded";
}

// Nothing is received here, so sixteen batches fill the channel and the seventeenth is skipped.
// The feed does not wait for a slow preview, as that would hold up whoever pushes the audio; the
// loss is counted and logged at the close.
TEST(CaptionFeed, AnEngineSixteenBatchesBehindCostsASkippedBatch) {
    auto ch = make_caption_channel();
    std::vector<int16_t> batch(CAPTION_BATCH, 2);
    for (int i = 0; i < 17; ++i) ch.feed.push(batch);
    EXPECT_EQ(ch.feed.skipped, 1u);
    LogRecorder log;
    preview::close_feed(ch.feed);
    EXPECT_TRUE(log.has("preview: 1 audio batches skipped while the preview was busy"));
}

TEST(CaptionFeed, AnEngineThatEndedClosesTheFeed) {
    auto ch = make_caption_channel();
    ch.receiver.close();
    std::vector<int16_t> batch(CAPTION_BATCH, 2);
    // The feed learns that the receiver has gone when it tries to send a full batch. From then on
    // pushed audio is not kept, or pending would grow for the rest of the session.
    ch.feed.push(batch);
    EXPECT_TRUE(ch.feed.closed);
    ch.feed.push(batch);
    EXPECT_TRUE(ch.feed.pending.empty());
}

}  // namespace
}  // namespace zelmapp::audio
