// The listen worker on the simulated desktop: the sim microphone, the sim
// clock and the sim threads, with the scripted detector. The scenario table
// of the "Must show" that needs the thread: dead device, digital
// zeros, quiet room, cancel with parked chunks, auto-stops, queued pre-roll,
// tail recovery, a microphone that will not open, and the Hold's watcher.
#include <algorithm>
#include <bit>
#include <thread>

#include "audio/test_support.h"

#include "dictation/polished.h"
#include "dictation/listen/rig.h"

namespace zelmapp::audio {
namespace {

using listen_test::has_line;
using listen_test::level_scorer;
using listen_test::LogRecorder;
using listen_test::mic16k;
using listen_test::QUIET;
using listen_test::SimRig;
using listen_test::SPEECH;
using listen_test::stretches;
using platform::sim::SimMic;
using platform::sim::SimSignal;
using namespace std::chrono_literals;

// Runs the listen worker on simulated devices and compares its recording, chunks, log lines,
// report rows and final state with values worked out by hand. The rig here installs one
// microphone, opens a session and fills in the worker's arguments. A test then runs the worker on
// a second thread while its own thread moves the simulated clock, waiting for the worker and the
// stream to sleep before a step, so frame counts come out exact. Arguments are moved into the
// worker, so flags a test needs later are copied out first. An automatic stop takes effect only
// once the framework queue is pumped. Later tests drive session control and the Hold watcher
// directly.
struct WorkerRig : SimRig {
    ChunkChannelEnds chunks = make_chunk_channel();
    ListenArgs args;

