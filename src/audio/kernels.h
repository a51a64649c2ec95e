// The two hot loops of audio analysis, dot products and small matrix
// products, in a plain version and an AVX2/FMA version (the products of
// many columns also in an AVX-512 one). Only the functions
// in kernels.cpp carry the wider instruction set (per-function target
// attributes), and the choice between the two is made at the first call from
// the processor's own feature report, so no AVX2 instruction can run before
// the processor-feature floor check has had its say at start-up.
#pragma once

#include <cstddef>

namespace zelmapp::audio::kernels {

// The kernels' shapes, named once: every version below declares its
// functions with them, and the choice between versions holds pointers to them.

// Sum of a[i] * b[i] for i < n. n is a multiple of 8.
using Dot = float(const float* a, const float* b, std::size_t n);

// out[r * cols + c] = bias[r] + dot(w + r * ld, x[c], k) for r < rows and
// c < cols (cols 1..4). k is a multiple of 8 and ld >= k; bias may be null.
using Matmul = void(const float* w, std::size_t rows, std::size_t ld, std::size_t k, const float* const* x,
                    std::size_t cols, const float* bias, float* out);

// The same sums for any number of columns, each written where the caller
// wants it: out[c][r * stride] = bias[r] + dot(w + r * ld, x[c], k). Every
// output is the very chain of multiply-adds that matmul computes for it, so
// a column computed among many comes out bit for bit as it would alone.
using MatmulInto = void(const float* w, std::size_t rows, std::size_t ld, std::size_t k, const float* const* x,
                        std::size_t cols, const float* bias, float* const* out, std::size_t stride);

// A matmul in two parts along k, for rows whose later elements meet an input
// that is not known yet. matmul_begin keeps the running lane sums of the
// first k elements of each row against each column, in
// sums[(c * rows + r) * LANES ...]; matmul_finish goes on from one column's
// sums over the next k elements (w already points at them) against x, and
// ends exactly as one matmul over both parts would.
inline constexpr std::size_t LANES = 8;
using MatmulBegin = void(const float* w, std::size_t rows, std::size_t ld, std::size_t k, const float* const* x,
                         std::size_t cols, float* sums);
using MatmulFinish = void(const float* w, std::size_t rows, std::size_t ld, std::size_t k, const float* x,
                          const float* sums, const float* bias, float* out);

// The version this processor runs best.
Dot dot;
Matmul matmul;
MatmulInto matmul_into;
MatmulBegin matmul_begin;
MatmulFinish matmul_finish;

// Whether the AVX2/FMA versions are in use on this processor.
bool using_avx2();
// Whether the many-column products run two columns to a 16-lane AVX-512
// register (with results bit for bit those of the AVX2 versions).
bool using_avx512();

// Every version, for tests that check they agree.
namespace plain {
Dot dot;
Matmul matmul;
MatmulInto matmul_into;
MatmulBegin matmul_begin;
MatmulFinish matmul_finish;
}  // namespace plain
namespace avx2 {
bool supported();
Dot dot;
Matmul matmul;
MatmulInto matmul_into;
MatmulBegin matmul_begin;
MatmulFinish matmul_finish;
}  // namespace avx2
namespace avx512 {
bool supported();
MatmulInto matmul_into;
MatmulBegin matmul_begin;
MatmulFinish matmul_finish;
}  // namespace avx512

}  // namespace zelmapp::audio::kernels
