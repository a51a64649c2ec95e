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

// Characters fall into a few classes (space, digits, punctuation, and a few
// groups each of capitals and small letters). An edit changes one class's
// count by one and a match changes none, so the classes' count differences
// between what is left of the two texts bound the edits still needed from
// below. The stages' edits (fillers and words dropped, marks put in, letters
// capitalised, number words turned to digits) rarely cancel out in these
// counts, which keeps the bound close to the truth.
constexpr int CLASSES = 16;
constexpr int64_t STRIDE = 8;  // counts are kept at every STRIDE-th character

constexpr std::array<uint8_t, 128> ASCII_CLASSES = [] {
    std::array<uint8_t, 128> classes{};
    for (int c = 0; c < 128; ++c) {
        if (c == ' ') classes[c] = 0;
        else if (c >= '0' && c <= '9') classes[c] = 1;
        else if (c >= 'a' && c <= 'z') classes[c] = static_cast<uint8_t>(2 + (c - 'a') % 7);
        else if (c >= 'A' && c <= 'Z') classes[c] = static_cast<uint8_t>(9 + (c - 'A') % 4);
        else classes[c] = static_cast<uint8_t>(13 + c % 2);
    }
    return classes;
}();

uint8_t char_class(char32_t c) { return c < 0x80 ? ASCII_CLASSES[c] : 15; }

using Counts = std::array<int32_t, CLASSES>;

Counts class_totals(std::u32string_view text) {
    Counts running{};
    for (char32_t c : text) ++running[char_class(c)];
    return running;
}

// Each character's class, and the classes' counts from every STRIDE-th
// character to the end.
class ClassCounts {
public:
    ClassCounts(std::u32string_view text, const Counts& total) {
        classes_.resize(text.size());
        for (std::size_t i = 0; i < text.size(); ++i) classes_[i] = char_class(text[i]);
        Counts rest = total;
        rest_.reserve((text.size() / STRIDE + 1) * CLASSES);
        for (std::size_t i = 0;; ++i) {
            if (i % STRIDE == 0) rest_.insert(rest_.end(), rest.begin(), rest.end());
            if (i == text.size()) break;
            --rest[classes_[i]];
        }
    }
    // The counts of the characters from the last STRIDE-th one at or before
    // `i` to the end.
    const int32_t* rest_before(int64_t i) const { return rest_.data() + (i / STRIDE) * CLASSES; }
    // Each character's class.
    const uint8_t* classes() const { return classes_.data(); }

private:
    std::vector<uint8_t> classes_;
    std::vector<int32_t> rest_;
};

// The fewest edits that can turn x_seq from `x` on into y_seq from `y` on,
// by the class counts.
int64_t edits_at_least(const ClassCounts& x_counts, int64_t x, const ClassCounts& y_counts, int64_t y) {
    const int32_t* x_rest = x_counts.rest_before(x);
    const int32_t* y_rest = y_counts.rest_before(y);
    std::array<int32_t, CLASSES> diff;
    for (int c = 0; c < CLASSES; ++c) diff[c] = x_rest[c] - y_rest[c];
    const uint8_t* x_classes = x_counts.classes();
    for (int64_t j = x - x % STRIDE; j < x; ++j) --diff[x_classes[j]];
    const uint8_t* y_classes = y_counts.classes();
    for (int64_t j = y - y % STRIDE; j < y; ++j) ++diff[y_classes[j]];
    int32_t rest = 0;
    for (int c = 0; c < CLASSES; ++c) rest += diff[c] < 0 ? -diff[c] : diff[c];
    return rest;
}

struct Pass {
    std::size_t at;  // where its entries start in the trace
    int64_t lo, hi;  // the diagonals of its first and last entry
};

// The search's working memory, kept per thread between calls: fresh buffers
// would cost a round of page faults on every call. Frontier entries are
// 32-bit whenever the texts allow it, which halves what the passes touch.
template <class Entry>
struct SearchBuffers {
    std::vector<Entry> v;
    std::vector<Entry> trace;
    std::vector<Pass> passes;
};