    WorkerRig(SimMic mic, bool live, uint32_t silence_ms, uint64_t id = 5) {
        mic.id.reset();  // no mute watcher thread: mute stays unknown
        // The id is cleared before the microphone is installed because a mute watcher would be one
        // more thread on the clock, and the pacing counts on two sleepers, the worker and its
        // stream.
        sim.audio().set_mics({mic});
        sim.audio().set_default(mic.key);
        // The session has to be current and Listening before the worker runs: the automatic stop
        // it posts is skipped for a session that is not current and refused outside Listening.
        open_session(id, live ? DictationMode::Instant : DictationMode::Flow);
        // Session ids repeat between tests, never in the program: forget what
        // an earlier test's chunks of this id lost.
        take_destroyed_for_session(id);
        args.app = &app;
        args.live = live;
        args.silence_ms = silence_ms;
        args.session_id = id;
        // The rig keeps its own handle on both ends, so chunks can still be read after the
        // arguments have moved into the worker. A test that swaps the channel must set this sender
        // again.
        args.chunk_sender = chunks.sender;
        args.dictation_start = sim.clock().now();
    }
    // Works once per rig, since it moves the arguments away. The default pacing applies: two
    // sleepers and steps of 5 ms.
    Recording run() {
        return run_while_advancing([this] { return run_listen_worker_with(std::move(args), level_scorer()); });
    }
    // Waits (real time) for the posted auto-stop and runs it on the "main thread".
    bool pump_auto_stop() {
        // The bound is in real time because the stop is posted by a helper thread that does not
        // depend on the simulated clock. If nothing arrives within 20 s the pump finds an empty
        // queue and the result is false.
        const auto bound = std::chrono::steady_clock::now() + 20s;
        while (sim.framework().queued() == 0 && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(1ms);
        return sim.framework().pump_until_idle() > 0;
    }
    // Drains without blocking and keeps arrival order. Call it once the worker has ended, or later
    // chunks are missed.
    std::vector<AudioChunk> received() {
        std::vector<AudioChunk> out;
        AudioChunk c;
        while (chunks.receiver.try_recv(c) == RecvResult::Value) out.push_back(std::move(c));
        return out;
    }
};

double seconds_since(platform::MonoTime t0, platform::MonoTime t1) {
    return std::chrono::duration<double>(t1 - t0).count();
}

// With no packet at all the worker must give up on its own, and the phase must still be the
// starting one because nothing ever moved it on.
TEST(ListenWorker, ADeviceThatNeverDeliversEndsAfterTenSecondsStillStarting) {
    SimMic m = mic16k("a", SimSignal{});
    m.after_end = false;  // no packet, ever
    WorkerRig rig(m, true, 2000);
    // Copied before run() moves the arguments; the worker writes to the same shared object, which
    // is read after it has ended.
    auto phase = rig.args.phase;
    LogRecorder log;
    const auto t0 = rig.sim.clock().now();
    Recording r = rig.run();
    EXPECT_TRUE(r.empty());
    // This is simulated time, so the test does not take ten seconds. The tolerance leaves room for
    // the worker's wait between looks at the capture.
    EXPECT_NEAR(seconds_since(t0, rig.sim.clock().now()), 10.0, 0.1);
    EXPECT_EQ(phase->value.load(), PHASE_STARTING);
    EXPECT_TRUE(log.has("audio: no packets for 10s — treating the input device as dead"));
    auto rows = rig.reported();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].notice);
    EXPECT_EQ(rows[0].sentence, "The microphone stopped sending audio, so recording ended there. Check that the "
                             "device is still connected and that ZelmApp has microphone permission.");
    EXPECT_NE(rig.severity(), SessionOutcome::NoSound) << "a failure is not a no-sound session";
    // The worker only posts the stop. The state changes when the queue is pumped here, and a Live
    // session with nothing recorded goes to idle.
    ASSERT_TRUE(rig.pump_auto_stop());
    EXPECT_EQ(rig.state(), AppState::Idle);
}

// Samples that are exactly zero are treated apart from a quiet room: the phase changes to
// no-signal and the limit is 60 s instead of 6 s.
TEST(ListenWorker, DigitalZerosShowNoSignalAfterOnePointFiveSecondsAndStopAfterSixtyOfIt) {
    WorkerRig rig(mic16k("a", SimSignal::silence(16000, 1, 1.0)), false, 2000);
    auto phase = rig.args.phase;
    LogRecorder log;
    const auto t0 = rig.sim.clock().now();
    // Steps of 20 ms instead of 5 ms keep a simulated minute to roughly 3,000 steps.
    Recording r = rig.run_while_advancing([&] { return run_listen_worker_with(std::move(rig.args), level_scorer()); }, 2, 20ms);
    const auto lines = log.messages();
    EXPECT_TRUE(has_line(lines, "audio: session 5 has received only digital silence — the microphone may be muted or misrouted"));
    EXPECT_TRUE(has_line(lines, "audio: 60000 ms of no sound from the microphone — auto-stopping"));
    // Zeros also score as silence, so without the separate case the six-second no-speech stop
    // would fire first.
    EXPECT_FALSE(has_line(lines, "audio: 6000 ms elapsed with no speech detected — auto-stopping"));
    EXPECT_TRUE(has_line(lines, "audio: session 5 ended without a single non-zero sample"));
    // Shown at frame 94 (1.504 s), stopped 3749 frames later: 3843 × 16 ms.
    EXPECT_NEAR(seconds_since(t0, rig.sim.clock().now()), 61.49, 0.1);
    EXPECT_EQ(phase->value.load(), PHASE_NOSIGNAL);
    EXPECT_TRUE(r.empty());
    auto rows = rig.reported();
    ASSERT_EQ(rows.size(), 1u);
    // Filed as a notice rather than an error, with the session's outcome set to NoSound; the dead
    // device above must give neither.
    EXPECT_TRUE(rows[0].notice);
    EXPECT_EQ(rig.severity(), SessionOutcome::NoSound);
    EXPECT_EQ(rows[0].sentence, "No sound from your microphone, so nothing was recorded. Check that it isn't muted, "
                                    "or choose another microphone in Settings.");
    ASSERT_TRUE(rig.pump_auto_stop());
    EXPECT_TRUE(rig.went_thinking()) << "Polished, never segmented";
}

TEST(ListenWorker, AQuietRoomStopsAfterSixSecondsWithoutSpeech) {
    // QUIET is 5, not 0, so the samples are silence to the detector but still a live signal, which
    // keeps the no-signal case out of play.
    SimSignal quiet = stretches({{1.0, QUIET}});
    quiet.loop = true;
    // The 2000 ms silence cutoff must not fire here: no speech has been heard, so the session
    // lasts until the six-second limit.
    WorkerRig rig(mic16k("a", quiet), true, 2000);
    LogRecorder log;
    const auto t0 = rig.sim.clock().now();
    Recording r = rig.run();
    EXPECT_TRUE(log.has("audio: 6000 ms elapsed with no speech detected — auto-stopping"));
    // Seen at the worker's next look for packets, at most a tenth of a second later.
    EXPECT_NEAR(seconds_since(t0, rig.sim.clock().now()), 6.05, 0.06);
    // 6000 ms at 16 ms a frame is 375 frames of 256 samples, or 96,000 samples. A packet may carry
    // a little more, hence a lower bound.
    EXPECT_GE(r.size(), 375u * 256);
    // Simply not speaking is no fault, so unlike digital zeros it files no row.
    EXPECT_TRUE(rig.reported().empty());
    ASSERT_TRUE(rig.pump_auto_stop());
    EXPECT_EQ(rig.state(), AppState::Idle);
    auto& reason = rig.app.get<LastStopReason>();
    std::lock_guard l(reason.mu);
    EXPECT_EQ(reason.reason, StopReason::Auto);
}

TEST(ListenWorker, LiveChunksAtSoftPausesArriveWithExactBounds) {
    SimSignal s = stretches({{2.0, SPEECH}, {1.0, QUIET}, {2.0, SPEECH}, {1.0, QUIET}});
    // A silence setting of 0 means the one-second pauses cut chunks without ending the session, so
    // the test has to stop it by hand.
    WorkerRig rig(mic16k("a", s), true, 0);
    // Replaces the microphone installed by the constructor, so the id has to be cleared again.
    // Delivery goes on past the 6 s signal, because the clock runs to 7.5 s.
    rig.sim.audio().set_mics({[&] { auto m = mic16k("a", s); m.id.reset(); m.after_end = true; return m; }()});
    auto stop = rig.args.stop;
    // The lambda moves the arguments out on the worker's thread, so the test must not touch
    // rig.args from here on; the stop flag was copied for that reason.
    auto worker = std::async(std::launch::async, [&] { return run_listen_worker_with(std::move(rig.args), level_scorer()); });
    rig.advance_paced(7500ms);
    stop->store(true);
    rig.advance_until_ready(worker);
    Recording r = worker.get();
    auto got = rig.received();
    // Two pauses give two chunks. What follows the second cut is silence only, so the stop adds no
    // final chunk.
    ASSERT_EQ(got.size(), 2u);
    // 2 s = 125 frames; the 43rd silent frame ends at 168 frames.
    EXPECT_EQ(got[0].samples.size(), 168u * 256);
    // The cut falls on the 43rd silent frame: 43 × 16 ms = 688 ms.
    EXPECT_EQ(got[0].trailing_silence_ms, 688u);
    EXPECT_EQ(got[0].session_mode, CHUNK_MODE_LIVE);
    EXPECT_EQ(got[0].session_id, 5u);
    // The second speech starts inside frame 187 (scored silent) and ends inside
    // frame 312 (scored speech); its 43rd silent frame is frame 355.
    EXPECT_EQ(got[1].samples.size(), (356u - 168u) * 256);
    EXPECT_EQ(got[1].trailing_silence_ms, 688u);
    // The chunks are emptied before they are destroyed, since losses from destroyed chunks are
    // tallied by session id, the tally the rig's constructor resets.
    for (auto& c : got) c.samples.clear();
    EXPECT_FALSE(r.empty());
}

// A stop lands anywhere in a block's period and anywhere in the worker's
// wait for the next packet; wherever it lands, the tail is recovered and no
// captured speech counts as lost, so a dictation delivered in full never
// files "the computer fell behind".
TEST(ListenWorker, AStopAtAnyPhaseOfTheCaptureLosesNoSamples) {
    // The first three devices deliver a block every 10 ms. The last one, with 1024 frames at 44.1
    // kHz, takes about 23.2 ms, so its blocks do not line up with the others' period.
    struct Device {
        uint32_t rate;
        std::size_t block;
    } devices[] = {{16000, 160}, {44100, 441}, {48000, 480}, {44100, 1024}};
    for (const auto& d : devices) {
        // Twelve offsets of 1 ms cover more than one whole 10 ms block period. Each gets a fresh
        // rig, so clock, session and capture start over.
        for (int offset_ms = 0; offset_ms < 12; offset_ms += 1) {
            SCOPED_TRACE(::testing::Message() << d.rate << " Hz, blocks of " << d.block << ", stop at +" << offset_ms
                                              << " ms");
            SimMic mic = mic16k("a", stretches({{2.0, SPEECH}}));
            mic.rate = d.rate;
            mic.block_frames = d.block;
            WorkerRig rig(mic, false, 0);
            auto stop = rig.args.stop;
            LogRecorder log;
            auto worker = std::async(std::launch::async,
                                     [&] { return run_listen_worker_with(std::move(rig.args), level_scorer()); });
            // The step must be 1 ms: advance_paced rounds up to whole steps, so with 5 ms a stop
            // meant for 701 ms would land at 705 ms.
            rig.advance_paced(std::chrono::milliseconds(700 + offset_ms), 2, 1ms);
            stop->store(true);
            rig.advance_until_ready(worker, 2, 1ms);
            Recording r = worker.get();
            EXPECT_FALSE(r.empty());
            // A loss would show in two places, the log line and the report row filed for the user,
            // and both are checked.
            for (const auto& line : log.messages())
                EXPECT_EQ(line.find("of captured speech were dropped"), std::string::npos) << line;
            for (const auto& row : rig.reported()) EXPECT_EQ(row.sentence.find("fell behind"), std::string::npos) << row.sentence;
            for (auto& c : rig.received()) c.samples.clear();
        }
    }
}

// The stop wakes the worker where it waits for its next look at the capture:
// wherever the stop lands in that wait, the worker ends with the clock still
// at the stop, and its recording holds every block the microphone delivered
// up to the stop and nothing after it.
TEST(ListenWorker, AStopEndsTheWorkerAtOnceWithEveryBlockDeliveredBeforeIt) {
    // 700 ms lies on a block boundary, 701 ms just past one and 749 ms just before the next; the
    // others fall in between.
    for (int stop_ms : {700, 701, 712, 725, 749}) {
        SCOPED_TRACE(::testing::Message() << "stop at " << stop_ms << " ms");
        WorkerRig rig(mic16k("a", stretches({{2.0, SPEECH}})), false, 0);  // blocks of 10 ms
        auto stop = rig.args.stop;
        auto worker = std::async(std::launch::async,
                                 [&] { return run_listen_worker_with(std::move(rig.args), level_scorer()); });
        rig.advance_paced(std::chrono::milliseconds(stop_ms), 2, 1ms);
        // Both asleep again: every block due by now is in the worker's hands or its channel.
        ASSERT_TRUE(rig.sim.clock().wait_for_sleepers(2, 10s));
        // Taken after both threads are asleep again, so nothing due before the stop is still on
        // its way when the flag is set.
        const auto stopped_at = rig.sim.clock().now();
        stop->store(true);
        // The clock stands still: a worker that waits for its next look never returns here.
        const bool at_once = worker.wait_for(5s) == std::future_status::ready;
        // Read before the clock moves again below; otherwise a late worker's end time would
        // include the test's own steps.
        const auto ended_at = rig.sim.clock().now();
        // Lets a worker that did not react to the stop finish anyway, so the test fails on its
        // expectations instead of hanging in get().
        rig.advance_until_ready(worker, 2, 1ms);
        Recording r = worker.get();
        EXPECT_TRUE(at_once) << "the worker waited for its next look at the capture after the stop";
        EXPECT_EQ(ended_at, stopped_at);
        // Only completed blocks count: a stop at 749 ms gives 749 / 10 = 74 blocks of 160 samples,
        // or 11,840, and the 9 ms begun after them are left out.
        EXPECT_EQ(r.size(), static_cast<std::size_t>(stop_ms / 10) * 160);
        for (auto& c : rig.received()) c.samples.clear();
    }
}

// A sound server that stalls and then hands over seconds of small blocks at
// once, while the worker sleeps between looks for packets: none of it is
// lost, and nothing is reported as lost.
TEST(ListenWorker, ABurstOfBlocksAfterAStallIsKeptWhole) {
    WorkerRig rig(mic16k("a", stretches({{5.0, SPEECH}})), false, 0);  // 10 ms blocks
    auto stop = rig.args.stop;
    LogRecorder log;
    auto worker = std::async(std::launch::async, [&] { return run_listen_worker_with(std::move(rig.args), level_scorer()); });
    // Half a second of ordinary pacing first, so the stall hits a session that is already
    // recording.
    rig.advance_paced(500ms);
    ASSERT_TRUE(rig.sim.clock().wait_for_sleepers(2, 10s));
    // One jump rather than small steps: the worker gets no look at the capture in between, so the
    // blocks pile up before it wakes.
    rig.sim.clock().advance(2500ms);  // 250 blocks fall due together
    rig.advance_paced(500ms);
    stop->store(true);
    rig.advance_until_ready(worker);
    Recording r = worker.get();
    for (const auto& line : log.messages())
        EXPECT_EQ(line.find("of captured speech were dropped"), std::string::npos) << line;
    // All 3.5 s, to within the steps of the clock; a cut burst would miss seconds.
    EXPECT_NEAR(static_cast<double>(r.size()), 3.5 * 16000, 0.1 * 16000);
    // 0.5 s + 2.5 s + 0.5 s make 56,000 samples, and the recording may differ by 1,600. A sound
    // recording must also leave no row telling the user that audio was lost.
    EXPECT_TRUE(rig.reported().empty());
}

TEST(ListenWorker, ALostDeviceAfterSpeechShowsDisconnectedTypingThenSendsTheFinalChunk) {
    WorkerRig rig(mic16k("a", stretches({{3.0, SPEECH}})), true, 0);
    auto phase = rig.args.phase;
    LogRecorder log;
    auto worker = std::async(std::launch::async, [&] { return run_listen_worker_with(std::move(rig.args), level_scorer()); });
    rig.advance_paced(1000ms);
    rig.sim.audio().remove_mic("a");
    const auto lost_at = rig.sim.clock().now();
    // Asks for one sleeper because the microphone is gone and only the worker is sure to wait on
    // the clock. Asking for two could make each step sit out the ten-second real-time bound.
    rig.advance_until_ready(worker, 1);
    Recording r = worker.get();
    EXPECT_EQ(phase->value.load(), PHASE_DISCONNECTED_TYPING);
    EXPECT_NEAR(seconds_since(lost_at, rig.sim.clock().now()), 2.0, 0.15) << "the pill shows it for about two seconds";
    const auto lines = log.messages();
    EXPECT_TRUE(has_line(lines, "audio: input stream failed — ending session"));
    auto got = rig.received();
    ASSERT_EQ(got.size(), 1u) << "the final chunk of the Live session";
    // The speech had no pause, so nothing was cut earlier and the final chunk holds the whole
    // recording.
    EXPECT_EQ(got[0].samples.size(), r.size());
    got.clear();
    auto rows = rig.reported();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].notice);
    EXPECT_EQ(rows[0].sentence, "The microphone stopped responding mid-recording (unplugged, or its permission was "
                             "revoked), so recording ended there. Reconnect it or pick another input in Settings.");
    // Speech captured before the loss is still delivered, so the mark on the verdict is what tells
    // that the session is incomplete.
    EXPECT_TRUE(rig.audio_lost()) << "the session's capture-failed mark";
    ASSERT_TRUE(rig.pump_auto_stop());
    EXPECT_EQ(rig.state(), AppState::Idle);
}

