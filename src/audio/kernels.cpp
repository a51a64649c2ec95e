/*
 * Computes products of a weight matrix and input columns, using the instruction set picked on
 * first use. The public functions at the end call through one table of function pointers, so
 * matmul_into, say, runs whichever version that table holds. In the vector versions, entry points
 * describe the destination in an Ends, a groups function splits the columns, a cols function
 * splits the rows, and a block function does the arithmetic. A product can also be split along k:
 * matmul_begin leaves eight lane sums per output, and matmul_finish goes on from one column of
 * them. Lengths n and k must be multiples of eight.
 */
#include "audio/kernels.h"

#include <immintrin.h>

namespace zelmapp::audio::kernels {

namespace plain {

namespace {

// Eight partial sums, as the vector version keeps, so both round alike;
// `acc` goes on from where an earlier part of the same sum left it.
void add_lanes(const float* a, const float* b, std::size_t n, float* acc) {
    // Whole groups of eight are read without a check, so n = 12 would read up to index 15. With n
    // = 0 the sums stay as they were.
    for (std::size_t i = 0; i < n; i += 8)
        for (std::size_t j = 0; j < 8; ++j) acc[j] += a[i + j] * b[i + j];
}

// Folds the lanes as a tree: each lane with the one four places on, then those four sums in pairs.
// Float addition depends on order, so regrouping this line can change the last bits of a result.
float total(const float* acc) {
    return ((acc[0] + acc[4]) + (acc[1] + acc[5])) + ((acc[2] + acc[6]) + (acc[3] + acc[7]));
}

}  // namespace

float dot(const float* a, const float* b, std::size_t n) {
    float acc[8] = {};
    add_lanes(a, b, n, acc);
    return total(acc);
}

// Rows are ld floats apart in w but only their first k elements are used. The output is packed by
// row, so with cols = 3 the result for row 2, column 1 lands in out[7].
void matmul(const float* w, std::size_t rows, std::size_t ld, std::size_t k, const float* const* x,
            std::size_t cols, const float* bias, float* out) {
    for (std::size_t r = 0; r < rows; ++r) {
        const float* row = w + r * ld;
        const float b = bias ? bias[r] : 0.0f;
        for (std::size_t c = 0; c < cols; ++c) out[r * cols + c] = b + dot(row, x[c], k);
    }
}

// Differs from matmul only in where results go: each column has its own destination pointer, and
// stride is the distance in floats between the results of neighbouring rows.
void matmul_into(const float* w, std::size_t rows, std::size_t ld, std::size_t k, const float* const* x,
                 std::size_t cols, const float* bias, float* const* out, std::size_t stride) {
    for (std::size_t r = 0; r < rows; ++r) {
        const float b = bias ? bias[r] : 0.0f;
        for (std::size_t c = 0; c < cols; ++c) out[c][r * stride] = b + dot(w + r * ld, x[c], k);
    }
}

// Leaves the eight lanes of each sum unfolded and adds no bias, because both steps may happen only
// once per output and matmul_finish does them.
void matmul_begin(const float* w, std::size_t rows, std::size_t ld, std::size_t k, const float* const* x,
                  std::size_t cols, float* sums) {
    for (std::size_t c = 0; c < cols; ++c)
        for (std::size_t r = 0; r < rows; ++r) {
            // Sums lie column by column, then row by row. With rows = 3, column 1 and row 2 use
            // block 1 * 3 + 2 = 5, which is floats 40 to 47, so one column's sums are contiguous
            // and can be handed to matmul_finish by pointer.
            float* acc = sums + (c * rows + r) * LANES;
            // add_lanes adds to what it finds, so the caller's buffer has to be cleared here and
            // need not be initialised beforehand.
            for (std::size_t j = 0; j < LANES; ++j) acc[j] = 0.0f;
            add_lanes(w + r * ld, x[c], k, acc);
        }
}

// Takes one column only: sums points at that column's rows * LANES floats, and w and x at the
// elements after those matmul_begin has already used.
void matmul_finish(const float* w, std::size_t rows, std::size_t ld, std::size_t k, const float* x,
                   const float* sums, const float* bias, float* out) {
    for (std::size_t r = 0; r < rows; ++r) {
        float acc[LANES];
        // Works on a copy, so the kept sums stay as matmul_begin left them and can be finished
        // again against a different x.
        for (std::size_t j = 0; j < LANES; ++j) acc[j] = sums[r * LANES + j];
        add_lanes(w + r * ld, x, k, acc);
        out[r] = (bias ? bias[r] : 0.0f) + total(acc);
    }
}

}  // namespace plain

namespace avx2 {

// Both features are asked for because the functions below are compiled for AVX2 and FMA together;
// a processor with only one of them must not enter them. The init call makes the feature query
// valid even when this runs before static constructors.
bool supported() {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
}

// Folds the upper four lanes onto the lower four, then lanes 2 and 3 onto 0 and 1, then lane 1
// onto lane 0. The AVX-512 blocks fold their halves with this same function, which is part of why
// their results match the AVX2 ones bit for bit.
__attribute__((target("avx2,fma"))) static inline float hsum(__m256 v) {
    __m128 lo = _mm256_castps256_ps128(v);
    __m128 hi = _mm256_extractf128_ps(v, 1);
    __m128 s = _mm_add_ps(lo, hi);
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_shuffle_ps(s, s, 0x55));
    return _mm_cvtss_f32(s);
}

// Runs four independent chains of eight lanes, so a multiply-add need not wait for the one just
// before it. The matrix blocks use one chain per output instead, so for 32 elements or more the
// two can round differently.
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
    // The eights left after the last full 32 go to the first chain. With n = 40 the loop above
    // runs once and this one adds elements 32 to 39.
    for (; i < n; i += 8) acc0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), acc0);
    return hsum(_mm256_add_ps(_mm256_add_ps(acc0, acc1), _mm256_add_ps(acc2, acc3)));
}

