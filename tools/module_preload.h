// The modules a page's module scripts import, found when the pages are
// packed, and written into the page as <link rel="modulepreload"> elements.
// Without them a browser learns of each level of imports only once the level
// above has arrived and been parsed, one round trip per level; with them it
// asks for every module of the page at once. Made from the compiled modules
// themselves at every build, so the list cannot fall behind the code.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "html_tags.h"

namespace zelmapp::tools {

namespace module_preload_detail {

inline bool is_word_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '$';
}

struct Token {
    enum Kind { Word, String, Punct, End } kind = End;
    std::string text;
};

// Reads JavaScript tokens from `at`: words, string literals (their text,
// escapes left as written) and single punctuation marks; comments and
// white space are passed over.
class Tokens {
public:
    explicit Tokens(std::string_view js) : js_(js) {}

    Token next() {
        skip_blank();
        Token t;
        if (at_ >= js_.size()) return t;
        const char c = js_[at_];
        if (c == '"' || c == '\'') {
            t.kind = Token::String;
            ++at_;
            while (at_ < js_.size() && js_[at_] != c && js_[at_] != '\n') {
                if (js_[at_] == '\\' && at_ + 1 < js_.size()) t.text += js_[at_++];
                t.text += js_[at_++];
            }
            if (at_ < js_.size()) ++at_;
        } else if (is_word_char(c)) {
            t.kind = Token::Word;
            while (at_ < js_.size() && is_word_char(js_[at_])) t.text += js_[at_++];
        } else {
            t.kind = Token::Punct;
            t.text = std::string(1, c);
            ++at_;
        }
        return t;
    }

private:
    void skip_blank() {
        while (at_ < js_.size()) {
            const char c = js_[at_];
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
                ++at_;
            } else if (js_.compare(at_, 2, "//") == 0) {
                const size_t end = js_.find('\n', at_);
                at_ = end == std::string_view::npos ? js_.size() : end + 1;
            } else if (js_.compare(at_, 2, "/*") == 0) {
                const size_t end = js_.find("*/", at_ + 2);
                at_ = end == std::string_view::npos ? js_.size() : end + 2;
            } else {
                return;
            }
        }
    }

    std::string_view js_;
    size_t at_ = 0;
};

