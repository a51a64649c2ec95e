/*
 * Stands in for a caption model without doing any recognition. SimCaptionLoader either refuses a
 * load or hands out a recognizer, which makes streams; a stream only counts samples and decoded
 * batches, and asks the loader for the result that fits its count. The loader's settings are
 * shared by test and core threads under one mutex, while its counters are atomics.
 */
#include "platform/sim/caption_recognizer.h"

namespace zelmapp::platform::sim {
namespace {

class FakeStream final : public CaptionStream {
public:
    explicit FakeStream(std::shared_ptr<const SimCaptionLoader> loader, std::shared_ptr<CaptionRecognizer> owner)
        : loader_(std::move(loader)), owner_(std::move(owner)) {}
    void accept(std::span<const float> samples, int32_t) override { pending_ += samples.size(); }
    bool ready() override { return pending_ > 0; }
    void decode() override {
        // However many samples are waiting, they make one batch: two accepts of 1600 and one
        // decode raise decoded_ by 1.
        pending_ = 0;
        ++decoded_;
    }
    std::optional<std::string> result_json() override { return loader_->result(decoded_); }

private:
    std::shared_ptr<const SimCaptionLoader> loader_;
    // Keeps the recognizer alive, and so counted in live_, until its last stream is gone.
    std::shared_ptr<CaptionRecognizer> owner_;
    std::size_t pending_ = 0;
    std::size_t decoded_ = 0;
};

class FakeRecognizer final : public CaptionRecognizer, public std::enable_shared_from_this<FakeRecognizer> {
public:
    explicit FakeRecognizer(std::shared_ptr<SimCaptionLoader> loader) : loader_(std::move(loader)) { ++loader_->live_; }
    ~FakeRecognizer() override { --loader_->live_; }
    std::unique_ptr<CaptionStream> create_stream() override {
        return std::make_unique<FakeStream>(loader_, shared_from_this());
    }

private:
    std::shared_ptr<SimCaptionLoader> loader_;
};

}  // namespace

std::expected<std::shared_ptr<CaptionRecognizer>, CaptionLoadError> SimCaptionLoader::load(const CaptionModelConfig& config) {
    ++loads_;
    std::unique_lock lock(mu_);
    last_ = config;
    ++waiting_;
    // Failures are checked after this wait, so settings changed while a load is held still decide
    // its outcome.
    cv_.wait(lock, [this] { return !held_; });
    --waiting_;
    // Comes before failures_, so an unusable answer does not use up a scripted refusal.
    if (unusable_) return std::unexpected(CaptionLoadError{CaptionLoadError::Kind::Unusable, "simulated"});
    if (failures_ > 0) {
        --failures_;
        return std::unexpected(CaptionLoadError{CaptionLoadError::Kind::Refused, {}});
    }
    return std::make_shared<FakeRecognizer>(shared_from_this());
}

void SimCaptionLoader::script(Script s) {
    std::lock_guard lock(mu_);
    script_ = std::move(s);
}
void SimCaptionLoader::fail_loads(int n) {
    std::lock_guard lock(mu_);
    failures_ = n;
}
void SimCaptionLoader::set_unusable(bool unusable) {
    std::lock_guard lock(mu_);
    unusable_ = unusable;
}
void SimCaptionLoader::hold_loads() {
    std::lock_guard lock(mu_);
    held_ = true;
}
void SimCaptionLoader::release_loads() {
    {
        std::lock_guard lock(mu_);
        held_ = false;
    }
    cv_.notify_all();
}
CaptionModelConfig SimCaptionLoader::last_config() const {
    std::lock_guard lock(mu_);
    return last_;
}
std::optional<std::string> SimCaptionLoader::result(std::size_t decoded) const {
    std::lock_guard lock(mu_);
    if (!script_) return std::string(R"({"text": "", "tokens": [], "timestamps": []})");
    // Runs with mu_ held, so the script must not call this loader's locking methods.
    return script_(decoded);
}

}  // namespace zelmapp::platform::sim