TEST(ListenWorker, APolishedSessionWhoseRolloverTheLatchRefusedIsCappedAtTenMinutes) {
    SimSignal talk = stretches({{1.0, SPEECH}});
    // Endless speech with the silence cutoff off leaves the length limit as the only thing that
    // can end this session.
    talk.loop = true;
    WorkerRig rig(mic16k("a", talk), false, 0);
    // Must come after the constructor, which points the hand-off at session 5. With 99 there, the
    // worker's request for a segment no longer matches its own session.
    rig.hand_segments_to(99);  // another session holds the latch: every ask is refused
    LogRecorder log;
    // Ten simulated minutes are 30,000 steps of 20 ms; the default step would need 120,000.
    Recording r = rig.run_while_advancing([&] { return run_listen_worker_with(std::move(rig.args), level_scorer()); }, 2, 20ms);
    const auto lines = log.messages();
    EXPECT_EQ(listen_test::count_prefix(lines, "audio: Flow segment"), 0) << "the forced rollover at 300 s was refused";
    // The recording is cut to the limit exactly, 600 s × 16,000 = 9,600,000 samples, even when the
    // last packet reaches beyond it.
    EXPECT_EQ(r.size(), POLISHED_CAP);
    const bool capped_at_top = has_line(lines, "audio: session hit 9600000-sample cap (600s) — force-stopping");
    const bool capped_by_packet = listen_test::count_prefix(lines, "audio: packet carried the session ") == 1;
    // Which line appears depends on whether a packet ends exactly at the limit or crosses it.
    // Either is right, so the test accepts both.
    EXPECT_TRUE(capped_at_top || capped_by_packet);
    auto rows = rig.reported();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].sentence, "Recording reached this mode's 10-minute limit and stopped there.");
    EXPECT_FALSE(rows[0].notice);
    EXPECT_EQ(rig.severity(), SessionOutcome::Problem);
    ASSERT_TRUE(rig.pump_auto_stop());
    EXPECT_TRUE(rig.went_thinking()) << "never segmented: the whole recording is transcribed";
}

