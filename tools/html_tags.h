// The start tags of an HTML page, with their attributes, as a browser's
// tokenizer would meet them: comments, CDATA sections and the text of
// elements that hold raw text (<script>, <style>, <textarea>…) are passed
// over. Enough of HTML for the build's checks of its own pages, not a parser.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelmapp::tools {

struct TagAttribute {
    std::string name;   // lower case
    std::string value;  // as written, quotes removed; empty when the attribute has none
    size_t offset = 0;  // of the name in the page
};

struct StartTag {
    std::string name;  // lower case
    std::vector<TagAttribute> attributes;
    size_t offset = 0;  // of the "<"
    size_t end = 0;     // just past the ">"

    // The value of the attribute `name` (lower case), or nothing when absent.
    std::optional<std::string> attribute(std::string_view wanted) const {
        for (const auto& a : attributes)
            if (a.name == wanted) return a.value;
        return std::nullopt;
    }
};

namespace html_detail {

inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

inline bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Position of the first `needle` at or after `from`, ignoring ASCII case; npos when none.
inline size_t find_ci(std::string_view hay, std::string_view needle, size_t from) {
    if (needle.size() > hay.size()) return std::string_view::npos;
    for (size_t i = from; i + needle.size() <= hay.size(); ++i) {
        size_t k = 0;
        while (k < needle.size() && lower(hay[i + k]) == needle[k]) ++k;
        if (k == needle.size()) return i;
    }
    return std::string_view::npos;
}

// Elements whose content is text, not markup, up to their end tag.
inline bool holds_raw_text(std::string_view tag) {
    for (std::string_view raw : {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes",
                                 "noscript"})
        if (tag == raw) return true;
    return false;
}

}  // namespace html_detail

// The 1-based line of `offset` in `text`.
inline size_t line_at(std::string_view text, size_t offset) {
    size_t line = 1;
    for (size_t i = 0; i < offset && i < text.size(); ++i)
        if (text[i] == '\n') ++line;
    return line;
}

inline std::vector<StartTag> start_tags(std::string_view html) {
    using namespace html_detail;
    std::vector<StartTag> tags;
    const size_t n = html.size();
    size_t i = 0;
    while (i < n) {
        if (html.compare(i, 4, "<!--") == 0) {
            const size_t end = html.find("-->", i + 4);
            i = end == std::string_view::npos ? n : end + 3;
            continue;
        }
        if (html.compare(i, 9, "<![CDATA[") == 0) {
            const size_t end = html.find("]]>", i + 9);
            i = end == std::string_view::npos ? n : end + 3;
            continue;
        }
        if (html[i] != '<' || i + 1 >= n || !is_letter(html[i + 1])) {
            ++i;
            continue;
        }
        // A start tag: its name, then its attributes up to ">".
        StartTag tag;
        tag.offset = i;
        ++i;
        while (i < n && !is_space(html[i]) && html[i] != '>' && html[i] != '/') tag.name += lower(html[i++]);
        while (i < n && html[i] != '>') {
            if (is_space(html[i]) || html[i] == '/') {
                ++i;
                continue;
            }
            TagAttribute attribute;
            attribute.offset = i;
            while (i < n && !is_space(html[i]) && html[i] != '>' && html[i] != '/' && html[i] != '=')
                attribute.name += lower(html[i++]);
            if (attribute.name.empty()) attribute.name += html[i++];  // a stray "=": step over it
            while (i < n && is_space(html[i])) ++i;
            if (i < n && html[i] == '=') {
                ++i;
                while (i < n && is_space(html[i])) ++i;
                const size_t start = i;
                if (i < n && (html[i] == '"' || html[i] == '\'')) {
                    const char quote = html[i++];
                    while (i < n && html[i] != quote) ++i;
                    attribute.value = std::string(html.substr(start + 1, i - start - 1));
                    if (i < n) ++i;
                } else {
                    while (i < n && !is_space(html[i]) && html[i] != '>') ++i;
                    attribute.value = std::string(html.substr(start, i - start));
                }
            }
            tag.attributes.push_back(std::move(attribute));
        }
        if (i < n) ++i;  // the ">"
        tag.end = i;
        if (holds_raw_text(tag.name)) {
            const size_t end = find_ci(html, "</" + tag.name, i);
            i = end == std::string_view::npos ? n : end;
        }
        tags.push_back(std::move(tag));
    }
    return tags;
}

}  // namespace zelmapp::tools
