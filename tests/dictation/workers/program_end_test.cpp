// The whole program on the simulated desktop (lib::run_on), asked to end in
// each state a session can be in, as SIGTERM, SIGINT or Quit in the tray ask
// it: the end runs its one order, no thread the program started is still
// running when run_on returns, the exit code is 0, and the saved History
// holds what that state leaves: nothing while idle, the quit's error row while
// recording, the transcript with an outcome that says it was ended by
// quitting while it was transcribed or typed, every row of a save the end
// found running, every count of a statistics write that stalled while the
// words were typed, and nothing of a model download the end stopped.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/lib.h"
#include "base/utf16.h"
#include "context/identity.h"
#include "delivery/verdict.h"
#include "recognition/downloads/support.h"
#include "dictation/inject_session.h"
#include "dictation/machine.h"
#include "dictation/filing.h"
#include "dictation/state.h"
#include "history/persist.h"
#include "history/state.h"
#include "history/stats.h"
#include "log_recorder.h"
#include "platform/sim/platform.h"
#include "recognition/download.h"
#include "recognition/preview.h"
#include "recognition/preview_download.h"
#include "recognition/transcribe.h"
#include "shell/app.h"
#include "shell/ending.h"
#include "sim_pacing.h"
#include "test_support.h"
#include "transforms/injection_gate.h"
#include "dictation/workers/dictation_support.h"

namespace zelmapp::workers_testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using platform::WindowId;

constexpr const char* QUIT_WHILE_RECORDING =
    "ZelmApp was quit while this dictation was still recording, so it was never transcribed.";

// The stand-in model, held mid-decode until the test lets it go, or, with
// the whisper decoder's stop, until the program's end stops it.
class HeldWords final : public transcribe::SpeechDecoder {
public:
    explicit HeldWords(bool stops = false) : stops_(stops) {}
    bool is_multilingual() const override { return false; }
    transcribe::DecodeAnswer transcribe(std::span<const int16_t> samples, const transcribe::LanguagePlan& plan,
                                        const transcribe::PrimingPrompt& prompt, bool a, bool b) const override {
        {
            std::unique_lock lock(mu_);
            decoding_ = true;
            cv_.notify_all();
            cv_.wait(lock, [&] { return released_ || stopped_; });
            if (stopped_) return fail("stopped", "stopped");
        }
        return words_.transcribe(samples, plan, prompt, a, b);
    }
    void stop() const override {
        std::lock_guard lock(mu_);
        stopped_ = stops_;
        cv_.notify_all();
    }
    bool wait_decoding(std::chrono::milliseconds limit) const {
        std::unique_lock lock(mu_);
        return cv_.wait_for(lock, limit, [&] { return decoding_; });
    }
    void release() const {
        std::lock_guard lock(mu_);
        released_ = true;
        cv_.notify_all();
    }

private:
    const bool stops_;
    FixedWords words_;
    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    mutable bool decoding_ = false;
    mutable bool released_ = false;
    mutable bool stopped_ = false;
};

class ProgramEnd : public ::testing::Test {
protected:
    static constexpr WindowId EDITOR = 0x1000, EDITOR_FIELD = 0x1001;
    static constexpr uint32_t EDITOR_PID = 701, EDITOR_THREAD = 7011;
    static constexpr platform::Duration STEP = 20ms;

    ProgramEnd() {
        const char* source = std::getenv("ZELMAPP_SOURCE_DIR");
        auto wav = platform::sim::SimSignal::from_wav(fs::path(source ? source : ".") /
                                                      "tests/audio/fixtures/vad_mix_16k.wav");
        EXPECT_TRUE(wav.has_value()) << "the speech fixture did not load";
        platform::sim::SimMic mic;
        mic.key = "a";
        mic.name = "Mic a";
        mic.rate = 16000;
        mic.block_frames = 160;
        if (wav) {
            mic.signal = *wav;
            mic.signal.loop = true;
        }
        sim.audio().set_mics({mic});
        sim.audio().set_default(mic.key);
        for (uint64_t id = 1; id <= 16; ++id) (void)audio::take_destroyed_for_session(id);
        auto& d = sim.desktop();
        d.add_window(EDITOR, {0, EDITOR_PID, "MainWindow"});
        d.add_window(EDITOR_FIELD, {EDITOR, EDITOR_PID, "Edit"});
        d.set_image_path(EDITOR_PID, "C:\\Windows\\System32\\notepad.exe");
        d.set_gui_thread(EDITOR, EDITOR_THREAD, {EDITOR, EDITOR_FIELD, EDITOR_FIELD});
        d.set_gui_thread(EDITOR_FIELD, EDITOR_THREAD, {EDITOR, EDITOR_FIELD, EDITOR_FIELD});
        d.add_control(EDITOR_FIELD, {});
        d.set_paste_reader(EDITOR, platform::sim::SimPasteReader{5ms, 1, EDITOR_PID, EDITOR});
        d.set_foreground(EDITOR);
    }

