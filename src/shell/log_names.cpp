/*
 * Decides by shape alone whether text may be logged, and builds names fit for a log line.
 * redact_reason runs its tests in turn, and the first match supplies the reason. The entry test
 * applies it line by line, and application and class names must pass it after their own character
 * checks. The short form from file_name_for_log and the stamps of is_file_stamp are shapes that
 * its location and key tests let through.
 */
#include "shell/log_names.h"

#include <fmt/format.h>
#include <unicode/uchar.h>

#include "base/utf8.h"

namespace zelmapp::diag {
namespace {

// names_a_location spells out the same bytes in its patterns, so the two must change together.
constexpr std::string_view ELLIPSIS = "\xE2\x80\xA6";  // U+2026

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// 36 bytes at `at` shaped as 8-4-4-4-12 hexadecimal digits.
bool uuid_at(std::string_view s, std::size_t at) {
    // `at` must not lie past the end, or the unsigned subtraction wraps round.
    if (s.size() - at < 36) return false;
    for (std::size_t k = 0; k < 36; ++k) {
        const char c = s[at + k];
        const bool dash = k == 8 || k == 13 || k == 18 || k == 23;
        if (dash ? c != '-' : !is_hex(c)) return false;
    }
    return true;
}

bool names_an_identifier(std::string_view s) {
    if (s.size() < 36) return false;
    // Each offset is tried, so an identifier glued to other text is found too.
    for (std::size_t i = 0; i + 36 <= s.size(); ++i)
        if (uuid_at(s, i)) return true;
    return false;
}

bool key_char(char c) {
    return is_ascii_letter(c) || is_ascii_digit(c) || c == '+' || c == '-' || c == '/' || c == '=' || c == '_';
}

bool has_key_like_run(std::string_view s) {
    std::size_t start = 0, run = 0, letters = 0, digits = 0;
    // The program's own file-name stamps look like a token by these counts
    // but say nothing about the user; they pass by their exact shape.
    auto done = [&] {
        // "abcd1234efgh5678" counts: 16 characters, 8 letters, 8 digits. The stamp
        // "20240131T093015Z" has 16 with 2 letters and 14 digits, and passes only because the run
        // is the stamp and nothing else; with "a-" in front it would be refused.
        return run >= 16 && letters >= 1 && digits >= 4 && !lib::is_file_stamp(s.substr(start, run));
    };
    for (std::size_t i = 0; i < s.size(); ++i) {
        const char c = s[i];
        if (key_char(c)) {
            if (run == 0) start = i;
            ++run;
            letters += is_ascii_letter(c);
            digits += is_ascii_digit(c);
            continue;
        }
        if (done()) return true;
        run = letters = digits = 0;
    }
    // A run that reaches the end of the text meets no closing character in the loop, so it is
    // tested here.
    return done();
}

std::string remove_all(std::string text, std::string_view what) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (;;) {
        auto at = text.find(what, from);
        if (at == std::string::npos) break;
        out.append(text, from, at - from);
        from = at + what.size();
    }
    out.append(text, from, std::string::npos);
    return out;
}

// Removes the permitted forms and refuses the text if a slash is left. "…/notes.txt" passes,
// "…/a/b" does not, and neither does a plain "and/or".
bool names_a_location(std::string_view s) {
    if (s.find('/') == std::string_view::npos && s.find('\\') == std::string_view::npos) return false;
    std::string rest = remove_all(std::string(s), "/\xE2\x80\xA6/");
    rest = remove_all(std::move(rest), "://");
    rest = remove_all(std::move(rest), "\xE2\x80\xA6/");
    return rest.find('/') != std::string::npos || rest.find('\\') != std::string::npos;
}

bool unicode_alphanumeric(char32_t cp) {
    const auto c = static_cast<UChar32>(cp);
    if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
    // Numbers beyond the decimal digits pass as well, such as "²".
    const auto type = u_charType(c);
    return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

}  // namespace

// The order matters for the wording only: a path that contains an identifier is reported as an
// identifier. No reason repeats any of the text.
std::optional<std::string> redact_reason(std::string_view text) {
    if (text.find_first_of("\n\r") != std::string_view::npos) return "it spanned more than one line";
    // Quick bound first: fewer than 401 bytes cannot hold 401 scalar values.
    if (text.size() > 400 && utf8::count_chars(text) > 400) return "it was longer than a diagnostic line should be";
    if (text.find('"') != std::string_view::npos) return "it quoted a value";
    if (names_an_identifier(text)) return "it named an identifier";
    if (has_key_like_run(text)) return "it contained something shaped like a key or token";
    if (names_a_location(text)) return "it named a location on disk";
    return std::nullopt;
}

// A closing line feed leaves an empty last piece, which passes. A carriage return stays in its
// piece and gets the entry refused.
std::optional<std::string> entry_withheld_reason(std::string_view entry) {
    std::size_t from = 0;
    for (;;) {
        auto at = entry.find('\n', from);
        auto line = entry.substr(from, at == std::string_view::npos ? std::string_view::npos : at - from);
        if (auto reason = redact_reason(line)) return reason;
        if (at == std::string_view::npos) return std::nullopt;
        from = at + 1;
    }
}

std::optional<std::string> loggable_app_name(std::optional<std::string_view> name) {
    if (!name) return std::nullopt;
    const std::string_view n = *name;
    auto unexpected = [] { return std::string("an application whose name has an unexpected shape"); };
    // Checked first because the loop below decodes the bytes and advances by the decoded length.
    if (!utf8::valid(n)) return unexpected();
    std::size_t chars = 0;
    for (std::size_t i = 0; i < n.size(); ++chars) {
        const auto [cp, len] = utf8::decode_at(n, i);
        const bool allowed = unicode_alphanumeric(cp) || cp == U' ' || cp == U'&' || cp == U'(' || cp == U')' ||
                             cp == U'+' || cp == U'-' || cp == U'.' || cp == U'_';
        if (!allowed) return unexpected();
        i += len;
    }
    // The character set alone is not enough: "Setup-1234567890" is made of allowed characters but
    // is a key-like run of 16. An empty name is described as unexpected, unlike a missing one,
    // which stays none.
    if (chars < 1 || chars > 64 || redact_reason(n)) return unexpected();
    return std::string(n);
}

std::optional<std::string> loggable_class_name(std::optional<std::string_view> name) {
    if (!name) return std::nullopt;
    const std::string_view n = *name;
    // The limit is 80 bytes and the set is ASCII, so "#32770" passes while a name with a space or
    // bracket is only described by its length.
    bool shaped = !n.empty() && n.size() <= 80;
    for (char c : n) {
        if (!shaped) break;
        shaped = is_ascii_letter(c) || is_ascii_digit(c) || c == '#' || c == '$' || c == '+' || c == '-' ||
                 c == '.' || c == ':' || c == '@' || c == '_';
    }
    if (shaped && !redact_reason(n)) return std::string(n);
    return fmt::format("a class of unexpected shape, {} characters", utf8::count_chars(n));
}

}  // namespace zelmapp::diag