// Where a block's sums go: finished into out[c][r * stride] (with the bias),
// or kept as running lane sums in sums[c * sums_stride + r * LANES].
struct Ends {
    // Null means no bias, and the blocks then add 0.
    const float* bias = nullptr;
    // One pointer per column of the group in hand; the groups functions move it on as they go. It
    // stays null when sums are kept.
    float* const* out = nullptr;
    std::size_t stride = 0;
    float* sums = nullptr;
    // Counted in floats from one column's sums to the next, which the entry points set to rows *
    // LANES.
    std::size_t sums_stride = 0;
};

// A block of weight rows against up to four input columns. Each weight load
// feeds `Cols` multiply-adds and each input load `Rows`; Rows * Cols
// accumulators are in flight at once, enough to keep the FMA units busy
// rather than waiting on one long chain of additions. Every output has its
// own chain, one multiply-add per eight elements in order, whatever the
// block's shape, so the same output comes out the same from any block.
// From: the chains start from the kept lane sums; Keep: they end there.
template <int Rows, int Cols, bool From, bool Keep>
__attribute__((target("avx2,fma"))) static inline void block(const float* w, std::size_t ld, std::size_t k,
                                                             const float* const* x, std::size_t r0, const Ends& e) {
    // The small loops are unrolled by hand-held pragmas: left as loops, the
    // accumulators would live in memory instead of registers.
    __m256 acc[Rows][Cols];
#pragma GCC unroll 12
    for (int r = 0; r < Rows; ++r)
#pragma GCC unroll 4
        for (int c = 0; c < Cols; ++c)
            acc[r][c] = From ? _mm256_loadu_ps(e.sums + c * e.sums_stride + (r0 + r) * LANES) : _mm256_setzero_ps();
    const float* xp[Cols];
#pragma GCC unroll 4
    for (int c = 0; c < Cols; ++c) xp[c] = x[c];
    // Here w already points at the block's first row, so r counts from zero for weights, while
    // sums, bias and out belong to the whole matrix and need r0 added.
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
        // Decided at compile time, so a block that keeps its sums has no code touching e.out,
        // which is null in that case. The bias is left out too, to be added once when the sums are
        // finished.
        if constexpr (Keep) {
#pragma GCC unroll 4
            for (int c = 0; c < Cols; ++c) _mm256_storeu_ps(e.sums + c * e.sums_stride + (r0 + r) * LANES, acc[r][c]);
        } else {
            const float b = e.bias ? e.bias[r0 + r] : 0.0f;
#pragma GCC unroll 4
            for (int c = 0; c < Cols; ++c) e.out[c][(r0 + r) * e.stride] = b + hsum(acc[r][c]);
        }
    }
}

