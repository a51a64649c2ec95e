#include "history/file_format.h"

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
#include "history/text_rules.h"
#include "platform/files.h"
#include "platform/system.h"
#include "shell/diag.h"

namespace zelmapp::history {
namespace {

// The power of ten of the first significant digit of a JSON number's text
// (2 for "123.4", -3 for "0.00123e0", 400 for "1e400"); 0 for a zero. The
// exponent saturates, so any text gives an answer.
long long leading_exponent(std::string_view text) {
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
    if (!found) return 0;
    long long exponent = 0;
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
        constexpr long long CAP = 1'000'000'000;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            exponent = std::min(CAP, exponent * 10 + (text[i] - '0'));
        if (negative) exponent = -exponent;
    }
    return position + exponent;
}

constexpr std::string_view LOG = "zelmapp_lib::history";
using json = nlohmann::json;

// ---- writing ----

class PrettyOut {
public:
    std::string s;

    void open(char c) {
        s += c;
        first_.push_back(true);
    }
    void close(char c) {
        bool empty = first_.back();
        first_.pop_back();
        if (!empty) {
            s += '\n';
            indent();
        }
        s += c;
    }
    // Starts the next element of the innermost array.
    void element() {
        if (!first_.back()) s += ',';
        first_.back() = false;
        s += '\n';
        indent();
    }
    void key(std::string_view k) {
        element();
        string(k);
        s += ": ";
    }
    void string(std::string_view v) { json_text::append_string(s, v); }
    void number(unsigned __int128 v) {
        char buf[48];
        if (v <= std::numeric_limits<uint64_t>::max()) {
            auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<uint64_t>(v));
            s.append(buf, end);
            return;
        }
        int n = 0;
        do {
            buf[n++] = static_cast<char>('0' + static_cast<int>(v % 10));
            v /= 10;
        } while (v != 0);
        while (n > 0) s += buf[--n];
    }
    void member(std::string_view k, std::string_view v) {
        key(k);
        string(v);
    }
    void member(std::string_view k, unsigned __int128 v) {
        key(k);
        number(v);
    }

private:
    void indent() { s.append(first_.size() * 2, ' '); }
    std::vector<bool> first_;
};

std::string_view kind_text(EntryKind k) { return k == EntryKind::Error ? "error" : "transcription"; }
std::string_view mode_text(DictationMode m) { return m == DictationMode::Instant ? "instant" : "flow"; }
std::string_view tag_text(RowTag t) {
    switch (t) {
        case RowTag::NotTyped: return "not-typed";
        case RowTag::TypingFailed: return "typing-failed";
        case RowTag::MaybeNotTyped: return "maybe-not-typed";
    }
    return "not-typed";
}

void write_marks(PrettyOut& out, std::string_view key, const std::vector<CorrectionMark>& marks) {
    if (marks.empty()) return;
    out.key(key);
    out.open('[');
    for (const auto& m : marks) {
        out.element();
        out.open('{');
        out.member("start", m.start);
        out.member("end", m.end);
        out.member("pair", m.pair);
        out.close('}');
    }
    out.close(']');
}

void write_strings(PrettyOut& out, std::string_view key, const std::vector<std::string>& list) {
    if (list.empty()) return;
    out.key(key);
    out.open('[');
    for (const auto& s : list) {
        out.element();
        out.string(s);
    }
    out.close(']');
}

void write_fixes(PrettyOut& out, const FixSummary& f) {
    out.key("fixes");
    out.open('{');
    if (!f.corrections.empty()) {
        out.key("corrections");
        out.open('[');
        for (const auto& c : f.corrections) {
            out.element();
            out.open('{');
            out.member("from", c.from);
            out.member("to", c.to);
            out.member("count", c.count);
            out.close('}');
        }
        out.close(']');
    }
    if (f.snippets != 0) out.member("snippets", f.snippets);
    if (!f.snippets_fired.empty()) {
        out.key("snippets_fired");
        out.open('[');
        for (const auto& s : f.snippets_fired) {
            out.element();
            out.open('{');
            out.member("trigger", s.trigger);
            out.member("count", s.count);
            out.close('}');
        }
        out.close(']');
    }
    if (f.tidied != 0) out.member("tidied", f.tidied);
    write_marks(out, "marks", f.marks);
    write_marks(out, "snippet_marks", f.snippet_marks);
    out.close('}');
}

