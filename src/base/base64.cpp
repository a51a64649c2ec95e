/*
 * Turns padded Base64 text into bytes, one group of four symbols at a time. A table built at
 * compile time gives each symbol's 6-bit value, and four of these fill a 24-bit accumulator that
 * yields three bytes, or fewer when the last group is padded. Empty text decodes to an empty
 * string.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

namespace zelmapp::base {
namespace {

constexpr std::array<int8_t, 256> make_table() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < ALPHABET.size(); ++i) t[static_cast<unsigned char>(ALPHABET[i])] = int8_t(i);
    return t;
}
constexpr auto TABLE = make_table();

}  // namespace

Result<std::string> base64_decode(std::string_view text) {
    if (text.size() % 4 != 0) return fail("not_base64", fmt::format("invalid length {}", text.size()));
    std::string out;
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        bool last = i + 4 == text.size();
        // For "TWE=" the values 19, 22, 4 and one pad make 0x4D6100: 0x4D and 0x61 go out, and the
        // low byte must be zero. "TWF=" leaves 0x40 there and is refused.
        uint32_t acc = 0;
        int pad = 0;
        for (std::size_t j = 0; j < 4; ++j) {
            unsigned char c = static_cast<unsigned char>(text[i + j]);
            if (c == '=' && last && j >= 2) {
                ++pad;
                acc <<= 6;
                continue;
            }
            // '=' has -1 in the table, so padding in an earlier group or in the first two places
            // fails here, as does a symbol after padding.
            if (pad > 0 || TABLE[c] < 0) return fail("not_base64", fmt::format("invalid symbol at offset {}", i + j));
            acc = acc << 6 | uint32_t(TABLE[c]);
        }
        out.push_back(static_cast<char>(acc >> 16));
        if (pad < 2) out.push_back(static_cast<char>((acc >> 8) & 0xff));
        if (pad < 1) out.push_back(static_cast<char>(acc & 0xff));
        // Padding must leave no stray bits behind.
        if ((pad == 1 && (acc & 0xff) != 0) || (pad == 2 && (acc & 0xffff) != 0))
            return fail("not_base64", fmt::format("invalid last symbol at offset {}", i + 3 - pad));
    }
    return out;
}

}  // namespace zelmapp::base