// Covers all rows for a fixed number of columns, first in the tallest block that fits the
// registers, then row by row. With one column and 15 rows that is one block of 12 and three of a
// single row.
template <int Cols, bool From = false, bool Keep = false>
__attribute__((target("avx2,fma"))) static void matmul_cols(const float* w, std::size_t rows, std::size_t ld,
                                                            std::size_t k, const float* const* x, const Ends& e) {
    // Each shape needs Rows * Cols accumulators, Cols inputs and one weight: 12 + 1 + 1 = 14, 12 +
    // 2 + 1 = 15, 12 + 3 + 1 = 16 and 8 + 4 + 1 = 13. A third row at four columns would need 17
    // and spill to memory.
    constexpr int Rows = Cols == 1 ? 12 : Cols == 2 ? 6 : Cols == 3 ? 4 : 2;  // within 16 registers
    std::size_t r = 0;
    for (; r + Rows <= rows; r += Rows) block<Rows, Cols, From, Keep>(w + r * ld, ld, k, x, r, e);
    for (; r < rows; ++r) block<1, Cols, From, Keep>(w + r * ld, ld, k, x, r, e);
}

// Takes the columns four at a time and turns the size of the last group into a template argument.
// Six columns run as a group of four and a group of two. The Ends is passed by value because its
// pointers are moved on here.
template <bool Keep>
__attribute__((target("avx2,fma"))) static void matmul_groups(const float* w, std::size_t rows, std::size_t ld,
                                                              std::size_t k, const float* const* x, std::size_t cols,
                                                              Ends e, float* const* out) {
    for (std::size_t c = 0; c < cols; c += 4) {
        // Each group sees its own columns as 0 to 3, so the pointer table must advance with x. In
        // a keep run there is no table to advance.
        if (!Keep) e.out = out + c;
        switch (cols - c) {
            case 1: matmul_cols<1, false, Keep>(w, rows, ld, k, x + c, e); break;
            case 2: matmul_cols<2, false, Keep>(w, rows, ld, k, x + c, e); break;
            case 3: matmul_cols<3, false, Keep>(w, rows, ld, k, x + c, e); break;
            default: matmul_cols<4, false, Keep>(w, rows, ld, k, x + c, e); break;
        }
        // Moves past the sums of the four columns just done, matching the layout in which a column
        // takes sums_stride floats.
        if (Keep) e.sums += 4 * e.sums_stride;
    }
}

__attribute__((target("avx2,fma"))) void matmul(const float* w, std::size_t rows, std::size_t ld, std::size_t k,
                                                const float* const* x, std::size_t cols, const float* bias,
                                                float* out) {
    // Starting column c at out + c and stepping by cols gives the packed row layout: column 1, row
    // 2 of three columns is out + 1 + 6. The table has four entries, so cols must not exceed four
    // here; entries beyond cols are not written through.
    float* ends[4] = {out, out + 1, out + 2, out + 3};
    matmul_groups<false>(w, rows, ld, k, x, cols, Ends{bias, nullptr, cols, nullptr, 0}, ends);
}

__attribute__((target("avx2,fma"))) void matmul_into(const float* w, std::size_t rows, std::size_t ld,
                                                     std::size_t k, const float* const* x, std::size_t cols,
                                                     const float* bias, float* const* out, std::size_t stride) {
    matmul_groups<false>(w, rows, ld, k, x, cols, Ends{bias, nullptr, stride, nullptr, 0}, out);
}

__attribute__((target("avx2,fma"))) void matmul_begin(const float* w, std::size_t rows, std::size_t ld,
                                                      std::size_t k, const float* const* x, std::size_t cols,
                                                      float* sums) {
    // No bias, table or stride is passed, since the keeping blocks use only sums and sums_stride.
    matmul_groups<true>(w, rows, ld, k, x, cols, Ends{nullptr, nullptr, 0, sums, rows * LANES}, nullptr);
}