void write_row(PrettyOut& out, const HistoryEntry& row) {
    out.element();
    out.open('{');
    out.member("type", kind_text(row.type));
    out.member("text", row.text);
    out.member("timestamp_ms", row.timestamp_ms);
    if (row.elapsed_ms) out.member("elapsed_ms", *row.elapsed_ms);
    if (row.audio) out.member("audio", *row.audio);
    if (row.severity == RowSeverity::Notice) out.member("severity", "notice");
    if (!row.fixes.empty()) write_fixes(out, row.fixes);
    if (row.provenance) {
        out.key("provenance");
        out.open('{');
        const auto& model = row.provenance->model;
        switch (model.kind) {
            case ModelProvenance::Kind::Embedded: out.member("model", "embedded"); break;
            case ModelProvenance::Kind::Unrecognized: out.member("model", "unrecognized"); break;
            case ModelProvenance::Kind::Catalog:
                out.key("model");
                out.open('{');
                out.member("catalog", model.catalog_id);
                out.close('}');
                break;
        }
        out.member("mode", mode_text(row.provenance->mode));
        out.close('}');
    }
    if (row.session) out.member("session", *row.session);
    if (row.unheard) {
        out.key("unheard");
        out.s += "true";
    }
    if (row.name) out.member("name", *row.name);
    if (row.heard_text) out.member("heard_text", *row.heard_text);
    write_strings(out, "heard_fillers", row.heard_fillers);
    write_strings(out, "heard_backtracks", row.heard_backtracks);
    if (row.outcome) {
        out.key("outcome");
        out.open('{');
        out.member("tag", tag_text(row.outcome->tag));
        out.member("reason", row.outcome->reason);
        out.close('}');
    }
    out.close('}');
}

// ---- reading ----

// The field order of a row written as an array.
constexpr std::array<std::string_view, 15> ROW_FIELDS = {
    "type",       "text",    "timestamp_ms", "elapsed_ms", "audio",     "severity",      "fixes",           "provenance",
    "session",    "unheard", "name",         "heard_text", "heard_fillers", "heard_backtracks", "outcome"};
constexpr std::array<std::string_view, 6> FIX_FIELDS = {"corrections", "snippets", "snippets_fired",
                                                        "tidied",      "marks",    "snippet_marks"};

// A row's data error: the whole file is unreadable.
struct DataError {
    std::string problem;
};
template <class T>
using Read = std::expected<T, DataError>;
std::unexpected<DataError> data_error(std::string problem) { return std::unexpected(DataError{std::move(problem)}); }

// The members of a row or record given as an object or as an array in
// field order. None for any other value; a data error for an array of the
// wrong length.
using Fields = std::vector<std::pair<std::string_view, const json*>>;

template <std::size_t N>
std::optional<Read<Fields>> fields_of(const json& v, const std::array<std::string_view, N>& order,
                                      std::size_t required) {
    Fields out;
    if (v.is_object()) {
        for (auto it = v.begin(); it != v.end(); ++it) {
            for (auto name : order)
                if (it.key() == name) out.emplace_back(name, &it.value());
        }
        return Read<Fields>(std::move(out));
    }
    if (v.is_array()) {
        if (v.size() < required) return Read<Fields>(data_error("invalid length " + std::to_string(v.size())));
        if (v.size() > N) return Read<Fields>(data_error("trailing elements in a record"));
        for (std::size_t i = 0; i < v.size(); ++i) out.emplace_back(order[i], &v[i]);
        return Read<Fields>(std::move(out));
    }
    return std::nullopt;
}

const json* find(const Fields& f, std::string_view key) {
    for (const auto& [k, v] : f)
        if (k == key) return v;
    return nullptr;
}

std::optional<uint64_t> as_u64(const json& v) {
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    return std::nullopt;
}


