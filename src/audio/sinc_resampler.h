// A band-limited sinc sample-rate converter for one channel, fed in fixed
// chunks. The filter is a windowed sinc kept as a table 64 times finer than
// the input spacing; coefficients between table points are interpolated
// linearly. Output sample j is the filtered input at input time
// j * rate_in / rate_out - sinc_len / 2, so the converter delays its output by
// half the filter length and needs no input beyond the present.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/result.h"

namespace zelmapp::audio {

struct SincParams {
    uint32_t rate_in = 48000;
    uint32_t rate_out = 16000;
    std::size_t chunk = 480;        // input frames per call, exactly
    std::size_t sinc_len = 256;     // taps; rounded up to a multiple of 8
    double cutoff = 0.947;          // of the input's Nyquist frequency
    std::size_t oversampling = 64;  // table points per input sample
};

class SincResampler {
public:
    // Fails with "resampler_params" for a zero rate, chunk, length or
    // oversampling, or a cutoff outside (0, 1].
    static Result<SincResampler> create(const SincParams& params);

    std::size_t sinc_len() const { return taps_; }
    std::size_t chunk() const { return chunk_; }
    // The most output frames one call can give.
    std::size_t max_output() const;

    // Converts exactly chunk() input frames; writes the output frames into
    // `out` and answers their number. Fails with "resampler_input" when the
    // input is not chunk() frames long, "resampler_output" when `out` has
    // less room than max_output().
    Result<std::size_t> process(std::span<const float> in, std::span<float> out);

private:
    SincResampler() = default;
    void coefficients(uint64_t phase, float* out) const;

    std::size_t chunk_ = 0;
    std::size_t taps_ = 0;
    std::size_t oversampling_ = 0;
    uint64_t up_ = 1;    // rate_out / gcd
    uint64_t down_ = 1;  // rate_in / gcd
    std::vector<float> table_;   // h at (i / oversampling - taps / 2), i = 0 .. taps * oversampling
    std::vector<float> phases_;  // per output phase, taps coefficients; empty when there are too many phases
    std::vector<float> scratch_;
    std::vector<float> buffer_;  // taps frames of history, then one chunk
    uint64_t consumed_ = 0;      // input frames taken in before the present chunk
    uint64_t next_out_ = 0;      // index of the next output frame
};

}  // namespace zelmapp::audio
