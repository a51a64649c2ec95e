// Non-speech tags: the sounds a speech model writes in brackets.
#include <array>

#include "base/utf8.h"
#include "transforms/transforms.h"
#include "transforms/unicode.h"
#include "transforms/words.h"

namespace zelmapp::transforms {
namespace {

// Entries must be lower case with no punctuation or space at their edges, since `is_tag` brings
// the bracketed text into that form before comparing.
constexpr std::array<std::string_view, 16> TAG_WORDS = {
    "music",   "noise",    "sighs",    "laughs",   "coughs",    "silence",     "buzzing",       "applause",
    "laughter", "laughing", "coughing", "inaudible", "blank_audio", "blank audio", "clears throat", "background noise",
};

char32_t closer_of(char32_t open) {
    switch (open) {
        case '(': return ')';
        case '[': return ']';
        case '{': return '}';
        default: return 0;
    }
}

// The whole content has to equal one entry: "( Laughs. )" is reduced to "laughs" and passes, while
// "(he laughs)" does not.
bool is_tag(std::u32string_view inner) {
    std::string text = utf8::from_u32(inner);
    std::string_view cleaned = strip_edge_punct(utf8::trim(text));
    std::string lowered = uni::to_lower(cleaned);
    for (auto tag : TAG_WORDS)
        if (lowered == tag) return true;
    return false;
}

}  // namespace

std::string strip_nonspeech_tags(std::string_view text) {
    if (text.find_first_of("([{") == std::string_view::npos) return std::string(text);
    std::u32string chars = utf8::to_u32(text);
    const std::size_t n = chars.size();

    // The walk only moves forward, so one forward cursor per bracket kind finds
    // the next closer in linear time however many openers stay unmatched.
    std::array<std::size_t, 3> cursor = {0, 0, 0};
    auto closer_after = [&](std::size_t i, char32_t open) {
        int kind = open == '(' ? 0 : open == '[' ? 1 : 2;
        char32_t want = closer_of(open);
        std::size_t& k = cursor[kind];
        // A cursor already past `i` still marks the nearest closer, because the earlier scan met
        // none on its way there.
        if (k <= i) k = i + 1;
        while (k < n && chars[k] != want) ++k;
        return k;
    };

    std::u32string out;
    out.reserve(n);
    bool cut = false;
    for (std::size_t i = 0; i < n;) {
        char32_t c = chars[i];
        if (closer_of(c) != 0) {
            std::size_t close = closer_after(i, c);
            // Square and curly brackets go whatever they hold; round ones may be real text and
            // need a known tag word. A refused opener moves the walk by one character only, so in
            // "(a (laughs)" the inner pair is still cut.
            if (close < n && (c != '(' || is_tag(std::u32string_view(chars).substr(i + 1, close - i - 1)))) {
                cut = true;
                i = close + 1;
                continue;
            }
        }
        out.push_back(c);
        ++i;
    }
    // Without a cut the text returns byte for byte; `tidy_spacing` touches only text that lost a
    // tag.
    if (!cut) return std::string(text);
    return tidy_spacing(utf8::from_u32(out));
}

}  // namespace zelmapp::transforms
