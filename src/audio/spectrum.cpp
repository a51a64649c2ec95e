#include "audio/spectrum.h"

#include <cmath>
#include <numbers>

#include <xmmintrin.h>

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

void Spectrum256::magnitudes4(const float* const* in, float* mag) const {
    // The steps of magnitudes() on four frames at once, one to a lane of the
    // processor's baseline four-lane registers: the same multiplications,
    // additions and square roots in the same order, so each lane's results
    // are bit for bit what magnitudes() gives for its frame.
    __m128 re[M], im[M];
    for (std::size_t m = 0; m < M; m += 2) {
        // Samples 2m .. 2m+3 of the four frames, turned to four samples of
        // each frame's lanes.
        __m128 v0 = _mm_loadu_ps(in[0] + 2 * m), v1 = _mm_loadu_ps(in[1] + 2 * m);
        __m128 v2 = _mm_loadu_ps(in[2] + 2 * m), v3 = _mm_loadu_ps(in[3] + 2 * m);
        _MM_TRANSPOSE4_PS(v0, v1, v2, v3);
        re[bit_reverse_[m]] = _mm_mul_ps(_mm_set1_ps(window_[2 * m]), v0);
        im[bit_reverse_[m]] = _mm_mul_ps(_mm_set1_ps(window_[2 * m + 1]), v1);
        re[bit_reverse_[m + 1]] = _mm_mul_ps(_mm_set1_ps(window_[2 * m + 2]), v2);
        im[bit_reverse_[m + 1]] = _mm_mul_ps(_mm_set1_ps(window_[2 * m + 3]), v3);
    }
    for (std::size_t len = 2; len <= M; len <<= 1) {
        const std::size_t half = len / 2;
        const std::size_t step = M / len;
        for (std::size_t start = 0; start < M; start += len) {
            for (std::size_t j = 0; j < half; ++j) {
                const __m128 wr = _mm_set1_ps(tw_re_[j * step]), wi = _mm_set1_ps(tw_im_[j * step]);
                const std::size_t a = start + j, b = a + half;
                const __m128 tr = _mm_sub_ps(_mm_mul_ps(wr, re[b]), _mm_mul_ps(wi, im[b]));
                const __m128 ti = _mm_add_ps(_mm_mul_ps(wr, im[b]), _mm_mul_ps(wi, re[b]));
                re[b] = _mm_sub_ps(re[a], tr);
                im[b] = _mm_sub_ps(im[a], ti);
                re[a] = _mm_add_ps(re[a], tr);
                im[a] = _mm_add_ps(im[a], ti);
            }
        }
    }
    const __m128 half = _mm_set1_ps(0.5f), sign = _mm_set1_ps(-0.0f);
    for (std::size_t k = 0; k <= M; ++k) {
        const std::size_t p = k % M, q = (M - k) % M;
        const __m128 er = _mm_mul_ps(half, _mm_add_ps(re[p], re[q])), ei = _mm_mul_ps(half, _mm_sub_ps(im[p], im[q]));
        const __m128 dr = _mm_mul_ps(half, _mm_sub_ps(re[p], re[q])), di = _mm_mul_ps(half, _mm_add_ps(im[p], im[q]));
        const __m128 orr = di, oi = _mm_xor_ps(dr, sign);
        const __m128 wr = _mm_set1_ps(k < M ? sp_re_[k] : -1.0f), wi = _mm_set1_ps(k < M ? sp_im_[k] : 0.0f);
        const __m128 xr = _mm_sub_ps(_mm_add_ps(er, _mm_mul_ps(wr, orr)), _mm_mul_ps(wi, oi));
        const __m128 xi = _mm_add_ps(_mm_add_ps(ei, _mm_mul_ps(wr, oi)), _mm_mul_ps(wi, orr));
        _mm_storeu_ps(mag + 4 * k, _mm_sqrt_ps(_mm_add_ps(_mm_mul_ps(xr, xr), _mm_mul_ps(xi, xi))));
    }
}

}  // namespace zelmapp::audio
