/*
 * Converts text between UTF-8 and UTF-16 and turns byte offsets into unit offsets. Everything that
 * reads UTF-8 here steps with utf8::decode_at and counts two units from 0x10000 up, so from_utf8,
 * length_of and OffsetCursor agree on malformed text too. A change to that counting has to be made
 * in all three.
 */
#include "base/utf16.h"

#include "base/utf8.h"

namespace zelmapp::utf16 {

std::u16string from_utf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        auto d = utf8::decode_at(text, i);
        i += d.len;
        char32_t cp = d.cp;
        if (cp >= 0x10000) {
            // A pair carries 20 bits, ten in each half. U+1F600 less 0x10000 is 0xF600, whose
            // upper bits 0x3D give 0xD83D and lower bits 0x200 give 0xDE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
    }
    return out;
}

std::string to_utf8(std::u16string_view units) {
    std::string out;
    out.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t cp = units[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (units[i + 1] - 0xDC00);
            ++i;
        } else if (cp >= 0xD800 && cp < 0xE000) {
            cp = utf8::REPLACEMENT;
        }
        utf8::append(out, cp);
    }
    return out;
}

std::vector<uint8_t> to_le_bytes(std::u16string_view units) {
    std::vector<uint8_t> out;
    out.reserve(units.size() * 2);
    for (char16_t u : units) {
        out.push_back(static_cast<uint8_t>(u & 0xFF));
        out.push_back(static_cast<uint8_t>(u >> 8));
    }
    return out;
}

std::u16string from_le_bytes(std::span<const uint8_t> bytes) {
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        auto u = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        if (u == 0) break;
        out.push_back(u);
    }
    return out;
}

std::size_t length_of(std::string_view text) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < text.size();) {
        auto d = utf8::decode_at(text, i);
        i += d.len;
        units += d.cp >= 0x10000 ? 2 : 1;
    }
    return units;
}

std::size_t OffsetCursor::units_at(std::size_t byte) {
    // Decoding whole characters can leave byte_ past the offset asked for. With a three-byte
    // character at 0, units_at(1) leaves it at 3, so asking for 1 again restarts and gives the
    // same answer.
    if (byte < byte_) {
        byte_ = 0;
        units_ = 0;
    }
    while (byte_ < byte && byte_ < text_.size()) {
        auto d = utf8::decode_at(text_, byte_);
        byte_ += d.len;
        units_ += d.cp >= 0x10000 ? 2 : 1;
    }
    return units_;
}

}  // namespace zelmapp::utf16