// {a, b, c} as three unsigned numbers, or none.
std::optional<CorrectionMark> read_mark(const json& v) {
    static constexpr std::array<std::string_view, 3> ORDER = {"start", "end", "pair"};
    auto fields = fields_of(v, ORDER, 3);
    if (!fields || !*fields) return std::nullopt;
    const json* s = find(**fields, "start");
    const json* e = find(**fields, "end");
    const json* p = find(**fields, "pair");
    if (!s || !e || !p) return std::nullopt;
    auto sv = as_u64(*s), ev = as_u64(*e), pv = as_u64(*p);
    if (!sv || !ev || !pv) return std::nullopt;
    return CorrectionMark{*sv, *ev, *pv};
}

}  // namespace

std::vector<CorrectionMark> decode_marks(const json& v) {
    std::vector<CorrectionMark> out;
    if (!v.is_array()) return out;
    for (const auto& e : v)
        if (auto m = read_mark(e)) out.push_back(*m);
    return out;
}

nlohmann::ordered_json marks_to_json(const std::vector<CorrectionMark>& marks) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& m : marks) out.push_back({{"start", m.start}, {"end", m.end}, {"pair", m.pair}});
    return out;
}

std::vector<SnippetFired> decode_snippets_fired(const json& v) {
    static constexpr std::array<std::string_view, 2> ORDER = {"trigger", "count"};
    std::vector<SnippetFired> out;
    if (!v.is_array()) {
        ZLOG_DEBUG(LOG, "history: a row's snippet names were not readable by this build; kept the count");
        return out;
    }
    for (const auto& e : v) {
        SnippetFired fired;  // a placeholder keeps the positions snippet_marks point at
        if (auto fields = fields_of(e, ORDER, 2); fields && *fields) {
            const json* t = find(**fields, "trigger");
            const json* c = find(**fields, "count");
            if (t && c && t->is_string() && as_u64(*c)) fired = SnippetFired{t->get<std::string>(), *as_u64(*c)};
        }
        out.push_back(std::move(fired));
    }
    return out;
}

std::optional<Provenance> decode_provenance(const json& v) {
    static constexpr std::array<std::string_view, 2> ORDER = {"model", "mode"};
    auto fields = fields_of(v, ORDER, 2);
    if (!fields || !*fields) return std::nullopt;
    const json* model = find(**fields, "model");
    const json* mode = find(**fields, "mode");
    if (!model || !mode || !mode->is_string()) return std::nullopt;
    Provenance out;
    if (*mode == "flow") out.mode = DictationMode::Flow;
    else if (*mode == "instant") out.mode = DictationMode::Instant;
    else return std::nullopt;
    if (*model == "embedded") {
        out.model.kind = ModelProvenance::Kind::Embedded;
    } else if (*model == "unrecognized") {
        out.model.kind = ModelProvenance::Kind::Unrecognized;
    } else if (model->is_object() && model->size() == 1 && model->contains("catalog") &&
               (*model)["catalog"].is_string()) {
        out.model.kind = ModelProvenance::Kind::Catalog;
        out.model.catalog_id = (*model)["catalog"].get<std::string>();
    } else {
        return std::nullopt;
    }
    return out;
}

std::optional<RowOutcome> decode_outcome(const json& v) {
    static constexpr std::array<std::string_view, 2> ORDER = {"tag", "reason"};
    auto fields = fields_of(v, ORDER, 2);
    if (!fields || !*fields) return std::nullopt;
    const json* tag = find(**fields, "tag");
    const json* reason = find(**fields, "reason");
    if (!tag || !reason || !tag->is_string() || !reason->is_string()) return std::nullopt;
    RowOutcome out;
    if (*tag == "not-typed") out.tag = RowTag::NotTyped;
    else if (*tag == "typing-failed") out.tag = RowTag::TypingFailed;
    else if (*tag == "maybe-not-typed") out.tag = RowTag::MaybeNotTyped;
    else return std::nullopt;
    out.reason = reason->get<std::string>();
    return out;
}

std::vector<std::string> decode_phrase_list(const json& v) {
    std::vector<std::string> out;
    if (!v.is_array()) return out;
    for (const auto& e : v)
        if (e.is_string() && !is_blank(e.get_ref<const std::string&>())) out.push_back(e.get<std::string>());
    return out;
}

