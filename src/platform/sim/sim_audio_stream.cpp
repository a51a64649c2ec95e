/*
 * Plays a simulated microphone into the data callback from a thread of its own, one block per
 * block period, paced by real time or by the simulated clock. The constructor fits the signal to
 * the device and starts the thread, which then waits for play(). The control methods only change
 * flags or queue errors under mu_, and run() acts on them. Callbacks run with mu_ released, so
 * they may call those methods. end() finishes the thread and drops the callbacks; the destructor
 * finishes it and joins.
 */
#include "platform/sim/sim_audio_stream.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>

#include "platform/sim/clock.h"

namespace zelmapp::platform::sim {

namespace {

// index counts samples, not bytes; copying avoids any alignment demand on out.
template <class T>
void put(unsigned char* out, std::size_t index, T value) {
    std::memcpy(out + index * sizeof(T), &value, sizeof(T));
}

// One sample in the device's format, rounded as a driver would.
void encode(SampleFormat format, unsigned char* out, std::size_t index, float x) {
    // Keeps the integer conversions in range. The float formats below write x itself, so 1.5
    // reaches the callback unclipped.
    const double v = std::clamp(static_cast<double>(x), -1.0, 1.0);
    switch (format) {
        case SampleFormat::I8: put(out, index, static_cast<int8_t>(std::lrint(v * 127))); break;
        case SampleFormat::I16: put(out, index, static_cast<int16_t>(std::lrint(v * 32767))); break;
        case SampleFormat::I24: put(out, index, static_cast<int32_t>(std::lrint(v * 8388607))); break;
        case SampleFormat::I32: put(out, index, static_cast<int32_t>(std::llrint(v * 2147483647.0))); break;
        // Full scale stays a little under the int64_t limit, so the rounded value still fits.
        case SampleFormat::I64: put(out, index, static_cast<int64_t>(std::llrint(v * 9.2233720368547748e18 * 0.999))); break;
        // Unsigned formats put silence at the midpoint: here -1, 0 and 1 become 1, 128 and 255.
        case SampleFormat::U8: put(out, index, static_cast<uint8_t>(std::lrint(v * 127) + 128)); break;
        case SampleFormat::U16: put(out, index, static_cast<uint16_t>(std::lrint(v * 32767) + 32768)); break;
        case SampleFormat::U24: put(out, index, static_cast<uint32_t>(std::lrint(v * 8388607) + 8388608)); break;
        case SampleFormat::U32: put(out, index, static_cast<uint32_t>(std::llrint(v * 2147483647.0) + 2147483648LL)); break;
        case SampleFormat::U64: put(out, index, static_cast<uint64_t>(std::llrint(v * 4.6e18) + (uint64_t{1} << 63))); break;
        case SampleFormat::F32: put(out, index, static_cast<float>(x)); break;
        case SampleFormat::F64: put(out, index, static_cast<double>(x)); break;
    }
}

}  // namespace

SimInputStream::SimInputStream(SimAudioHost& host, SimClock& clock, SimMic mic, InputDataCallback on_data,
                               StreamErrorCallback on_error)
    : host_(host), clock_(clock), mic_(std::move(mic)), on_data_(std::move(on_data)), on_error_(std::move(on_error)) {
    mic_.channels = std::max<uint16_t>(mic_.channels, 1);
    // A block of zero frames would have a period of zero, leaving run() with nothing to wait for.
    mic_.block_frames = std::max<std::size_t>(mic_.block_frames, 1);
    mic_.signal = mic_.signal.converted(mic_.rate, mic_.channels);
    block_.resize(mic_.block_frames * mic_.channels * sample_format_bytes(mic_.format));
    // Started last, once the signal and block buffer that run() uses are ready.
    thread_ = std::thread([this] { run(); });
}

// Must not run on the stream's own thread, for example inside a callback, because a thread cannot
// join itself. The host is told only after the join, when no more callbacks can come.
SimInputStream::~SimInputStream() {
    {
        std::lock_guard lock(mu_);
        closing_ = true;
    }
    cv_.notify_all();
    thread_.join();
    host_.stream_closed(this);
}

Status SimInputStream::play() {
    // Returned before anything changes, so the thread goes on waiting.
    if (mic_.play_error) return std::unexpected(*mic_.play_error);
    {
        std::lock_guard lock(mu_);
        playing_ = true;
        started_ = clock_.now();
        // Counted as clocked from here, before its thread wakes, so a test
        // pacing the clock waits for that thread's first sleep.
        clocked_.store(mic_.pacing != SimPacing::RealTime && !closing_ && !ended_);
    }
    cv_.notify_all();
    return {};
}

// Wakes nobody: run() reads the flag when the next block falls due.
void SimInputStream::set_stalled(bool stalled) {
    std::lock_guard lock(mu_);
    stalled_ = stalled;
}

void SimInputStream::report(StreamError error) {
    {
        std::lock_guard lock(mu_);
        errors_.push_back(error);
    }
    cv_.notify_all();
}

// The thread lives on after the loss, so the queued error and later ones are still reported, but
// no more data is delivered.
void SimInputStream::lose_device() {
    {
        std::lock_guard lock(mu_);
        lost_ = true;
        errors_.push_back(StreamError::DeviceNotAvailable);
    }
    cv_.notify_all();
}

void SimInputStream::end() {
    {
        std::lock_guard lock(mu_);
        ended_ = true;
    }
    cv_.notify_all();
}

// Wraps or pads in mid-block: a signal of 3 frames in a block of 4 gives frames 0, 1, 2, 0 when
// looping, otherwise 0, 1, 2 and silence.
void SimInputStream::fill_block(std::size_t frames) {
    const std::size_t total = mic_.signal.frames();
    for (std::size_t f = 0; f < frames; ++f) {
        const bool have = position_ < total;
        for (uint16_t c = 0; c < mic_.channels; ++c) {
            const float x = have ? mic_.signal.samples[position_ * mic_.channels + c] : 0.0f;
            encode(mic_.format, block_.data(), f * mic_.channels + c, x);
        }
        if (have) ++position_;
        if (position_ >= total && mic_.signal.loop && total > 0) position_ = 0;
    }
}

void SimInputStream::run() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return playing_ || closing_ || ended_; });
    const bool real_time = mic_.pacing == SimPacing::RealTime;
    // 480 frames at 48000 Hz make a period of 10 ms.
    const auto block_ns = std::chrono::nanoseconds(
        static_cast<int64_t>(static_cast<double>(mic_.block_frames) * 1e9 / static_cast<double>(mic_.rate)));
    const MonoTime clock_start = started_;
    clocked_.store(!real_time && !closing_ && !ended_);
    const auto real_start = std::chrono::steady_clock::now();
    uint64_t block = 0;
    // A queued error also ends the wait early, which is why due is worked out separately from
    // waking.
    auto wake = [&] { return closing_ || ended_ || !errors_.empty(); };
    while (!closing_ && !ended_) {
        bool due;
        if (real_time) {
            // Each deadline is counted from the start rather than from the last block, so time
            // spent in callbacks does not add up as drift.
            cv_.wait_until(lock, real_start + block_ns * (block + 1), wake);
            due = std::chrono::steady_clock::now() >= real_start + block_ns * (block + 1);
        } else {
            const MonoTime at = clock_start + block_ns * (block + 1);
            clock_.wait_until(lock, cv_, at, wake);
            due = clock_.now() >= at;
        }
        if (closing_ || ended_) break;
        // The queue is checked again after each callback, since errors can be added while the lock
        // is released.
        while (!errors_.empty()) {
            const StreamError e = errors_.front();
            errors_.pop_front();
            lock.unlock();
            if (on_error_) on_error_(e);
            lock.lock();
        }
        if (!due) continue;
        // Counted even when nothing is delivered, so a stall uses up periods but not signal:
        // position_ stays put and the sound resumes where it stopped.
        ++block;
        if (lost_ || stalled_) continue;
        const std::size_t total = mic_.signal.frames();
        // Without after_end, blocks stop once the signal is used up; with it, silence follows.
        if (position_ >= total && !mic_.signal.loop && !mic_.after_end) continue;
        fill_block(mic_.block_frames);
        lock.unlock();
        if (on_data_) on_data_(block_.data(), mic_.block_frames * mic_.channels);
        lock.lock();
    }
    clocked_.store(false);
    if (ended_) {
        // Dropping the callbacks closes whatever channels they fed.
        lock.unlock();
        on_data_ = nullptr;
        on_error_ = nullptr;
    }
}

}  // namespace zelmapp::platform::sim
