// One simulated capture stream: a thread that turns its microphone's signal
// into blocks in the device's format and hands them to the data callback.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <atomic>
#include <thread>
#include <vector>

#include "platform/audio_host.h"
#include "platform/clock.h"
#include "platform/sim/audio_host.h"

namespace zelmapp::platform::sim {

class SimInputStream final : public InputStream {
public:
    SimInputStream(SimAudioHost& host, SimClock& clock, SimMic mic, InputDataCallback on_data,
                   StreamErrorCallback on_error);
    ~SimInputStream() override;

    Status play() override;

    const std::string& key() const { return mic_.key; }
    // Whether its thread is delivering blocks paced by the sim clock.
    bool clocked() const { return clocked_.load(); }
    std::thread::id thread_id() const { return thread_.get_id(); }
    // From the host (any thread).
    void set_stalled(bool stalled);
    void report(StreamError error);
    void lose_device();
    // The system tears the stream down: no more blocks, callbacks released.
    void end();

private:
    void run();
    void fill_block(std::size_t frames);

    SimAudioHost& host_;
    SimClock& clock_;
    SimMic mic_;
    InputDataCallback on_data_;
    StreamErrorCallback on_error_;

    std::mutex mu_;
    std::condition_variable_any cv_;
    bool playing_ = false;
    MonoTime started_{};  // when play() was called: block k is due at started_ + (k + 1) blocks
    bool closing_ = false;
    bool stalled_ = false;
    bool lost_ = false;
    bool ended_ = false;
    std::deque<StreamError> errors_;

    std::size_t position_ = 0;        // next frame of the signal
    std::vector<unsigned char> block_;  // one block in the device's format
    std::atomic<bool> clocked_{false};
    std::thread thread_;
};

}  // namespace zelmapp::platform::sim
