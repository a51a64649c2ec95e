// Dictionary marks across the stages that rewrite the text after the
// dictionary: a character alignment for the stages that keep no list of
// their edits, and the edit lists of the stages that do.
#include <algorithm>
#include <limits>

#include "base/utf8.h"
#include "shell/diag.h"
#include "transforms/stages.h"

namespace zelmapp::transforms {
namespace {

constexpr const char* TARGET = "zelmapp_lib::transforms";

// More single-character edits than this in the middle of two texts and the
// alignment gives up.
constexpr int64_t MAX_EDITS = 1000;

// The search follows only the diagonals near the one that has come furthest:
// a diagonal more than SLACK characters behind it, or outside a window of
// BAND diagonals around it, is dropped. The stages rewrite the text in small
// local edits, so the shortest alignment stays close to the leading path, and
// each pass costs at most BAND / 2 steps however long the text is.
constexpr int64_t BAND = 64;
constexpr int64_t SLACK = 128;

// A diagonal the search no longer follows.
constexpr int64_t GONE = std::numeric_limits<int64_t>::min() / 4;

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
    // The furthest x on each followed diagonal k in [lo, hi] (k = x - y,
    // every other one: a pass d holds the diagonals of d's parity), and
    // before each pass d its copy: the diagonals lo - 2 .. hi + 2 of the pass
    // before (the neighbours of every diagonal pass d can reach), laid end to
    // end. The buffers are kept per thread between calls:
    // fresh ones would cost a round of page faults on every call.
    thread_local std::vector<int64_t> v;
    thread_local std::vector<int64_t> trace;
    struct Pass {
        std::size_t at;  // where its copy starts in `trace`
        int64_t lo;      // the diagonal of its first entry
    };
    thread_local std::vector<Pass> passes;
    const int64_t offset = limit + 1;
    v.assign(static_cast<std::size_t>(2 * limit + 3), GONE);
    trace.clear();
    passes.clear();
    v[offset + 1] = 0;  // the pass before the first one: one step down from (0, -1)
    int64_t lo = 1, hi = 1;
    int64_t found = -1;
    for (int64_t d = 0; d <= limit && found < 0; ++d) {
        passes.push_back(Pass{trace.size(), lo - 2});
        trace.insert(trace.end(), v.begin() + (offset + lo - 2), v.begin() + (offset + hi + 3));
        const int64_t from = std::max(-d, lo - 1), to = std::min(d, hi + 1);
        int64_t best = GONE, best_k = from;
        for (int64_t k = from; k <= to; k += 2) {
            const int64_t left = v[offset + k - 1], right = v[offset + k + 1];
            int64_t x = left < right ? right : left + 1;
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
            if (2 * x - k > best) best = 2 * x - k, best_k = k;
        }
        if (found >= 0) break;
        // The entries of the pass before are no longer followed.
        for (int64_t k = lo; k <= hi; k += 2) v[offset + k] = GONE;
        lo = from, hi = to;
        while (lo < hi && (2 * v[offset + lo] - lo < best - SLACK || best_k - lo > BAND / 2)) {
            v[offset + lo] = GONE;
            lo += 2;
        }
        while (hi > lo && (2 * v[offset + hi] - hi < best - SLACK || hi - best_k > BAND / 2)) {
            v[offset + hi] = GONE;
            hi -= 2;
        }
    }
    if (found < 0) return std::nullopt;

    int64_t x = a, y = b;
    for (int64_t d = found; d >= 0; --d) {
        const int64_t* before = trace.data() + passes[d].at;
        auto at = [&](int64_t k) { return before[k - passes[d].lo]; };
        int64_t k = x - y;
        int64_t prev_k = at(k - 1) < at(k + 1) ? k + 1 : k - 1;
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