namespace {

std::optional<unsigned __int128> parse_u128(std::string_view digits) {
    if (digits.empty()) return std::nullopt;
    unsigned __int128 v = 0;
    const unsigned __int128 max = ~static_cast<unsigned __int128>(0);
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        auto d = static_cast<unsigned>(c - '0');
        if (v > (max - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

// ---- the reader ----
//
// One pass over the text straight into the rows: no document tree of the
// whole file. The parts of a row that later builds may grow are read as a
// generic value and handed to their tolerant decoders; everything else is
// read strictly, and any JSON that is not well-formed refuses the file.

class Reader {
public:
    struct Failure {
        const char* kind;  // "Syntax", "Eof" or "Data"
        std::string problem;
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
                    if (fail_->kind == std::string_view("Data")) fail_->offset = at;
                    return failure_of(*fail_);
                }
                out.push_back(std::move(row));
                ws();
                if (at_end()) return failure_of(eof());
                char c = t_[p_++];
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
        n.text = t_.substr(start, p_ - start);
        return true;
    }
    static std::optional<uint64_t> plain_u64(const Number& n) {
        if (n.negative || !n.integer) return std::nullopt;
        uint64_t v = 0;
        auto [end, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
        if (ec != std::errc() || end != n.text.data() + n.text.size()) return std::nullopt;
        return v;
    }
    bool number_json(json& out) {
        Number n;
        if (!number(n)) return false;
        std::size_t at = p_ - n.text.size();
        if (n.integer) {
            if (!n.negative) {
                if (auto v = plain_u64(n)) return out = *v, true;
            } else {
                int64_t v = 0;
                auto [end, ec] = std::from_chars(n.text.data(), n.text.data() + n.text.size(), v);
                if (ec == std::errc() && end == n.text.data() + n.text.size()) return out = v, true;
            }
        }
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
                    auto [it, fresh] = out.get_ref<json::object_t&>().try_emplace(std::move(key), std::move(member));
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
            case 't': return literal("true") && (out = true, true);
            case 'f': return literal("false") && (out = false, true);
            case 'n': return literal("null") && (out = nullptr, true);
            default: return number_json(out);
        }
    }

    // ---- the strict parts ----

    bool is_null() {
        ws();
        if (peek() != 'n') return false;
        return true;
    }
    bool u64_field(uint64_t& out, std::string_view key) {
        ws();
        char c = peek();
        if (c != '-' && (c < '0' || c > '9')) {
            json ignored;
            if (!value(ignored, 3)) return false;
            return data("invalid type for `" + std::string(key) + "`, expected an unsigned integer");
        }
        Number n;
        if (!number(n)) return false;
        auto v = plain_u64(n);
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
                    if (present & (1u << i)) return data("duplicate field `" + key + "`");
                    present |= 1u << i;
                    if (!member(i)) return false;
                } else {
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
        bool ok = record(ORDER, 3, 5, "a correction", present, [&](std::size_t i) {
            if (i == 2) return u64_field(out.count, "count");
            return string_field(i == 0 ? out.from : out.to, ORDER[i]);
        });
        if (!ok) return false;
        for (std::size_t i = 0; i < 3; ++i)
            if (!(present & (1u << i))) return data("missing field `" + std::string(ORDER[i]) + "`");
        return true;
    }

    bool fixes(FixSummary& out) {
        uint32_t present = 0;
        return record(FIX_FIELDS, 0, 3, "`fixes`, expected a fix summary", present, [&](std::size_t i) {
            switch (i) {
                case 0: {  // corrections
                    ws();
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
        for (std::size_t i = 0; i < 3; ++i)
            if (!(present & (1u << i))) return data("missing field `" + std::string(ROW_FIELDS[i]) + "`");
        return true;
    }

    std::string_view t_;
    std::size_t p_ = 0;
    std::optional<Failure> fail_;
};

}  // namespace

std::variant<std::vector<HistoryEntry>, ParseFailure> parse_rows(std::string_view text) {
    return Reader(text).rows();
}

namespace {

template <class Rows, class Deref>
std::string serialize(const Rows& rows, Deref row_of) {
    PrettyOut out;
    // Typical rows take a few hundred bytes; one allocation covers most files.
    out.s.reserve(rows.size() * 512 + 2);
    out.open('[');
    for (const auto& row : rows) write_row(out, row_of(row));
    out.close(']');
    return std::move(out.s);
}

}  // namespace

std::string serialize_rows(const std::vector<HistoryEntry>& rows) {
    return serialize(rows, [](const HistoryEntry& r) -> const HistoryEntry& { return r; });
}

std::string serialize_rows(const std::vector<std::shared_ptr<const HistoryEntry>>& rows) {
    return serialize(rows, [](const auto& r) -> const HistoryEntry& { return *r; });
}

namespace {

// A version-4 UUID from 16 random bytes.
std::string uuid_of(std::array<uint8_t, 16> b) {
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
        out += HEX[b[i] >> 4];
        out += HEX[b[i] & 0xF];
    }
    return out;
}

}  // namespace

std::string new_row_id(platform::System& system) {
    std::array<uint8_t, 16> b{};
    system.random_bytes(b);
    return uuid_of(b);
}

LoadOutcome load_saved(platform::Files& files, platform::System& system, const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    auto bytes = files.read_file_within(path, MAX_HISTORY_BYTES);
    if (!bytes) {
        if (bytes.error().code == platform::fs_code::NOT_FOUND || bytes.error().code == platform::fs_code::PATH_NOT_FOUND) {
            ZLOG_INFO(LOG, "history: no saved file — first run");
            return LoadOutcome{LoadOutcome::Kind::NotFound, {}};
        }
        if (platform::is_not_a_file(bytes.error())) {
            ZLOG_WARN(LOG, "history: {} is not a regular file (a folder, pipe, socket or device); leaving it alone",
                      name);
            return LoadOutcome{LoadOutcome::Kind::Unreadable, {}};
        }
        if (platform::is_too_large(bytes.error())) {
            ZLOG_WARN(LOG, "history: {} is more than the {} bytes a history file may hold; leaving it alone", name,
                      MAX_HISTORY_BYTES);
            return LoadOutcome{LoadOutcome::Kind::Unreadable, {}};
        }
        ZLOG_WARN(LOG, "history: {} could not be read ({}); leaving it alone", name, bytes.error().what);
        return LoadOutcome{LoadOutcome::Kind::Unreadable, {}};
    }
    if (!utf8::valid(*bytes)) {
        ZLOG_WARN(LOG, "history: {} could not be read ({}); leaving it alone", name,
                  "stream did not contain valid UTF-8");
        return LoadOutcome{LoadOutcome::Kind::Unreadable, {}};
    }
    auto parsed = parse_rows(*bytes);
    if (auto* failure = std::get_if<ParseFailure>(&parsed)) {
        ZLOG_WARN(LOG, "history: {} did not parse ({} at line {}, column {}); leaving it alone", name, failure->kind,
                  failure->line, failure->column);
        return LoadOutcome{LoadOutcome::Kind::Unreadable, {}};
    }
    auto rows = std::move(std::get<std::vector<HistoryEntry>>(parsed));
    // One draw from the system's random source for every row's id.
    std::vector<uint8_t> random(rows.size() * 16);
    system.random_bytes(random);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::array<uint8_t, 16> b{};
        std::copy_n(random.begin() + static_cast<std::ptrdiff_t>(i * 16), 16, b.begin());
        rows[i].id = uuid_of(b);
    }
    ZLOG_INFO(LOG, "history: loaded {} entries from {}", rows.size(), name);
    return LoadOutcome{LoadOutcome::Kind::Loaded, std::move(rows)};
}

}  // namespace zelmapp::history

namespace zelmapp::recordings {

std::optional<uint64_t> plain_file_len(platform::Files& files, const std::filesystem::path& path) {
    auto kind = files.kind_of(path);
    if (!kind) return std::nullopt;
    if (*kind == platform::EntryKind::Missing) return 0;
    if (*kind != platform::EntryKind::File) return std::nullopt;
    auto id = files.identity(path);
    if (!id) {
        if (id.error().code == platform::fs_code::NOT_FOUND) return 0;
        return std::nullopt;
    }
    return id->size;
}

}  // namespace zelmapp::recordings
