// UTF-16 beside UTF-8: the clipboard and edit controls hold UTF-16 units, and
// offsets handed to the pages count them. UTF-8 is read as base/utf8.h's walk
// reads it, so every malformed byte is one U+FFFD unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelmapp::utf16 {

// UTF-16 units of `text`; characters above U+FFFF become surrogate pairs.
std::u16string from_utf8(std::string_view text);
// UTF-8 of `units`, every unpaired surrogate replaced by U+FFFD.
std::string to_utf8(std::u16string_view units);
// The bytes of `units` as the clipboard keeps Unicode text: two per unit,
// low byte first; no terminating zero is added.
std::vector<uint8_t> to_le_bytes(std::u16string_view units);
// The units of such bytes, up to the first zero unit or the end; an odd last
// byte is dropped.
std::u16string from_le_bytes(std::span<const uint8_t> bytes);

// How many units from_utf8(text) gives, without building them.
std::size_t length_of(std::string_view text);

// Turns byte offsets into `text` into UTF-16 offsets, walking the text once
// while the offsets rise (a lower one starts the walk again). An offset inside
// a character counts that character whole.
class OffsetCursor {
public:
    explicit OffsetCursor(std::string_view text) : text_(text) {}
    std::size_t units_at(std::size_t byte);

private:
    std::string_view text_;
    std::size_t byte_ = 0;
    std::size_t units_ = 0;
};

}  // namespace zelmapp::utf16
