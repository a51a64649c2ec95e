/*
 * Answers audio queries from state that a test scripts, with one mutex over all of it. Building a
 * stream copies the matching SimMic into a new SimInputStream and files a raw pointer to it in
 * open_; stalls, errors, removal and endings then reach running streams through that list, by
 * device key. A stream leaves the list through stream_closed. Listings can also be held on a
 * condition variable until released or stopped.
 */
#include "platform/sim/audio_host.h"

#include <algorithm>

#include "platform/sim/sim_audio_stream.h"

namespace zelmapp::platform::sim {

SimAudioHost::SimAudioHost(SimClock& clock) : clock_(clock) {}

SimAudioHost::~SimAudioHost() = default;

InputDevice SimAudioHost::device_of(const SimMic& mic) {
    InputDevice d;
    d.key = mic.key;
    if (mic.description_readable) d.description = DeviceDescription{mic.name, mic.interface_name};
    d.id = mic.id;
    return d;
}

// The caller holds mu_ and uses the pointer only while holding it, since changes to the list can
// move or destroy the entry. A listed microphone wins over an unlisted default with the same key.
const SimMic* SimAudioHost::find_locked(const std::string& key) const {
    for (const SimMic& m : mics_)
        if (m.key == key) return &m;
    if (unlisted_default_ && unlisted_default_->key == key) return &*unlisted_default_;
    return nullptr;
}

std::optional<InputDevice> SimAudioHost::default_input_device() {
    std::lock_guard lock(mu_);
    // The unlisted default takes precedence over default_key_. A key that matches no present
    // microphone means no default, but the key is kept, so adding that microphone again restores
    // it.
    if (unlisted_default_) return device_of(*unlisted_default_);
    if (!default_key_) return std::nullopt;
    const SimMic* m = find_locked(*default_key_);
    if (!m) return std::nullopt;
    return device_of(*m);
}

Result<std::vector<InputDevice>> SimAudioHost::input_devices() {
    std::unique_lock lock(mu_);
    ++listings_waiting_;
    // Waiting releases mu_, so the test can still change the script or lift the hold. A stop ends
    // the wait even while the hold stays on, and is checked before the scripted error.
    listing_cv_.wait(lock, [this] { return !listing_held_ || queries_stopped_; });
    --listings_waiting_;
    if (queries_stopped_) return fail("stopped", "The program is ending: the sound system is asked no more.");
    if (devices_error_) return std::unexpected(*devices_error_);
    std::vector<InputDevice> out;
    for (const SimMic& m : mics_) out.push_back(device_of(m));
    return out;
}

void SimAudioHost::hold_listing(bool held) {
    {
        std::lock_guard lock(mu_);
        listing_held_ = held;
    }
    listing_cv_.notify_all();
}

void SimAudioHost::stop_queries() {
    {
        std::lock_guard lock(mu_);
        queries_stopped_ = true;
    }
    listing_cv_.notify_all();
}

bool SimAudioHost::queries_stopped() const {
    std::lock_guard lock(mu_);
    return queries_stopped_;
}

std::size_t SimAudioHost::listings_held() const {
    std::lock_guard lock(mu_);
    // Released listings stay counted until they get the lock back, so without a hold the answer is
    // 0 whatever the counter says.
    return listing_held_ ? listings_waiting_ : 0;
}

Result<InputConfig> SimAudioHost::default_input_config(const InputDevice& device) {
    std::lock_guard lock(mu_);
    const SimMic* m = find_locked(device.key);
    if (!m) return fail("no_device", "The device is no longer available.");
    if (m->config_error) return std::unexpected(*m->config_error);
    return InputConfig{m->rate, m->channels, m->format, m->buffer_size};
}

Result<std::unique_ptr<InputStream>> SimAudioHost::build_input_stream(const InputDevice& device,
                                                                      const InputConfig&, InputDataCallback on_data,
                                                                      StreamErrorCallback on_error) {
    SimMic mic;
    {
        std::lock_guard lock(mu_);
        const SimMic* m = find_locked(device.key);
        if (!m) return fail("no_device", "The device is no longer available.");
        if (m->build_error) return std::unexpected(*m->build_error);
        // Copied so that the stream does not depend on mics_ once the lock is dropped. The
        // requested configuration is ignored: the stream gets the microphone's own settings. Only
        // attempts that pass both checks above are counted in built_.
        mic = *m;
        ++built_[mic.key];
    }
    auto stream = std::make_unique<SimInputStream>(*this, clock_, std::move(mic), std::move(on_data), std::move(on_error));
    {
        std::lock_guard lock(mu_);
        open_.push_back(stream.get());
    }
    return std::unique_ptr<InputStream>(std::move(stream));
}

std::vector<std::thread::id> SimAudioHost::clocked_stream_threads() const {
    std::lock_guard lock(mu_);
    std::vector<std::thread::id> out;
    for (SimInputStream* s : open_)
        if (s->clocked()) out.push_back(s->thread_id());
    return out;
}

// Needs mu_, so it must not be called from inside the calls made on streams under that lock.
// Taking it also means no loop over open_ is still using the pointer when this returns.
void SimAudioHost::stream_closed(SimInputStream* stream) {
    std::lock_guard lock(mu_);
    std::erase(open_, stream);
}

Result<bool> SimAudioHost::is_muted(const std::string& device_id) {
    std::lock_guard lock(mu_);
    const bool present = std::any_of(mics_.begin(), mics_.end(), [&](const SimMic& m) { return m.id == device_id; }) ||
                         (unlisted_default_ && unlisted_default_->id == device_id);
    if (!present) return fail("no_device", "The microphone is not present.");
    auto it = muted_.find(device_id);
    // A device never given a mute state counts as unmuted. The state is kept by identifier, so it
    // survives removing and adding the microphone.
    return it != muted_.end() && it->second;
}

// Running streams are left alone, even those whose microphone is no longer listed; remove_mic is
// what tells them of a loss.
void SimAudioHost::set_mics(std::vector<SimMic> mics) {
    std::lock_guard lock(mu_);
    mics_ = std::move(mics);
}

void SimAudioHost::add_mic(SimMic mic) {
    std::lock_guard lock(mu_);
    mics_.push_back(std::move(mic));
}

void SimAudioHost::remove_mic(const std::string& key) {
    std::lock_guard lock(mu_);
    std::erase_if(mics_, [&](const SimMic& m) { return m.key == key; });
    if (unlisted_default_ && unlisted_default_->key == key) unlisted_default_.reset();
    for (SimInputStream* s : open_)
        if (s->key() == key) s->lose_device();
}

void SimAudioHost::set_default(std::optional<std::string> key) {
    std::lock_guard lock(mu_);
    default_key_ = std::move(key);
    // Cleared because it would otherwise still win over the new key.
    unlisted_default_.reset();
}

void SimAudioHost::set_unlisted_default(SimMic mic) {
    std::lock_guard lock(mu_);
    unlisted_default_ = std::move(mic);
}

void SimAudioHost::set_muted(const std::string& device_id, bool muted) {
    std::lock_guard lock(mu_);
    muted_[device_id] = muted;
}

void SimAudioHost::fail_devices(std::optional<Error> error) {
    std::lock_guard lock(mu_);
    devices_error_ = std::move(error);
}

// Touches just the streams open now; one built later is not stalled by this call.
void SimAudioHost::stall(const std::string& key, bool stalled) {
    std::lock_guard lock(mu_);
    for (SimInputStream* s : open_)
        if (s->key() == key) s->set_stalled(stalled);
}

void SimAudioHost::report_error(const std::string& key, StreamError error) {
    std::lock_guard lock(mu_);
    for (SimInputStream* s : open_)
        if (s->key() == key) s->report(error);
}

// Nothing here takes the streams out of open_, so streams_open counts them until stream_closed is
// called.
void SimAudioHost::end_streams(const std::string& key) {
    std::lock_guard lock(mu_);
    for (SimInputStream* s : open_)
        if (s->key() == key) s->end();
}

std::size_t SimAudioHost::streams_open(const std::string& key) const {
    std::lock_guard lock(mu_);
    return static_cast<std::size_t>(std::count_if(open_.begin(), open_.end(), [&](SimInputStream* s) { return s->key() == key; }));
}

// A running total that closing a stream does not lower.
std::size_t SimAudioHost::streams_built(const std::string& key) const {
    std::lock_guard lock(mu_);
    auto it = built_.find(key);
    return it == built_.end() ? 0 : it->second;
}

}  // namespace zelmapp::platform::sim
