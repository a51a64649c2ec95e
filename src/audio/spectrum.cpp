#include "audio/spectrum.h"

#include <cmath>
#include <numbers>

namespace zelmapp::audio {

Spectrum256::Spectrum256(const std::array<float, N>& window) : window_(window) {
    for (std::size_t j = 0; j < M / 2; ++j) {
        const double a = -2.0 * std::numbers::pi * static_cast<double>(j) / M;
        tw_re_[j] = static_cast<float>(std::cos(a));
        tw_im_[j] = static_cast<float>(std::sin(a));
    }
    for (std::size_t k = 0; k < M; ++k) {
        const double a = -2.0 * std::numbers::pi * static_cast<double>(k) / N;
        sp_re_[k] = static_cast<float>(std::cos(a));
        sp_im_[k] = static_cast<float>(std::sin(a));
    }
    for (std::size_t i = 0; i < M; ++i) {
        std::size_t r = 0;
        for (std::size_t b = 1, v = i; b < M; b <<= 1, v >>= 1) r = (r << 1) | (v & 1);
        bit_reverse_[i] = static_cast<uint8_t>(r);
    }
}

void Spectrum256::magnitudes(const float* in, float* mag) const {
    // z[m] = x[2m] + i x[2m+1], in bit-reversed order for the in-place passes.
    std::array<float, M> re, im;
    for (std::size_t m = 0; m < M; ++m) {
        const std::size_t r = bit_reverse_[m];
        re[r] = window_[2 * m] * in[2 * m];
        im[r] = window_[2 * m + 1] * in[2 * m + 1];
    }
    for (std::size_t len = 2; len <= M; len <<= 1) {
        const std::size_t half = len / 2;
        const std::size_t step = M / len;
        for (std::size_t start = 0; start < M; start += len) {
            for (std::size_t j = 0; j < half; ++j) {
                const float wr = tw_re_[j * step], wi = tw_im_[j * step];
                const std::size_t a = start + j, b = a + half;
                const float tr = wr * re[b] - wi * im[b];
                const float ti = wr * im[b] + wi * re[b];
                re[b] = re[a] - tr;
                im[b] = im[a] - ti;
                re[a] += tr;
                im[a] += ti;
            }
        }
    }
    // X[k] = E[k] + exp(-2 pi i k / N) O[k], with E and O the spectra of the
    // even and odd samples: E[k] = (Z[k] + conj Z[M-k]) / 2, O[k] = (Z[k] - conj Z[M-k]) / 2i.
    for (std::size_t k = 0; k <= M; ++k) {
        const std::size_t p = k % M, q = (M - k) % M;
        const float er = 0.5f * (re[p] + re[q]), ei = 0.5f * (im[p] - im[q]);
        const float dr = 0.5f * (re[p] - re[q]), di = 0.5f * (im[p] + im[q]);
        const float orr = di, oi = -dr;  // d / i
        const float wr = k < M ? sp_re_[k] : -1.0f, wi = k < M ? sp_im_[k] : 0.0f;
        const float xr = er + wr * orr - wi * oi;
        const float xi = ei + wr * oi + wi * orr;
        mag[k] = std::sqrt(xr * xr + xi * xi);
    }
}

}  // namespace zelmapp::audio
