// Dictation-like texts of any length for the growth checks: the same
// sentences repeated, with fillers, spoken punctuation, number words,
// dictionary words, take-backs and spoken lists at the rates a long
// dictation might carry them.
#pragma once

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>

#include "transforms/transforms.h"

namespace zelmapp::growth {

// Twenty-one sentences, 200 words in all, so that each size of the growth
// checks is whole rounds of them and holds the same mix of clauses and cues.
inline const char* const SENTENCES[] = {
    "um so I talked to jon about the budget comma",
    "he said we need twenty five new chairs period",
    "uh the meeting is at three thirty question mark",
    "please send the report to dave on friday scratch that on monday",
    "it was, like, the best offer we had period",
    "we saw about ten thousand people at the fair",
    "new paragraph the second point is about github access",
    "hmm I think the price went up five percent",
    "numbered list milk next item eggs next item bread period",
    "the first new line of the poem was lovely",
    "we have between five and ten days left comma",
    "the twenty first of May works for the launch",
    "er could you check the numbers in the sheet",
    "jon said the eleventh hour is not the time",
    "my address is on the form exclamation mark wow",
    "we hired one hundred and five people no wait six this year",
    "the deadline is in two thousand and twenty six",
    "ah and the review of the code is done",
    "let us talk about it tomorrow at nine period",
    "thanks again for your help with this sig okay",
    "the rest of the week is quiet so we can plan ahead",
};

// The sentences over and over, cut after `words` words.
inline std::string dictation(int words) {
    std::string out;
    int count = 0;
    for (std::size_t i = 0; count < words; i = (i + 1) % std::size(SENTENCES)) {
        std::string_view s = SENTENCES[i];
        for (std::size_t at = 0; at < s.size() && count < words; ++count) {
            std::size_t end = std::min(s.find(' ', at), s.size());
            out.append(s.substr(at, end - at));
            out += ' ';
            at = end + 1;
        }
    }
    return out;
}

inline transforms::TransformSnapshot snapshot() {
    transforms::TransformSnapshot s;
    s.remove_fillers = true;
    s.enable_backtrack = true;
    s.spoken_punctuation = true;
    s.dictionary = {{"jon, john", "John"},       {"dave", "Dave"},     {"github", "GitHub"},
                    {"kubernetes", "Kubernetes"}, {"monday", "Monday"}, {"zelm pad", "ZelmPad"},
                    {"the sheet", "the Sheet"},   {"okay", "OK"},       {"may", "May"},
                    {"acme corp", "ACME Corp."}};
    s.snippets = {{"sig", "-- Ada Lovelace"},
                  {"my address", "12 Long Road, London"},
                  {"brb; be right back", "Back in five minutes."},
                  {"thx", "Thank you!"},
                  {"omw", "On my way."}};
    return s;
}

}  // namespace zelmapp::growth
