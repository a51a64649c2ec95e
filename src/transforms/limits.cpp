/*
 * Goes through a sent list entry by entry and stops at the first text that is too long, giving a
 * sentence that names the field and its limit. The three checks share one test, which lets an
 * over-long text through when a stored entry has the same text in the same field. The stored list
 * must be the one from before the replacement, or each sent text would excuse itself.
 */
#include "transforms/limits.h"

#include <algorithm>
#include <string_view>

#include "base/utf8.h"

namespace zelmapp::transforms {
namespace {

// Whether one text may be stored in a field of at most `max` characters
// whose current texts `stored` gives, one per entry.
template <class Entries, class Field>
bool may_store(std::string_view text, std::size_t max, const Entries& stored, Field field) {
    // Bytes bound characters from above: most texts are decided without a walk.
    if (text.size() <= max || utf8::count_chars(text) <= max) return true;
    // The match is by exact bytes at any place in the list, so a reordered entry passes, but an
    // edited one that is still too long does not.
    return std::any_of(stored.begin(), stored.end(), [&](const auto& entry) { return field(entry) == text; });
}

std::string keep_to(std::string_view what, std::size_t max) {
    return "Keep " + std::string(what) + " to " + std::to_string(max) + " characters or fewer.";
}

}  // namespace

std::optional<std::string> dictionary_refusal(const std::vector<DictionaryRule>& stored,
                                              const std::vector<DictionaryRule>& sent) {
    for (const auto& rule : sent) {
        // The reference return type matters: without it the lambda would copy each stored text it
        // compares.
        if (!may_store(rule.from, DICTIONARY_FROM_MAX_CHARS, stored, [](const DictionaryRule& r) -> const std::string& { return r.from; }))
            return keep_to("each \u201Cheard as\u201D", DICTIONARY_FROM_MAX_CHARS);
        if (!may_store(rule.to, DICTIONARY_TO_MAX_CHARS, stored, [](const DictionaryRule& r) -> const std::string& { return r.to; }))
            return keep_to("each \u201Cwrite as\u201D", DICTIONARY_TO_MAX_CHARS);
    }
    return std::nullopt;
}

std::optional<std::string> snippets_refusal(const std::vector<Snippet>& stored, const std::vector<Snippet>& sent) {
    for (const auto& snippet : sent) {
        if (!may_store(snippet.trigger, SNIPPET_TRIGGER_MAX_CHARS, stored, [](const Snippet& s) -> const std::string& { return s.trigger; }))
            return keep_to("each snippet\u2019s \u201CWhen I say\u201D", SNIPPET_TRIGGER_MAX_CHARS);
        if (!may_store(snippet.expansion, SNIPPET_EXPANSION_MAX_CHARS, stored,
                       [](const Snippet& s) -> const std::string& { return s.expansion; }))
            return keep_to("each snippet\u2019s text", SNIPPET_EXPANSION_MAX_CHARS);
    }
    return std::nullopt;
}

// `which` picks only the wording, as both lists share one limit; `stored` must be the same list as
// `sent`.
std::optional<std::string> word_list_refusal(WordList which, const std::vector<std::string>& stored,
                                             const std::vector<std::string>& sent) {
    for (const auto& word : sent)
        if (!may_store(word, LIST_WORD_MAX_CHARS, stored, [](const std::string& w) -> const std::string& { return w; }))
            return keep_to(which == WordList::FillerWords ? "each filler word" : "each correction phrase",
                           LIST_WORD_MAX_CHARS);
    return std::nullopt;
}

}  // namespace zelmapp::transforms
