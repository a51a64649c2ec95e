#include "audio/kernels.h"

#include <immintrin.h>

namespace zelmapp::audio::kernels {

namespace plain {

float dot(const float* a, const float* b, std::size_t n) {
    // Eight partial sums, as the vector version keeps, so both round alike.
    float acc[8] = {};
    for (std::size_t i = 0; i < n; i += 8)
        for (std::size_t j = 0; j < 8; ++j) acc[j] += a[i + j] * b[i + j];
    return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

void matmul(const float* w, std::size_t rows, std::size_t ld, std::size_t k, const float* const* x,
            std::size_t cols, const float* bias, float* out) {
    for (std::size_t r = 0; r < rows; ++r) {
        const float* row = w + r * ld;
        const float b = bias ? bias[r] : 0.0f;
        for (std::size_t c = 0; c < cols; ++c) out[r * cols + c] = b + dot(row, x[c], k);
    }
}

}  // namespace plain

namespace avx2 {

bool supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

__attribute__((target("avx2,fma"))) static inline float hsum(__m256 v) {
    __m128 lo = _mm256_castps256_ps128(v);
    __m128 hi = _mm256_extractf128_ps(v, 1);
    __m128 s = _mm_add_ps(lo, hi);
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 0x55));
    return _mm_cvtss_f32(s);
}

__attribute__((target("avx2,fma"))) float dot(const float* a, const float* b, std::size_t n) {
    __m256 acc0 = _mm256_setzero_ps(), acc1 = _mm256_setzero_ps();
    __m256 acc2 = _mm256_setzero_ps(), acc3 = _mm256_setzero_ps();
    std::size_t i = 0;
    for (; i + 32 <= n; i += 32) {
        acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
        acc1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), acc1);
        acc2 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 16), _mm256_loadu_ps(b + i + 16), acc2);
        acc3 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 24), _mm256_loadu_ps(b + i + 24), acc3);
    }
    for (; i < n; i += 8) acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
    return hsum(_mm256_add_ps(_mm256_add_ps(acc0, acc1), _mm256_add_ps(acc2, acc3)));
}

// A block of weight rows against up to four input columns. Each weight load
// feeds `Cols` multiply-adds and each input load `Rows`; Rows * Cols
// accumulators are in flight at once, enough to keep the FMA units busy
// rather than waiting on one long chain of additions.
template <int Rows, int Cols>
__attribute__((target("avx2,fma"))) static inline void block(const float* w, std::size_t ld, std::size_t k,
                                                             const float* const* x, const float* bias, float* out) {
    // The small loops are unrolled by hand-held pragmas: left as loops, the
    // accumulators would live in memory instead of registers.
    __m256 acc[Rows][Cols];
#pragma GCC unroll 12
    for (int r = 0; r < Rows; ++r)
#pragma GCC unroll 4
        for (int c = 0; c < Cols; ++c) acc[r][c] = _mm256_setzero_ps();
    const float* xp[Cols];
#pragma GCC unroll 4
    for (int c = 0; c < Cols; ++c) xp[c] = x[c];
    for (std::size_t i = 0; i < k; i += 8) {
        __m256 xv[Cols];
#pragma GCC unroll 4
        for (int c = 0; c < Cols; ++c) xv[c] = _mm256_loadu_ps(xp[c] + i);
#pragma GCC unroll 12
        for (int r = 0; r < Rows; ++r) {
            const __m256 wv = _mm256_loadu_ps(w + r * ld + i);
#pragma GCC unroll 4
            for (int c = 0; c < Cols; ++c) acc[r][c] = _mm256_fmadd_ps(wv, xv[c], acc[r][c]);
        }
    }
#pragma GCC unroll 12
    for (int r = 0; r < Rows; ++r) {
        const float b = bias ? bias[r] : 0.0f;
#pragma GCC unroll 4
        for (int c = 0; c < Cols; ++c) out[r * Cols + c] = b + hsum(acc[r][c]);
    }
}

template <int Cols>
__attribute__((target("avx2,fma"))) static void matmul_cols(const float* w, std::size_t rows, std::size_t ld,
                                                            std::size_t k, const float* const* x,
                                                            const float* bias, float* out) {
    constexpr int Rows = Cols == 1 ? 12 : Cols == 2 ? 6 : Cols == 3 ? 4 : 2;  // within 16 registers
    std::size_t r = 0;
    for (; r + Rows <= rows; r += Rows)
        block<Rows, Cols>(w + r * ld, ld, k, x, bias ? bias + r : nullptr, out + r * Cols);
    for (; r < rows; ++r) block<1, Cols>(w + r * ld, ld, k, x, bias ? bias + r : nullptr, out + r * Cols);
}

__attribute__((target("avx2,fma"))) void matmul(const float* w, std::size_t rows, std::size_t ld, std::size_t k,
                                                const float* const* x, std::size_t cols, const float* bias,
                                                float* out) {
    switch (cols) {
        case 1: return matmul_cols<1>(w, rows, ld, k, x, bias, out);
        case 2: return matmul_cols<2>(w, rows, ld, k, x, bias, out);
        case 3: return matmul_cols<3>(w, rows, ld, k, x, bias, out);
        default: return matmul_cols<4>(w, rows, ld, k, x, bias, out);
    }
}

}  // namespace avx2

namespace {

struct Table {
    bool wide;
    float (*dot)(const float*, const float*, std::size_t);
    void (*matmul)(const float*, std::size_t, std::size_t, std::size_t, const float* const*, std::size_t,
                   const float*, float*);
};

const Table& table() {
    static const Table chosen = avx2::supported() ? Table{true, avx2::dot, avx2::matmul}
                                                  : Table{false, plain::dot, plain::matmul};
    return chosen;
}

}  // namespace

float dot(const float* a, const float* b, std::size_t n) { return table().dot(a, b, n); }

void matmul(const float* w, std::size_t rows, std::size_t ld, std::size_t k, const float* const* x,
            std::size_t cols, const float* bias, float* out) {
    table().matmul(w, rows, ld, k, x, cols, bias, out);
}

bool using_avx2() { return table().wide; }

}  // namespace zelmapp::audio::kernels
