// The reader of history.json. A History may hold tens of thousands of rows
// (about 8 MB at 20,000), and a document tree of the whole file before the
// rows are built would hold it several times over in memory and cost more
// time than the rows themselves: so this reader makes one pass over the text
// straight into the rows. The parts of a row that later builds may grow are
// read as a generic value and handed to their tolerant decoders; everything
// else is read strictly, and any JSON that is not well-formed refuses the
// file, as base/strict_json would. bench/history_bench.cpp holds it against
// base/strict_json over the same file.
#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/json_text.h"
#include "base/strict_json.h"
#include "base/utf8.h"
#include "history/file_format.h"
#include "history/text_rules.h"
#include "shell/diag.h"

namespace zelmapp::history {
namespace {

constexpr std::string_view LOG = "zelmapp_lib::history";
using json = nlohmann::json;

// The field order of a row written as an array.
constexpr std::array<std::string_view, 15> ROW_FIELDS = {
    "type",       "text",    "timestamp_ms", "elapsed_ms", "audio",     "severity",      "fixes",           "provenance",
    "session",    "unheard", "name",         "heard_text", "heard_fillers", "heard_backtracks", "outcome"};
// The position of a name is the case number in fixes() and its place in the array form, so a new
// field goes at the end together with its own case.
constexpr std::array<std::string_view, 6> FIX_FIELDS = {"corrections", "snippets", "snippets_fired",
                                                        "tidied",      "marks",    "snippet_marks"};

// The power of ten of the first significant digit of a JSON number's text
// (2 for "123.4", -3 for "0.00123e0", 400 for "1e400"); 0 for a zero. The
// exponent saturates, so any text gives an answer.
long long leading_exponent(std::string_view text) {
    // Works on the text because the number itself may not fit a double. For "123.4" three integer
    // digits give position 2; for "0.00123" two zeros after the point give -3; "1e400" has
    // position 0 and exponent 400.
    std::size_t i = 0;
    if (i < text.size() && text[i] == '-') ++i;
    long long position = 0;  // of the first significant digit, relative to the point
    bool found = false;
    long long int_digits = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (!found && text[i] != '0') {
            found = true;
            int_digits = 0;
        }
        if (found) ++int_digits;
    }
    if (found) position = int_digits - 1;
    if (i < text.size() && text[i] == '.') {
        ++i;
        long long zeros = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
            if (!found && text[i] != '0') {
                found = true;
                position = -(zeros + 1);
            }
            if (!found) ++zeros;
        }
    }
    // Only zeros were seen, so the exponent has no meaning: "0e400" is still zero.
    if (!found) return 0;
    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        // Capped after every digit, so exponent * 10 stays near ten billion at most and cannot
        // overflow however long the digit run is.
        constexpr long long CAP = 1'000'000'000;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            exponent = std::min(CAP, exponent * 10 + (text[i] - '0'));
        if (negative) exponent = -exponent;
    }
    return position + exponent;
}

