// End to end with real speech: an espeak-ng recording of three sentences
// separated by 1 s pauses, made at test time by tools/make_listen_fixture.sh,
// played through the sim microphone at 44.1 kHz into a Live session with the
// built-in voice-activity detector and the 44.1 → 16 kHz converter. It comes
// out as three chunks whose bounds lie within 100 ms of the pauses.
#include <cstdio>
#include <filesystem>
#include <sstream>

#include "dictation/listen/rig.h"

namespace zelmapp::audio {
namespace {

using listen_test::LogRecorder;
using listen_test::SimRig;
using platform::sim::SimMic;
using platform::sim::SimSignal;
using namespace std::chrono_literals;

// Plays synthetic speech through the listen worker and compares where the chunks end with where
// the pauses lie. A script writes the recording and prints each pause as a pair of frame numbers;
// the worker then runs on its own thread while the test moves the simulated clock. Chunk ends are
// worked out afterwards by adding up sample counts from the channel.
struct Pause {
    double start_s = 0, end_s = 0;
};

// Returns what the command wrote to standard output. A status of -1 may mean that it could not be
// started; otherwise it is the raw pclose value, of which only zero or not zero is used here.
std::string run_command(const std::string& cmd, int& status) {
    std::string out;
    FILE* p = ::popen(cmd.c_str(), "r");
    if (!p) {
        status = -1;
        return out;
    }
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    status = ::pclose(p);
    return out;
}

TEST(ListenEndToEnd, ThreeSpokenSentencesBecomeThreeLiveChunksCutInThePauses) {
    int status = 0;
    run_command("command -v espeak-ng >/dev/null && command -v sox >/dev/null", status);
    if (status != 0) GTEST_SKIP() << "espeak-ng and sox are needed (scripts/bootstrap installs them)";
    // Without the variable the script is looked up from the current directory, which then has to
    // be the source root.
    const char* src = std::getenv("ZELMAPP_SOURCE_DIR");
    const std::filesystem::path root = src ? src : ".";
    // The process id keeps test runs in parallel from overwriting each other's recording.
    const auto wav = std::filesystem::temp_directory_path() / ("zelmapp-listen-e2e-" + std::to_string(::getpid()) + ".wav");
    const std::string out = run_command("bash '" + (root / "tools" / "make_listen_fixture.sh").string() + "' '" +
                                            wav.string() + "'",
                                        status);
    ASSERT_EQ(status, 0) << out;
    std::vector<Pause> pauses;
    {
        std::istringstream in(out);
        std::string word;
        // Each entry is a word, which is ignored, and two frame numbers at 44.1 kHz: 66150 becomes
        // 1.5 s.
        uint64_t a = 0, b = 0;
        while (in >> word >> a >> b) pauses.push_back({a / 44100.0, b / 44100.0});
    }
    ASSERT_EQ(pauses.size(), 3u) << out;
    auto signal = SimSignal::from_wav(wav);
    // Removed before the signal is checked, so a recording that fails to load leaves no file
    // behind.
    std::filesystem::remove(wav);
    ASSERT_TRUE(signal);
    ASSERT_EQ(signal->rate, 44100u);

    SimRig rig;
    SimMic mic;
    mic.key = "e2e";
    mic.name = "Speech";
    mic.rate = 44100;
    // 441 frames at 44100 Hz make blocks of 10 ms.
    mic.block_frames = 441;
    mic.signal = std::move(*signal);
    mic.after_end = true;
    rig.sim.audio().set_mics({mic});
    rig.sim.audio().set_default("e2e");
    rig.open_session(15, DictationMode::Instant);
    auto chunks = make_chunk_channel(8);
    ListenArgs args;
    args.app = &rig.app;
    args.live = true;
    args.silence_ms = 0;
    args.session_id = 15;
    args.chunk_sender = chunks.sender;
    args.dictation_start = rig.sim.clock().now();
    // Copied before the worker moves args away; afterwards this pointer is the test's only way to
    // the stop flag.
    auto stop = args.stop;
    LogRecorder log;
    auto worker = std::async(std::launch::async, [&] { return run_listen_worker(std::move(args)); });
    const double total_s = pauses.back().end_s;
    // Runs 200 ms past the end of the last pause, so that the third sentence can also be cut: an
    // end at 7.25 s gives 7450 ms.
    rig.advance_paced(std::chrono::milliseconds(static_cast<int64_t>(total_s * 1000) + 200));
    stop->store(true);
    // The worker may still be waiting on simulated time after the stop, so the clock has to keep
    // moving until it returns.
    rig.advance_until_ready(worker);
    Recording r = worker.get();

    std::vector<double> bounds;
    // Running total of samples at 16 kHz; a total of 32000 puts a chunk end at 2.0 s. This matches
    // the recording only while chunks follow each other without gaps.
    uint64_t at = 0;
    AudioChunk c;
    while (chunks.receiver.try_recv(c) == RecvResult::Value) {
        EXPECT_EQ(c.session_mode, CHUNK_MODE_LIVE);
        at += c.samples.size();
        bounds.push_back(at / 16000.0);
        c.samples.clear();
    }
    std::ostringstream seen;
    for (double b : bounds) seen << b << "s ";
    for (auto& p : pauses) seen << "| pause " << p.start_s << "-" << p.end_s << " ";
    ASSERT_EQ(bounds.size(), 3u) << seen.str();
    // A pause from 2.0 to 3.0 s accepts a chunk end between 1.9 and 3.1 s.
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_GE(bounds[i], pauses[i].start_s - 0.1) << seen.str();
        EXPECT_LE(bounds[i], pauses[i].end_s + 0.1) << seen.str();
    }
    std::printf("[ e2e      ] chunk ends %s\n", seen.str().c_str());
    EXPECT_FALSE(r.empty());
}

}  // namespace
}  // namespace zelmapp::audio
