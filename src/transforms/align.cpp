// Dictionary marks across the stages that rewrite the text after the
// dictionary: a character alignment for the stages that keep no list of
// their edits, and the edit lists of the stages that do.
#include <algorithm>
#include <array>
#include <cstdlib>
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

// A diagonal the search does not follow.
constexpr int64_t GONE = std::numeric_limits<int64_t>::min() / 4;

// Characters fall into a few classes (space, digits, punctuation, and a few
// groups each of capitals and small letters). An edit changes one class's
// count by one and a match changes none, so the classes' count differences
// between what is left of the two texts bound the edits still needed from
// below. The stages' edits (fillers and words dropped, marks put in, letters
// capitalised, number words turned to digits) rarely cancel out in these
// counts, which keeps the bound close to the truth.
constexpr int CLASSES = 16;
constexpr int64_t STRIDE = 32;  // counts are kept at every STRIDE-th character

int char_class(char32_t c) {
    if (c == ' ') return 0;
    if (c >= '0' && c <= '9') return 1;
    if (c >= 'a' && c <= 'z') return 2 + static_cast<int>(c - 'a') % 7;
    if (c >= 'A' && c <= 'Z') return 9 + static_cast<int>(c - 'A') % 4;
    if (c < 0x80) return 13 + static_cast<int>(c % 2);
    return 15;
}

using Counts = std::array<int32_t, CLASSES>;

Counts class_totals(std::u32string_view text) {
    Counts running{};
    for (char32_t c : text) ++running[char_class(c)];
    return running;
}

class ClassCounts {
public:
    ClassCounts(std::u32string_view text, const Counts& total) : text_(text), total_(total) {
        Counts running{};
        at_.reserve((text.size() / STRIDE + 1) * CLASSES);
        for (std::size_t i = 0;; ++i) {
            if (i % STRIDE == 0) at_.insert(at_.end(), running.begin(), running.end());
            if (i == text.size()) break;
            ++running[char_class(text[i])];
        }
    }
    // Adds `sign` times the counts of the characters from `i` on to `out`.
    void add_rest(int64_t i, int sign, Counts& out) const {
        const int64_t mark = i / STRIDE;
        const int32_t* before = at_.data() + mark * CLASSES;
        for (int c = 0; c < CLASSES; ++c) out[c] += sign * (total_[c] - before[c]);
        for (int64_t j = mark * STRIDE; j < i; ++j) out[char_class(text_[j])] -= sign;
    }

private:
    std::u32string_view text_;
    std::vector<int32_t> at_;
    Counts total_{};
};

struct Pass {
    std::size_t at;  // where its copy starts in the trace
    int64_t lo;      // the diagonal of its first entry
};

// The greedy shortest-edit search (furthest x on each diagonal k = x - y,
// pass by pass), following only the diagonals from which the end can still be
// reached within `bound` edits by the class-count bound. A point on the
// shortest path is never dropped, and a dropped neighbour never held more than
// the one the full search would take there, so when the shortest path needs at
// most `bound` edits the search finds it with the very values and choices of
// the full search. Returns the number of edits, or -1 past the bound.
//
// The furthest x of each followed diagonal in [lo, hi] (every other one: pass
// d holds the diagonals of d's parity) lives in `v`; before each pass d its
// copy of the diagonals lo - 2 .. hi + 2 of the pass before (the neighbours of
// every diagonal pass d can reach) goes to `trace`, laid end to end.
int64_t bounded_search(std::u32string_view x_seq, std::u32string_view y_seq, const ClassCounts& x_counts,
                       const ClassCounts& y_counts, int64_t bound, std::vector<int64_t>& v,
                       std::vector<int64_t>& trace, std::vector<Pass>& passes) {
    const int64_t a = static_cast<int64_t>(x_seq.size()), b = static_cast<int64_t>(y_seq.size());
    auto beyond_bound = [&](int64_t d, int64_t x, int64_t k) {
        const int64_t y = x - k;
        if (x > a || y > b || y < 0) return true;  // off the grid: on no path
        Counts diff{};
        x_counts.add_rest(x, 1, diff);
        y_counts.add_rest(y, -1, diff);
        int64_t rest = 0;
        for (int32_t c : diff) rest += c < 0 ? -c : c;
        return d + rest > bound;
    };
    // Diagonals -bound - 3 .. bound + 3: those followed and their copied neighbours.
    const int64_t offset = bound + 3;
    v.assign(static_cast<std::size_t>(2 * bound + 7), GONE);
    trace.clear();
    passes.clear();
    v[offset + 1] = 0;  // the pass before the first one: one step down from (0, -1)
    int64_t lo = 1, hi = 1;
    for (int64_t d = 0; d <= bound && lo <= hi; ++d) {
        passes.push_back(Pass{trace.size(), lo - 2});
        trace.insert(trace.end(), v.begin() + (offset + lo - 2), v.begin() + (offset + hi + 3));
        const int64_t from = std::max(-d, lo - 1), to = std::min(d, hi + 1);
        for (int64_t k = from; k <= to; k += 2) {
            // Off the followed range a neighbour is GONE, so the edges take
            // the one neighbour they have, as the full search does.
            const int64_t left = v[offset + k - 1], right = v[offset + k + 1];
            int64_t x = left < right ? right : left + 1;
            int64_t y = x - k;
            while (x < a && y < b && x_seq[x] == y_seq[y]) {
                ++x;
                ++y;
            }
            v[offset + k] = x;
            if (x >= a && y >= b) return d;
        }
        // The entries of the pass before are no longer needed.
        for (int64_t k = lo; k <= hi; k += 2) v[offset + k] = GONE;
        lo = from, hi = to;
        while (lo <= hi && beyond_bound(d, v[offset + lo], lo)) {
            v[offset + lo] = GONE;
            lo += 2;
        }
        while (hi > lo && beyond_bound(d, v[offset + hi], hi)) {
            v[offset + hi] = GONE;
            hi -= 2;
        }
    }
    return -1;
}

}  // namespace

