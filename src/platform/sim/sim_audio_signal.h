// What a simulated microphone hears: interleaved single-precision frames at
// a rate, made from a WAV file or generated.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "base/result.h"

namespace zelmapp::platform::sim {

struct SimSignal {
    uint32_t rate = 48000;
    uint16_t channels = 1;
    std::vector<float> samples;  // interleaved, nominally -1..1
    bool loop = false;           // start again at the end (else: see SimMic::after_end)

    std::size_t frames() const { return channels ? samples.size() / channels : 0; }

    static SimSignal silence(uint32_t rate, uint16_t channels, double seconds);
    // amplitude * sin(2 pi hz t) on every channel.
    static SimSignal sine(uint32_t rate, uint16_t channels, double hz, double amplitude, double seconds);
    // +amplitude / -amplitude, half a period each.
    static SimSignal square(uint32_t rate, uint16_t channels, double hz, double amplitude, double seconds);
    // A PCM 16-bit or 32-bit float WAV file. Fails with "wav" when it is not one.
    static Result<SimSignal> from_wav(const std::filesystem::path& path);

    // The same sound at another rate and channel count (linear interpolation;
    // channels averaged to mono, then copied to each channel), for feeding a
    // file to a device that runs otherwise.
    SimSignal converted(uint32_t rate, uint16_t channels) const;
};

}  // namespace zelmapp::platform::sim
