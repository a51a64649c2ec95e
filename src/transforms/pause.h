// Pause paragraphs: with "Format as I speak" on, a long silence after a
// finished sentence becomes a blank line. The breaks are found in the raw
// recognised text with the decoder's timings, then carried into the
// transformed text through a character alignment.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "recognition/decode.h"
#include "transforms/transforms.h"

namespace zelmapp::transforms {

// One recognised token: its bytes in the raw text and its time in ms.
using TokenTiming = transcribe::TokenSpan;
// One silence the voice-activity detector scored, in ms on the same clock.
using SilenceSpan = transcribe::Pause;

// A silence belongs to a gap at most this far away.
inline constexpr int64_t PAUSE_GAP_REACH_MS = 300;
// A silence this long after a sentence end starts a paragraph.
inline constexpr uint32_t PAUSE_PARAGRAPH_MS = 1500;

// Byte positions, ascending, of the sentence ends in `raw` that a long
// enough silence follows.
std::vector<std::size_t> collect_pause_breaks(std::string_view raw, std::span<const TokenTiming> tokens,
                                              std::span<const SilenceSpan> silences);

// `transformed` with the white space after each carried position replaced
// by "\n\n"; the dictionary and snippet marks of `fixes` are moved to match.
// Unchanged with spoken punctuation off or a typed delivery (flag bit 16).
std::string add_pause_paragraphs(std::string_view raw, std::string_view transformed, TransformResult& fixes,
                                 std::span<const std::size_t> positions, bool spoken_punctuation,
                                 uint32_t capture_flags);

}  // namespace zelmapp::transforms
