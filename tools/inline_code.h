// Finds code written inside an HTML page: a script element without a source
// file, or an event-handler attribute (onclick=…). The pages' policy admits
// neither, so the asset packer refuses a page that holds one rather than let
// it fail quietly in a window.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zelmapp::tools {

struct InlineCode {
    size_t line = 0;   // 1-based
    std::string what;  // "inline <script> element", "event-handler attribute onclick"
};

namespace inline_code_detail {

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

// An event handler's name is "on" and letters only; "one-shot" or "data-onclick" are not.
inline bool is_event_handler(std::string_view name) {
    if (name.size() < 3 || name[0] != 'o' || name[1] != 'n') return false;
    for (char c : name.substr(2))
        if (c < 'a' || c > 'z') return false;
    return true;
}

// Elements whose content is text, not markup, up to their end tag.
inline bool holds_raw_text(std::string_view tag) {
    for (std::string_view raw : {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes",
                                 "noscript"})
        if (tag == raw) return true;
    return false;
}

}  // namespace inline_code_detail

inline std::vector<InlineCode> find_inline_code(std::string_view html) {
    using namespace inline_code_detail;
    std::vector<InlineCode> found;
    const auto line_at = [&](size_t pos) {
        size_t line = 1;
        for (size_t i = 0; i < pos && i < html.size(); ++i)
            if (html[i] == '\n') ++line;
        return line;
    };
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
        const size_t tag_start = i;
        ++i;
        std::string tag;
        while (i < n && !is_space(html[i]) && html[i] != '>' && html[i] != '/') tag += lower(html[i++]);
        bool has_source = false;
        while (i < n && html[i] != '>') {
            if (is_space(html[i]) || html[i] == '/') {
                ++i;
                continue;
            }
            const size_t name_start = i;
            std::string name;
            while (i < n && !is_space(html[i]) && html[i] != '>' && html[i] != '/' && html[i] != '=')
                name += lower(html[i++]);
            if (name.empty()) name += html[i++];  // a stray "=": step over it
            while (i < n && is_space(html[i])) ++i;
            if (i < n && html[i] == '=') {
                ++i;
                while (i < n && is_space(html[i])) ++i;
                if (i < n && (html[i] == '"' || html[i] == '\'')) {
                    const char quote = html[i++];
                    while (i < n && html[i] != quote) ++i;
                    if (i < n) ++i;
                } else {
                    while (i < n && !is_space(html[i]) && html[i] != '>') ++i;
                }
            }
            if (is_event_handler(name))
                found.push_back({line_at(name_start), "event-handler attribute " + name + " on <" + tag + ">"});
            if (name == "src" || name == "href" || name == "xlink:href") has_source = true;
        }
        if (i < n) ++i;  // the ">"
        if (tag == "script" && !has_source) found.push_back({line_at(tag_start), "inline <script> element"});
        if (holds_raw_text(tag)) {
            const size_t end = find_ci(html, "</" + tag, i);
            i = end == std::string_view::npos ? n : end;
        }
    }
    return found;
}

}  // namespace zelmapp::tools