    ~ProgramEnd() override {
        if (core.joinable()) {
            sim.framework().quit(0);
            finish();
        }
        if (HasFailure()) std::fprintf(stderr, "---- the log ----\n%s----\n", log.dump().c_str());
    }

    // The program, on a thread of its own that becomes its main thread, up to
    // the moment it can dictate with `decoder`.
    void start(std::shared_ptr<const transcribe::SpeechDecoder> decoder, DictationMode mode = DictationMode::Flow,
               InjectMethod method = InjectMethod::Type) {
        core = std::thread([this] {
            code = lib::run_on(sim.platform(), {"--silent"}, "/", &trace);
            returned = true;
        });
        ASSERT_TRUE(advance_until([&] { return trace.setup_ran && trace.app && setup_done(); }))
            << "setup never finished";
        App& a = app();
        // The model load found no model file; the stand-in takes its place.
        ASSERT_TRUE(advance_until([&] { return transcribe::model_status(a.get<transcribe::Transcriber>()).has_value(); }));
        use_decoder(a.state, std::move(decoder));
        quiet_page_hooks(a);
        set_mode(a, mode);
        set_method(a, method);
    }

    bool setup_done() {
        // Setup runs inside the loop's first turn: a posted task runs after it.
        std::atomic<bool> ran{false};
        if (!sim.framework().post_to_main([&ran] { ran = true; })) return false;
        for (int i = 0; i < 2000 && !ran; ++i) std::this_thread::sleep_for(1ms);
        return ran.load();
    }

    // A dictation recorded for 3 s and stopped, up to its decode by `decoder`.
    void dictate_until_decoding(const std::shared_ptr<HeldWords>& decoder) {
        start(decoder);
        press();
        record_for(3s);
        press();
        ASSERT_TRUE(decoder->wait_decoding(20s)) << "the recording never reached the model";
        ASSERT_EQ(state(), AppState::Thinking);
    }

    App& app() { return *trace.app; }
    AppState state() { return machine::current_state(app()); }

    // A press of the dictation shortcut, run by the main loop as the shortcut's is.
    void press() {
        test_support::while_advancing(sim, STEP, [&] {
            std::promise<void> done;
            auto f = done.get_future();
            ASSERT_TRUE(sim.framework().post_to_main([&] {
                machine::handle_trigger(app());
                done.set_value();
            }));
            f.wait();
        });
    }
    void record_for(platform::Duration d) { test_support::advance_paced(sim, d, STEP); }

