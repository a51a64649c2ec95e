// The bounded alignment finds exactly what the full greedy search finds,
// wherever that search finds an alignment within the edit bound, and gives up
// exactly where it gives up. The full search is kept here, plain, as the
// reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "transforms/cost/growth_text.h"
#include "transforms/stages.h"
#include "transforms/transforms.h"

namespace zelmapp {
namespace {

using namespace transforms;

constexpr int64_t MAX_EDITS = 1000;

// The shortest edit script by the greedy search over every diagonal, without
// bounds on what it follows: the common ends first, then the middle.
std::optional<std::vector<int64_t>> reference_align(std::u32string_view old_text, std::u32string_view new_text) {
    const int64_t n = static_cast<int64_t>(old_text.size()), m = static_cast<int64_t>(new_text.size());
    std::vector<int64_t> map(static_cast<std::size_t>(n), -1);
    int64_t p = 0;
    for (; p < n && p < m && old_text[p] == new_text[p]; ++p) map[p] = p;
    int64_t s = 0;
    for (; p + s < n && p + s < m && old_text[n - 1 - s] == new_text[m - 1 - s]; ++s) map[n - 1 - s] = m - 1 - s;
    const int64_t a = n - p - s, b = m - p - s;
    if (a == 0 || b == 0) return map;
    std::u32string_view xs = old_text.substr(p, a), ys = new_text.substr(p, b);
    const int64_t limit = std::min(a + b, MAX_EDITS), offset = limit + 1;
    std::vector<int64_t> v(static_cast<std::size_t>(2 * limit + 3), 0);
    std::vector<std::vector<int64_t>> before;  // v as each pass found it
    int64_t found = -1;
    for (int64_t d = 0; d <= limit && found < 0; ++d) {
        before.push_back(v);
        for (int64_t k = -d; k <= d; k += 2) {
            int64_t x = (k == -d || (k != d && v[offset + k - 1] < v[offset + k + 1])) ? v[offset + k + 1]
                                                                                       : v[offset + k - 1] + 1;
            int64_t y = x - k;
            while (x < a && y < b && xs[x] == ys[y]) ++x, ++y;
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
        const auto& w = before[d];
        const int64_t k = x - y;
        const int64_t prev_k =
            (k == -d || (k != d && w[offset + k - 1] < w[offset + k + 1])) ? k + 1 : k - 1;
        const int64_t prev_x = w[offset + prev_k], prev_y = prev_x - prev_k;
        while (x > prev_x && y > prev_y && x > 0 && y > 0) --x, --y, map[p + x] = p + y;
        x = prev_x, y = prev_y;
    }
    return map;
}

std::u32string random_text(std::mt19937& rng, std::u32string_view alphabet, std::size_t len) {
    std::u32string out;
    for (std::size_t i = 0; i < len; ++i) out += alphabet[rng() % alphabet.size()];
    return out;
}

// `edits` random insertions, deletions and replacements, single characters
// or short runs.
std::u32string edited(std::mt19937& rng, std::u32string text, std::u32string_view alphabet, int edits) {
    for (int e = 0; e < edits; ++e) {
        const std::size_t at = text.empty() ? 0 : rng() % (text.size() + 1);
        const std::size_t run = rng() % 4 == 0 ? 1 + rng() % 6 : 1;
        switch (rng() % 3) {
            case 0: text.insert(at, random_text(rng, alphabet, run)); break;
            case 1: text.erase(std::min(at, text.size()), run); break;
            default:
                if (at < text.size()) text.replace(at, std::min(run, text.size() - at), random_text(rng, alphabet, run));
        }
    }
    return text;
}

std::u32string chars(std::string_view text) {
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        auto d = utf8::decode_at(text, i);
        out += d.cp;
        i += d.len;
    }
    return out;
}

TEST(BoundedAlignment, MatchesTheFullSearchOnRandomEdits) {
    const std::u32string_view alphabets[] = {U"ab", U"ab ", U"aAbB1 ,.", U"the quick brown fox", U"aé€😀 "};
    const std::u32string_view WIDE = U"abcdefghijklmnopqrstuvwxyz ABCDEFGHIJ0123456789,.";
    std::mt19937 rng(55);
    int aligned = 0, gave_up = 0;
    for (int round = 0; round < 800; ++round) {
        // Mostly short texts; every tenth long enough, and edited enough, to
        // come near the edit bound from either side.
        const bool near_bound = round % 10 == 0;
        const auto alphabet = near_bound ? WIDE : alphabets[round % std::size(alphabets)];
        const std::size_t len = near_bound ? 1500 + rng() % 1000 : rng() % 200;
        const int edits = near_bound ? 400 + static_cast<int>(rng() % 600) : static_cast<int>(rng() % 40);
        const std::u32string old_text = random_text(rng, alphabet, len);
        const std::u32string new_text = edited(rng, old_text, alphabet, edits);
        const auto want = reference_align(old_text, new_text);
        (want ? aligned : gave_up) += near_bound;
        ASSERT_EQ(align_chars(old_text, new_text), want) << "round " << round;
    }
    // The long cases fell on both sides of the bound.
    EXPECT_GT(aligned, 10);
    EXPECT_GT(gave_up, 10);
}

TEST(BoundedAlignment, MatchesTheFullSearchOnTheStagesRewrites) {
    const TransformSnapshot snap = growth::snapshot();
    struct Case {
        int words;
        bool aligns;  // within the edit bound
    } const cases[] = {{20, true}, {200, true}, {1000, true}, {2000, false}};
    for (const auto& c : cases) {
        auto d = apply_dictionary(growth::dictation(c.words), snap.dictionary);
        const std::string listed =
            apply_list_commands(apply_spoken_punctuation(d.text, snap.snippets, CallKind::Polished).text,
                                snap.snippets, LISTS_NOT_TERMINAL);
        const std::u32string old_text = chars(d.text), new_text = chars(listed);
        const auto want = reference_align(old_text, new_text);
        EXPECT_EQ(want.has_value(), c.aligns) << c.words << " words";
        EXPECT_EQ(align_chars(old_text, new_text), want) << c.words << " words";
    }
}

}  // namespace
}  // namespace zelmapp