TEST(ListenWorker, ACancelDiscardsTheParkedChunks) {
    SimSignal s = stretches({{2.0, SPEECH}, {1.0, QUIET}, {2.0, SPEECH}, {1.0, QUIET}, {2.0, SPEECH}, {1.0, QUIET},
                             {2.0, SPEECH}, {1.0, QUIET}});
    WorkerRig rig(mic16k("a", s), true, 0);
    // Room for one chunk and nobody reading: the first cut fills the channel and the next three
    // stay parked with the worker.
    rig.chunks = make_chunk_channel(1);  // the chunk worker takes one and then falls behind
    // Without this the worker would keep sending into the channel made by the constructor.
    rig.args.chunk_sender = rig.chunks.sender;
    ListenSession session;
    // Ties the session's flags to those in the arguments, so it has to run before the arguments
    // are moved into the thread; otherwise the cancel would not reach the worker.
    bind_session_flags(session, rig.args);
    LogRecorder log;
    ASSERT_TRUE(spawn_listen_thread(rig.app, session, [&rig]() mutable {
        return run_listen_worker_with(std::move(rig.args), level_scorer());
    }));
    // The four speech and pause pairs last 12 s. The last speech ends at 11 s and its cut comes
    // about 0.7 s later, so four chunks exist before the cancel.
    rig.advance_paced(12500ms);
    // The cancel returns the worker's recording and so waits for it. It runs on another thread,
    // leaving this one free to move the clock.
    Recording r = rig.run_while_advancing([&] { return cancel_listen_session(std::move(session)); });
    const auto lines = log.messages();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.rfind("audio: soft-pause chunk → ", 0) == 0; }), 4);
    EXPECT_TRUE(has_line(lines, "audio: session cancelled — discarding any unsent final chunk"));
    EXPECT_TRUE(has_line(lines, "audio: session cancelled — discarding 3 buffered chunk(s) the STT queue had not taken yet"));
    EXPECT_TRUE(rig.reported().empty()) << "a cancelled session files no reports";
    auto got = rig.received();
    EXPECT_EQ(got.size(), 1u);
    // Read while the received chunk is still alive in got. The three parked ones have already
    // given up their guards; clearing got releases the last.
    EXPECT_EQ(rig.pending(), 1u) << "only the chunk in the channel still holds a pending delivery";
    got.clear();
    EXPECT_GE(r.size(), 12u * 16000) << "a cancelled session returns what it recorded, untrimmed";
    EXPECT_EQ(rig.pending(), 0u) << "every discarded chunk released its guard";
}