// "/dist/a.js" and "./b.js" → "/dist/b.js"; nothing for a bare name, an
// address of another origin, or a path that climbs above the folder.
inline std::optional<std::string> resolve(std::string_view from_key, std::string_view specifier) {
    std::string joined;
    if (specifier.starts_with("/") && !specifier.starts_with("//")) {
        joined = std::string(specifier);
    } else if (specifier.starts_with("./") || specifier.starts_with("../")) {
        joined = std::string(from_key.substr(0, from_key.rfind('/') + 1)) + std::string(specifier);
    } else {
        return std::nullopt;
    }
    if (const size_t cut = joined.find_first_of("?#"); cut != std::string::npos) joined.resize(cut);
    std::vector<std::string> parts;
    size_t start = 1;
    while (start <= joined.size()) {
        size_t slash = joined.find('/', start);
        if (slash == std::string::npos) slash = joined.size();
        const std::string part = joined.substr(start, slash - start);
        if (part == "..") {
            if (parts.empty()) return std::nullopt;
            parts.pop_back();
        } else if (part != "." && !(part.empty() && slash < joined.size())) {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string key;
    for (const auto& p : parts) key += "/" + p;
    return key.empty() ? std::optional<std::string>("/") : key;
}

}  // namespace module_preload_detail

// The specifiers of a module's static imports and re-exports, read from its
// head: the imports and `export … from` statements before its first other
// statement, which is where a compiled module holds all of them. Imports
// called as a function (import("…")) load on demand and are not listed.
inline std::vector<std::string> static_imports(std::string_view js) {
    using namespace module_preload_detail;
    using Token = module_preload_detail::Token;
    std::vector<std::string> found;
    Tokens tokens(js);
    Token t = tokens.next();
    for (;;) {
        if (t.kind == Token::String) {  // a directive such as "use strict"
            t = tokens.next();
            if (t.kind == Token::Punct && t.text == ";") t = tokens.next();
            continue;
        }
        if (t.kind != Token::Word || (t.text != "import" && t.text != "export")) break;
        const bool is_import = t.text == "import";
        Token second = tokens.next();
        if (is_import && second.kind == Token::Punct && (second.text == "(" || second.text == ".")) break;
        if (!is_import && !(second.kind == Token::Punct && (second.text == "{" || second.text == "*"))) break;
        std::optional<std::string> specifier;
        if (is_import && second.kind == Token::String) specifier = second.text;
        Token before = second;
        t = second;
        while (t.kind != Token::End && !(t.kind == Token::Punct && t.text == ";")) {
            before = t;
            t = tokens.next();
            if (t.kind == Token::String && before.kind == Token::Word && before.text == "from") specifier = t.text;
        }
        if (specifier) found.push_back(*specifier);
        if (t.kind == Token::End) break;
        t = tokens.next();
    }
    return found;
}

// A page with its modules' preloads written in, or why they could not be.
struct PreloadedPage {
    std::string text;                   // the page, unchanged when it imports nothing
    std::vector<std::string> modules;   // the keys preloaded, in the page's order
    std::vector<std::string> problems;  // each a sentence naming the module
};

// Finds the modules imported, directly or further down, by the module
// scripts of `page` (the text of the asset `page_key`), and writes one
// <link rel="modulepreload"> for each before the page's </head>, in the order
// a browser would come to them (each once; the module scripts themselves are
// found by the browser as it reads the page). `module_text` answers the text
// of an asset by key, or null when the folder has no such file: an import of
// a file that is not there is a problem, as is one the browser could not
// resolve to a file of the folder.
inline PreloadedPage add_module_preloads(std::string_view page_key, std::string_view page,
                                         const std::function<const std::string*(std::string_view)>& module_text) {
    using module_preload_detail::resolve;
    PreloadedPage out;
    out.text = std::string(page);
    std::vector<std::string> entries;
    size_t body_at = std::string_view::npos;
    for (const StartTag& tag : start_tags(page)) {
        if (tag.name == "body" && body_at == std::string_view::npos) body_at = tag.offset;
        if (tag.name != "script" || tag.attribute("type") != "module") continue;
        const auto src = tag.attribute("src");
        if (!src) continue;
        if (auto key = resolve(page_key, src->starts_with("/") ? *src : "./" + *src)) entries.push_back(*key);
    }
    std::set<std::string> seen(entries.begin(), entries.end());
    // Depth first, each module's imports in the order it names them.
    std::function<void(const std::string&)> walk = [&](const std::string& key) {
        const std::string* text = module_text(key);
        if (text == nullptr) return;
        for (const std::string& specifier : static_imports(*text)) {
            const auto target = resolve(key, specifier);
            if (!target) {
                out.problems.push_back(key + " imports \"" + specifier + "\", which names no file of the front-end folder");
                continue;
            }
            if (module_text(*target) == nullptr) {
                out.problems.push_back(key + " imports \"" + specifier + "\", and the front-end folder has no " + *target);
                continue;
            }
            if (!seen.insert(*target).second) continue;
            out.modules.push_back(*target);
            walk(*target);
        }
    };
    for (const auto& entry : entries) {
        if (module_text(entry) == nullptr)
            out.problems.push_back(std::string(page_key) + " loads the module " + entry + ", which the front-end folder does not hold");
        else
            walk(entry);
    }
    if (out.modules.empty() || !out.problems.empty()) return out;

    const size_t head_end = html_detail::find_ci(page, "</head", 0);
    if (head_end == std::string_view::npos || (body_at != std::string_view::npos && head_end > body_at)) {
        out.problems.push_back(std::string(page_key) + " has module scripts but no </head> before its body to list their imports in");
        return out;
    }
    const std::string folder(page_key.substr(0, page_key.rfind('/') + 1));
    std::string links;
    for (const auto& key : out.modules) {
        const std::string href = key.starts_with(folder) ? key.substr(folder.size()) : key;
        links += "  <link rel=\"modulepreload\" href=\"" + href + "\">\n";
    }
    out.text.insert(head_end, links);
    return out;
}

}  // namespace zelmapp::tools