    // Moves simulated time in small steps while the program runs, until `done` holds.
    template <class F>
    bool advance_until(F done, std::chrono::seconds limit = 30s) {
        const auto bound = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < bound) {
            if (done()) return true;
            if (sim.clock().sleepers() > 0) sim.clock().advance(1ms);
            std::this_thread::sleep_for(200us);
        }
        return done();
    }

    // The end, asked for as a signal asks it (the loop is told to quit with
    // 0); time goes on passing while it runs.
    void end() {
        sim.framework().quit(0);
        // No time passes between the request and the end's beginning: a
        // thread the clock woke meanwhile could still type or press V.
        const auto bound = std::chrono::steady_clock::now() + 20s;
        while (!end_begun(app()) && std::chrono::steady_clock::now() < bound) std::this_thread::sleep_for(100us);
        finish();
    }
    void finish() {
        EXPECT_TRUE(advance_until([&] { return returned.load(); }, 60s)) << "the program never ended";
        core.join();
    }

    // What the end must leave in every state.
    void expect_a_clean_end() {
        EXPECT_EQ(code, 0);
        EXPECT_TRUE(trace.threads_left.empty()) << ::testing::PrintToString(trace.threads_left);
        EXPECT_TRUE(sim.threads().running().empty()) << ::testing::PrintToString(sim.threads().running());
        EXPECT_EQ(log.count_containing("exit: ended in "), 1u);
    }

    // The disk stalls under every write of stats.json from before the
    // dictation: its words still arrive and the session ends delivered with
    // nothing of the statistics on disk, and the end, once the disk moves
    // again, leaves the file holding every count the dictation made.
    void words_arrive_while_the_statistics_write_stalls(DictationMode mode) {
        start(std::make_shared<FixedWords>(), mode, InjectMethod::Type);
        if (HasFatalFailure()) return;
        const int stall = sim.files().hold(platform::sim::FileOp::RenameOver, "stats.json");
        press();
        record_for(3s);
        press();
        auto counted = [&] {
            auto& s = app().get<StatsState>();
            std::lock_guard lock(s.mu);
            return s.data;
        };
        ASSERT_TRUE(advance_until([&] { return state() == AppState::Idle && counted().delivered_sessions == 1; }))
            << "the dictation did not end delivered; the editor holds \"" << field_text() << "\"";
        EXPECT_FALSE(fs::exists(stats_file())) << "the words waited for stats.json to be written";
        const std::string typed = field_text();
        EXPECT_TRUE(typed.starts_with(SPOKEN)) << typed;
        const StatsData before_end = counted();
        EXPECT_EQ(before_end.total_words, stats::count_words(typed));
        EXPECT_EQ(before_end.total_sessions, 1u);
        EXPECT_GT(before_end.total_dictation_ms, 0u);

        sim.framework().quit(0);
        ASSERT_TRUE(advance_until([&] { return end_begun(app()); }));
        sim.files().release(stall);
        finish();
        expect_a_clean_end();
        ASSERT_TRUE(fs::exists(stats_file())) << "the end left the counts unsaved";
        auto saved = stats::parse(test_support::read_file(stats_file()));
        ASSERT_TRUE(saved) << saved.error().message;
        EXPECT_EQ(*saved, before_end) << stats::serialize(*saved) << "\nagainst what was counted:\n"
                                      << stats::serialize(before_end);
    }

    fs::path stats_file() const { return root.path() / std::string(APP_IDENTIFIER) / std::string(stats::FILE_NAME); }
    fs::path history_file() const { return root.path() / std::string(APP_IDENTIFIER) / "history.json"; }
    // The rows the end saved, newest first as the file keeps them.
    nlohmann::json saved_rows() {
        if (!fs::exists(history_file())) return nlohmann::json::array();
        auto doc = nlohmann::json::parse(test_support::read_file(history_file()), nullptr, false);
        if (doc.is_array()) return doc;
        if (doc.is_object() && doc.contains("entries")) return doc["entries"];
        ADD_FAILURE() << "history.json is not what the program writes: " << doc.dump();
        return nlohmann::json::array();
    }
    std::string field_text() { return utf16::to_utf8(sim.desktop().control_text_of(EDITOR_FIELD)); }

    test_support::LogRecorder log;
    test_support::TempDir root;
    platform::sim::SimPlatform sim{root.path()};
    lib::StartupTrace trace;
    std::thread core;
    std::atomic<bool> returned{false};
    int code = -1;
};

TEST_F(ProgramEnd, IdleEndsAtOnceAndFilesNothing) {
    start(std::make_shared<FixedWords>());
    end();
    expect_a_clean_end();
    EXPECT_EQ(saved_rows().size(), 0u);
}

TEST_F(ProgramEnd, ListeningCancelsTheRecordingAndFilesTheQuitRow) {
    start(std::make_shared<FixedWords>());
    press();
    ASSERT_EQ(state(), AppState::Listening);
    record_for(2s);
    end();
    expect_a_clean_end();
    EXPECT_EQ(log.count_containing("exit: a recording was under way — cancelled"), 1u);
    auto rows = saved_rows();
    ASSERT_EQ(rows.size(), 1u) << rows.dump();
    EXPECT_EQ(rows[0]["type"], "error");
    EXPECT_EQ(rows[0]["text"], QUIT_WHILE_RECORDING);
    EXPECT_EQ(field_text(), "");
}

// A decoder that cannot stop: the end waits for its words, files them and types nothing.
TEST_F(ProgramEnd, ThinkingFilesTheTranscriptAndTypesNothing) {
    auto decoder = std::make_shared<HeldWords>();
    dictate_until_decoding(decoder);
    if (HasFatalFailure()) return;
    sim.framework().quit(0);
    // The decode ends a moment after the end has begun.
    ASSERT_TRUE(advance_until([&] { return log.count_containing("exit: a dictation was being transcribed") == 1; }));
    decoder->release();
    finish();
    expect_a_clean_end();
    EXPECT_EQ(field_text(), "") << "text was typed after the end had begun";
    auto rows = saved_rows();
    ASSERT_EQ(rows.size(), 1u) << rows.dump();
    EXPECT_EQ(rows[0]["type"], "transcription");
    EXPECT_EQ(rows[0]["text"], SPOKEN);
    EXPECT_NE(rows[0].dump().find(std::string(worker::QUIT_MID_DELIVERY)), std::string::npos) << rows[0].dump();
}