// On the built-in detector the worker hands over, with what is decoded, the
// scores a detector fresh at its first sample gives it, bit for bit: the
// whole recording of a Polished session, each chunk of a Live one. The
// detector's fixture, spoken into the microphone, ends each session by its
// silence cutoff.
TEST(ListenWorker, OnTheBuiltInDetectorWhatIsDecodedComesWithItsFreshScores) {
    auto sound = SimSignal::from_wav(test::fixture("vad_mix_16k.wav"));
    ASSERT_TRUE(sound.has_value());
    // Reference scores from a new detector run over the given samples. The division drops an
    // incomplete last frame, so the worker must not score one either.
    auto fresh = [](const std::vector<int16_t>& samples) {
        auto vad = VoiceDetector::create();
        EXPECT_TRUE(vad.has_value());
        std::vector<float> out(samples.size() / VAD_FRAME);
        if (vad) vad->score_run(samples, out);
        return out;
    };
    // Compares bit patterns, not values within a tolerance: even 0.0 against -0.0 would count as
    // different.
    auto same_bits = [](const std::vector<float>& a, const std::vector<float>& b) {
        return a.size() == b.size() &&
               std::equal(a.begin(), a.end(), b.begin(),
                          [](float x, float y) { return std::bit_cast<uint32_t>(x) == std::bit_cast<uint32_t>(y); });
    };
    for (bool live : {false, true}) {
        SCOPED_TRACE(live ? "Live" : "Polished");
        WorkerRig rig(mic16k("a", *sound), live, 1000);
        const auto cell = rig.args.recording_scores;
        // The empty scorer selects the built-in detector; the other worker tests pass the scripted
        // one.
        Recording r = rig.run_while_advancing([&] { return run_listen_worker_with(std::move(rig.args), {}); });
        // More than 200 frames, or 3.2 s, so the comparison of scores cannot pass on a nearly
        // empty recording.
        ASSERT_GT(r.size(), 200u * VAD_FRAME);
        auto kept = take_scores(*cell);
        auto chunks = rig.received();
        if (!live) {
            ASSERT_TRUE(kept.has_value());
            EXPECT_TRUE(same_bits(*kept, fresh(r)));
            EXPECT_TRUE(chunks.empty());
        } else {
            EXPECT_FALSE(kept.has_value()) << "a Live recording is decoded in its chunks";
            ASSERT_FALSE(chunks.empty());
            for (auto& c : chunks) {
                ASSERT_TRUE(c.frame_scores.has_value());
                // Scored from the chunk's own first sample, not from the session's start. Scores
                // simply copied from the running session would carry over what the detector heard
                // before the cut.
                EXPECT_TRUE(same_bits(*c.frame_scores, fresh(c.samples)));
                c.samples.clear();
            }
        }
    }
}

