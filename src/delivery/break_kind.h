// The line breaks typed before or after a text: none, one, or a blank line.
#pragma once

#include <cstdint>

namespace zelmapp::inject {

enum class BreakKind : uint8_t { None = 0, Line = 1, Paragraph = 2 };

// The breaks that `count` line breaks make; two or more are a blank line.
constexpr BreakKind break_kind_of(unsigned count) {
    if (count == 1) return BreakKind::Line;
    if (count >= 2) return BreakKind::Paragraph;
    return BreakKind::None;
}

}  // namespace zelmapp::inject
