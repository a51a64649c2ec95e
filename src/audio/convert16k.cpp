/*
 * Turns mono float audio at a device's rate into 16 kHz signed 16-bit samples. Creating a
 * converter sizes its buffers and filter; pushes then gather input until 480 frames are there,
 * resample them and append the result; one flush at the end pads the rest with zeros. The
 * converter's running totals tie these steps together: input given, output produced and output
 * lost decide how much the flush still owes. A 16 kHz device has no resampler, and its samples are
 * only converted in format.
 */
#include "audio/convert16k.h"

#include <algorithm>
#include <cmath>

#include "shell/diag.h"

namespace zelmapp::audio {

namespace {

constexpr const char* LOG = "zelmapp_lib::audio";
constexpr int FLUSH_PASSES = 8;

// Drops the converter's delay from the front of a call's output and answers
// where the kept frames start.
std::size_t trim_delay(Converter16k& conv, std::size_t frames) {
    // The delay can span several calls: with 42 to drop and 30 frames made, all 30 go and 12
    // remain for the next call.
    const std::size_t d = std::min(frames, conv.delay_to_trim);
    conv.delay_to_trim -= d;
    return d;
}

}  // namespace

std::size_t sinc_len_for(uint32_t rate) {
    // Adding 47999 makes the integer division round up: 50000 Hz gives 266.7, hence 267, and the
    // last step lifts that to 272. Rates up to 48000 stay at 256.
    const uint64_t scaled = (256ull * rate + 47999) / 48000;
    const uint64_t n = std::max<uint64_t>(256, scaled);
    return static_cast<std::size_t>((n + 7) / 8 * 8);
}

double cutoff_for(uint32_t rate) {
    const double n = static_cast<double>(sinc_len_for(rate));
    double f = 1.0 / (1.0 + 13.745203 / n + 121.73533 / (n * n) + 5964.163 / (n * n * n));
    const double ratio = static_cast<double>(TARGET_RATE) / rate;
    // When the rate goes down, the cutoff must fall with it, or content above 8 kHz would fold
    // back into the output. At 48000 Hz the base of about 0.947 becomes about 0.316.
    if (ratio < 1.0) f *= ratio;
    return f;
}

int16_t to_s16(float x) {
    // clamp lets NaN through, and casting NaN to an integer is undefined, so it is caught first.
    if (std::isnan(x)) return 0;
    return static_cast<int16_t>(std::clamp(x, -1.0f, 1.0f) * 32767.0f);
}

Result<Converter16k> to_16k(uint32_t device_rate) {
    if (device_rate == 0) return fail("rate", "The input device reported a sample rate of 0 Hz.");
    Converter16k conv;
    if (device_rate == TARGET_RATE) {
        ZLOG_INFO(LOG, "audio: device already at 16 kHz — resampler disabled");
        return conv;
    }
    conv.ratio = static_cast<double>(TARGET_RATE) / device_rate;
    ZLOG_INFO(LOG, "audio: resampling {} Hz → {} Hz (ratio {:.4f})", device_rate, TARGET_RATE, conv.ratio);

    SincParams params;
    params.rate_in = device_rate;
    params.rate_out = TARGET_RATE;
    params.chunk = CONVERT_CHUNK;
    params.sinc_len = sinc_len_for(device_rate);
    params.cutoff = cutoff_for(device_rate);
    params.oversampling = 64;
    auto converter = SincResampler::create(params);
    if (!converter) return std::unexpected(converter.error());
    conv.converter = std::move(*converter);

    conv.pending.reserve(2 * CONVERT_CHUNK);
    conv.input_chunk.assign(CONVERT_CHUNK, 0.0f);
    // Expected output plus a tenth and 10 frames: about 186 for the 160 expected at 48000 Hz. The
    // resampler's own maximum wins if it is larger.
    const auto room = static_cast<std::size_t>(CONVERT_CHUNK * conv.ratio * 1.1) + 10;
    conv.output_chunk.assign(std::max(room, conv.converter->max_output()), 0.0f);
    // Half the filter length, counted in output samples: a length of 256 at a ratio of 1/3 gives
    // 42.
    conv.delay_to_trim = static_cast<std::size_t>(static_cast<double>(conv.converter->sinc_len()) * conv.ratio / 2.0);
    return conv;
}

Result<std::size_t> resample_chunk(Converter16k& conv, std::string_view label) {
    if (!conv.converter) return fail("no_converter", "The device runs at 16 kHz; there is nothing to resample.");
    auto made = conv.converter->process(conv.input_chunk, conv.output_chunk);
    if (!made) {
        ZLOG_WARN(LOG, "audio: resampler{} error: {}", label, made.error().message);
        return std::unexpected(made.error());
    }
    return *made;
}

void to_16k(Converter16k& conv, std::span<const float> samples, std::vector<int16_t>& out) {
    if (!conv.converter) {
        // Grows geometrically: an exact reserve per packet would copy the
        // whole recording on every packet.
        if (out.capacity() < out.size() + samples.size())
            out.reserve(std::max(out.capacity() * 2, out.size() + samples.size()));
        for (float x : samples) out.push_back(to_s16(x));
        return;
    }
    conv.input_total += samples.size();
    conv.pending.insert(conv.pending.end(), samples.begin(), samples.end());

    std::size_t taken = 0;
    // A push that brings pending to 1000 runs two calls and leaves 40 samples for the next push.
    while (conv.pending.size() - taken >= CONVERT_CHUNK) {
        std::copy_n(conv.pending.begin() + static_cast<std::ptrdiff_t>(taken), CONVERT_CHUNK, conv.input_chunk.begin());
        taken += CONVERT_CHUNK;
        auto made = resample_chunk(conv, "");
        if (!made) {
            // The failed chunk's input is already taken, so the loop moves on. Its share, 160
            // samples at 48000 Hz, is booked as lost so that the flush does not fill the gap with
            // padding.
            conv.lost += static_cast<uint64_t>(std::lround(conv.ratio * CONVERT_CHUNK));
            continue;
        }
        const std::size_t d = trim_delay(conv, *made);
        for (std::size_t i = d; i < *made; ++i) out.push_back(to_s16(conv.output_chunk[i]));
        conv.produced += *made - d;
    }
    // Erased once after the loop, so the remainder is shifted down a single time however many
    // chunks went through.
    conv.pending.erase(conv.pending.begin(), conv.pending.begin() + static_cast<std::ptrdiff_t>(taken));
}

void flush_16k(Converter16k& conv, std::vector<int16_t>& out) {
    if (!conv.converter) return;
    const auto expected = static_cast<uint64_t>(std::llround(static_cast<double>(conv.input_total) * conv.ratio));
    const uint64_t done = conv.lost + conv.produced;
    // The comparison keeps the unsigned difference from wrapping when rounding has put the output
    // ahead of the expected total.
    uint64_t remaining = expected > done ? expected - done : 0;
    if (remaining == 0) return;

    for (int pass = 0; pass < FLUSH_PASSES && remaining > 0; ++pass) {
        // The first pass carries what was left over, zero-padded; later passes are all zeros.
        std::fill(conv.input_chunk.begin(), conv.input_chunk.end(), 0.0f);
        std::copy(conv.pending.begin(), conv.pending.end(), conv.input_chunk.begin());
        conv.pending.clear();
        auto made = resample_chunk(conv, " tail-flush");
        if (!made) break;
        const std::size_t d = trim_delay(conv, *made);
        // Output made from padding can exceed what is owed; the cap stops the recording from
        // growing past its expected length.
        const auto keep = static_cast<std::size_t>(std::min<uint64_t>(remaining, *made - d));
        for (std::size_t i = 0; i < keep; ++i) out.push_back(to_s16(conv.output_chunk[d + i]));
        conv.produced += keep;
        remaining -= keep;
    }
    conv.pending.clear();
    // What the passes could not deliver counts as lost, so lost and produced add up to the
    // expected total and a second flush would return early.
    conv.lost += remaining;
}

}  // namespace zelmapp::audio
