// Dictionary marks across the stages that rewrite the text after the
// dictionary: a character alignment for the stages that keep no list of
// their edits, and the edit lists of the stages that do.
#include <algorithm>

#include "base/utf8.h"
#include "shell/diag.h"
#include "transforms/stages.h"

namespace zelmapp::transforms {
namespace {

constexpr const char* TARGET = "zelmapp_lib::transforms";

// More single-character edits than this in the middle of two texts and the
// alignment gives up: the search's cost grows with the square of this bound.
constexpr int64_t MAX_EDITS = 1000;

}  // namespace

std::optional<std::vector<int64_t>> align_chars(std::u32string_view old_text, std::u32string_view new_text) {
    const int64_t n = static_cast<int64_t>(old_text.size());
    const int64_t m = static_cast<int64_t>(new_text.size());
    std::vector<int64_t> map(static_cast<std::size_t>(n), -1);

    int64_t p = 0;
    while (p < n && p < m && old_text[p] == new_text[p]) {
        map[p] = p;
        ++p;
    }
    int64_t s = 0;
    while (p + s < n && p + s < m && old_text[n - 1 - s] == new_text[m - 1 - s]) {
        map[n - 1 - s] = m - 1 - s;
        ++s;
    }
    const int64_t a = n - p - s;
    const int64_t b = m - p - s;
    if (a == 0 || b == 0) return map;

    std::u32string_view x_seq = old_text.substr(p, a);
    std::u32string_view y_seq = new_text.substr(p, b);
    const int64_t limit = std::min(a + b, MAX_EDITS);
    const int64_t offset = limit + 1;
    // The frontier, and its copy before each pass d (entries k = -d-1 .. d+1,
    // laid end to end). The buffers are kept per thread between calls: fresh
    // ones would cost a round of page faults on every call.
    thread_local std::vector<int64_t> v;
    thread_local std::vector<int64_t> trace;
    thread_local std::vector<std::size_t> trace_at;
    v.assign(static_cast<std::size_t>(2 * limit + 3), 0);
    trace.clear();
    trace_at.clear();
    int64_t found = -1;
    for (int64_t d = 0; d <= limit && found < 0; ++d) {
        trace_at.push_back(trace.size());
        trace.insert(trace.end(), v.begin() + (offset - d - 1), v.begin() + (offset + d + 2));
        for (int64_t k = -d; k <= d; k += 2) {
            int64_t x;
            if (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1]))
                x = v[offset + k + 1];
            else
                x = v[offset + k - 1] + 1;
            int64_t y = x - k;
            while (x < a && y < b && x_seq[x] == y_seq[y]) {
                ++x;
                ++y;
            }
            v[offset + k] = x;
            if (x >= a && y >= b) {
                found = d;
                break;
            }
        }
    }
    if (found < 0) return std::nullopt;

    int64_t x = a, y = b;
    for (int64_t d = found; d >= 0; --d) {
        const int64_t* before = trace.data() + trace_at[d];
        auto at = [&](int64_t k) { return before[k + d + 1]; };
        int64_t k = x - y;
        int64_t prev_k = (k == -d || (k != d && at(k - 1) < at(k + 1))) ? k + 1 : k - 1;
        int64_t prev_x = at(prev_k);
        int64_t prev_y = prev_x - prev_k;
        while (x > prev_x && y > prev_y && x > 0 && y > 0) {
            --x;
            --y;
            map[p + x] = p + y;
        }
        x = prev_x;
        y = prev_y;
    }
    // A rare huge alignment should not pin megabytes to the thread for good.
    if (trace.capacity() > (1u << 18)) std::vector<int64_t>().swap(trace);
    return map;
}

std::vector<CorrectionMark> move_marks(const std::vector<CorrectionMark>& marks, std::string_view old_text,
                                       std::string_view new_text) {
    if (marks.empty() || old_text == new_text) return marks;

    auto positions = [](std::string_view text, std::u32string& chars, std::vector<std::size_t>& offsets) {
        chars.reserve(text.size());
        offsets.reserve(text.size() + 1);
        for (std::size_t i = 0; i < text.size();) {
            auto d = utf8::decode_at(text, i);
            offsets.push_back(i);
            chars.push_back(d.cp);
            i += d.len;
        }
        offsets.push_back(text.size());
    };
    std::u32string old_chars, new_chars;
    std::vector<std::size_t> old_offsets, new_offsets;
    positions(old_text, old_chars, old_offsets);
    positions(new_text, new_chars, new_offsets);

    auto map = align_chars(old_chars, new_chars);
    if (!map) {
        ZLOG_DEBUG(TARGET, "transforms: dictionary marks dropped, the text changed too much to align");
        return {};
    }

    // old_offsets holds one entry per character and the text's length last,
    // so a byte maps to a character index exactly when it is found in it.
    auto char_index = [&](std::size_t byte) -> std::optional<std::size_t> {
        auto it = std::lower_bound(old_offsets.begin(), old_offsets.end(), byte);
        if (it == old_offsets.end() || *it != byte) return std::nullopt;
        return static_cast<std::size_t>(it - old_offsets.begin());
    };

    std::vector<CorrectionMark> moved;
    for (const auto& mark : marks) {
        auto b = char_index(mark.start);
        auto e = char_index(mark.end);
        if (!b || !e || *e <= *b) continue;
        int64_t k = (*map)[*b];
        bool whole = k >= 0;
        for (std::size_t c = *b; whole && c < *e; ++c) whole = (*map)[c] == k + static_cast<int64_t>(c - *b);
        if (!whole) continue;
        std::size_t last = static_cast<std::size_t>(k) + (*e - *b);
        moved.push_back(CorrectionMark{new_offsets[static_cast<std::size_t>(k)],
                                       last < new_chars.size() ? new_offsets[last] : new_text.size(), mark.pair});
    }
    return moved;
}

std::vector<CorrectionMark> carry_marks(const std::vector<CorrectionMark>& marks, const std::vector<Edit>& edits) {
    if (edits.empty()) return marks;
    // Edits are in text order and do not overlap, so both their starts and
    // their ends rise; prefix sums give the shift before any position.
    std::vector<int64_t> shift_before(edits.size() + 1, 0);
    for (std::size_t k = 0; k < edits.size(); ++k)
        shift_before[k + 1] = shift_before[k] + static_cast<int64_t>(edits[k].replacement_len) -
                              static_cast<int64_t>(edits[k].end - edits[k].start);
    std::vector<CorrectionMark> carried;
    carried.reserve(marks.size());
    for (const auto& mark : marks) {
        // The first edit that ends after the mark starts.
        auto it = std::upper_bound(edits.begin(), edits.end(), mark.start,
                                   [](std::size_t pos, const Edit& e) { return pos < e.end; });
        if (it != edits.end() && it->start < mark.end) continue;
        int64_t delta = shift_before[static_cast<std::size_t>(it - edits.begin())];
        carried.push_back(CorrectionMark{static_cast<std::size_t>(static_cast<int64_t>(mark.start) + delta),
                                         static_cast<std::size_t>(static_cast<int64_t>(mark.end) + delta),
                                         mark.pair});
    }
    return carried;
}

}  // namespace zelmapp::transforms
