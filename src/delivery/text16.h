// UTF-8 and UTF-16 for the clipboard and the edit-control messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zelmapp::text16 {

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
// Unicode scalar values in `text`.
std::size_t count_chars(std::string_view text);

}  // namespace zelmapp::text16
