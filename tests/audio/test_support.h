// Helpers of the audio tests: a clock that counts sleeps, fixture paths and
// a 16-bit WAV reader.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace zelmapp::audio::test {

// The simulated clock, counting how often a thread went to sleep on it.
class CountingClock final : public platform::Clock {
public:
    // Keeps only a reference to the inner clock, so that clock has to outlive this one.
    explicit CountingClock(platform::Clock& inner) : inner_(inner) {}
    platform::MonoTime now() const override { return inner_.now(); }
    platform::WallTime wall_now() const override { return inner_.wall_now(); }
    void sleep_until(platform::MonoTime deadline) override {
        // Counted before the call is passed on, so a thread that is still asleep is already in the
        // count. The counter is atomic because other threads may read it meanwhile.
        ++sleeps;
        inner_.sleep_until(deadline);
    }
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable_any& cv, platform::MonoTime deadline,
                    const std::function<bool()>& pred) override {
        // One call adds one, whether or not the predicate already holds and however often it is
        // tested inside.
        ++sleeps;
        return inner_.wait_until(lock, cv, deadline, pred);
    }
    std::atomic<std::size_t> sleeps{0};

private:
    platform::Clock& inner_;
};


inline std::filesystem::path fixture(const std::string& name) {
    // When the variable is unset the path is relative to the working directory, so the tests then
    // have to run from the source root.
    const char* src = std::getenv("ZELMAPP_SOURCE_DIR");
    std::filesystem::path root = src ? src : ".";
    return root / "tests" / "audio" / "fixtures" / name;
}

struct Pcm16 {
    uint32_t rate = 0;
    uint16_t channels = 0;
    std::vector<int16_t> samples;  // interleaved
};

// Reads a PCM 16-bit WAV file; none when it is not one.
inline std::optional<Pcm16> read_wav16(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened gives an empty buffer, which the size test below turns into
    // none.
    std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Copies the bytes because a chunk may start at an unaligned offset. WAV fields are
    // little-endian and are taken in host order; the caller makes sure the bytes exist.
    auto u32 = [&](std::size_t at) { uint32_t v; std::memcpy(&v, b.data() + at, 4); return v; };
    auto u16 = [&](std::size_t at) { uint16_t v; std::memcpy(&v, b.data() + at, 2); return v; };
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0) return std::nullopt;
    Pcm16 out;
    bool fmt = false;
    for (std::size_t pos = 12; pos + 8 <= b.size();) {
        const uint32_t size = u32(pos + 4);
        const std::size_t body = pos + 8;
        if (body + size > b.size()) return std::nullopt;
        if (std::memcmp(b.data() + pos, "fmt ", 4) == 0 && size >= 16) {
            if (u16(body) != 1 || u16(body + 14) != 16) return std::nullopt;
            out.channels = u16(body + 2);
            out.rate = u32(body + 4);
            fmt = true;
        } else if (std::memcmp(b.data() + pos, "data", 4) == 0 && fmt) {
            // Whole samples only: a chunk of 5 bytes gives 2 samples.
            out.samples.resize(size / 2);
            std::memcpy(out.samples.data(), b.data() + body, out.samples.size() * 2);
            return out;
        }
        // Chunks are padded to an even length that the size field leaves out: a 5-byte chunk at 12
        // has its body at 20 and the next chunk at 26.
        pos = body + size + (size & 1);
    }
    return std::nullopt;
}

}  // namespace zelmapp::audio::test
