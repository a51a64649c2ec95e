// Conversion of captured mono samples at the device's rate to the 16 kHz
// signed 16-bit samples that everything after capture works on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "audio/sinc_resampler.h"
#include "base/result.h"

namespace zelmapp::audio {

inline constexpr uint32_t TARGET_RATE = 16000;
inline constexpr std::size_t CONVERT_CHUNK = 480;  // input frames per resampler call

// One session's converter, owned by the listen worker.
struct Converter16k {
    std::optional<SincResampler> converter;  // none when the device runs at 16 kHz
    double ratio = 1.0;                       // 16000 / device rate
    std::vector<float> pending;               // input not yet converted, fewer than 480 after a push
    std::vector<float> input_chunk;           // exactly 480 frames
    std::vector<float> output_chunk;          // room for more than one call can give
    std::size_t delay_to_trim = 0;            // output samples still to drop at the start
    uint64_t input_total = 0;                 // mono samples given to the converter
    uint64_t produced = 0;                    // 16 kHz samples appended
    uint64_t lost = 0;                        // 16 kHz samples lost to converter errors or the flush
};

// Sinc length for a device rate: max(256, ceil(256 * rate / 48000)), then
// rounded up to a multiple of 8.
std::size_t sinc_len_for(uint32_t rate);
// The filter's cutoff, as a fraction of the input's Nyquist frequency.
double cutoff_for(uint32_t rate);

// trunc(clamp(x, -1, 1) * 32767): 1.0 -> 32767, -1.0 -> -32767; NaN -> 0.
int16_t to_s16(float x);

// Creates the converter for a device rate; logs which kind it is. Fails
// with "rate" for a rate of 0.
Result<Converter16k> to_16k(uint32_t device_rate);

// Appends every 16 kHz sample that `samples` (at the device rate) allow now.
void to_16k(Converter16k& conv, std::span<const float> samples, std::vector<int16_t>& out);

// Runs the converter over input_chunk into output_chunk; `label` is "" for
// ordinary pushes and " tail-flush" at the end. Answers the frames made.
Result<std::size_t> resample_chunk(Converter16k& conv, std::string_view label);

// Appends what the converter still owes, so the output totals
// round(input_total * ratio). Once, when capture ends.
void flush_16k(Converter16k& conv, std::vector<int16_t>& out);

}  // namespace zelmapp::audio