namespace zelmapp::lib {

// Checks digits and positions, not the calendar: month 99 passes. In "20240131T093015123Z-12" the
// Z is at 18 and the counter's digits start at 20.
bool is_file_stamp(std::string_view t) {
    auto digits = [&](std::size_t from, std::size_t count) {
        if (t.size() < from + count) return false;
        for (std::size_t k = from; k < from + count; ++k)
            if (!diag::is_ascii_digit(t[k])) return false;
        return true;
    };
    if (!digits(0, 8) || t.size() < 16 || t[8] != 'T' || !digits(9, 6)) return false;
    std::size_t z = 15;
    // Three digits without a Z behind them leave z at 15, where the next line finds a digit and
    // refuses the text.
    if (digits(15, 3) && t.size() > 18 && t[18] == 'Z') z = 18;
    if (t.size() <= z || t[z] != 'Z') return false;
    const std::string_view counter = t.substr(z + 1);
    if (counter.empty()) return true;
    if (counter[0] != '-' || counter.size() < 2 || counter.size() > 4 || counter[1] == '0') return false;
    return digits(z + 2, counter.size() - 1);
}

std::string file_name_for_log(const std::filesystem::path& path) {
    // The last real component: "." steps are skipped, and a root or ".." has
    // no name of its own.
    std::filesystem::path last;
    bool have = false;
    for (const auto& part : path) {
        const auto& text = part.native();
        if (text.empty() || text == ".") continue;
        last = part;
        have = true;
    }
    if (!have || last == ".." || last == path.root_name() || last == path.root_directory() ||
        last == path.root_path())
        return std::string(diag::ELLIPSIS);
    // A trailing slash gives an empty last part, which the loop skipped, so "/a/b/" becomes "…/b".
    return std::string(diag::ELLIPSIS) + "/" + utf8::repair(last.string());
}

}  // namespace zelmapp::lib
