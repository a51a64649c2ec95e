// Dictionary substitutions: the user's corrections of words the speech model
// gets wrong, recorded for the fix record with where each replacement sits.
#include <algorithm>
#include <array>
#include <optional>

#include "base/utf8.h"
#include "transforms/stages.h"
#include "transforms/unicode.h"
#include "transforms/words.h"

namespace zelmapp::transforms {
namespace {

// Thai, Hiragana and Katakana, CJK Unified Ideographs, Hangul syllables:
// scripts written without spaces between words.
bool is_no_space_char(char32_t c) {
    return (c >= 0x0E00 && c <= 0x0E7F) || (c >= 0x3040 && c <= 0x30FF) || (c >= 0x4E00 && c <= 0x9FFF) ||
           (c >= 0xAC00 && c <= 0xD7AF);
}

bool has_no_space_script(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        auto d = utf8::decode_at(s, i);
        if (is_no_space_char(d.cp)) return true;
        i += d.len;
    }
    return false;
}

struct Pair {
    std::string variant;
    std::string_view to;
    bool no_space = false;
};

bool ends_in_word_char(std::string_view s) {
    return !s.empty() && uni::is_word_char(utf8::decode_before(s, s.size()).cp);
}

std::size_t bump_substitution(std::vector<Substitution>& list, std::string_view from, std::string_view to) {
    return count_fix(
        list, [&](const Substitution& s) { return s.from == from && s.to == to; },
        [&] { return Substitution{std::string(from), std::string(to), 1}; });
}

// What the stage needs of a list of rules before it reads a text, worked out
// once per list and thread: the pipeline passes the same rules on every call,
// and on a short text working them out anew was a fifth of the stage.
struct RuleTable {
    std::vector<DictionaryRule> rules;  // what `pairs` point into
    std::vector<Pair> pairs;
    std::array<std::vector<uint32_t>, 256> by_byte;
    // Right after a word only a variant in a script without spaces can start.
    std::array<std::vector<uint32_t>, 256> no_space_by_byte;

    static const RuleTable& of(const std::vector<DictionaryRule>& rules) {
        thread_local std::optional<RuleTable> last;
        if (last && last->rules == rules) return *last;
        last.emplace();
        last->rules = rules;
        for (const auto& rule : last->rules)
            for (auto& v : snippet_variants(rule.from)) {
                bool no_space = has_no_space_script(v);
                last->pairs.push_back(Pair{std::move(v), rule.to, no_space});
            }
        last->by_byte = longest_first_by_byte(last->pairs);
        for (std::size_t b = 0; b < last->by_byte.size(); ++b)
            for (uint32_t k : last->by_byte[b])
                if (last->pairs[k].no_space) last->no_space_by_byte[b].push_back(k);
        return *last;
    }
};

}  // namespace

DictionaryOutcome apply_dictionary(std::string_view text, const std::vector<DictionaryRule>& rules) {
    DictionaryOutcome r;
    const RuleTable& table = RuleTable::of(rules);
    const std::vector<Pair>& pairs = table.pairs;
    if (pairs.empty()) {
        r.text = std::string(text);
        return r;
    }
    const auto& by_byte = table.by_byte;
    const auto& no_space_by_byte = table.no_space_by_byte;

    std::string& out = r.text;
    out.reserve(text.size() + 16);
    bool prev_word = false;
    for (std::size_t i = 0; i < text.size();) {
        auto b = static_cast<unsigned char>(uni::ascii_lower(text[i]));
        const auto& candidates = prev_word ? no_space_by_byte[b] : by_byte[b];
        bool hit = false;
        for (uint32_t k : candidates) {
            const Pair& p = pairs[k];
            auto m = matches_at(text, i, p.variant, true, !p.no_space);
            if (!m.matched) continue;
            std::string_view matched = text.substr(i, m.after - i);
            std::size_t index = bump_substitution(r.corrections, p.variant, p.to);
            std::size_t start = out.size();
            out.append(p.to);
            if (!p.to.empty() && matched != p.to) r.marks.push_back(CorrectionMark{start, out.size(), index});
            prev_word = ends_in_word_char(p.to);
            i = m.after;
            hit = true;
            break;
        }
        if (hit) continue;
        auto d = utf8::decode_at(text, i);
        out.append(text.substr(i, d.len));
        prev_word = uni::is_word_char(d.cp);
        i += d.len;
    }
    return r;
}

}  // namespace zelmapp::transforms
