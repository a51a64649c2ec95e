// The workers' own cost for a 200-word dictation, from the decoder's result
// to the delivery call: suppression with the transforms and pause
// paragraphs, then filing (row, History push, tray, statistics with their
// save, the announcement). History's own file save is switched off so the
// figure is the workers' share; the statistics file is written for real.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "context/identity.h"
#include "history/persist.h"
#include "history/store.h"
#include "platform/sim/platform.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/registry.h"
#include "app/state_registration.h"
#include "transforms/pause.h"
#include "updater/feed.h"
#include "dictation/filing.h"
#include "dictation/suppress.h"

namespace zelmapp {
namespace {

namespace fs = std::filesystem;

// Times three pieces of work on the same generated text: suppression with the transforms, the
// transforms alone, and the filing of a finished transcript. The text and the snapshot of switches
// are built before each loop, and Fixture gives the filing benchmark an application over a
// temporary folder. The first two need no application, so the gap between their figures is roughly
// what suppression and the pause handling add.
std::string two_hundred_words() {
    static const char* const SENTENCES[] = {
        "um so I think we should move the meeting to Thursday since half the team is out on Wednesday.",
        "Please send the quarterly numbers to Ana before Friday and copy the finance team.",
        "uh the draft looks good to me but the second section needs a shorter summary.",
        "Let's keep the plan as it is and revisit it next week once the numbers are in.",
    };
    std::string text;
    std::size_t words = 0;
    for (int i = 0; words < 200; ++i) {
        std::string s = SENTENCES[i % 4];
        if (!text.empty()) text += ' ';
        text += s;
        // The whole text is recounted after each sentence. The four sentences hold 19, 14, 15 and
        // 17 words, 65 a round, so three rounds give 195 and the thirteenth sentence ends the loop
        // at 214.
        words = 0;
        bool in = false;
        for (char c : text) {
            bool w = c != ' ';
            // A word starts at a non-space after a space or at the start of the text, so "Let's"
            // counts once and a full stop belongs to its word.
            if (w && !in) ++words;
            in = w;
        }
    }
    return text;
}

transforms::TransformSnapshot snapshot() {
    transforms::TransformSnapshot s;
    s.remove_fillers = true;
    s.enable_backtrack = true;
    s.spoken_punctuation = true;
    // The first two entries name words that occur in the text; "zelm pad" does not occur, nor do
    // the vocabulary words.
    s.dictionary = {{"Ana", "Anna"}, {"finance team", "Finance team"}, {"zelm pad", "ZelmPad"}};
    s.vocabulary = {"Kubernetes", "ZelmPad"};
    return s;
}

struct Fixture {
    fs::path root = fs::temp_directory_path() / "zelm-workers-bench";
    std::unique_ptr<platform::sim::SimPlatform> sim;
    std::unique_ptr<Registry> registry;
    std::unique_ptr<App> app;
    Fixture() {
        fs::create_directories(root / std::string(APP_IDENTIFIER));
        sim = std::make_unique<platform::sim::SimPlatform>(root);
        registry = std::make_unique<Registry>();
        lib::register_state(*registry, updater::Feed::production());
        app = std::make_unique<App>(App{sim->platform(), *registry});
        // Must come before the first filing, or the history's file save would be part of the
        // measured program.
        app->get<PersistHistory>().enabled.store(false);
    }
    ~Fixture() {
        // The saver is stopped while the application it is given still exists. The explicit resets
        // matter because members would otherwise be destroyed only after this body, when the
        // folder had already been removed.
        history::stop_saver(*app);
        app.reset();
        registry.reset();
        sim.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

// The result keeps a pointer to snap, so the snapshot must outlive it; the callers hold theirs in
// a local variable.
worker::SuppressInputs inputs(const std::string& text, const transforms::TransformSnapshot& snap,
                              const std::vector<std::size_t>& pauses) {
    worker::SuppressInputs in;
    in.text = text;
    in.speech_ms = 60000;
    in.snapshot = &snap;
    in.pause_candidates = pauses;
    return in;
}

void BM_SuppressAndTransform(benchmark::State& state) {
    auto text = two_hundred_words();
    auto snap = snapshot();
    // One candidate, the offset of the first full stop, which is 92 in this text.
    std::vector<std::size_t> pauses = {text.find('.')};
    // The inputs are built anew in each pass, so their cost is part of the figure.
    for (auto _ : state) benchmark::DoNotOptimize(worker::suppress_or_transform(inputs(text, snap, pauses)));
}
BENCHMARK(BM_SuppressAndTransform)->Unit(benchmark::kMicrosecond);

void BM_PipelineAlone(benchmark::State& state) {
    auto text = two_hundred_words();
    auto snap = snapshot();
    for (auto _ : state)
        benchmark::DoNotOptimize(transforms::run_pipeline(text, snap, 0, transforms::CallKind::Polished));
}
BENCHMARK(BM_PipelineAlone)->Unit(benchmark::kMicrosecond);

void BM_FileTranscript(benchmark::State& state) {
    Fixture f;
    auto text = two_hundred_words();
    auto snap = snapshot();
    // Done once, outside the timing. std::get throws if the text was suppressed instead of
    // transformed, so the loop below runs only with a real result.
    auto out = std::get<worker::Transformed>(worker::suppress_or_transform(inputs(text, snap, {})));
    uint64_t session = 1;
    for (auto _ : state) {
        worker::TranscriptFiling filing;
        filing.text = out.text;
        filing.decoder_text = text;
        // Points into out, which lives until the benchmark returns.
        filing.result = &out.result;
        filing.elapsed_ms = 900;
        filing.session_id = session++;
        filing.dictation_ms = 60000;
        benchmark::DoNotOptimize(worker::file_transcript(*f.app, std::move(filing)));
        // Keeps the history from growing with the number of iterations the library picks. The id
        // has already moved on here, so the first clear follows 199 filings and later ones follow
        // every 200; the clock is stopped meanwhile.
        if (session % 200 == 0) {
            state.PauseTiming();
            history::clear(f.app->get<History>());
            state.ResumeTiming();
        }
    }
}
BENCHMARK(BM_FileTranscript)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace zelmapp
