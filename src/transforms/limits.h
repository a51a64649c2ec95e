// How long each text of the transform lists may be, and the check a whole
// list sent by a page passes before it replaces the stored one. Lengths count
// characters (code points). A text over its limit is refused only when it is
// new: one the same field already holds (saved before these limits, or
// written into settings.json by hand) goes back as it came, so a list that
// holds it can still be edited elsewhere, and stored words are never cut.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "settings/values.h"

namespace zelmapp::transforms {

inline constexpr std::size_t DICTIONARY_FROM_MAX_CHARS = 200;
inline constexpr std::size_t DICTIONARY_TO_MAX_CHARS = 200;
inline constexpr std::size_t SNIPPET_TRIGGER_MAX_CHARS = 200;
inline constexpr std::size_t SNIPPET_EXPANSION_MAX_CHARS = 8000;
// Filler words and backtrack phrases, as long as a word to recognise may be.
inline constexpr std::size_t LIST_WORD_MAX_CHARS = 64;

// The sentence that refuses `sent`, or none when every text fits or is stored already.
std::optional<std::string> dictionary_refusal(const std::vector<DictionaryRule>& stored,
                                              const std::vector<DictionaryRule>& sent);
std::optional<std::string> snippets_refusal(const std::vector<Snippet>& stored, const std::vector<Snippet>& sent);

enum class WordList { FillerWords, BacktrackTriggers };
std::optional<std::string> word_list_refusal(WordList which, const std::vector<std::string>& stored,
                                             const std::vector<std::string>& sent);

}  // namespace zelmapp::transforms