// The whisper decoder stops at the end: the row keeps the recording instead.
TEST_F(ProgramEnd, ThinkingStopsTheDecodeAndFilesTheRecording) {
    auto decoder = std::make_shared<HeldWords>(true);
    dictate_until_decoding(decoder);
    if (HasFatalFailure()) return;
    end();
    expect_a_clean_end();
    EXPECT_EQ(field_text(), "");
    auto rows = saved_rows();
    ASSERT_EQ(rows.size(), 1u) << rows.dump();
    EXPECT_EQ(rows[0]["type"], "error");
    EXPECT_EQ(rows[0]["text"], std::string(worker::QUIT_MID_TRANSCRIPTION));
    ASSERT_TRUE(rows[0].contains("audio")) << rows[0].dump();
    // The clip the row names was written before the end was over.
    const auto clip = root.path() / std::string(APP_IDENTIFIER) / "recordings" / "history" /
                      (rows[0]["audio"].get<std::string>() + ".wav");
    EXPECT_TRUE(fs::exists(clip)) << "the row names a recording that was not written: " << clip;
}

TEST_F(ProgramEnd, TypingStopsMidTextAndTheRowSaysSo) {
    // The field refuses the one-shot insert, so the text goes out one keystroke at a time.
    sim.desktop().add_control(EDITOR_FIELD, platform::sim::SimEditControl{.replace_error = platform::DESKTOP_ACCESS_DENIED});
    start(std::make_shared<FixedWords>(), DictationMode::Flow, InjectMethod::Type);
    press();
    record_for(3s);
    press();
    auto typed = [&] {
        std::string text;
        for (const auto& ch : sim.keyboard().typed()) text += ch;
        return text;
    };
    ASSERT_TRUE(advance_until([&] { return typed().size() >= 5; })) << "nothing was typed";
    end();
    expect_a_clean_end();
    const std::string sent = typed();
    EXPECT_LT(sent.size(), std::string(SPOKEN).size()) << "the whole text was typed";
    EXPECT_EQ(std::string(SPOKEN).substr(0, sent.size()), sent);
    auto rows = saved_rows();
    ASSERT_EQ(rows.size(), 1u) << rows.dump();
    EXPECT_EQ(rows[0]["text"], SPOKEN);
    EXPECT_NE(rows[0].dump().find(std::string(worker::QUIT_MID_DELIVERY)), std::string::npos) << rows[0].dump();
}

TEST_F(ProgramEnd, PastingMidChordLetsTheModifierGoAndPastesNothing) {
    sim.clipboard().copy_from_other_app("the user's own words");
    start(std::make_shared<FixedWords>(), DictationMode::Flow, InjectMethod::Paste);
    press();
    record_for(3s);
    press();
    auto& keys = sim.keyboard();
    auto ctrl_down = [&] {
        auto e = keys.events();
        return !e.empty() && e.back() == "+Ctrl";
    };
    ASSERT_TRUE(advance_until(ctrl_down)) << "the chord never began";
    end();
    expect_a_clean_end();
    EXPECT_EQ(keys.paste_chords(), 0);
    ASSERT_FALSE(keys.events().empty());
    EXPECT_EQ(keys.events().back(), "-Ctrl") << "the modifier was left down";
    EXPECT_EQ(field_text(), "");
    EXPECT_EQ(sim.clipboard().contents(), std::optional<std::string>("the user's own words"));
    auto rows = saved_rows();
    ASSERT_EQ(rows.size(), 1u) << rows.dump();
    EXPECT_NE(rows[0].dump().find(std::string(worker::QUIT_MID_DELIVERY)), std::string::npos) << rows[0].dump();
}

TEST_F(ProgramEnd, ASaveRunningAtTheEndIsFinishedAndHoldsEveryRow) {
    start(std::make_shared<FixedWords>());
    // The disk stalls under the saver's write of the row below.
    const int stall = sim.files().hold(platform::sim::FileOp::RenameOver, "history.json");
    verdict::file_error_row(app(), 41, "a row the saver is writing");
    // Its staged copy is written; the rename over history.json is what stalls.
    auto staged = [&] {
        for (const auto& call : sim.files().calls())
            if (call.op == platform::sim::FileOp::CreateNewFile && call.path.filename().string().starts_with("history.json."))
                return true;
        return false;
    };
    ASSERT_TRUE(advance_until(staged)) << "the saver never wrote";
    sim.framework().quit(0);
    ASSERT_TRUE(advance_until([&] { return end_begun(app()); }));
    sim.files().release(stall);
    finish();
    expect_a_clean_end();
    auto rows = saved_rows();
    ASSERT_EQ(rows.size(), 1u) << rows.dump();
    EXPECT_EQ(rows[0]["text"], "a row the saver is writing");
}