TEST(ListenWorker, TheTailAfterTheStopIsRecoveredScoredAndTrimmedToTwoSeconds) {
    WorkerRig rig(mic16k("a", SimSignal::silence(16000, 1, 1.0)), true, 0);
    auto stream = build_input_stream(rig.app.platform.audio, rig.app.platform.clock, std::nullopt);
    ASSERT_TRUE(stream);
    PreOpenedInput pre;
    pre.stream = std::move(*stream);
    // Captured but not yet processed when the stop came: 1.024 s of speech, then 3.976 s of room.
    std::vector<float> speech(16384, SPEECH / 32767.0f), room(63616, QUIET / 32767.0f);
    // Order matters: speech goes in first and the room after it, so the trimming has a silent end
    // to work on.
    pre.pre_roll.push_back({rig.sim.clock().now(), speech});
    pre.pre_roll.push_back({rig.sim.clock().now(), room});
    rig.args.input = std::move(pre);
    // Set before the worker starts, so the pre-roll can reach the recording only through the
    // recovery after the stop.
    rig.args.stop->store(true);
    LogRecorder log;
    Recording r = rig.run();
    const auto lines = log.messages();
    EXPECT_TRUE(has_line(lines, "audio: recovered 80000 tail samples after stop"));
    EXPECT_TRUE(has_line(lines, "audio: recovered tail contains speech — it will be transcribed"));
    // Two seconds of silence are kept: 63,616 room samples shrink to 32,000. The 31,616 removed
    // are 1.976 s, which the log rounds to 2.0.
    EXPECT_TRUE(has_line(lines, "audio: trimmed 2.0s of trailing silence from the utterance"));
    EXPECT_EQ(r.size(), 16384u + 32000u);
    auto got = rig.received();
    ASSERT_EQ(got.size(), 1u) << "the Live session's final chunk";
    EXPECT_EQ(got[0].samples.size(), 16384u + 32000u);
    // 16,384 + 32,000 = 48,384 samples, and divided by 16,000 that is 3.024 s. The chunk is made
    // after the trimming, so it matches the returned recording.
    EXPECT_TRUE(has_line(lines, "audio: final chunk → 48384 samples (3.02s)"));
    got[0].samples.clear();
}

TEST(ListenWorker, AQueuedDictationsPreRollLeadsTheRecording) {
    SimSignal s = stretches({{1.0, SPEECH}, {1.0, QUIET}});
    s.loop = true;
    // Uses the plain rig because the arguments must arrive later, through the channel, while
    // capture is already running.
    SimRig rig;
    SimMic m = mic16k("a", s);
    m.id.reset();
    rig.sim.audio().set_mics({m});
    rig.sim.audio().set_default("a");
    rig.open_session(6, DictationMode::Instant);
    auto ends = make_queued_args_channel();
    LogRecorder log;
    // Starts capturing at once and holds the audio until arguments arrive or the channel closes.
    auto queued = std::async(std::launch::async, [&] {
        return run_queued_dictation(rig.app, ends.receiver, std::nullopt, rig.sim.clock().now(), level_scorer());
    });
    // The clock may move only once both threads sleep on it; an earlier step could pass before the
    // stream exists and shorten the pre-roll.
    ASSERT_TRUE(rig.sim.clock().wait_for_sleepers(2));
    rig.advance_paced(2000ms);  // while the previous dictation finishes
    auto chunks = make_chunk_channel();
    ListenArgs args;
    args.live = true;
    args.session_id = 6;
    args.chunk_sender = chunks.sender;
    auto stop = args.stop;
    // The hand-over starts the session proper. It moves the arguments, which is why the stop flag
    // was copied just above.
    ASSERT_TRUE(ends.sender.send(std::move(args)));
    rig.advance_paced(1000ms);
    stop->store(true);
    rig.advance_until_ready(queued);
    Recording r = queued.get();
    const auto lines = log.messages();
    const int n = listen_test::count_prefix(lines, "audio: queued dictation — ");
    EXPECT_EQ(n, 1);
    auto line = std::find_if(lines.begin(), lines.end(), [](auto& l) { return l.rfind("audio: queued dictation — ", 0) == 0; });
    ASSERT_NE(line, lines.end());
    // The count follows the prefix directly, and stoi stops at the first character that is not a
    // digit.
    const int packets = std::stoi(line->substr(std::string("audio: queued dictation — ").size()));
    EXPECT_NEAR(packets, 200, 5) << *line;  // 2 s of 10 ms packets
    ASSERT_GE(r.size(), 16000u);
    // The margin of 2 allows for rounding between 16-bit and float samples; the scripted scorer's
    // threshold has the same slack.
    EXPECT_NEAR(r[0], SPEECH, 2) << "the first words spoken during the wait lead the recording";
    EXPECT_NEAR(r[15999], SPEECH, 2);
    AudioChunk c;
    ASSERT_EQ(chunks.receiver.try_recv(c), RecvResult::Value) << "the pre-roll's speech is cut into a chunk too";
    // One second is 62.5 frames. Frame 62 starts at sample 15,872, still in the speech, so 63
    // frames score as speech and 43 silent ones follow: 106.
    EXPECT_EQ(c.samples.size(), 106u * 256) << "1 s of speech and 43 silent frames";
    c.samples.clear();
}