std::optional<unsigned __int128> parse_u128(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    unsigned __int128 v = 0;
    // All bits set, the largest 128-bit value. The standard limits may not cover this compiler
    // type.
    const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        auto d = static_cast<unsigned>(c - '0');
        // Tests before multiplying, because an overflowed value could not be recognised
        // afterwards. Shown with 8 bits and a maximum of 255: from 25, digit 5 passes as (255 - 5)
        // / 10 is 25, while digit 6 gives 24 and is refused.
        if (v > (max - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// A recursive-descent reader with one cursor, p_, over the text. Its reading methods return false
// once fail_ is set, and callers pass that straight up to rows(). Known fields go through record()
// directly into the row; value() builds a json tree for tolerant fields and for values that are
// only checked and thrown away. A Reader serves one call of rows(), as the cursor and the failure
// are not reset.
class Reader {
public:
    struct Failure {
        const char* kind;  // "Syntax", "Eof" or "Data"
        std::string problem;
        // A byte offset into the text; failure_of turns it into a line and column only when a
        // failure is returned.
        std::size_t offset;
    };

    explicit Reader(std::string_view text) : t_(text) {}

    std::variant<std::vector<HistoryEntry>, ParseFailure> rows() {
        std::vector<HistoryEntry> out;
        if (t_.starts_with("\xEF\xBB\xBF")) return failure_of(Failure{"Syntax", "byte-order mark before the value", 0});
        ws();
        if (at_end()) return failure_of(eof());
        if (t_[p_] != '[') {
            // Any other well-formed value is the wrong shape; text that is not JSON is a syntax error first.
            json ignored;
            // The value is read to its end so that broken JSON is reported as such. Only a
            // well-formed value of the wrong kind gets the Data failure below.
            if (!value(ignored, 1)) return failure_of(*fail_);
            if (!finish()) return failure_of(*fail_);
            return ParseFailure{"Data", "invalid type, expected a sequence of rows", 1, 1};
        }
        ++p_;
        // A cheap guess from the file's size keeps the vector from regrowing.
        out.reserve(t_.size() / 320 + 1);
        ws();
        if (peek() == ']') {
            ++p_;
        } else {
            for (;;) {
                ws();
                std::size_t at = p_;
                HistoryEntry row;
                if (!read_row(row)) {
                    // A Data failure is about the row as a whole, so it points at the row's first
                    // byte. Syntax and Eof failures keep the exact place where reading stopped.
                    if (fail_->kind == std::string_view("Data")) fail_->offset = at;
                    return failure_of(*fail_);
                }
                out.push_back(std::move(row));
                ws();
                if (at_end()) return failure_of(eof());
                char c = t_[p_++];
                // After a comma the loop demands another row, so "[{...},]" fails inside read_row
                // at the closing bracket.
                if (c == ']') break;
                if (c != ',') return failure_of(syntax("expected ',' or ']' after a row", p_ - 1));
            }
        }
        if (!finish()) return failure_of(*fail_);
        return out;
    }

private:
    // ---- failures ----
    bool fail(Failure f) {
        // The first failure wins, since it is the one nearest the cause. The constant false lets
        // callers fail and return in one statement.
        if (!fail_) fail_ = std::move(f);
        return false;
    }
    Failure eof() const { return Failure{"Eof", "EOF while parsing a value", t_.size()}; }
    Failure syntax(std::string problem, std::size_t at) const { return Failure{"Syntax", std::move(problem), at}; }
    bool data(std::string problem) { return fail(Failure{"Data", std::move(problem), p_}); }
    bool unexpected() { return at_end() ? fail(eof()) : fail(syntax("syntax error", p_)); }
    ParseFailure failure_of(const Failure& f) const {
        auto at = strict_json::position_at(t_, f.offset);
        return ParseFailure{f.kind, f.problem, at.line, at.column};
    }

    // ---- lexing ----
    bool at_end() const { return p_ >= t_.size(); }
    // Answers a zero byte at the end, which a zero byte in the text would also give. Where the
    // difference matters, as in unexpected(), at_end() decides.
    char peek() const { return at_end() ? '\0' : t_[p_]; }
    void ws() {
        while (p_ < t_.size()) {
            char c = t_[p_];
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t') break;
            ++p_;
        }
    }
    bool expect(char c) {
        ws();
        if (peek() != c) return unexpected();
        ++p_;
        return true;
    }
    bool finish() {
        ws();
        if (!at_end()) return fail(syntax("trailing characters", p_));
        return true;
    }
    bool literal(std::string_view word) {
        if (t_.substr(p_, word.size()) != word) {
            // A text cut off inside the word is an Eof failure, one with wrong letters a Syntax
            // failure: "tr" at the end against "trx". Letters after a complete word are left for
            // the caller, which expects a comma, a bracket or the end.
            if (t_.size() - p_ < word.size() && word.starts_with(t_.substr(p_))) return fail(eof());
            return fail(syntax("syntax error", p_));
        }
        p_ += word.size();
        return true;
    }

    static int hex(char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    }
    bool hex4(uint32_t& out) {
        // p_ does not pass the end of the text, so this subtraction cannot wrap. Fewer than four
        // bytes left is Eof, whatever they are.
        if (t_.size() - p_ < 4) return fail(eof());
        out = 0;
        for (int i = 0; i < 4; ++i) {
            int h = hex(t_[p_ + i]);
            if (h < 0) return fail(syntax("invalid string: '\\u' must be followed by 4 hex digits", p_ + i));
            out = out << 4 | uint32_t(h);
        }
        p_ += 4;
        return true;
    }
    // At a '"': the string's content, unescaped.
    bool string(std::string& out) {
        ws();
        if (peek() != '"') return unexpected();
        ++p_;
        out.clear();
        for (;;) {
            // Plain bytes are copied as whole runs, which keeps long transcripts from being
            // appended byte by byte. The unsigned cast matters: UTF-8 bytes above 0x7F would be
            // negative as signed chars and look like control characters.
            std::size_t run = p_;
            while (p_ < t_.size()) {
                unsigned char c = static_cast<unsigned char>(t_[p_]);
                if (c == '"' || c == '\\' || c < 0x20) break;
                ++p_;
            }
            out.append(t_.data() + run, p_ - run);
            if (at_end()) return fail(eof());
            char c = t_[p_];
            if (c == '"') {
                ++p_;
                return true;
            }
            if (c != '\\') return fail(syntax("invalid string: control character must be escaped", p_));
            // Steps over the backslash, and checks that the text goes on before the switch reads
            // the escape letter.
            if (++p_ >= t_.size()) return fail(eof());
            switch (t_[p_++]) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    uint32_t cp;
                    if (!hex4(cp)) return false;
                    if (cp >= 0xDC00 && cp <= 0xDFFF)
                        return fail(syntax("invalid string: surrogate U+DC00..U+DFFF must follow U+D800..U+DBFF", p_));
                    if (cp >= 0xD800 && cp <= 0xDBFF) {
                        uint32_t low;
                        if (t_.substr(p_, 2) != "\\u")
                            return fail(syntax("invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF", p_));
                        p_ += 2;
                        if (!hex4(low)) return false;
                        if (low < 0xDC00 || low > 0xDFFF)
                            return fail(syntax("invalid string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF", p_));
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    utf8::append(out, cp);
                    break;
                }
                default: return fail(syntax("invalid string: forbidden character after backslash", p_ - 1));
            }
        }
    }

    // A number token as the grammar allows it.
    struct Number {
        std::string_view text;
        bool negative = false;
        bool integer = true;  // no fraction, no exponent
    };
    bool number(Number& n) {
        ws();
        std::size_t start = p_;
        n = Number{};
        if (peek() == '-') {
            n.negative = true;
            ++p_;
        }
        auto digit = [&] { return !at_end() && t_[p_] >= '0' && t_[p_] <= '9'; };
        if (!digit()) return unexpected();
        // A leading zero stands alone, as JSON demands. In "01" the number ends after the 0, and
        // the caller then refuses the 1 because it expects a separator.
        if (t_[p_] == '0') ++p_;
        else while (digit()) ++p_;
        if (peek() == '.') {
            n.integer = false;
            ++p_;
            if (!digit()) return unexpected();
            while (digit()) ++p_;
        }
        if (peek() == 'e' || peek() == 'E') {
            n.integer = false;
            ++p_;
            if (peek() == '+' || peek() == '-') ++p_;
            if (!digit()) return unexpected();
            while (digit()) ++p_;
        }
        // A view into the text, without a copy; callers convert it in the width they need.
        n.text = t_.substr(start, p_ - start);
        return true;
    }
    static std::optional<uint64_t> plain_u64(const Number& n) {
        // Judged by how the number is written: "1.0" and "1e3" are refused although their values
        // are whole, and so is "-0".
        if (n.negative || !n.integer) return std::nullopt;
        uint64_t v = 0;
        auto [end, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
        if (ec != std::errc() || end != n.text.data() + n.text.size()) return std::nullopt;
        return v;
    }
    bool number_json(json& out) {
        Number n;
        if (!number(n)) return false;
        // number() skips white space before the token, so the token's start is worked out
        // backwards from the cursor.
        std::size_t at = p_ - n.text.size();
        if (n.integer) {
            // Whole numbers keep an exact 64-bit type where one fits. 18446744073709551616 is one
            // too large for uint64_t, so it falls through and is stored as a double.
            if (!n.negative) {
                if (auto v = plain_u64(n)) return out = *v, true;
            } else {
                int64_t v = 0;
                auto [end, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
                if (ec == std::errc() && end == n.text.data() + n.text.size()) return out = v, true;
            }
        }
        // "1e-400" is too small for a double and has leading exponent -400, so it reads as 0;
        // "1e400" gives 400 and is refused at the offset of its first character.
        double d = 0;
        auto [end, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), d);
        // Out of range both ways leaves `d` untouched, so the text tells
        // which: a value too small to hold reads as 0, one too large is
        // refused as the strict reader refuses it.
        if (ec == std::errc::result_out_of_range && leading_exponent(n.text) < 0) d = 0;
        else if (ec != std::errc() || !std::isfinite(d)) return fail(syntax("number out of range", at));
        out = d;
        return true;
    }

    // ---- generic values, for the tolerant parts and unknown keys ----

    // `depth` counts the containers around this value and the value itself.
    bool value(json& out, std::size_t depth) {
        ws();
        if (at_end()) return fail(eof());
        switch (t_[p_]) {
            case '{': {
                // Checked on opening a container, before recursing into it, so deeply nested text
                // ends in a failure and not in an exhausted stack. Plain values do not recurse and
                // need no check.
                if (depth > MAX_DEPTH) return fail(syntax("nesting too deep", p_));
                ++p_;
                out = json::object();
                bool twice = false;
                ws();
                if (peek() == '}') {
                    ++p_;
                    return true;
                }
                std::string key;
                for (;;) {
                    if (!string(key) || !expect(':')) return false;
                    json member;
                    if (!value(member, depth + 1)) return false;
                    // try_emplace moves nothing when the key is already there, and the first value
                    // stays. Where the key was moved from, string() clears it before the next
                    // member is read.
                    auto [it, fresh] = out.get_ref<json::object_t&>().try_emplace(std::move(key), std::move(member));
                    // Only noted here, so that reading goes on to the closing brace and malformed
                    // text later in the object still refuses the file.
                    if (!fresh) twice = true;
                    ws();
                    if (at_end()) return fail(eof());
                    char c = t_[p_++];
                    if (c == '}') break;
                    if (c != ',') return fail(syntax("expected ',' or '}'", p_ - 1));
                }
                // A member given twice makes the object unreadable to every decoder.
                if (twice) out = json(json::value_t::discarded);
                return true;
            }
            case '[': {
                if (depth > MAX_DEPTH) return fail(syntax("nesting too deep", p_));
                ++p_;
                out = json::array();
                ws();
                if (peek() == ']') {
                    ++p_;
                    return true;
                }
                for (;;) {
                    json element;
                    if (!value(element, depth + 1)) return false;
                    out.push_back(std::move(element));
                    ws();
                    if (at_end()) return fail(eof());
                    char c = t_[p_++];
                    if (c == ']') break;
                    if (c != ',') return fail(syntax("expected ',' or ']'", p_ - 1));
                }
                return true;
            }
            case '"': {
                std::string s;
                if (!string(s)) return false;
                out = std::move(s);
                return true;
            }
            // out is assigned only when the whole word matched; the comma expression then yields
            // true.
            case 't': return literal("true") && (out = true, true);
            case 'f': return literal("false") && (out = false, true);
            case 'n': return literal("null") && (out = nullptr, true);
            // Any other character ends up here too. number() finds no digit and reports the syntax
            // error at that character.
            default: return number_json(out);
        }
    }

    // ---- the strict parts ----

    bool is_null() {
        ws();
        // Looks at the first letter only and consumes no more than white space. literal("null")
        // then checks the word, so "nope" becomes a syntax error.
        if (peek() != 'n') return false;
        return true;
    }
    bool u64_field(uint64_t& out, std::string_view key) {
        ws();
        char c = peek();
        if (c != '-' && (c < '0' || c > '9')) {
            json ignored;
            // Reads the misplaced value first: if it is malformed the failure is Syntax or Eof,
            // and only a well-formed value of the wrong type becomes a Data failure. The other
            // strict fields work the same way.
            if (!value(ignored, 3)) return false;
            return data("invalid type for `" + std::string(key) + "`, expected an unsigned integer");
        }
        Number n;
        if (!number(n)) return false;
        auto v = plain_u64(n);
        // Reached by real numbers that do not fit the field, such as -1, 2.5 or anything above 64
        // bits.
        if (!v) return data("invalid value for `" + std::string(key) + "`, expected an unsigned integer");
        out = *v;
        return true;
    }
    bool string_field(std::string& out, std::string_view key) {
        ws();
        if (peek() != '"') {
            json ignored;
            if (!value(ignored, 3)) return false;
            return data("invalid type for `" + std::string(key) + "`, expected a string");
        }
        return string(out);
    }
    bool optional_string(std::optional<std::string>& out, std::string_view key) {
        // A null leaves out as it was, which is empty for a fresh row.
        if (is_null()) return literal("null");
        std::string s;
        if (!string_field(s, key)) return false;
        out = std::move(s);
        return true;
    }

    // Reads a record given as an object (members in any order, unknown ones
    // skipped, none twice) or an array in field order. `member(i)` reads the
    // value of field i at the cursor. Answers which fields were present.
    template <std::size_t N, class Member>
    bool record(const std::array<std::string_view, N>& order, std::size_t min_array, std::size_t depth,
                const char* what, uint32_t& present, Member&& member) {
        ws();
        if (at_end()) return fail(eof());
        // Bit i stands for order[i], so N may not exceed 32. A row object with just type, text and
        // timestamp_ms ends with 1 + 2 + 4 = 7. Missing fields are not judged here for objects;
        // the callers test the bits.
        present = 0;
        if (t_[p_] == '{') {
            if (depth > MAX_DEPTH) return fail(syntax("nesting too deep", p_));
            ++p_;
            ws();
            if (peek() == '}') {
                ++p_;
                return true;
            }
            std::string key;
            std::vector<std::string> unknown;
            for (;;) {
                if (!string(key) || !expect(':')) return false;
                std::size_t i = 0;
                while (i < N && order[i] != key) ++i;
                if (i < N) {
                    // A repeated known field is refused, because either value could be the right
                    // one and the second would overwrite the first.
                    if (present & (1u << i)) return data("duplicate field `" + key + "`");
                    present |= 1u << i;
                    if (!member(i)) return false;
                } else {
                    // Unknown names are remembered so that their repeats are refused as well. The
                    // list is searched from the front, which is cheap as long as a record has few
                    // of them.
                    if (std::find(unknown.begin(), unknown.end(), key) != unknown.end())
                        return data("duplicate field `" + key + "`");
                    unknown.push_back(key);
                    json ignored;
                    if (!value(ignored, depth + 1)) return false;
                }
                ws();
                if (at_end()) return fail(eof());
                char c = t_[p_++];
                if (c == '}') return true;
                if (c != ',') return fail(syntax("expected ',' or '}'", p_ - 1));
            }
        }
        if (t_[p_] == '[') {
            if (depth > MAX_DEPTH) return fail(syntax("nesting too deep", p_));
            ++p_;
            std::size_t i = 0;
            ws();
            if (peek() != ']') {
                for (;;) {
                    // Tested before member() runs, so member() is not called with an index outside
                    // the field order. Unlike unknown members of an object, extra elements refuse
                    // the file.
                    if (i >= N) return data("trailing elements in a record");
                    present |= 1u << i;
                    if (!member(i++)) return false;
                    ws();
                    if (at_end()) return fail(eof());
                    char c = t_[p_++];
                    if (c == ']') break;
                    if (c != ',') return fail(syntax("expected ',' or ']'", p_ - 1));
                }
            } else {
                ++p_;
            }
            // i has been raised once for each element read, so it is the length:
            // ["transcription","hi"] gives 2 and is refused for a row, which needs 3. An empty
            // array passes where min_array is 0, as for fixes.
            if (i < min_array) return data("invalid length " + std::to_string(i));
            return true;
        }
        json ignored;
        if (!value(ignored, depth)) return false;
        return data(std::string("invalid type for ") + what);
    }

    bool correction(Substitution& out) {
        static constexpr std::array<std::string_view, 3> ORDER = {"from", "to", "count"};
        uint32_t present = 0;
        // Depth 5 counts the array of rows, the row, its fixes, the corrections array and this
        // record.
        bool ok = record(ORDER, 3, 5, "a correction", present, [&](std::size_t i) {
            if (i == 2) return u64_field(out.count, "count");
            return string_field(i == 0 ? out.from : out.to, ORDER[i]);
        });
        if (!ok) return false;
        // Catches the object form with a field left out; an array that got this far has all three.
        for (std::size_t i = 0; i < 3; ++i)
            if (!(present & (1u << i))) return data("missing field `" + std::string(ORDER[i]) + "`");
        return true;
    }

    bool fixes(FixSummary& out) {
        uint32_t present = 0;
        // No field is required: min_array is 0 and present is not looked at afterwards, so what is
        // absent keeps its default. A null in place of the record is refused as the wrong type.
        return record(FIX_FIELDS, 0, 3, "`fixes`, expected a fix summary", present, [&](std::size_t i) {
            switch (i) {
                case 0: {  // corrections
                    ws();
                    // corrections is strict, and each item is read straight into a Substitution.
                    // One bad item refuses the whole file, unlike the decoded fields in the
                    // default case.
                    if (peek() != '[') {
                        json ignored;
                        if (!value(ignored, 4)) return false;
                        return data("invalid type for `corrections`, expected an array");
                    }
                    ++p_;
                    ws();
                    if (peek() == ']') return ++p_, true;
                    for (;;) {
                        Substitution c;
                        if (!correction(c)) return false;
                        out.corrections.push_back(std::move(c));
                        ws();
                        if (at_end()) return fail(eof());
                        char ch = t_[p_++];
                        if (ch == ']') return true;
                        if (ch != ',') return fail(syntax("expected ',' or ']'", p_ - 1));
                    }
                }
                case 1: return u64_field(out.snippets, "snippets");
                case 3: return u64_field(out.tidied, "tidied");
                // snippets_fired, marks and snippet_marks. Their JSON has to be well-formed, but
                // what it means is left to the decoders, so an unexpected shape does not fail the
                // read here.
                default: {
                    json v;
                    if (!value(v, 4)) return false;
                    if (i == 2) out.snippets_fired = decode_snippets_fired(v);
                    else (i == 4 ? out.marks : out.snippet_marks) = decode_marks(v);
                    return true;
                }
            }
        });
    }

    // Reads one row with the rules chosen by field. A wrong value in a strict field, such as an
    // unknown type or severity, fails the row and with it the file; the tolerant fields end up
    // empty instead. Case numbers are positions in ROW_FIELDS.
    bool read_row(HistoryEntry& row) {
        uint32_t present = 0;
        bool ok = record(ROW_FIELDS, 3, 2, "a row, expected an object or an array", present, [&](std::size_t i) {
            switch (i) {
                case 0: {  // type
                    std::string s;
                    if (!string_field(s, "type")) return false;
                    if (s == "transcription") row.type = EntryKind::Transcription;
                    else if (s == "error") row.type = EntryKind::Error;
                    else return data("unknown variant for `type`");
                    return true;
                }
                case 1: return string_field(row.text, "text");
                case 2: return u64_field(row.timestamp_ms, "timestamp_ms");
                case 3: {  // elapsed_ms: up to 128 bits, kept exactly
                    if (is_null()) return literal("null");
                    ws();
                    char c = peek();
                    if (c != '-' && (c < '0' || c > '9')) {
                        json ignored;
                        if (!value(ignored, 3)) return false;
                        return data("invalid type for `elapsed_ms`, expected an unsigned integer");
                    }
                    Number n;
                    if (!number(n)) return false;
                    // Parsed in 128 bits because plain_u64 would refuse values above 64 bits. The
                    // sign and form are tested first; parse_u128 then refuses only what is too
                    // large.
                    auto v = n.negative || !n.integer ? std::nullopt : parse_u128(n.text);
                    if (!v) return data("invalid value for `elapsed_ms`, expected an unsigned integer");
                    row.elapsed_ms = *v;
                    return true;
                }
                case 4: return optional_string(row.audio, "audio");
                case 5: {  // severity
                    std::string s;
                    if (!string_field(s, "severity")) return false;
                    if (s == "problem") row.severity = RowSeverity::Problem;
                    else if (s == "notice") row.severity = RowSeverity::Notice;
                    else return data("invalid value for `severity`");
                    return true;
                }
                case 6: return fixes(row.fixes);
                case 8: return optional_string(row.session, "session");
                case 9: {  // unheard
                    // One letter picks the literal, which then has to match in full. Everything
                    // else, null included, is refused.
                    ws();
                    if (peek() == 't') return literal("true") && (row.unheard = true, true);
                    if (peek() == 'f') return literal("false") && (row.unheard = false, true);
                    json ignored;
                    if (!value(ignored, 3)) return false;
                    return data("invalid type for `unheard`, expected a boolean");
                }
                case 10:    // name
                case 11: {  // heard_text
                    ws();
                    // A name or heard_text that is not a string is skipped and stays unset, where
                    // the strict fields would refuse it. Only malformed JSON fails here.
                    if (peek() != '"') {
                        json ignored;
                        return value(ignored, 3);
                    }
                    std::string s;
                    if (!string(s)) return false;
                    if (i == 10) row.name = normalize_name(s);
                    else if (!is_blank(s)) row.heard_text = std::move(s);
                    return true;
                }
                default: {  // provenance, heard word lists, outcome
                    json v;
                    if (!value(v, 3)) return false;
                    // Field 7 is provenance and 14 is outcome; 12 and 13, the two word lists,
                    // share the last branch. An unreadable provenance or outcome costs the row
                    // that one detail and a debug line, not the file.
                    if (i == 7) {
                        row.provenance = decode_provenance(v);
                        if (!row.provenance)
                            ZLOG_DEBUG(LOG, "history: a row's provenance was not readable by this build; kept as not recorded");
                    } else if (i == 14) {
                        row.outcome = decode_outcome(v);
                        if (!row.outcome)
                            ZLOG_DEBUG(LOG, "history: a row's outcome was not readable by this build; kept as none");
                    } else {
                        (i == 12 ? row.heard_fillers : row.heard_backtracks) = decode_phrase_list(v);
                    }
                    return true;
                }
            }
        });
        if (!ok) return false;
        // type, text and timestamp_ms are the required fields, and the first one missing is named.
        // They have to stay the first three entries of ROW_FIELDS, both for this loop and for the
        // array form's minimum length.
        for (std::size_t i = 0; i < 3; ++i)
            if (!(present & (1u << i))) return data("missing field `" + std::string(ROW_FIELDS[i]) + "`");
        return true;
    }

    // Not owned: the caller's text has to stay in place while the Reader works.
    std::string_view t_;
    std::size_t p_ = 0;
    // Set by the first failure. rows() reads it without a test after a method returned false, so a
    // method must not return false without going through fail().
    std::optional<Failure> fail_;
};

}  // namespace

// All or nothing: a failure anywhere answers with its position and none of the rows read before
// it. The rows hold their own strings, so the text may be freed afterwards.
std::variant<std::vector<HistoryEntry>, ParseFailure> parse_rows(std::string_view text) {
    return Reader(text).rows();
}

}  // namespace zelmapp::history