__attribute__((target("avx2,fma"))) void matmul_finish(const float* w, std::size_t rows, std::size_t ld,
                                                       std::size_t k, const float* x, const float* sums,
                                                       const float* bias, float* out) {
    float* ends[1] = {out};
    // The address of x serves as a table of one column. Casting away const is sound because this
    // instance starts from the sums but does not keep them, so it only reads them. A stride of 1
    // writes the results side by side.
    matmul_cols<1, true, false>(w, rows, ld, k, &x, Ends{bias, ends, 1, const_cast<float*>(sums), rows * LANES});
}

}  // namespace avx2

namespace avx512 {

// AVX2 and FMA are required as well, because an odd last column or row is handed to the avx2
// functions and totals go through avx2::hsum. The DQ feature covers the instructions that insert,
// extract and broadcast eight floats at a time.
bool supported() {
    __builtin_cpu_init();
    return avx2::supported() && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
}

// Two input columns side by side in one 16-lane register, the weight row's
// eight elements in both halves: each half runs exactly the chain the AVX2
// block runs for its column (the same multiply-adds on the same lanes in the
// same order), and its total is taken the same way, so the results are bit
// for bit the AVX2 ones, at half the instructions.
template <int Rows, int Pairs, bool Keep>
__attribute__((target("avx512f,avx512dq,avx2,fma"))) static inline void pair_block(const float* w, std::size_t ld,
                                                                                  std::size_t k, const float* const* x,
                                                                                  std::size_t r0, const avx2::Ends& e) {
    __m512 acc[Rows][Pairs];
#pragma GCC unroll 8
    for (int r = 0; r < Rows; ++r)
#pragma GCC unroll 4
        for (int p = 0; p < Pairs; ++p) acc[r][p] = _mm512_setzero_ps();
    for (std::size_t i = 0; i < k; i += 8) {
        // Column 2p goes into the lower half and column 2p + 1 into the upper. The widening cast
        // leaves the upper half undefined until the insert fills it.
        __m512 xv[Pairs];
#pragma GCC unroll 4
        for (int p = 0; p < Pairs; ++p)
            xv[p] = _mm512_insertf32x8(_mm512_castps256_ps512(_mm256_loadu_ps(x[2 * p] + i)),
                                       _mm256_loadu_ps(x[2 * p + 1] + i), 1);
#pragma GCC unroll 8
        for (int r = 0; r < Rows; ++r) {
            const __m512 wv = _mm512_broadcast_f32x8(_mm256_loadu_ps(w + r * ld + i));
#pragma GCC unroll 4
            for (int p = 0; p < Pairs; ++p) acc[r][p] = _mm512_fmadd_ps(wv, xv[p], acc[r][p]);
        }
    }
#pragma GCC unroll 8
    for (int r = 0; r < Rows; ++r) {
        const float b = e.bias ? e.bias[r0 + r] : 0.0f;
#pragma GCC unroll 4
        for (int p = 0; p < Pairs; ++p) {
            const __m256 halves[2] = {_mm512_castps512_ps256(acc[r][p]), _mm512_extractf32x8_ps(acc[r][p], 1)};
            for (int h = 0; h < 2; ++h) {
                // Turns pair and half back into a column number within the group: pair 1, upper
                // half is column 3.
                const std::size_t c = std::size_t(2 * p + h);
                if constexpr (Keep)
                    _mm256_storeu_ps(e.sums + c * e.sums_stride + (r0 + r) * LANES, halves[h]);
                else
                    e.out[c][(r0 + r) * e.stride] = b + avx2::hsum(halves[h]);
            }
        }
    }
}

// Same split as avx2::matmul_cols, four rows at a time and then singly, with columns counted in
// pairs.
template <int Pairs, bool Keep>
__attribute__((target("avx512f,avx512dq,avx2,fma"))) static void pair_cols(const float* w, std::size_t rows,
                                                                           std::size_t ld, std::size_t k,
                                                                           const float* const* x, const avx2::Ends& e) {
    constexpr int Rows = 4;  // 16 accumulators, 4 inputs and a weight within 32 registers
    std::size_t r = 0;
    for (; r + Rows <= rows; r += Rows) pair_block<Rows, Pairs, Keep>(w + r * ld, ld, k, x, r, e);
    for (; r < rows; ++r) pair_block<1, Pairs, Keep>(w + r * ld, ld, k, x, r, e);
}

// Takes the widest even group that still fits, so 15 columns run as 8, 6 and 1. How the columns
// are grouped affects speed only, since each output keeps its own chain.
template <bool Keep>
__attribute__((target("avx512f,avx512dq,avx2,fma"))) static void pair_groups(const float* w, std::size_t rows,
                                                                             std::size_t ld, std::size_t k,
                                                                             const float* const* x, std::size_t cols,
                                                                             avx2::Ends e, float* const* out) {
    for (std::size_t c = 0; c < cols;) {
        if (!Keep) e.out = out + c;
        const std::size_t left = cols - c;
        std::size_t took = 0;
        if (left >= 8) {
            pair_cols<4, Keep>(w, rows, ld, k, x + c, e);
            took = 8;
        } else if (left >= 6) {
            pair_cols<3, Keep>(w, rows, ld, k, x + c, e);
            took = 6;
        } else if (left >= 4) {
            pair_cols<2, Keep>(w, rows, ld, k, x + c, e);
            took = 4;
        } else if (left >= 2) {
            pair_cols<1, Keep>(w, rows, ld, k, x + c, e);
            took = 2;
        } else {
            // A last column without a partner goes through the AVX2 block, whose chain is the one
            // each half runs, so its result does not depend on being left over.
            avx2::matmul_cols<1, false, Keep>(w, rows, ld, k, x + c, e);
            took = 1;
        }
        // Group widths vary, so the step is the number of columns just taken, not a fixed one.
        if (Keep) e.sums += took * e.sums_stride;
        c += took;
    }
}

__attribute__((target("avx512f,avx512dq,avx2,fma"))) void matmul_into(const float* w, std::size_t rows,
                                                                      std::size_t ld, std::size_t k,
                                                                      const float* const* x, std::size_t cols,
                                                                      const float* bias, float* const* out,
                                                                      std::size_t stride) {
    pair_groups<false>(w, rows, ld, k, x, cols, avx2::Ends{bias, nullptr, stride, nullptr, 0}, out);
}

__attribute__((target("avx512f,avx512dq,avx2,fma"))) void matmul_begin(const float* w, std::size_t rows,
                                                                       std::size_t ld, std::size_t k,
                                                                       const float* const* x, std::size_t cols,
                                                                       float* sums) {
    pair_groups<true>(w, rows, ld, k, x, cols, avx2::Ends{nullptr, nullptr, 0, sums, rows * LANES}, nullptr);
}

// One column, two weight rows side by side in one register: the lower half
// runs row r's chain and the upper half row r + 1's, the very multiply-adds
// the AVX2 block runs for each, so the results are bit for bit the AVX2 ones.
// The two rows' kept sums lie next to each other, so they load as one.
template <int Pairs>
__attribute__((target("avx512f,avx512dq,avx2,fma"))) static inline void row_pair_finish(
    const float* w, std::size_t ld, std::size_t k, const float* x, std::size_t r0, const avx2::Ends& e) {
    __m512 acc[Pairs];
#pragma GCC unroll 8
    // Loads sixteen floats: the eight lane sums of row r0 + 2p and the eight of the row after it.
    // This relies on matmul_begin putting the rows of a column next to each other.
    for (int p = 0; p < Pairs; ++p) acc[p] = _mm512_loadu_ps(e.sums + (r0 + 2 * p) * LANES);
    for (std::size_t i = 0; i < k; i += 8) {
        const __m512 xv = _mm512_broadcast_f32x8(_mm256_loadu_ps(x + i));
#pragma GCC unroll 8
        for (int p = 0; p < Pairs; ++p) {
            const __m512 wv = _mm512_insertf32x8(_mm512_castps256_ps512(_mm256_loadu_ps(w + (2 * p) * ld + i)),
                                                 _mm256_loadu_ps(w + (2 * p + 1) * ld + i), 1);
            acc[p] = _mm512_fmadd_ps(wv, xv, acc[p]);
        }
    }
#pragma GCC unroll 8
    for (int p = 0; p < Pairs; ++p) {
        const __m256 halves[2] = {_mm512_castps512_ps256(acc[p]), _mm512_extractf32x8_ps(acc[p], 1)};
        for (int h = 0; h < 2; ++h) {
            const std::size_t r = r0 + std::size_t(2 * p + h);
            e.out[0][r * e.stride] = (e.bias ? e.bias[r] : 0.0f) + avx2::hsum(halves[h]);
        }
    }
}

__attribute__((target("avx512f,avx512dq,avx2,fma"))) void matmul_finish(const float* w, std::size_t rows,
                                                                        std::size_t ld, std::size_t k,
                                                                        const float* x, const float* sums,
                                                                        const float* bias, float* out) {
    float* ends[1] = {out};
    const avx2::Ends e{bias, ends, 1, const_cast<float*>(sums), rows * LANES};
    constexpr int Pairs = 8;  // sixteen rows: eight accumulators, eight weights and the input in registers
    std::size_t r = 0;
    // With 35 rows this loop does 32, the next does one pair, and the last row goes to the AVX2
    // version.
    for (; r + 2 * Pairs <= rows; r += 2 * Pairs) row_pair_finish<Pairs>(w + r * ld, ld, k, x, r, e);
    for (; r + 2 <= rows; r += 2) row_pair_finish<1>(w + r * ld, ld, k, x, r, e);
    // That function counts its rows from zero, so w, sums, bias and out are all moved on by r. A
    // null bias has to stay null, because an offset from it would no longer be recognised as
    // missing.
    if (r < rows) avx2::matmul_finish(w + r * ld, rows - r, ld, k, x, sums + r * LANES, bias ? bias + r : nullptr, out + r);
}

}  // namespace avx512