TEST(ListenWorker, AQueuedDictationCancelledBeforeItStartsDiscardsItsAudio) {
    SimRig rig;
    SimMic m = mic16k("a", stretches({{1.0, SPEECH}}));
    m.id.reset();
    rig.sim.audio().set_mics({m});
    rig.sim.audio().set_default("a");
    auto ends = make_queued_args_channel();
    LogRecorder log;
    auto queued = std::async(std::launch::async, [&] {
        return run_queued_dictation(rig.app, ends.receiver, std::nullopt, rig.sim.clock().now(), level_scorer());
    });
    ASSERT_TRUE(rig.sim.clock().wait_for_sleepers(2));
    rig.advance_paced(250ms);
    // Closing the channel without sending arguments is how a queued dictation is cancelled.
    ends.sender.close();
    rig.advance_until_ready(queued);
    EXPECT_TRUE(queued.get().empty());
    EXPECT_TRUE(log.has("audio: queued dictation cancelled before it started — audio discarded"));
    EXPECT_TRUE(rig.reported().empty());
}

TEST(ListenWorker, AMicrophoneThatWillNotOpenFilesItsSentenceAndReturnsNothing) {
    SimRig rig;
    // With no default input and no microphone named in the arguments, opening the stream has to
    // fail.
    rig.sim.audio().set_default(std::nullopt);
    rig.open_session(12, DictationMode::Flow);
    ListenArgs args;
    args.app = &rig.app;
    args.session_id = 12;
    ListenSession session;
    bind_session_flags(session, args);
    ASSERT_TRUE(spawn_listen_thread(rig.app, session, [&]() mutable { return run_listen_worker_with(std::move(args), level_scorer()); }));
    // Nobody moves the clock here, so this returns only because the failed opening ends the worker
    // without any wait on simulated time.
    Recording r = stop_listen_session(std::move(session));
    EXPECT_TRUE(r.empty());
    auto rows = rig.reported();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_FALSE(rows[0].notice);
    EXPECT_EQ(rig.severity(), SessionOutcome::Problem);
    // Only the text around the parentheses is fixed; the reason inside them comes from the failed
    // opening and is left open.
    EXPECT_EQ(rows[0].sentence.rfind("Couldn't open the microphone, so nothing was recorded (", 0), 0u);
    EXPECT_NE(rows[0].sentence.find("). Check the input device in Settings and that ZelmApp has microphone permission."),
              std::string::npos);
    auto helper = rig.sim.threads().spawned_names();
    EXPECT_NE(std::find(helper.begin(), helper.end(), "zelmapp-transition"), helper.end());
    WorkerRig* none = nullptr;
    (void)none;
    for (int i = 0; i < 500 && rig.sim.framework().queued() == 0; ++i) std::this_thread::sleep_for(2ms);
    rig.sim.framework().pump_until_idle();
    // A Flow session would normally go on to thinking, but here there is no recording to
    // transcribe.
    EXPECT_EQ(rig.state(), AppState::Idle) << "the could-not-open stop goes to idle";
}

TEST(SessionControl, AnAutoStopForAnOlderSessionIsSkipped) {
    SimRig rig;
    rig.open_session(8, DictationMode::Instant);
    LogRecorder log;
    // The request names session 7 while 8 is current. A late stop from a finished session must not
    // end the one that followed it.
    apply_auto_stop(AutoStopRequest{&rig.app, 7, AppState::Idle, 0});
    EXPECT_TRUE(log.has("state: auto-stop of session 7 skipped — session 8 is current"));
    EXPECT_EQ(rig.state(), AppState::Listening);
}

TEST(SessionControl, AnAutoStopAfterTheUserStoppedIsRefused) {
    SimRig rig;
    rig.open_session(8, DictationMode::Flow);
    {
        auto& s = rig.app.get<StateHolder>();
        std::lock_guard l(s.mu);
        // Stands in for the user's own stop arriving first. The session id still matches, so it is
        // the state check that has to refuse the request.
        s.state = AppState::Thinking;
    }
    LogRecorder log;
    apply_auto_stop(AutoStopRequest{&rig.app, 8, AppState::Thinking, 2000});
    EXPECT_TRUE(log.has("state: Listening → Thinking skipped — no longer in Listening"));
}