// The greedy shortest-edit search (furthest x on each diagonal k = x - y,
// pass by pass), following only the diagonals from which the end can still be
// reached within `bound` edits by the class-count bound. A point on the
// shortest path is never dropped, and a dropped neighbour never held more than
// the one the full search would take there, so when the shortest path needs at
// most `bound` edits the search finds it with the very values and choices of
// the full search. Returns the number of edits, or -1 past the bound.
//
// Pass d follows the diagonals of d's parity in [lo - 1, hi + 1], where
// [lo, hi] are those the pass before kept; those entries, and only those, go
// to the trace before the pass, laid end to end. Off the kept range a
// neighbour reads as GONE, so the edges take the one neighbour they have, as
// the full search does; only the two entries just outside the range are ever
// read there, so only they are reset.
template <class Entry>
int64_t bounded_search(std::u32string_view x_seq, std::u32string_view y_seq, const ClassCounts& x_counts,
                       const ClassCounts& y_counts, int64_t bound, SearchBuffers<Entry>& buffers) {
    constexpr Entry GONE = std::numeric_limits<Entry>::min() / 4;
    const int64_t a = static_cast<int64_t>(x_seq.size()), b = static_cast<int64_t>(y_seq.size());
    const char32_t* xs = x_seq.data();
    const char32_t* ys = y_seq.data();
    auto beyond_bound = [&](int64_t d, int64_t x, int64_t k) {
        const int64_t y = x - k;
        if (x > a || y > b || y < 0) return true;  // off the grid: on no path
        // The edits the lengths alone need come first: they are cheap, and
        // the class counts never bound the edits lower than they do.
        const int64_t lengths = (a - x) - (b - y);
        if (d + (lengths < 0 ? -lengths : lengths) > bound) return true;
        return d + edits_at_least(x_counts, x, y_counts, y) > bound;
    };
    // Diagonals -bound - 3 .. bound + 3: those followed and their neighbours.
    if (buffers.v.size() < static_cast<std::size_t>(2 * bound + 7)) buffers.v.resize(2 * bound + 7);
    Entry* v = buffers.v.data() + (bound + 3);
    std::vector<Entry>& trace = buffers.trace;
    std::vector<Pass>& passes = buffers.passes;
    passes.clear();
    v[1] = 0;  // the pass before the first one: one step down from (0, -1)
    int64_t lo = 1, hi = 1;
    std::size_t used = 0;  // of the trace, which only grows
    for (int64_t d = 0; d <= bound && lo <= hi; ++d) {
        const std::size_t at = used;
        passes.push_back(Pass{at, lo, hi});
        used += static_cast<std::size_t>((hi - lo) / 2 + 1);
        if (trace.size() < used) trace.resize(std::max(used, 2 * trace.size()));
        Entry* kept = trace.data() + at;
        for (int64_t k = lo; k <= hi; k += 2) *kept++ = v[k];
        v[lo - 2] = GONE;
        v[hi + 2] = GONE;
        const int64_t from = std::max(-d, lo - 1), to = std::min(d, hi + 1);
        for (int64_t k = from; k <= to; k += 2) {
            const Entry left = v[k - 1], right = v[k + 1];
            int64_t x = left < right ? right : left + 1;
            int64_t y = x - k;
            const int64_t run = std::min(a - x, b - y);
            int64_t i = 0;
            while (i < run && xs[x + i] == ys[y + i]) ++i;
            x += i;
            y += i;
            v[k] = static_cast<Entry>(x);
            if (x >= a && y >= b) return d;
        }
        lo = from, hi = to;
        while (lo <= hi && beyond_bound(d, v[lo], lo)) lo += 2;
        while (hi > lo && beyond_bound(d, v[hi], hi)) hi -= 2;
    }
    return -1;
}

// The search and the walk back along its trace, which sets the entry of
// every old character the path keeps (the middle starts at `p`).
template <class Entry>
bool align_middle(std::u32string_view x_seq, std::u32string_view y_seq, const Counts& x_total, const Counts& y_total,
                  int64_t least, int64_t limit, int64_t p, std::vector<int64_t>& map) {
    constexpr Entry GONE = std::numeric_limits<Entry>::min() / 4;
    const ClassCounts x_counts(x_seq, x_total), y_counts(y_seq, y_total);
    thread_local SearchBuffers<Entry> buffers;
    // The tighter the bound the fewer diagonals are followed: start at the
    // fewest edits the counts allow and widen until the path fits.
    int64_t found = -1;
    for (int64_t bound = least; found < 0; bound = std::min(limit, bound + std::max<int64_t>(16, bound / 4))) {
        found = bounded_search(x_seq, y_seq, x_counts, y_counts, bound, buffers);
        if (found < 0 && bound == limit) break;
    }
    if (found < 0) return false;

    int64_t x = static_cast<int64_t>(x_seq.size()), y = static_cast<int64_t>(y_seq.size());
    for (int64_t d = found; d >= 0; --d) {
        const Pass& pass = buffers.passes[static_cast<std::size_t>(d)];
        const Entry* before = buffers.trace.data() + pass.at;
        auto at = [&](int64_t k) -> int64_t {
            return k < pass.lo || k > pass.hi ? GONE : before[(k - pass.lo) / 2];
        };
        const int64_t k = x - y;
        const int64_t prev_k = at(k - 1) < at(k + 1) ? k + 1 : k - 1;
        const int64_t prev_x = at(prev_k);
        const int64_t prev_y = prev_x - prev_k;
        while (x > prev_x && y > prev_y && x > 0 && y > 0) {
            --x;
            --y;
            map[static_cast<std::size_t>(p + x)] = p + y;
        }
        x = prev_x;
        y = prev_y;
    }
    // A rare huge alignment should not pin megabytes to the thread for good.
    if (buffers.trace.capacity() * sizeof(Entry) > (2u << 20)) std::vector<Entry>().swap(buffers.trace);
    return true;
}

