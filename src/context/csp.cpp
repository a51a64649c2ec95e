/*
 * Gives one response its nonces and the policy that admits them. fill_nonces puts a drawn number
 * in place of each placeholder and keeps the numbers by kind; policy_for_response takes those
 * lists and adds them to script-src and style-src. The page text and the policy must come from the
 * same fill_nonces result, because a browser refuses an inline script whose nonce the policy does
 * not name.
 */
#include "context/csp.h"

#include <sodium.h>

#include <string>
#include <utility>

namespace zelmapp {
namespace {

std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return s;
}

// A directive's name is its first word; names compare without regard to case.
bool directive_named(std::string_view directive, std::string_view name) {
    const auto word = directive.substr(0, directive.find_first_of(" \t"));
    // Equal length is needed before the loop may index both words, and it keeps script-src-elem
    // from matching script-src.
    if (word.size() != name.size()) return false;
    for (size_t i = 0; i < word.size(); ++i)
        if ((word[i] | 0x20) != (name[i] | 0x20)) return false;
    return true;
}

bool has_self(std::string_view directive) {
    size_t at = 0;
    while ((at = directive.find("'self'", at)) != std::string_view::npos) {
        // The match has to be a whole word. A source follows the directive's name, so one at
        // position 0 does not count.
        const bool starts = at > 0 && (directive[at - 1] == ' ' || directive[at - 1] == '\t');
        const size_t end = at + 6;
        const bool ends = end == directive.size() || directive[end] == ' ' || directive[end] == '\t';
        if (starts && ends) return true;
        at = end;
    }
    return false;
}

std::vector<std::string> nonce_sources(std::span<const uint64_t> nonces) {
    std::vector<std::string> out;
    out.reserve(nonces.size());
    // The number is written in decimal exactly as fill_nonces writes it in the page; 42 there
    // needs 'nonce-42' here, and a different format on either side would break the match.
    for (uint64_t n : nonces) out.push_back("'nonce-" + std::to_string(n) + "'");
    return out;
}

std::string extended(std::string_view directive, const std::vector<std::string>& extra) {
    std::string out(directive);
    if (!has_self(directive)) out += " 'self'";
    for (const auto& source : extra) {
        out += ' ';
        out += source;
    }
    return out;
}

}  // namespace

uint64_t random_nonce() {
    uint64_t n = 0;
    randombytes_buf(&n, sizeof n);
    return n;
}

NoncedPage fill_nonces(std::string_view page, const NonceSource& next_nonce) {
    NoncedPage out;
    out.text.reserve(page.size());
    size_t done = 0;
    // Both placeholders begin with this, so one search finds either.
    constexpr std::string_view common = "__ZELMAPP_";
    static_assert(SCRIPT_NONCE_PLACEHOLDER.starts_with(common) && STYLE_NONCE_PLACEHOLDER.starts_with(common));
    for (size_t at = page.find(common); at != std::string_view::npos; at = page.find(common, at)) {
        const auto rest = page.substr(at);
        std::vector<uint64_t>* drawn = nullptr;
        size_t length = 0;
        if (rest.starts_with(SCRIPT_NONCE_PLACEHOLDER)) {
            drawn = &out.script_nonces;
            length = SCRIPT_NONCE_PLACEHOLDER.size();
        } else if (rest.starts_with(STYLE_NONCE_PLACEHOLDER)) {
            drawn = &out.style_nonces;
            length = STYLE_NONCE_PLACEHOLDER.size();
        } else {
            // Some other text with the common beginning is stepped over. done stays where it was,
            // so that text is copied unchanged with the next piece.
            at += common.size();
            continue;
        }
        const uint64_t nonce = next_nonce();
        drawn->push_back(nonce);
        out.text.append(page.substr(done, at - done));
        out.text += std::to_string(nonce);
        at += length;
        done = at;
    }
    out.text.append(page.substr(done));
    return out;
}

std::string policy_for_response(std::string_view policy, std::span<const uint64_t> script_nonces,
                                std::span<const uint64_t> style_nonces,
                                std::span<const std::string_view> script_hashes) {
    std::vector<std::string> script_extra = nonce_sources(script_nonces);
    for (auto hash : script_hashes) script_extra.emplace_back(hash);
    const std::vector<std::string> style_extra = nonce_sources(style_nonces);

    std::vector<std::string> directives;
    bool saw_script = false, saw_style = false;
    size_t start = 0;
    // A start equal to the size gives an empty last piece, which is skipped; start then passes the
    // size and the loop ends.
    while (start <= policy.size()) {
        size_t end = policy.find(';', start);
        if (end == std::string_view::npos) end = policy.size();
        const auto directive = trim(policy.substr(start, end - start));
        start = end + 1;
        if (directive.empty()) continue;
        // Browsers use the first directive of a name and ignore repeats, so only the first is
        // extended and later ones pass through as written.
        if (directive_named(directive, "script-src") && !saw_script) {
            saw_script = true;
            directives.push_back(script_extra.empty() ? std::string(directive) : extended(directive, script_extra));
        } else if (directive_named(directive, "style-src") && !saw_style) {
            saw_style = true;
            // Once a directive holds a nonce, browsers ignore its 'unsafe-inline', so inline style
            // elements then need a listed nonce. Without style nonces the directive keeps its old
            // effect.
            directives.push_back(style_extra.empty() ? std::string(directive) : extended(directive, style_extra));
        } else {
            directives.emplace_back(directive);
        }
    }
    // A directive of its own replaces the default-src fallback for its kind, so extended adds
    // 'self' to keep the program's own files loadable. With nonce 42 this gives style-src 'self'
    // 'nonce-42'.
    if (!saw_style && !style_extra.empty()) directives.push_back(extended("style-src", style_extra));
    if (!saw_script && !script_extra.empty()) directives.push_back(extended("script-src", script_extra));

    std::string out;
    for (const auto& d : directives) {
        if (!out.empty()) out += "; ";
        out += d;
    }
    return out;
}

}  // namespace zelmapp