TEST_F(ProgramEnd, PolishedWordsArriveWhileTheStatisticsWriteStalls) {
    words_arrive_while_the_statistics_write_stalls(DictationMode::Flow);
}

TEST_F(ProgramEnd, LiveWordsArriveWhileTheStatisticsWriteStalls) {
    words_arrive_while_the_statistics_write_stalls(DictationMode::Instant);
}

// ---- a download running ----

// A body of `size` bytes the host sends slowly enough to take minutes, fast
// enough that the client never takes it for a stalled host.
downloads_test::HttpsReply dripping(uint64_t size) {
    auto r = downloads_test::ok_reply({});
    r.zeros = size;
    r.drip_every = 50ms;
    r.drip_bytes = 256;
    return r;
}

struct DownloadCase {
    const char* name;
    const char* command;
    // Serves the download's files at the model hosts and answers the
    // command's arguments; `data` is the program's data folder.
    nlohmann::json (*prepare)(const fs::path& data);
    std::string_view event;
    const char* stopped_line;
};

const DownloadCase DOWNLOADS[] = {
    {"AModelFromTheCatalogue", "download_model",
     [](const fs::path& data) {
         constexpr uint64_t SIZE = 400000;
         fs::create_directories(data);
         std::ofstream(data / "models.json") << fmt::format(R"({{"models": [{{"id": "held.bin", "label": "Held", "note": "",
                                      "size_bytes": {0}, "exact_size_bytes": {0},
                                      "url": "https://models.zelmapp.app/held.bin", "sha256": "{1}"}}]}})",
                                                          SIZE, downloads_test::sha256_hex(""));
         downloads_test::Hosts::get().serve("models.zelmapp.app/held.bin", dripping(SIZE));
         return nlohmann::json{{"id", "held.bin"}};
     },
     models::PROGRESS_EVENT, "model download held.bin failed on attempt 1 (Primary): the download was cancelled"},
    {"TheLiveCaptionModel", "download_preview_model",
     [](const fs::path&) {
         auto doc = nlohmann::json::parse(preview::builtin_manifest());
         for (const auto& f : doc["model"]["files"]) {
             const std::string url = f["url"];
             downloads_test::Hosts::get().serve(url.substr(std::string_view("https://").size()),
                                                dripping(f["size_bytes"].get<uint64_t>()));
         }
         return nlohmann::json::object();
     },
     preview_download::EVENT, "preview download: cancelled; nothing was kept"},
};

void PrintTo(const DownloadCase& c, std::ostream* os) { *os << c.name; }

class ProgramEndDownload : public ProgramEnd, public ::testing::WithParamInterface<DownloadCase> {};

TEST_P(ProgramEndDownload, StopsTheDownloadAndLeavesNothingOfIt) {
    const DownloadCase& c = GetParam();
    ASSERT_TRUE(downloads_test::Hosts::get().ready()) << "the openssl tool could not make the test authority";
    downloads_test::Hosts::get().reset();
    const fs::path data = root.path() / std::string(APP_IDENTIFIER);
    const auto args = c.prepare(data);
    start(std::make_shared<FixedWords>());
    auto answer = sim.framework().invoke(c.command, args).wait(20s);
    ASSERT_TRUE(answer.has_value()) << "the command never answered";
    ASSERT_EQ(answer->kind, platform::Reply::Kind::Success) << answer->json;
    // The host's answer has come and its body is being written.
    auto receiving = [&] {
        for (const auto& e : sim.framework().events_named(std::string(c.event)))
            if (e.payload["status"] == "downloading") return true;
        return false;
    };
    ASSERT_TRUE(advance_until(receiving)) << "the download never began to receive";
    end();
    expect_a_clean_end();
    EXPECT_EQ(log.count_containing(c.stopped_line), 1u);
    EXPECT_EQ(saved_rows().size(), 0u);
    // Neither the model nor its partial download is left in the models folder.
    std::vector<std::string> left;
    if (fs::exists(data / "models"))
        for (const auto& e : fs::directory_iterator(data / "models")) left.push_back(e.path().filename().string());
    EXPECT_TRUE(left.empty()) << ::testing::PrintToString(left);
}

INSTANTIATE_TEST_SUITE_P(Downloads, ProgramEndDownload, ::testing::ValuesIn(DOWNLOADS),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zelmapp::workers_testing
