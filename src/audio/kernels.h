// The two hot loops of audio analysis, dot products and small matrix
// products, in a plain version and an AVX2/FMA version. Only the functions
// in kernels.cpp carry the wider instruction set (per-function target
// attributes), and the choice between the two is made at the first call from
// the processor's own feature report, so no AVX2 instruction can run before
// the processor-feature floor check has had its say at start-up.
#pragma once

#include <cstddef>

namespace zelmapp::audio::kernels {

// Sum of a[i] * b[i] for i < n. n is a multiple of 8.
float dot(const float* a, const float* b, std::size_t n);

// out[r * cols + c] = bias[r] + dot(w + r * ld, x[c], k) for r < rows and
// c < cols (cols 1..4). k is a multiple of 8 and ld >= k; bias may be null.
void matmul(const float* w, std::size_t rows, std::size_t ld, std::size_t k, const float* const* x,
            std::size_t cols, const float* bias, float* out);

// Whether the AVX2/FMA versions are in use on this processor.
bool using_avx2();

// Both versions, for tests that check they agree.
namespace plain {
float dot(const float* a, const float* b, std::size_t n);
void matmul(const float* w, std::size_t rows, std::size_t ld, std::size_t k, const float* const* x,
            std::size_t cols, const float* bias, float* out);
}  // namespace plain
namespace avx2 {
bool supported();
float dot(const float* a, const float* b, std::size_t n);
void matmul(const float* w, std::size_t rows, std::size_t ld, std::size_t k, const float* const* x,
            std::size_t cols, const float* bias, float* out);
}  // namespace avx2

}  // namespace zelmapp::audio::kernels