std::optional<std::vector<int64_t>> align_chars(std::u32string_view old_text, std::u32string_view new_text) {
    const int64_t n = static_cast<int64_t>(old_text.size());
    const int64_t m = static_cast<int64_t>(new_text.size());

    int64_t p = 0;
    while (p < n && p < m && old_text[p] == new_text[p]) ++p;
    int64_t s = 0;
    while (p + s < n && p + s < m && old_text[n - 1 - s] == new_text[m - 1 - s]) ++s;
    const int64_t a = n - p - s;
    const int64_t b = m - p - s;
    // The prefix and the suffix survive as they stand.
    auto matched_ends = [&] {
        std::vector<int64_t> map(static_cast<std::size_t>(n), -1);
        for (int64_t i = 0; i < p; ++i) map[i] = i;
        for (int64_t j = 0; j < s; ++j) map[n - 1 - j] = m - 1 - j;
        return map;
    };
    if (a == 0 || b == 0) return matched_ends();

    std::u32string_view x_seq = old_text.substr(p, a);
    std::u32string_view y_seq = new_text.substr(p, b);
    const int64_t limit = std::min(a + b, MAX_EDITS);

    // Texts that the class counts alone show to be too far apart are given
    // up on before anything the size of the texts is built.
    const Counts x_total = class_totals(x_seq), y_total = class_totals(y_seq);
    int64_t least = 0;
    for (int c = 0; c < CLASSES; ++c) least += std::abs(int64_t{x_total[c]} - y_total[c]);
    if (least > limit) return std::nullopt;

    const ClassCounts x_counts(x_seq, x_total), y_counts(y_seq, y_total);

    // The buffers are kept per thread between calls: fresh ones would cost a
    // round of page faults on every call.
    thread_local std::vector<int64_t> v;
    thread_local std::vector<int64_t> trace;
    thread_local std::vector<Pass> passes;
    // The tighter the bound the fewer diagonals are followed: start at the
    // fewest edits the counts allow and widen until the path fits.
    int64_t found = -1;
    for (int64_t bound = least; found < 0; bound = std::min(limit, bound + std::max<int64_t>(16, bound / 4))) {
        found = bounded_search(x_seq, y_seq, x_counts, y_counts, bound, v, trace, passes);
        if (found < 0 && bound == limit) break;
    }
    if (found < 0) return std::nullopt;

    std::vector<int64_t> map = matched_ends();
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

    // The characters first; their byte offsets only once the alignment
    // holds, so a long text that gives up builds a third of the memory.
    auto characters = [](std::string_view text) {
        std::u32string chars;
        chars.reserve(text.size());
        for (std::size_t i = 0; i < text.size();) {
            auto d = utf8::decode_at(text, i);
            chars.push_back(d.cp);
            i += d.len;
        }
        return chars;
    };
    auto offsets_of = [](std::string_view text, std::size_t count) {
        std::vector<std::size_t> offsets;
        offsets.reserve(count + 1);
        for (std::size_t i = 0; i < text.size(); i += utf8::decode_at(text, i).len) offsets.push_back(i);
        offsets.push_back(text.size());
        return offsets;
    };
    const std::u32string old_chars = characters(old_text), new_chars = characters(new_text);

    auto map = align_chars(old_chars, new_chars);
    if (!map) {
        ZLOG_DEBUG(TARGET, "transforms: dictionary marks dropped, the text changed too much to align");
        return {};
    }
    const std::vector<std::size_t> old_offsets = offsets_of(old_text, old_chars.size());
    const std::vector<std::size_t> new_offsets = offsets_of(new_text, new_chars.size());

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
