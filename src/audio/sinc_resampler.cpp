#include "audio/sinc_resampler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <numeric>

#include "audio/kernels.h"

namespace zelmapp::audio {

namespace {

// Per-phase coefficient sets are cached when there are no more phases than
// this (44.1 kHz has 160, 48 kHz one); rarer rates interpolate per sample.
constexpr uint64_t MAX_CACHED_PHASES = 1024;

double blackman_harris_squared(double x) {  // x in [0, 1]
    const double t = 2.0 * std::numbers::pi * x;
    const double w = 0.35875 - 0.48829 * std::cos(t) + 0.14128 * std::cos(2 * t) - 0.01168 * std::cos(3 * t);
    return w * w;
}

double sinc(double x) {
    if (x == 0.0) return 1.0;
    const double px = std::numbers::pi * x;
    return std::sin(px) / px;
}

}  // namespace

Result<SincResampler> SincResampler::create(const SincParams& p) {
    if (p.rate_in == 0 || p.rate_out == 0 || p.chunk == 0 || p.sinc_len == 0 || p.oversampling == 0 ||
        !(p.cutoff > 0.0 && p.cutoff <= 1.0))
        return fail("resampler_params", "The resampler was given parameters it cannot use.");

    SincResampler r;
    r.chunk_ = p.chunk;
    r.taps_ = (p.sinc_len + 7) / 8 * 8;
    r.oversampling_ = p.oversampling;
    const uint64_t g = std::gcd(p.rate_in, p.rate_out);
    r.up_ = p.rate_out / g;
    r.down_ = p.rate_in / g;

    const std::size_t points = r.taps_ * r.oversampling_ + 1;
    r.table_.resize(points);
    const double half = static_cast<double>(r.taps_) / 2.0;
    for (std::size_t i = 0; i < points; ++i) {
        const double u = static_cast<double>(i) / static_cast<double>(r.oversampling_) - half;
        const double x = static_cast<double>(i) / static_cast<double>(points - 1);
        r.table_[i] = static_cast<float>(p.cutoff * sinc(p.cutoff * u) * blackman_harris_squared(x));
    }

    r.scratch_.resize(r.taps_);
    if (r.up_ <= MAX_CACHED_PHASES) {
        r.phases_.resize(r.up_ * r.taps_);
        for (uint64_t ph = 0; ph < r.up_; ++ph) r.coefficients(ph, r.phases_.data() + ph * r.taps_);
    }
    r.buffer_.assign(r.taps_ + r.chunk_, 0.0f);
    return r;
}

std::size_t SincResampler::max_output() const {
    return static_cast<std::size_t>((static_cast<uint64_t>(chunk_) * up_ + down_ - 1) / down_) + 1;
}

// Coefficients for an output whose input time has fractional part
// phase / up_. Tap m weighs the input `taps - 1 - m` frames before the
// integer part, at filter offset frac + taps/2 - 1 - m.
void SincResampler::coefficients(uint64_t phase, float* out) const {
    const double pos = static_cast<double>(phase) * static_cast<double>(oversampling_) / static_cast<double>(up_);
    std::size_t p0 = static_cast<std::size_t>(pos);
    double alpha = pos - static_cast<double>(p0);
    if (p0 >= oversampling_) {  // guards rounding at the top end
        p0 = oversampling_ - 1;
        alpha = 1.0;
    }
    const float a = static_cast<float>(alpha);
    for (std::size_t m = 0; m < taps_; ++m) {
        const std::size_t i = p0 + oversampling_ * (taps_ - 1 - m);
        out[m] = (1.0f - a) * table_[i] + a * table_[i + 1];
    }
}

Result<std::size_t> SincResampler::process(std::span<const float> in, std::span<float> out) {
    if (in.size() != chunk_) return fail("resampler_input", "The resampler was given a chunk of the wrong size.");
    if (out.size() < max_output()) return fail("resampler_output", "The resampler's output buffer is too small.");

    // The newest taps_ frames move to the front, the chunk goes after them:
    // buffer_[i] is then input frame consumed_ - taps_ + i.
    std::memmove(buffer_.data(), buffer_.data() + chunk_, taps_ * sizeof(float));
    std::memcpy(buffer_.data() + taps_, in.data(), chunk_ * sizeof(float));
    const uint64_t last = consumed_ + chunk_;  // one past the newest input frame
    std::size_t n = 0;
    for (;;) {
        const uint64_t t = next_out_ * down_;  // input time times up_
        const uint64_t whole = t / up_;
        if (whole >= last) break;
        const uint64_t phase = t % up_;
        const float* coeff;
        if (!phases_.empty()) {
            coeff = phases_.data() + phase * taps_;
        } else {
            coefficients(phase, scratch_.data());
            coeff = scratch_.data();
        }
        // Taps cover input frames whole - taps + 1 .. whole.
        const float* x = buffer_.data() + (whole + 1 - consumed_);
        out[n++] = kernels::dot(coeff, x, taps_);
        ++next_out_;
    }
    consumed_ = last;
    return n;
}

}  // namespace zelmapp::audio
