// Magnitude spectrum of one windowed 256-sample frame, by a 128-point complex
// FFT of the even and odd samples and the usual split into the 129 bins of
// the real signal. This is the voice-activity network's first layer: its
// weights are a periodic-Hann windowed DFT, which the FFT computes with a
// fraction of the work and none of the 258 x 256 weight traffic.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zelmapp::audio {

class Spectrum256 {
public:
    static constexpr std::size_t N = 256;
    static constexpr std::size_t BINS = N / 2 + 1;

    explicit Spectrum256(const std::array<float, N>& window);

    // mag[k] = |sum_n window[n] * in[n] * exp(-2 pi i k n / N)|, k < BINS.
    void magnitudes(const float* in, float* mag) const;

    // The magnitudes of four frames at once, bit for bit as magnitudes()
    // gives them: mag[4 * k + i] for frame in[i].
    void magnitudes4(const float* const* in, float* mag) const;

private:
    static constexpr std::size_t M = N / 2;
    // Real and imaginary parts apart: the compiler keeps plain floats in
    // registers, where it would shuffle complex pairs through memory.
    std::array<float, N> window_;
    std::array<float, M / 2> tw_re_, tw_im_;  // exp(-2 pi i j / M)
    std::array<float, M> sp_re_, sp_im_;      // exp(-2 pi i k / N)
    std::array<uint8_t, M> bit_reverse_;
};

}  // namespace zelmapp::audio
