// The sound server's output as the Linux tests hear it: a recorder on the
// private PulseAudio server's "feed" monitor (pulse_server.h), and the tones
// found in what it recorded.
#pragma once

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"
#include "test_support.h"

namespace zelmapp::test_support {

// What the sound server's output carried while a recorder listened to its
// monitor: 16-bit samples, one channel, 44,100 a second.
class OutputRecorder {
public:
    explicit OutputRecorder(std::filesystem::path file) : file_(std::move(file)) {
        pid_ = test_support::spawn_program({"sh", "-c",
                                            "exec parec -d feed.monitor --rate=44100 --channels=1 --format=s16le "
                                            "--latency-msec=20 > '" + file_.string() + "'"});
    }
    bool running() const { return pid_ > 0; }
    std::vector<int16_t> stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
        return so_far();
    }
    // What has been recorded until now, while the recording goes on.
    std::vector<int16_t> so_far() const {
        const std::string bytes = test_support::read_file(file_);
        std::vector<int16_t> samples(bytes.size() / 2);
        if (!samples.empty()) std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
        return samples;
    }
    // Waits, at most 10 s, until the recorder has handed over 100 ms: it
    // starts late itself, more so on a busy machine. The samples recorded.
    size_t await_start() const {
        size_t got = 0;
        for (int i = 0; i < 200 && (got = so_far().size()) < 4410; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return got;
    }
    ~OutputRecorder() { (void)stop(); }

private:
    std::filesystem::path file_;
    pid_t pid_ = -1;
};

// One stretch of sound in a recording.
struct Tone {
    size_t first = 0;  // its first loud sample
    double ms = 0;
    double hz = 0;
    double peak_dbfs = 0;
};

// The stretches louder than the noise floor, split where 20 ms pass quietly.
inline std::vector<Tone> tones_in(const std::vector<int16_t>& s) {
    constexpr int LOUD = 200;
    constexpr size_t GAP = 882;  // 20 ms
    std::vector<Tone> tones;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && std::abs(s[i]) < LOUD) ++i;
        if (i == s.size()) break;
        const size_t first = i;
        size_t last = i;
        while (i < s.size() && i - last < GAP) {
            if (std::abs(s[i]) >= LOUD) last = i;
            ++i;
        }
        int peak = 0, crossings = 0;
        for (size_t k = first; k <= last; ++k) {
            peak = std::max(peak, std::abs(static_cast<int>(s[k])));
            if (k > first && (s[k - 1] < 0) != (s[k] < 0)) ++crossings;
        }
        const double seconds = static_cast<double>(last - first + 1) / 44100.0;
        tones.push_back({first, seconds * 1000.0, crossings / 2.0 / seconds, 20.0 * std::log10(peak / 32768.0)});
    }
    return tones;
}

// The frequency of the samples [from, to), by their zero crossings.
inline double hz_between(const std::vector<int16_t>& s, size_t from, size_t to) {
    int crossings = 0;
    for (size_t k = from + 1; k < to && k < s.size(); ++k)
        if ((s[k - 1] < 0) != (s[k] < 0)) ++crossings;
    return to > from ? crossings / 2.0 / (static_cast<double>(to - from) / 44100.0) : 0;
}

}  // namespace zelmapp::test_support
