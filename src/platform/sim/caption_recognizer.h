// A scripted caption recognizer: loads that succeed, fail or wait on cue,
// and results that a test writes as a function of how many batches a
// stream has decoded.
//
// How a test scripts it (any thread):
//   - script([](std::size_t decoded) { return R"({"text": "hello"})"; })
//     gives the JSON result after `decoded` batches (0 before the first);
//     std::nullopt reads as a result that cannot be had.
//   - fail_loads(n): the next n loads answer Refused; set_unusable(true):
//     every load answers Unusable.
//   - hold_loads(): loads block until release_loads(), as a slow model does.
//   - loads(), live_recognizers(), last_config() tell what the core did.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "platform/caption_recognizer.h"

namespace zelmapp::platform::sim {

class SimCaptionLoader final : public CaptionLoader, public std::enable_shared_from_this<SimCaptionLoader> {
public:
    using Script = std::function<std::optional<std::string>(std::size_t decoded)>;

    std::expected<std::shared_ptr<CaptionRecognizer>, CaptionLoadError> load(const CaptionModelConfig& config) override;

    void script(Script s);
    void fail_loads(int n);
    void set_unusable(bool unusable);
    void hold_loads();
    void release_loads();

    int loads() const { return loads_.load(); }
    // Loads currently blocked by hold_loads().
    int waiting_loads() const { return waiting_.load(); }
    int live_recognizers() const { return live_.load(); }
    CaptionModelConfig last_config() const;

    // For the recognizer and its streams.
    std::optional<std::string> result(std::size_t decoded) const;
    std::atomic<int> live_{0};

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    Script script_;
    int failures_ = 0;
    bool unusable_ = false;
    bool held_ = false;
    CaptionModelConfig last_;
    std::atomic<int> loads_{0};
    std::atomic<int> waiting_{0};
};

}  // namespace zelmapp::platform::sim
