/*
 * Pairs silences with the nearest word gap and turns the long ones behind finished sentences into
 * blank lines. collect_pause_breaks returns the byte offset of each such sentence mark in the raw
 * text. add_pause_paragraphs takes those offsets with the same raw text, finds the marks again in
 * the transformed text and replaces the white space behind them. It must run after the transforms,
 * since it edits their output and moves the marks in their TransformResult.
 */
#include "transforms/pause.h"

#include <algorithm>
#include <limits>
#include <optional>

#include "base/utf8.h"
#include "shell/diag.h"
#include "transforms/unicode.h"

namespace zelmapp::transforms {
namespace {

constexpr std::string_view LOG = "zelmapp_lib::transforms";

// The time between two neighbouring tokens, g0 to g1 in ms. position means something only while
// sentence_end is true, and longest_silence stays 0 until a silence is assigned to the gap.
struct Gap {
    int64_t g0 = 0, g1 = 0;
    bool sentence_end = false;
    std::size_t position = 0;
    uint32_t longest_silence = 0;
};

bool is_sentence_mark(char32_t c) { return c == U'.' || c == U'!' || c == U'?'; }

// Character starts of `s`, plus s.size() as a sentinel, and the characters.
struct Chars {
    // Holds one entry more than cps, so starts[i + 1] is the end of character i even for the last
    // one.
    std::vector<std::size_t> starts;
    std::u32string cps;
};

Chars chars_of(std::string_view s) {
    Chars c;
    for (std::size_t i = 0; i < s.size();) {
        auto d = utf8::decode_at(s, i);
        c.starts.push_back(i);
        c.cps.push_back(d.cp);
        i += d.len;
    }
    c.starts.push_back(s.size());
    return c;
}

// Tells whether the line holding byte v opens with "- " or with digits and ". ", as in "12. Buy
// milk."; digits without the dot and space do not count.
bool is_list_item_line(std::string_view text, std::size_t v) {
    std::size_t nl = text.substr(0, v).rfind('\n');
    std::size_t line = nl == std::string_view::npos ? 0 : nl + 1;
    std::string_view rest = text.substr(line);
    if (rest.starts_with("- ")) return true;
    std::size_t i = 0;
    while (i < rest.size() && rest[i] >= '0' && rest[i] <= '9') ++i;
    return i > 0 && rest.substr(i).starts_with(". ");
}

struct Span {
    std::size_t start = 0, end = 0;
    auto operator<=>(const Span&) const = default;
};

}  // namespace

std::vector<std::size_t> collect_pause_breaks(std::string_view raw, std::span<const TokenTiming> tokens,
                                              std::span<const SilenceSpan> silences) {
    std::vector<Gap> gaps;
    for (std::size_t i = 1; i < tokens.size(); ++i) {
        const auto& p = tokens[i - 1];
        const auto& t = tokens[i];
        if (t.end < t.start || t.end > raw.size() || t.start == t.end) continue;
        if (!utf8::is_boundary(raw, t.start) || !utf8::is_boundary(raw, t.end)) continue;
        std::string_view text = raw.substr(t.start, t.end - t.start);
        // Only a token that opens with white space starts a new word; a piece that continues a
        // word cannot have a break before it.
        if (!utf8::is_white(utf8::decode_at(raw, t.start).cp) || utf8::trim(text).empty()) continue;
        Gap g;
        g.g0 = std::min(p.end_ms, t.start_ms);
        g.g1 = std::max(p.end_ms, t.start_ms);
        std::string_view before = utf8::trim_end(raw.substr(0, t.start));
        if (!before.empty()) {
            auto last = utf8::decode_before(before, before.size());
            std::size_t last_at = before.size() - last.len;
            // A mark right after a dot is not a sentence end, so "wait..." gives no break while
            // "wait." does.
            bool after_dot = last_at > 0 && utf8::decode_before(before, last_at).cp == U'.';
            if (is_sentence_mark(last.cp) && !after_dot) {
                g.sentence_end = true;
                g.position = last_at;
            }
        }
        gaps.push_back(g);
    }
    for (const auto& s : silences) {
        const int64_t s0 = s.start_ms, s1 = s.end_ms;
        const int64_t s_mid = (s0 + s1) / 2;
        std::optional<std::size_t> best;
        int64_t best_distance = 0, best_mid = 0;
        for (std::size_t i = 0; i < gaps.size(); ++i) {
            // Distance between the two intervals, 0 when they touch or overlap. A silence of
            // 1000-2600 ms and a gap of 700-800 ms give max(200, -1900) = 200, within the reach of
            // 300.
            int64_t distance = std::max<int64_t>(std::max(s0 - gaps[i].g1, gaps[i].g0 - s1), 0);
            int64_t mid = (gaps[i].g0 + gaps[i].g1) / 2;
            int64_t mid_distance = mid > s_mid ? mid - s_mid : s_mid - mid;
            // Strictly better only, so equal candidates keep the earlier gap.
            if (!best || distance < best_distance || (distance == best_distance && mid_distance < best_mid)) {
                best = i;
                best_distance = distance;
                best_mid = mid_distance;
            }
        }
        // The nearest gap takes the silence even when no sentence ends there, so a pause in
        // mid-sentence is not credited to a sentence mark farther away.
        if (best && best_distance <= PAUSE_GAP_REACH_MS) {
            uint32_t length = s.end_ms >= s.start_ms ? s.end_ms - s.start_ms : 0;
            gaps[*best].longest_silence = std::max(gaps[*best].longest_silence, length);
        }
    }
    std::vector<std::size_t> out;
    for (const auto& g : gaps)
        if (g.sentence_end && g.longest_silence >= PAUSE_PARAGRAPH_MS) out.push_back(g.position);
    return out;
}

std::string add_pause_paragraphs(std::string_view raw, std::string_view transformed, TransformResult& fixes,
                                 std::span<const std::size_t> positions, bool spoken_punctuation,
                                 uint32_t capture_flags) {
    if (!spoken_punctuation || (capture_flags & CAPTURE_TYPED) != 0 || positions.empty() || transformed.empty())
        return std::string(transformed);
    Chars old_chars = chars_of(raw);
    Chars new_chars = chars_of(transformed);
    auto aligned = align_chars(old_chars.cps, new_chars.cps);
    if (!aligned) {
        ZLOG_DEBUG(LOG, "transforms: no pause paragraphs, the text changed too much to align");
        return std::string(transformed);
    }
    const auto& map = *aligned;
    const std::size_t old_n = old_chars.cps.size();
    // The new character index that starts at byte `b`, if one does.
    auto new_index_at = [&](std::size_t b) -> std::optional<int64_t> {
        auto it = std::lower_bound(new_chars.starts.begin(), new_chars.starts.end() - 1, b);
        if (it == new_chars.starts.end() - 1 || *it != b) return std::nullopt;
        return static_cast<int64_t>(it - new_chars.starts.begin());
    };

    std::vector<Span> spans;
    for (std::size_t position : positions) {
        auto it = std::lower_bound(old_chars.starts.begin(), old_chars.starts.end() - 1, position);
        if (it == old_chars.starts.end() - 1 || *it != position) continue;
        std::size_t k = static_cast<std::size_t>(it - old_chars.starts.begin());
        int64_t c = map[k];
        if (c < 0) continue;
        std::size_t v = new_chars.starts[static_cast<std::size_t>(c) + 1];
        std::size_t w = v;
        bool line_break = false;
        while (w < transformed.size()) {
            auto d = utf8::decode_at(transformed, w);
            if (!utf8::is_white(d.cp)) break;
            if (uni::is_line_break(d.cp)) line_break = true;
            w += d.len;
        }
        if (w == v || w >= transformed.size() || line_break) continue;

        // The mark alone could be aligned by chance, so a neighbour must agree: either the
        // character before it maps to the one just before c, or the next non-white character maps
        // to the one at w.
        bool before_steady = k > 0 && c > 0 && map[k - 1] == c - 1;
        std::size_t m = k + 1;
        while (m < old_n && utf8::is_white(old_chars.cps[m])) ++m;
        bool after_steady = false;
        if (m < old_n) {
            auto after = new_index_at(w);
            after_steady = after && map[m] == *after;
        }
        if (!before_steady && !after_steady) continue;
        if (is_list_item_line(transformed, v)) continue;
        // Overlap test on half-open ranges: white space that a dictionary correction reaches into
        // is left as it is, so no break lands inside a mark.
        bool marked = std::ranges::any_of(fixes.marks, [&](const CorrectionMark& mk) { return mk.start < w && v < mk.end; });
        if (marked) continue;
        spans.push_back(Span{v, w});
    }
    std::ranges::sort(spans);
    // A duplicate span would make shifted count the same replacement twice.
    spans.erase(std::unique(spans.begin(), spans.end()), spans.end());
    if (spans.empty()) return std::string(transformed);

    std::string out;
    out.reserve(transformed.size() + spans.size() * 2);
    std::size_t at = 0;
    for (const auto& s : spans) {
        if (s.start < at) continue;  // overlapping spans cannot come from distinct characters; be safe
        out.append(transformed.substr(at, s.start - at));
        out.append("\n\n");
        at = s.end;
    }
    out.append(transformed.substr(at));

    // Maps a byte offset in the old text to the new one by adding 2 minus the replaced length for
    // each span that ends at or before it. In "Hi. There" the span is 3-4, so a mark at 4-9 moves
    // to 5-10, while an end at 3 stays.
    auto shifted = [&](std::size_t pos) {
        int64_t shift = 0;
        for (const auto& s : spans)
            if (s.end <= pos) shift += 2 - static_cast<int64_t>(s.end - s.start);
        return static_cast<std::size_t>(static_cast<int64_t>(pos) + shift);
    };
    for (auto& mk : fixes.marks) {
        mk.start = shifted(mk.start);
        mk.end = shifted(mk.end);
    }
    for (auto& mk : fixes.snippet_marks) {
        mk.start = shifted(mk.start);
        mk.end = shifted(mk.end);
    }
    return out;
}

}  // namespace zelmapp::transforms