// The characters of a text, read once; a text of ASCII only (the usual
// case) is widened byte by byte in one sweep.
std::u32string characters(std::string_view text) {
    std::u32string chars;
    chars.resize_and_overwrite(text.size(), [text](char32_t* out, std::size_t) {
        unsigned char seen = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            const auto c = static_cast<unsigned char>(text[i]);
            out[i] = c;
            seen |= c;
        }
        if (seen < 0x80) return text.size();
        std::size_t n = 0;
        for (std::size_t i = 0; i < text.size(); ++n) {
            const auto d = utf8::decode_at(text, i);
            out[n] = d.cp;
            i += d.len;
        }
        return n;
    });
    return chars;
}

// Whether the ASCII characters alone show that no alignment of the two texts
// stays within the edit bound, read from their bytes. An ASCII byte is always
// a character of its own, so these counts are the characters' counts of the
// ASCII classes. The common ends add the same to both texts' counts, so the
// texts' count differences are their middles', and bound the middles' edits
// from below; and a class with more in either text shows that neither middle
// is empty, which would align however much the other holds.
bool too_far_apart(std::string_view old_text, std::string_view new_text) {
    // Bytes past ASCII are counted apart, in a slot of their own.
    static constexpr std::array<uint8_t, 256> BYTE_CLASSES = [] {
        std::array<uint8_t, 256> classes{};
        for (int c = 0; c < 256; ++c) classes[c] = c < 0x80 ? ASCII_CLASSES[c] : CLASSES - 1;
        return classes;
    }();
    std::array<int32_t, CLASSES> old_counts{}, new_counts{};
    for (char c : old_text) ++old_counts[BYTE_CLASSES[static_cast<unsigned char>(c)]];
    for (char c : new_text) ++new_counts[BYTE_CLASSES[static_cast<unsigned char>(c)]];
    std::array<int64_t, CLASSES> diff{};
    for (int c = 0; c < CLASSES; ++c) diff[c] = int64_t{old_counts[c]} - new_counts[c];
    int64_t least = 0;
    bool more_old = false, more_new = false;
    for (int c = 0; c < CLASSES - 1; ++c) {
        least += diff[c] < 0 ? -diff[c] : diff[c];
        more_old = more_old || diff[c] > 0;
        more_new = more_new || diff[c] < 0;
    }
    return least > MAX_EDITS && more_old && more_new;
}

// Where each character of a text starts, and the text's length last; empty
// for a text of ASCII only, whose characters are its bytes.
std::vector<std::size_t> offsets_of(std::string_view text, std::size_t count) {
    std::vector<std::size_t> offsets;
    if (count == text.size()) return offsets;
    offsets.reserve(count + 1);
    for (std::size_t i = 0; i < text.size(); i += utf8::decode_at(text, i).len) offsets.push_back(i);
    offsets.push_back(text.size());
    return offsets;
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

    std::vector<int64_t> map = matched_ends();
    constexpr int64_t NARROW = std::numeric_limits<int32_t>::max() / 4;
    const bool aligned = a < NARROW && b < NARROW
                             ? align_middle<int32_t>(x_seq, y_seq, x_total, y_total, least, limit, p, map)
                             : align_middle<int64_t>(x_seq, y_seq, x_total, y_total, least, limit, p, map);
    if (!aligned) return std::nullopt;
    return map;
}

std::vector<CorrectionMark> move_marks(const std::vector<CorrectionMark>& marks, std::string_view old_text,
                                       std::string_view new_text) {
    if (marks.empty() || old_text == new_text) return marks;
    auto give_up = [] {
        ZLOG_DEBUG(TARGET, "transforms: dictionary marks dropped, the text changed too much to align");
        return std::vector<CorrectionMark>();
    };
    // Only a long text is worth the look: a short one decodes in no time, and
    // two short texts so far apart are rare.
    if (old_text.size() + new_text.size() > 4 * MAX_EDITS && too_far_apart(old_text, new_text)) return give_up();

    // The characters first; their byte offsets only once the alignment
    // holds, so a long text that gives up builds a third of the memory.
    const std::u32string old_chars = characters(old_text), new_chars = characters(new_text);

    auto map = align_chars(old_chars, new_chars);
    if (!map) return give_up();
    const std::vector<std::size_t> old_offsets = offsets_of(old_text, old_chars.size());
    const std::vector<std::size_t> new_offsets = offsets_of(new_text, new_chars.size());

    // old_offsets holds one entry per character and the text's length last,
    // so a byte maps to a character index exactly when it is found in it.
    auto char_index = [&](std::size_t byte) -> std::optional<std::size_t> {
        if (old_offsets.empty()) return byte <= old_text.size() ? std::optional<std::size_t>(byte) : std::nullopt;
        auto it = std::lower_bound(old_offsets.begin(), old_offsets.end(), byte);
        if (it == old_offsets.end() || *it != byte) return std::nullopt;
        return static_cast<std::size_t>(it - old_offsets.begin());
    };
    auto new_offset = [&](std::size_t index) {
        if (index >= new_chars.size()) return new_text.size();
        return new_offsets.empty() ? index : new_offsets[index];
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
        moved.push_back(CorrectionMark{new_offset(static_cast<std::size_t>(k)),
                                       new_offset(static_cast<std::size_t>(k) + (*e - *b)), mark.pair});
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