namespace {

// One complete choice of functions plus what using_avx2 and using_avx512 report about it. Keeping
// them together means a matmul_begin is paired with the matmul_finish of the same choice.
struct Table {
    bool wide;
    bool widest;
    Dot* dot;
    Matmul* matmul;
    MatmulInto* matmul_into;
    MatmulBegin* matmul_begin;
    MatmulFinish* matmul_finish;
};

// The local static is built once, on the first call, and the language makes that safe when several
// threads arrive together. The widest set is tried first because a processor that has it passes
// the AVX2 test too.
const Table& table() {
    static const Table chosen = [] {
        // This row mixes versions: dot and matmul stay with AVX2, as there is no AVX-512 form of
        // them here, and only the other three are wider.
        if (avx512::supported())
            return Table{true, true, avx2::dot, avx2::matmul, avx512::matmul_into, avx512::matmul_begin,
                         avx512::matmul_finish};
        if (avx2::supported())
            return Table{true, false, avx2::dot, avx2::matmul, avx2::matmul_into, avx2::matmul_begin,
                         avx2::matmul_finish};
        return Table{false, false, plain::dot, plain::matmul, plain::matmul_into, plain::matmul_begin,
                     plain::matmul_finish};
    }();
    return chosen;
}

}  // namespace

float dot(const float* a, const float* b, std::size_t n) { return table().dot(a, b, n); }

void matmul(const float* w, std::size_t rows, std::size_t ld, std::size_t k, const float* const* x,
            std::size_t cols, const float* bias, float* out) {
    table().matmul(w, rows, ld, k, x, cols, bias, out);
}

void matmul_into(const float* w, std::size_t rows, std::size_t ld, std::size_t k, const float* const* x,
                 std::size_t cols, const float* bias, float* const* out, std::size_t stride) {
    table().matmul_into(w, rows, ld, k, x, cols, bias, out, stride);
}

void matmul_begin(const float* w, std::size_t rows, std::size_t ld, std::size_t k, const float* const* x,
                  std::size_t cols, float* sums) {
    table().matmul_begin(w, rows, ld, k, x, cols, sums);
}

void matmul_finish(const float* w, std::size_t rows, std::size_t ld, std::size_t k, const float* x,
                   const float* sums, const float* bias, float* out) {
    table().matmul_finish(w, rows, ld, k, x, sums, bias, out);
}

// Also true when the AVX-512 row is chosen, since dot and matmul still come from AVX2 there.
bool using_avx2() { return table().wide; }

bool using_avx512() { return table().widest; }

}  // namespace zelmapp::audio::kernels
