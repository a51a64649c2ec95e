#include "history/file_format.h"

#include <array>
#include <cstring>

#include <nlohmann/json.hpp>

#include "base/strict_json.h"
#include "history/text_rules.h"
#include "platform/files.h"
#include "platform/system.h"
#include "shell/diag.h"

namespace zelmapp::history {
namespace {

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
    void string(std::string_view v) {
        static constexpr char HEX[] = "0123456789abcdef";
        s += '"';
        for (char ch : v) {
            auto c = static_cast<unsigned char>(ch);
            switch (c) {
                case '"': s += "\\\""; break;
                case '\\': s += "\\\\"; break;
                case '\b': s += "\\b"; break;
                case '\f': s += "\\f"; break;
                case '\n': s += "\\n"; break;
                case '\r': s += "\\r"; break;
                case '\t': s += "\\t"; break;
                default:
                    if (c < 0x20) {
                        s += "\\u00";
                        s += HEX[c >> 4];
                        s += HEX[c & 0xF];
                    } else {
                        s += ch;
                    }
            }
        }
        s += '"';
    }
    void number(unsigned __int128 v) {
        char buf[48];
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

Read<uint64_t> required_u64(const json& v, std::string_view key) {
    if (auto n = as_u64(v)) return *n;
    return data_error("invalid type for `" + std::string(key) + "`, expected an unsigned integer");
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

Read<Substitution> read_correction(const json& v) {
    static constexpr std::array<std::string_view, 3> ORDER = {"from", "to", "count"};
    auto fields = fields_of(v, ORDER, 3);
    if (!fields) return data_error("invalid type for a correction");
    if (!*fields) return std::unexpected(fields->error());
    Substitution out;
    for (auto key : ORDER) {
        const json* f = find(**fields, key);
        if (!f) return data_error("missing field `" + std::string(key) + "`");
        if (key == "count") {
            out.count = ZELM_TRY(required_u64(*f, key));
        } else {
            if (!f->is_string()) return data_error("invalid type for `" + std::string(key) + "`, expected a string");
            (key == "from" ? out.from : out.to) = f->get<std::string>();
        }
    }
    return out;
}

Read<FixSummary> read_fixes(const json& v) {
    auto fields = fields_of(v, FIX_FIELDS, 0);
    if (!fields) return data_error("invalid type for `fixes`, expected a fix summary");
    if (!*fields) return std::unexpected(fields->error());
    FixSummary out;
    for (const auto& [key, value] : **fields) {
        if (key == "corrections") {
            if (!value->is_array()) return data_error("invalid type for `corrections`, expected an array");
            for (const auto& e : *value) out.corrections.push_back(ZELM_TRY(read_correction(e)));
        } else if (key == "snippets") {
            out.snippets = ZELM_TRY(required_u64(*value, key));
        } else if (key == "tidied") {
            out.tidied = ZELM_TRY(required_u64(*value, key));
        } else if (key == "snippets_fired") {
            out.snippets_fired = decode_snippets_fired(*value);
        } else if (key == "marks") {
            out.marks = decode_marks(*value);
        } else if (key == "snippet_marks") {
            out.snippet_marks = decode_marks(*value);
        }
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

// `big_elapsed`: the exact text of this row's elapsed_ms when it did not fit 64 bits.
Read<HistoryEntry> read_row(const json& v, const std::optional<std::string>& big_elapsed) {
    auto fields = fields_of(v, ROW_FIELDS, 3);
    if (!fields) return data_error("invalid type for a row, expected an object or an array");
    if (!*fields) return std::unexpected(fields->error());
    const Fields& f = **fields;
    for (auto key : {"type", "text", "timestamp_ms"})
        if (!find(f, key)) return data_error("missing field `" + std::string(key) + "`");

    HistoryEntry row;
    for (const auto& [key, value] : f) {
        const json& x = *value;
        if (key == "type") {
            if (x == "transcription") row.type = EntryKind::Transcription;
            else if (x == "error") row.type = EntryKind::Error;
            else return data_error("unknown variant for `type`");
        } else if (key == "text") {
            if (!x.is_string()) return data_error("invalid type for `text`, expected a string");
            row.text = x.get<std::string>();
        } else if (key == "timestamp_ms") {
            row.timestamp_ms = ZELM_TRY(required_u64(x, key));
        } else if (key == "elapsed_ms") {
            if (x.is_null()) continue;
            if (auto n = as_u64(x)) {
                row.elapsed_ms = *n;
            } else if (auto exact = big_elapsed ? parse_u128(*big_elapsed) : std::nullopt;
                       exact && x.is_number_float()) {
                row.elapsed_ms = *exact;
            } else {
                return data_error("invalid type for `elapsed_ms`, expected an unsigned integer");
            }
        } else if (key == "audio" || key == "session") {
            if (x.is_null()) continue;
            if (!x.is_string()) return data_error("invalid type for `" + std::string(key) + "`, expected a string");
            (key == "audio" ? row.audio : row.session) = x.get<std::string>();
        } else if (key == "severity") {
            if (x == "problem") row.severity = RowSeverity::Problem;
            else if (x == "notice") row.severity = RowSeverity::Notice;
            else return data_error("invalid value for `severity`");
        } else if (key == "unheard") {
            if (!x.is_boolean()) return data_error("invalid type for `unheard`, expected a boolean");
            row.unheard = x.get<bool>();
        } else if (key == "fixes") {
            row.fixes = ZELM_TRY(read_fixes(x));
        } else if (key == "provenance") {
            row.provenance = decode_provenance(x);
            if (!row.provenance)
                ZLOG_DEBUG(LOG, "history: a row's provenance was not readable by this build; kept as not recorded");
        } else if (key == "outcome") {
            row.outcome = decode_outcome(x);
            if (!row.outcome) ZLOG_DEBUG(LOG, "history: a row's outcome was not readable by this build; kept as none");
        } else if (key == "name") {
            if (x.is_string()) row.name = normalize_name(x.get_ref<const std::string&>());
        } else if (key == "heard_text") {
            if (x.is_string() && !is_blank(x.get_ref<const std::string&>())) row.heard_text = x.get<std::string>();
        } else if (key == "heard_fillers") {
            row.heard_fillers = decode_phrase_list(x);
        } else if (key == "heard_backtracks") {
            row.heard_backtracks = decode_phrase_list(x);
        }
    }
    return row;
}

// Finds, per row, the exact text of an elapsed_ms too large for 64 bits; the
// tree keeps such a number only as a double.
class BigElapsedScan : public nlohmann::json_sax<json> {
public:
    std::vector<std::optional<std::string>> found;

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t) override { return value(); }
    bool number_unsigned(number_unsigned_t) override { return value(); }
    bool number_float(number_float_t, const string_t& raw) override {
        if (at_elapsed()) found.back() = raw;
        return value();
    }
    bool string(string_t&) override { return value(); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override {
        value();
        stack_.push_back(Level{true, 0, false});
        return true;
    }
    bool key(string_t& k) override {
        if (stack_.size() == 2) stack_.back().elapsed_key = k == "elapsed_ms";
        return true;
    }
    bool end_object() override {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override {
        value();
        stack_.push_back(Level{false, 0, false});
        return true;
    }
    bool end_array() override {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Level {
        bool object;
        std::size_t count;  // values begun directly inside
        bool elapsed_key;
    };
    // Called as every value begins.
    bool value() {
        if (stack_.size() == 1) found.emplace_back();
        if (!stack_.empty()) ++stack_.back().count;
        return true;
    }
    bool at_elapsed() const {
        if (stack_.size() != 2) return false;
        const Level& row = stack_.back();
        return row.object ? row.elapsed_key : row.count == 3;  // checked before value() counts it
    }
    std::vector<Level> stack_;
};

}  // namespace

std::string serialize_rows(const std::vector<HistoryEntry>& rows) {
    PrettyOut out;
    out.s.reserve(rows.size() * 400 + 2);
    out.open('[');
    for (const auto& row : rows) write_row(out, row);
    out.close(']');
    return std::move(out.s);
}

std::variant<std::vector<HistoryEntry>, ParseFailure> parse_rows(std::string_view text) {
    auto doc = strict_json::parse(text, strict_json::Options{MAX_DEPTH});
    if (!doc) {
        const auto& e = doc.error();
        bool at_end = e.at == strict_json::position_at(text, text.size()) ||
                      e.problem.find("end of input") != std::string::npos;
        return ParseFailure{at_end ? "Eof" : "Syntax", e.problem, e.at.line, e.at.column};
    }
    if (!doc->value.is_array()) {
        return ParseFailure{"Data", "invalid type, expected a sequence of rows", 1, 1};
    }
    // Only when some number did not fit 64 bits is the second pass needed.
    std::vector<std::optional<std::string>> big;
    bool any_float_elapsed = false;
    for (const auto& row : doc->value) {
        const json* e = nullptr;
        if (row.is_object()) {
            if (auto it = row.find("elapsed_ms"); it != row.end()) e = &*it;
        } else if (row.is_array() && row.size() > 3) {
            e = &row[3];
        }
        if (e && e->is_number_float()) any_float_elapsed = true;
    }
    if (any_float_elapsed) {
        BigElapsedScan scan;
        try {
            json::sax_parse(text, &scan);
            big = std::move(scan.found);
        } catch (const std::exception&) {
        }
    }
    std::vector<HistoryEntry> rows;
    rows.reserve(doc->value.size());
    for (std::size_t i = 0; i < doc->value.size(); ++i) {
        std::optional<std::string> raw = i < big.size() ? big[i] : std::nullopt;
        auto row = read_row(doc->value[i], raw);
        if (!row) {
            auto at = i < doc->children.size() ? doc->children[i].at : strict_json::Position{};
            return ParseFailure{"Data", row.error().problem, at.line, at.column};
        }
        rows.push_back(std::move(*row));
    }
    return rows;
}

bool valid_utf8(std::string_view s) {
    std::size_t i = 0;
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    while (i < n) {
        unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
            continue;
        }
        std::size_t len;
        char32_t c;
        if (b >= 0xC2 && b <= 0xDF) { len = 2; c = b & 0x1F; }
        else if (b >= 0xE0 && b <= 0xEF) { len = 3; c = b & 0x0F; }
        else if (b >= 0xF0 && b <= 0xF4) { len = 4; c = b & 0x07; }
        else return false;
        if (i + len > n) return false;
        for (std::size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            c = (c << 6) | (p[i + k] & 0x3F);
        }
        if ((len == 3 && (c < 0x800 || (c >= 0xD800 && c <= 0xDFFF))) || (len == 4 && (c < 0x10000 || c > 0x10FFFF)))
            return false;
        i += len;
    }
    return true;
}

std::string new_row_id(platform::System& system) {
    std::array<uint8_t, 16> b{};
    system.random_bytes(b);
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

LoadOutcome load_saved(platform::Files& files, platform::System& system, const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    auto bytes = files.read_file(path);
    if (!bytes) {
        if (bytes.error().code == platform::fs_code::NOT_FOUND || bytes.error().code == platform::fs_code::PATH_NOT_FOUND) {
            ZLOG_INFO(LOG, "history: no saved file — first run");
            return LoadOutcome{LoadOutcome::Kind::NotFound, {}};
        }
        ZLOG_WARN(LOG, "history: {} could not be read ({}); leaving it alone", name, bytes.error().what);
        return LoadOutcome{LoadOutcome::Kind::Unreadable, {}};
    }
    if (!valid_utf8(*bytes)) {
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
    for (auto& row : rows) row.id = new_row_id(system);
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
