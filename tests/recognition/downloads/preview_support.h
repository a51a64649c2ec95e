// Fixtures of the live-caption tests: a manifest of our own with small
// files, the scripted recognizer, and sessions fed batch by batch.
#pragma once

#include <chrono>
#include <thread>

#include "recognition/support.h"
#include "recognition/downloads/support.h"
#include "platform/sim/caption_recognizer.h"
#include "recognition/preview.h"
#include "settings/state.h"

namespace zelmapp::downloads_test {

// Lets the live-caption tests run the engine without the real model. A few small files are
// generated and a manifest is derived from their bytes, so that the two agree; PreviewApp puts the
// manifest and a scripted loader into the application and switches the preview on. A test then
// installs the files, runs a session and reads the captions back from the simulated window events.
struct PreviewFile {
    std::string name;
    std::string bytes;
};

// Each file has its own seed and so its own bytes and digest. The order matters: a test reaches
// the tokens file as files[3].
inline std::vector<PreviewFile> small_preview_files() {
    return {{"encoder.int8.onnx", model_bytes(90000, 51)},
            {"decoder.int8.onnx", model_bytes(30000, 52)},
            {"joiner.int8.onnx", model_bytes(20000, 53)},
            {"tokens.txt", model_bytes(700, 54)}};
}

// A manifest naming `files` on the model host under /preview/.
inline std::string preview_manifest(const std::vector<PreviewFile>& files, std::string_view status = "available",
                                    std::string_view id = "test-preview") {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    // Size and digest are computed from the bytes, so a changed fixture file needs no change here.
    for (const auto& f : files)
        list.push_back({{"name", f.name},
                        {"url", "https://models.zelmapp.app/preview/" + f.name},
                        {"sha256", sha256_hex(f.bytes)},
                        {"size_bytes", f.bytes.size()}});
    // The attribution is filled in completely because the parser refuses a model without it or
    // without its revision.
    nlohmann::ordered_json doc = {
        {"_comment", "test"},
        {"model",
         {{"id", id},
          {"status", status},
          {"attribution",
           {{"credit", "Test model by us."}, {"model_card", "https://hf.co/x"}, {"revision", std::string(40, 'a')},
            {"licence", "CC-BY-4.0"}, {"licence_url", "https://creativecommons.org/licenses/by/4.0/"}}},
          {"files", list}}}};
    return doc.dump();
}

struct PreviewApp : recognition_test::TestApp {
    // Shared with the engine, so a test can script answers, hold loads and count recognizers while
    // the engine uses it.
    std::shared_ptr<platform::sim::SimCaptionLoader> loader = std::make_shared<platform::sim::SimCaptionLoader>();
    std::vector<PreviewFile> files = small_preview_files();

    PreviewApp() {
        auto& engine = app.get<preview::PreviewEngine>();
        engine.loader = loader;
        engine.manifest = preview_manifest(files);
        app.get<ShowLivePreview>().enabled.store(true);
    }
    // An engine thread uses the application and the loader, so the threads are waited for here,
    // before the members are destroyed.
    ~PreviewApp() { sim.threads().wait_none_running(std::chrono::seconds(20)); }
    // The directory is named after the default id in preview_manifest; the two must change
    // together.
    fs::path model_dir() const { return models_dir() / "test-preview"; }
    // Writes every file again, which also repairs one that a test has cut short.
    void install_files() {
        for (const auto& f : files) recognition_test::write_bytes(model_dir() / f.name, f.bytes);
    }

    // One session of `batches` batches, run to its end on this thread.
    void run_session(uint64_t session, std::size_t batches) {
        auto channel = audio::make_caption_channel();
        auto receiver = std::make_shared<audio::SpscReceiver<audio::CaptionBatch>>(std::move(channel.receiver));
        std::vector<int16_t> audio(audio::CAPTION_BATCH, 1000);
        for (std::size_t i = 0; i < batches; ++i) channel.feed.push(audio);
        // All audio is queued and the feed closed before the engine starts, so the call below runs
        // to the end without a second thread.
        preview::close_feed(channel.feed);
        preview::run_caption_engine(app, receiver, session);
    }

    // The captions the pill's window got, as (session, revision, text).
    struct Seen {
        uint64_t session, revision;
        std::string text;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> captions() {
        std::vector<Seen> out;
        // Events come back in the order they were sent, and each one must have gone to the overlay
        // window.
        for (const auto& e : sim.framework().events_named(std::string(preview::CAPTION_EVENT))) {
            EXPECT_EQ(e.target, std::optional<std::string>("overlay"));
            out.push_back({e.payload["sessionId"].get<uint64_t>(), e.payload["revision"].get<uint64_t>(),
                           e.payload["text"].get<std::string>()});
        }
        return out;
    }
};

// Carries no timestamps, so result_text falls back to "text" and the caption is exactly what the
// script said.
inline std::string result_json(std::string_view text) {
    return nlohmann::json{{"text", text}, {"tokens", nlohmann::json::array()}}.dump();
}

// Polls on the calling thread, so the condition must be cheap and harmless to repeat.
template <class F>
bool eventually(F done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // One last look after the limit, so a condition that came true during the final sleep still
    // counts.
    return done();
}

}  // namespace zelmapp::downloads_test
