/*
 * Checks the conversion of mono float audio at the device's rate to 16-bit samples at 16 kHz, and
 * the vector kernels against their plain versions. A converter comes from to_16k with a rate,
 * takes input in pushes of any size, holds back what does not fill a chunk, and gives up the rest
 * in flush_16k. The filter's delay is trimmed from the front and made up by the flush, so output
 * length and timing match the input only after a flush.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "audio/convert16k.h"
#include "audio/kernels.h"
#include "log_recorder.h"
#include "shell/diag.h"

namespace zelmapp::audio {
namespace {

using test_support::LogRecorder;

std::vector<float> sine(uint32_t rate, double hz, std::size_t n, double amp = 0.5) {
    std::vector<float> s(n);
    for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<float>(amp * std::sin(2 * std::numbers::pi * hz * i / rate));
    return s;
}

// Feeds the input in uneven pushes, as packets arrive, then flushes.
std::vector<int16_t> convert(uint32_t rate, const std::vector<float>& in, bool flush = true) {
    Converter16k conv = *to_16k(rate);
    std::vector<int16_t> out;
    // The sizes land on and around the 480-sample chunk: 1 and 479 fill one together, 480 is one
    // exactly, and 481 leaves a sample over for the next push.
    const std::size_t steps[] = {1, 479, 480, 481, 1000, 7};
    std::size_t pos = 0;
    for (std::size_t i = 0; pos < in.size(); ++i) {
        const std::size_t n = std::min(steps[i % 6], in.size() - pos);
        to_16k(conv, std::span<const float>(in).subspan(pos, n), out);
        pos += n;
    }
    if (flush) flush_16k(conv, out);
    return out;
}

double rms(std::span<const int16_t> s) {
    double sum = 0;
    for (int16_t x : s) sum += double(x) * x;
    return std::sqrt(sum / s.size());
}

// The delay is half the filter length times the ratio, cut to a whole output sample: 128 × 16000 /
// 44100 = 46.4 gives 46. The filter doubles in length at 96000 Hz and again at 192000 Hz, which
// keeps the delay at 42.
TEST(Convert16k, ParametersFollowTheDeviceRate) {
    struct Case {
        uint32_t rate;
        bool converter;
        std::size_t sinc_len;
        std::size_t delay;
        const char* log;
    } cases[] = {
        {16000, false, 0, 0, "audio: device already at 16 kHz — resampler disabled"},
        {44100, true, 256, 46, "audio: resampling 44100 Hz → 16000 Hz (ratio 0.3628)"},
        {48000, true, 256, 42, "audio: resampling 48000 Hz → 16000 Hz (ratio 0.3333)"},
        {96000, true, 512, 42, "audio: resampling 96000 Hz → 16000 Hz (ratio 0.1667)"},
        {192000, true, 1024, 42, "audio: resampling 192000 Hz → 16000 Hz (ratio 0.0833)"},
        {8000, true, 256, 256, "audio: resampling 8000 Hz → 16000 Hz (ratio 2.0000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rate);
        LogRecorder log;
        auto conv = to_16k(c.rate);
        ASSERT_TRUE(conv.has_value());
        EXPECT_EQ(conv->converter.has_value(), c.converter);
        const auto lines = log.messages();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0], c.log);
        if (!c.converter) continue;
        EXPECT_EQ(conv->converter->sinc_len(), c.sinc_len);
        EXPECT_EQ(conv->delay_to_trim, c.delay);
        EXPECT_EQ(conv->input_chunk.size(), CONVERT_CHUNK);
        EXPECT_GE(conv->output_chunk.size(), conv->converter->max_output());
    }
    // The cutoff shrinks with the ratio when the rate goes down, by 3 for 48000 Hz, and stays at
    // 0.947 when it goes up.
    EXPECT_NEAR(cutoff_for(48000), 0.947 / 3, 1e-3);
    EXPECT_NEAR(cutoff_for(8000), 0.947, 1e-3);
    EXPECT_EQ(to_16k(0).error().code, "rate");
}

TEST(Convert16k, SixteenKilohertzPassesThroughExactly) {
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> d(-1.2f, 1.2f);
    std::vector<float> in(5000);
    for (float& x : in) x = d(rng);
    const auto out = convert(16000, in);
    ASSERT_EQ(out.size(), in.size());
    for (std::size_t i = 0; i < in.size(); ++i) ASSERT_EQ(out[i], to_s16(in[i])) << i;
}

// Values are clamped to ±1, scaled by 32767 and cut towards zero: 0.5 gives 16383.5 and so 16383.
// The lowest result is therefore -32767, and NaN becomes silence.
TEST(Convert16k, SampleConversionClampsAndTruncates) {
    struct Case {
        float in;
        int16_t out;
    } cases[] = {
        {1.5f, 32767}, {1.0f, 32767}, {0.99999f, 32766}, {0.5f, 16383}, {0.0f, 0},
        {-0.5f, -16383}, {-1.0f, -32767}, {-7.0f, -32767}, {std::numeric_limits<float>::quiet_NaN(), 0},
    };
    for (const Case& c : cases) EXPECT_EQ(to_s16(c.in), c.out) << c.in;
}

TEST(Convert16k, FortyEightKilohertzTrimsTheDelayAndFlushesToTheExactLength) {
    Converter16k conv = *to_16k(48000);
    std::vector<int16_t> out;
    const auto in = sine(48000, 440, 4800);
    to_16k(conv, in, out);
    EXPECT_EQ(out.size(), 1600u - 42u);  // ten chunks, less the trimmed delay
    EXPECT_EQ(conv.delay_to_trim, 0u);
    flush_16k(conv, out);
    EXPECT_EQ(out.size(), 1600u);
    EXPECT_EQ(conv.lost, 0u);
    // A second flush owes nothing.
    flush_16k(conv, out);
    EXPECT_EQ(out.size(), 1600u);
}

// One sample short of a chunk, so everything stays in pending until the flush. 479 × 16000 / 44100
// = 173.8 rounds to 174.
TEST(Convert16k, ShortInputWaitsForTheFlush) {
    Converter16k conv = *to_16k(44100);
    std::vector<int16_t> out;
    to_16k(conv, sine(44100, 300, 479), out);
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(conv.pending.size(), 479u);
    flush_16k(conv, out);
    EXPECT_EQ(out.size(), 174u);  // round(479 * 16000 / 44100)
    EXPECT_TRUE(conv.pending.empty());
}

// The length is rounded to the nearest sample, so a single sample at 48000 Hz gives no output at
// all, while one at 8000 Hz gives two.
TEST(Convert16k, OutputLengthIsTheInputLengthTimesTheRatio) {
    for (uint32_t rate : {8000u, 22050u, 44100u, 48000u, 96000u, 192000u, 44099u}) {
        for (std::size_t n : {1u, 480u, 2401u, 48000u}) {
            SCOPED_TRACE(std::to_string(rate) + " Hz, " + std::to_string(n) + " samples");
            const auto out = convert(rate, sine(rate, 200, n));
            EXPECT_EQ(out.size(), static_cast<std::size_t>(std::llround(double(n) * 16000 / rate)));
        }
    }
}

// A quarter of a second is output sample 4000 at every rate. The delay is trimmed in whole
// samples, so a fraction such as 0.67 at 48000 Hz remains, and the tolerance of one sample covers
// it.
TEST(Convert16k, ImpulseComesOutWhereItWentIn) {
    for (uint32_t rate : {44100u, 48000u, 96000u, 192000u}) {
        SCOPED_TRACE(rate);
        std::vector<float> in(rate / 2, 0.0f);
        const std::size_t at = rate / 4;  // 0.25 s
        in[at] = 1.0f;
        const auto out = convert(rate, in);
        std::size_t peak = 0;
        for (std::size_t i = 0; i < out.size(); ++i)
            if (std::abs(out[i]) > std::abs(out[peak])) peak = i;
        EXPECT_NEAR(static_cast<double>(peak), 4000.0, 1.0);
    }
}

// 10000 Hz lies above the 8000 Hz limit of the output and would fold back to 6000 Hz if the filter
// let it through. Both levels are measured against a sine of amplitude 0.5, whose RMS is about
// 11585.
TEST(Convert16k, KeepsThePassbandAndRejectsWhatWouldAlias) {
    for (uint32_t rate : {44100u, 48000u, 96000u}) {
        SCOPED_TRACE(rate);
        const auto pass = convert(rate, sine(rate, 1000, rate));
        const auto alias = convert(rate, sine(rate, 10000, rate));
        // Skip the edges, where the filter runs into the stream's ends.
        const auto mid = [](const std::vector<int16_t>& v) { return std::span<const int16_t>(v).subspan(2000, 12000); };
        EXPECT_NEAR(rms(mid(pass)) / (0.5 * 32767 / std::sqrt(2.0)), 1.0, 0.01);
        EXPECT_LT(20 * std::log10(rms(mid(alias)) / (0.5 * 32767 / std::sqrt(2.0))), -70.0);
    }
}

TEST(Kernels, VectorAndPlainVersionsAgree) {
    if (!kernels::avx2::supported()) GTEST_SKIP() << "no AVX2/FMA on this processor";
    EXPECT_TRUE(kernels::using_avx2());
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> d(-1, 1);
    // Rows are 400 floats apart but 392 are used, so a kernel that mixed up stride and width would
    // give different sums. Results are compared within 1e-4 because the two versions may round
    // differently.
    const std::size_t k = 392, ld = 400, rows = 37;
    std::vector<float> w(rows * ld), x(4 * k), bias(rows);
    for (float& v : w) v = d(rng);
    for (float& v : x) v = d(rng);
    for (float& v : bias) v = d(rng);
    for (std::size_t n : {8u, 24u, 256u, 392u})
        EXPECT_NEAR(kernels::avx2::dot(w.data(), x.data(), n), kernels::plain::dot(w.data(), x.data(), n), 1e-4);
    const float* cols[4] = {x.data(), x.data() + k, x.data() + 2 * k, x.data() + 3 * k};
    for (std::size_t c = 1; c <= 4; ++c) {
        std::vector<float> a(rows * c), b(rows * c);
        kernels::avx2::matmul(w.data(), rows, ld, k, cols, c, bias.data(), a.data());
        kernels::plain::matmul(w.data(), rows, ld, k, cols, c, bias.data(), b.data());
        for (std::size_t i = 0; i < a.size(); ++i) ASSERT_NEAR(a[i], b[i], 1e-4) << c << " columns, " << i;
    }
}

}  // namespace
}  // namespace zelmapp::audio
