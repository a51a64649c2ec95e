// UTF-8 and UTF-16 for the clipboard and the edit-control messages.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zelmapp::text16 {

// UTF-16 units of `text`; characters above U+FFFF become surrogate pairs.
std::u16string from_utf8(std::string_view text);
// UTF-8 of `units`, every unpaired surrogate replaced by U+FFFD.
std::string to_utf8(std::u16string_view units);
// Unicode scalar values in `text`.
std::size_t count_chars(std::string_view text);

}  // namespace zelmapp::text16
