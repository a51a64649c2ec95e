/*
 * Builds the sound a simulated microphone plays, either computed from a formula or read from a WAV
 * file, and refits it to another rate and channel count. The generators share one helper that
 * samples a function of time, and from_wav() walks the file's chunks until it meets sound data.
 * Each path yields interleaved float frames, so converted() can treat them alike.
 */
#include "platform/sim/sim_audio_signal.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>

namespace zelmapp::platform::sim {

namespace {

// Calls value with the time in seconds of each frame and copies the result to every channel. The
// length is rounded to whole frames: 0.5 s at 48000 gives 24000.
SimSignal generated(uint32_t rate, uint16_t channels, double seconds, auto&& value) {
    SimSignal s;
    s.rate = rate;
    s.channels = channels;
    const auto frames = static_cast<std::size_t>(std::llround(seconds * rate));
    s.samples.resize(frames * channels);
    for (std::size_t f = 0; f < frames; ++f) {
        const float v = static_cast<float>(value(static_cast<double>(f) / rate));
        for (uint16_t c = 0; c < channels; ++c) s.samples[f * channels + c] = v;
    }
    return s;
}

}  // namespace

SimSignal SimSignal::silence(uint32_t rate, uint16_t channels, double seconds) {
    return generated(rate, channels, seconds, [](double) { return 0.0; });
}

SimSignal SimSignal::sine(uint32_t rate, uint16_t channels, double hz, double amplitude, double seconds) {
    return generated(rate, channels, seconds,
                     [&](double t) { return amplitude * std::sin(2 * std::numbers::pi * hz * t); });
}

SimSignal SimSignal::square(uint32_t rate, uint16_t channels, double hz, double amplitude, double seconds) {
    // The fraction of t * hz is the phase within a period: at 100 Hz, 0.004 s gives 0.4 and
    // +amplitude, 0.006 s gives 0.6 and -amplitude.
    return generated(rate, channels, seconds,
                     [&](double t) { return std::fmod(t * hz, 1.0) < 0.5 ? amplitude : -amplitude; });
}

Result<SimSignal> SimSignal::from_wav(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail("wav", "The sound file cannot be read.");
    const std::vector<char> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Copied bytewise because a chunk may start at an address not aligned for the type. Neither
    // helper checks bounds; the callers do so first.
    auto u32 = [&](std::size_t at) { uint32_t v; std::memcpy(&v, b.data() + at, 4); return v; };
    auto u16 = [&](std::size_t at) { uint16_t v; std::memcpy(&v, b.data() + at, 2); return v; };
    if (b.size() < 12 || std::memcmp(b.data(), "RIFF", 4) != 0 || std::memcmp(b.data() + 8, "WAVE", 4) != 0)
        return fail("wav", "The sound file is not a WAV file.");
    SimSignal s;
    uint16_t format = 0, bits = 0;
    for (std::size_t pos = 12; pos + 8 <= b.size();) {
        const uint32_t size = u32(pos + 4);
        const std::size_t body = pos + 8;
        // The loop condition keeps body within the file, so this subtraction cannot wrap. A chunk
        // that claims more bytes than are left ends the search.
        if (size > b.size() - body) break;
        // The fields read below reach 16 bytes into the chunk, hence the minimum size.
        if (std::memcmp(b.data() + pos, "fmt ", 4) == 0 && size >= 16) {
            format = u16(body);
            s.channels = u16(body + 2);
            s.rate = u32(body + 4);
            bits = u16(body + 14);
        } else if (std::memcmp(b.data() + pos, "data", 4) == 0 && s.channels > 0) {
            // format and bits start at 0, so a data chunk that comes before any "fmt " chunk
            // matches neither layout and is refused.
            if (format == 1 && bits == 16) {
                s.samples.resize(size / 2);
                for (std::size_t i = 0; i < s.samples.size(); ++i) {
                    int16_t v;
                    std::memcpy(&v, b.data() + body + 2 * i, 2);
                    // Maps -32768 to exactly -1.0 and 32767 to just under 1.0.
                    s.samples[i] = static_cast<float>(v) / 32768.0f;
                }
                return s;
            }
            if (format == 3 && bits == 32) {
                s.samples.resize(size / 4);
                std::memcpy(s.samples.data(), b.data() + body, s.samples.size() * 4);
                return s;
            }
            return fail("wav", "The sound file is neither 16-bit PCM nor 32-bit float.");
        }
        // RIFF chunks are padded to an even length: after a 5-byte body the next header starts 6
        // bytes on.
        pos = body + size + (size & 1);
    }
    return fail("wav", "The sound file has no sound data.");
}

// A matching format returns an unchanged copy with its channels still distinct; otherwise they are
// averaged, so a stereo frame of 1 and 0 becomes 0.5 everywhere. Doubling the rate of mono frames
// 0, 1 reads positions 0, 0.5, 1, 1.5 and gives 0, 0.5, 1, 1.
SimSignal SimSignal::converted(uint32_t to_rate, uint16_t to_channels) const {
    if (to_rate == rate && to_channels == channels) return *this;
    std::vector<float> mono(frames());
    for (std::size_t f = 0; f < mono.size(); ++f) {
        float sum = 0;
        for (uint16_t c = 0; c < channels; ++c) sum += samples[f * channels + c];
        mono[f] = sum / channels;
    }
    SimSignal out;
    out.rate = to_rate;
    out.channels = to_channels;
    out.loop = loop;
    const auto n = mono.empty() ? 0 : static_cast<std::size_t>(static_cast<double>(mono.size()) * to_rate / rate);
    out.samples.resize(n * to_channels);
    for (std::size_t f = 0; f < n; ++f) {
        const double pos = static_cast<double>(f) * rate / to_rate;
        const auto i = static_cast<std::size_t>(pos);
        const double frac = pos - static_cast<double>(i);
        // Both indexes are clamped because the last output frames can fall beyond the final input
        // frame, which is then held.
        const float a = mono[std::min(i, mono.size() - 1)], b2 = mono[std::min(i + 1, mono.size() - 1)];
        const auto v = static_cast<float>(a + (b2 - a) * frac);
        for (uint16_t c = 0; c < to_channels; ++c) out.samples[f * to_channels + c] = v;
    }
    return out;
}

}  // namespace zelmapp::platform::sim