TEST(SessionControl, TheTransitionHelperPostsTheStopToTheMainThread) {
    SimRig rig;
    rig.open_session(3, DictationMode::Flow);
    spawn_transition_helper(rig.app, 3, AppState::Thinking, 1500);
    // Waits up to 20 s of real time for the helper's post, without pumping, so the next check sees
    // the state before the main thread has acted.
    for (int i = 0; i < 10000 && rig.sim.framework().queued() == 0; ++i) std::this_thread::sleep_for(2ms);
    EXPECT_EQ(rig.state(), AppState::Listening) << "nothing happens off the main thread";
    rig.sim.framework().pump_until_idle();
    // Thinking began: its transcription worker was started. (Its announcement
    // is left out when that worker, with nothing to transcribe here, has
    // already moved the state on.)
    const auto spawned = rig.sim.threads().spawned_names();
    EXPECT_NE(std::find(spawned.begin(), spawned.end(), worker::STT_THREAD), spawned.end())
        << ::testing::PrintToString(spawned);
    auto& t = rig.app.get<SessionTrailingSilenceMs>();
    std::lock_guard l(t.mu);
    // The trailing silence passed to the helper travels with the request and is stored when the
    // transition runs.
    EXPECT_EQ(t.ms, 1500u);
}

TEST(SessionControl, ARefusedTransitionHelperTellsTheUserToPressAgain) {
    SimRig rig;
    rig.open_session(3, DictationMode::Flow);
    // Refused by name, so only the helper's thread fails to start. The row is then the user's sole
    // hint that the recording is still running.
    rig.sim.threads().refuse("zelmapp-transition");
    LogRecorder log;
    spawn_transition_helper(rig.app, 3, AppState::Thinking, 0);
    auto rows = rig.reported();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].sentence, "The system refused a new thread, so this recording didn't finish on its own. Press "
                                    "the shortcut again to stop it — the audio is still there.");
    EXPECT_EQ(rig.state(), AppState::Listening);
}

TEST(SessionControl, AStopDecisionBeforeTheFirstSegmentKeepsThePolishedSessionWhole) {
    SimRig rig;
    rig.open_session(4, DictationMode::Flow);
    // Asking for the target also records the decision in the hand-off. With no segment sent yet,
    // the session is still whole and goes to thinking.
    EXPECT_EQ(machine::stop_target_state(rig.app), AppState::Thinking);
    auto& handoff = rig.app.get<SegmentHandoff>();
    std::lock_guard l(handoff.mu);
    EXPECT_TRUE(handoff.stop_decided) << "the worker's segment hand-off now refuses";
}

TEST(HoldWatcher, AnotherApplicationInFrontStandsTheHoldDown) {
    SimRig rig;
    rig.sim.desktop().add_window(10, {0, 100, "Editor"});
    rig.sim.desktop().add_window(20, {0, 200, "Browser"});
    rig.sim.desktop().set_image_path(100, "/usr/bin/editor");
    rig.sim.desktop().set_image_path(200, "/usr/bin/browser");
    rig.sim.desktop().set_foreground(10);
    // The watcher compares later foreground windows with this classification of the starting one,
    // so it is taken while the editor is in front.
    const auto target = powermode::classify_window(rig.app, 10).kind;
    auto stop = make_flag();
    auto changed = make_flag();
    LogRecorder log;
    auto watcher = std::async(std::launch::async, [&] { watch_hold_foreground(rig.app, target, stop, changed); });
    ASSERT_TRUE(rig.sim.clock().wait_for_sleepers(1));
    rig.sim.clock().advance(2s);
    EXPECT_FALSE(changed->load()) << "the same application: the Hold goes on";
    // Having no foreground window can be a passing state, so it must not end the Hold.
    rig.sim.desktop().set_foreground(0);
    rig.sim.clock().advance(1s);
    EXPECT_FALSE(changed->load()) << "no window is not a change";
    rig.sim.desktop().set_foreground(20);
    while (watcher.wait_for(0ms) != std::future_status::ready) rig.sim.clock().advance(100ms);
    EXPECT_TRUE(changed->load());
    EXPECT_TRUE(log.has("audio: foreground application changed during a hold — standing down"));
}

TEST(HoldWatcher, TheStopFlagEndsItWithinAHundredMilliseconds) {
    SimRig rig;
    auto stop = make_flag();
    auto changed = make_flag();
    auto watcher = std::async(std::launch::async, [&] { watch_hold_foreground(rig.app, {}, stop, changed); });
    ASSERT_TRUE(rig.sim.clock().wait_for_sleepers(1));
    // Stops the watcher between two of its looks rather than right at the start.
    rig.sim.clock().advance(250ms);
    stop->store(true);
    rig.sim.clock().advance(100ms);
    // The two seconds are real time for the thread to finish; the simulated clock has moved just
    // 100 ms since the flag was set.
    EXPECT_EQ(watcher.wait_for(2s), std::future_status::ready);
    // Ending through the stop flag must not look like a change of application, which would stand
    // the Hold down.
    EXPECT_FALSE(changed->load());
}

}  // namespace
}  // namespace zelmapp::audio
