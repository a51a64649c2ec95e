// Shared state objects of speech recognition. The loaded model's holder,
// `Transcriber`, is registered by the setup step once the first load starts.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace zelmapp {

// The language that automatic detection settled on, and the dictation in
// which it did; no code until a detection is kept.
struct KeptLanguage {
    std::mutex mu;
    uint64_t session = 0;
    std::optional<std::string> code;
};

// The live-caption model download under way: its cancel flag, shared with the
// download's progress sink. None when no download runs.
struct PreviewDownload {
    std::mutex mu;
    std::shared_ptr<std::atomic<bool>> cancel;
};

}  // namespace zelmapp
