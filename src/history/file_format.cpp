/*
 * Writes History rows as indented JSON, decodes parts of a row back from JSON, and loads the saved
 * file. Both serialize_rows overloads feed one writer, PrettyOut, which tracks nesting so that
 * commas, line breaks and indentation come out right; fields still at their defaults are mostly
 * left out to keep the text small. The decode functions take parsed JSON and answer unreadable
 * input with an empty result, a skipped item or a placeholder. load_saved goes through reading,
 * the UTF-8 check, parsing and the minting of row ids in that order, stopping at the first
 * failure. A separate helper at the end measures plain files.
 */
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

constexpr std::string_view LOG = "zelmapp_lib::history";
using json = nlohmann::json;

// ---- writing ----

class PrettyOut {
public:
    // The text so far. Callers may append a raw token directly, but only after key() or element()
    // has placed the separator.
    std::string s;

    // Each open() needs a matching close(): element() and close() look at the innermost entry of
    // first_, which must exist.
    void open(char c) {
        s += c;
        first_.push_back(true);
    }
    void close(char c) {
        // Read before the pop, since the flag goes away with its level. A container that got no
        // element closes on the same line, giving [] or {}. The pop in turn comes before indent(),
        // so the closing bracket lines up with the line that opened it.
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
        // The comma goes in front of each element except the first, so no trailing comma can
        // appear and the caller needn't know which element is last.
        if (!first_.back()) s += ',';
        first_.back() = false;
        s += '\n';
        indent();
    }
    void key(std::string_view k) {
        // An object member is separated just like an array element, so both share the same
        // first-element flag.
        element();
        string(k);
        s += ": ";
    }
    void string(std::string_view v) { json_text::append_string(s, v); }
    // std::to_chars handles values that fit 64 bits. Larger ones are split by hand: the loop
    // stores the lowest digit first and the digits are then copied out backwards, so
    // 18446744073709551616 is stored starting 6, 1, 6 and written starting 1, 8, 4. The largest
    // 128-bit value has 39 digits, which fits the 48-byte buffer.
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
    // Two spaces for each container still open.
    void indent() { s.append(first_.size() * 2, ' '); }
    // One flag per open container, innermost last; true until that container gets its first
    // element.
    std::vector<bool> first_;
};

// `key` and the list, each item written by `write`; nothing for an empty list.
template <class Item, class Write>
void write_list(PrettyOut& out, std::string_view key, const std::vector<Item>& list, Write write) {
    // The key is left out along with the list, so a reader must take a missing key as an empty
    // list.
    if (list.empty()) return;
    out.key(key);
    out.open('[');
    for (const auto& item : list) {
        out.element();
        write(item);
    }
    out.close(']');
}

// A list of records, each an object whose members `members` writes.
template <class Item, class Members>
void write_records(PrettyOut& out, std::string_view key, const std::vector<Item>& list, Members members) {
    write_list(out, key, list, [&](const Item& item) {
        out.open('{');
        members(item);
        out.close('}');
    });
}

// The order of marks is kept, and pair is written as it stands: an index into the list written
// beside it.
void write_marks(PrettyOut& out, std::string_view key, const std::vector<CorrectionMark>& marks) {
    write_records(out, key, marks, [&](const CorrectionMark& m) {
        out.member("start", m.start);
        out.member("end", m.end);
        out.member("pair", m.pair);
    });
}

void write_strings(PrettyOut& out, std::string_view key, const std::vector<std::string>& list) {
    write_list(out, key, list, [&](const std::string& s) { out.string(s); });
}

void write_fixes(PrettyOut& out, const FixSummary& f) {
    out.key("fixes");
    out.open('{');
    write_records(out, "corrections", f.corrections, [&](const Substitution& c) {
        out.member("from", c.from);
        out.member("to", c.to);
        out.member("count", c.count);
    });
    // Zero counts are left out, like empty lists. write_row calls this function only when the
    // summary isn't empty, so the object gets at least one member.
    if (f.snippets != 0) out.member("snippets", f.snippets);
    write_records(out, "snippets_fired", f.snippets_fired, [&](const SnippetFired& s) {
        out.member("trigger", s.trigger);
        out.member("count", s.count);
    });
    if (f.tidied != 0) out.member("tidied", f.tidied);
    write_marks(out, "marks", f.marks);
    write_marks(out, "snippet_marks", f.snippet_marks);
    out.close('}');
}

// Needs the surrounding array to be open already, because it starts with element(). Type, text and
// timestamp are written for every row; the other fields appear only when set or different from the
// default.
void write_row(PrettyOut& out, const HistoryEntry& row) {
    out.element();
    out.open('{');
    out.member("type", entry_kind_name(row.type));
    out.member("text", row.text);
    out.member("timestamp_ms", row.timestamp_ms);
    if (row.elapsed_ms) out.member("elapsed_ms", *row.elapsed_ms);
    if (row.audio) out.member("audio", *row.audio);
    // Only Notice is written; a row without this key stands for Problem, the default in
    // HistoryEntry.
    if (row.severity == RowSeverity::Notice) out.member("severity", "notice");
    if (!row.fixes.empty()) write_fixes(out, row.fixes);
    if (row.provenance) {
        out.key("provenance");
        out.open('{');
        const auto& model = row.provenance->model;
        switch (model.kind) {
            case ModelProvenance::Kind::Embedded: out.member("model", "embedded"); break;
            case ModelProvenance::Kind::Unrecognized: out.member("model", "unrecognized"); break;
            // The one model kind that carries data becomes an object holding the id, while the
            // other two are plain strings. decode_provenance tells them apart by this shape.
            case ModelProvenance::Kind::Catalog:
                out.key("model");
                out.open('{');
                out.member("catalog", model.catalog_id);
                out.close('}');
                break;
        }
        out.member("mode", dictation_mode_name(row.provenance->mode));
        out.close('}');
    }
    if (row.session) out.member("session", *row.session);
    if (row.unheard) {
        out.key("unheard");
        // Written as a raw token because member() has no bool overload: true would convert to a
        // number and come out as 1.
        out.s += "true";
    }
    if (row.name) out.member("name", *row.name);
    if (row.heard_text) out.member("heard_text", *row.heard_text);
    write_strings(out, "heard_fillers", row.heard_fillers);
    write_strings(out, "heard_backtracks", row.heard_backtracks);
    if (row.outcome) {
        out.key("outcome");
        out.open('{');
        out.member("tag", row_tag_name(row.outcome->tag));
        out.member("reason", row.outcome->reason);
        out.close('}');
    }
    out.close('}');
}

// ---- reading ----


// The members of a record given as an object or as an array in field
// order, each in `order`'s place. None for any other value, for an array of
// another length, or when a member is missing.
template <std::size_t N>
std::optional<std::array<const json*, N>> members_of(const json& v, const std::array<std::string_view, N>& order) {
    // The pointers refer into v, so they are valid only while v lives unchanged.
    std::array<const json*, N> out{};
    if (v.is_object()) {
        // Members that aren't in the order list are ignored in an object, whereas the array form
        // must have exactly N items.
        for (std::size_t i = 0; i < N; ++i) {
            auto it = v.find(order[i]);
            if (it == v.end()) return std::nullopt;
            out[i] = &*it;
        }
        return out;
    }
    if (!v.is_array() || v.size() != N) return std::nullopt;
    for (std::size_t i = 0; i < N; ++i) out[i] = &v[i];
    return out;
}

// Accepts only values the JSON library holds as unsigned integers. Negative numbers, fractions and
// 5.0 give none.
std::optional<uint64_t> as_u64(const json& v) {
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    return std::nullopt;
}


// {a, b, c} as three unsigned numbers, or none.
std::optional<CorrectionMark> read_mark(const json& v) {
    // Also the order of the array form: [3, 7, 0] reads as start 3, end 7, pair 0.
    static constexpr std::array<std::string_view, 3> ORDER = {"start", "end", "pair"};
    auto members = members_of(v, ORDER);
    if (!members) return std::nullopt;
    auto [s, e, p] = *members;
    auto sv = as_u64(*s), ev = as_u64(*e), pv = as_u64(*p);
    if (!sv || !ev || !pv) return std::nullopt;
    return CorrectionMark{*sv, *ev, *pv};
}

}  // namespace

// An unreadable mark is skipped and the rest are kept. Dropping one is harmless to the others,
// since nothing here refers to a mark by its position.
std::vector<CorrectionMark> decode_marks(const json& v) {
    std::vector<CorrectionMark> out;
    if (!v.is_array()) return out;
    for (const auto& e : v)
        if (auto m = read_mark(e)) out.push_back(*m);
    return out;
}

// Uses ordered_json so that the keys stay in the order start, end, pair; the plain json type would
// sort them by name.
nlohmann::ordered_json marks_to_json(const std::vector<CorrectionMark>& marks) {
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const auto& m : marks) out.push_back({{"start", m.start}, {"end", m.end}, {"pair", m.pair}});
    return out;
}

// The result has as many items as the array, unlike decode_marks. If the second of three entries
// is unreadable, it becomes an empty trigger with count 0 and the third stays at index 2, so a
// mark whose pair is 2 still finds it.
std::vector<SnippetFired> decode_snippets_fired(const json& v) {
    static constexpr std::array<std::string_view, 2> ORDER = {"trigger", "count"};
    std::vector<SnippetFired> out;
    if (!v.is_array()) {
        ZLOG_DEBUG(LOG, "history: a row's snippet names were not readable by this build; kept the count");
        return out;
    }
    for (const auto& e : v) {
        SnippetFired fired;  // a placeholder keeps the positions snippet_marks point at
        if (auto members = members_of(e, ORDER)) {
            auto [t, c] = *members;
            if (t->is_string() && as_u64(*c)) fired = SnippetFired{t->get<std::string>(), *as_u64(*c)};
        }
        out.push_back(std::move(fired));
    }
    return out;
}

// All or nothing: an unknown mode or model gives none for the whole record instead of a
// half-filled one.
std::optional<Provenance> decode_provenance(const json& v) {
    static constexpr std::array<std::string_view, 2> ORDER = {"model", "mode"};
    auto members = members_of(v, ORDER);
    if (!members) return std::nullopt;
    auto [model, mode] = *members;
    if (!mode->is_string()) return std::nullopt;
    Provenance out;
    if (*mode == "flow") out.mode = DictationMode::Flow;
    else if (*mode == "instant") out.mode = DictationMode::Instant;
    else return std::nullopt;
    // Comparing a JSON value with a string is simply false when the value is of another type, so
    // an object falls through to the catalog branch.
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
    auto members = members_of(v, ORDER);
    if (!members) return std::nullopt;
    auto [tag, reason] = *members;
    // Must come before the loop, because get_ref throws when the value isn't a string.
    if (!tag->is_string() || !reason->is_string()) return std::nullopt;
    for (const auto& [known, name] : ROW_TAG_NAMES)
        if (tag->get_ref<const std::string&>() == name) return RowOutcome{known, reason->get<std::string>()};
    // An unknown tag gives none, so it can't be mistaken for one of the known outcomes.
    return std::nullopt;
}

std::vector<std::string> decode_phrase_list(const json& v) {
    std::vector<std::string> out;
    if (!v.is_array()) return out;
    for (const auto& e : v)
        if (e.is_string() && !is_blank(e.get_ref<const std::string&>())) out.push_back(e.get<std::string>());
    return out;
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
    // The move is needed: out.s is a member, not a local variable, so a plain return would copy
    // the whole text.
    return std::move(out.s);
}

}  // namespace

std::string serialize_rows(const std::vector<HistoryEntry>& rows) {
    return serialize(rows, [](const HistoryEntry& r) -> const HistoryEntry& { return r; });
}

// Each pointer is dereferenced without a check, so none may be null.
std::string serialize_rows(const std::vector<std::shared_ptr<const HistoryEntry>>& rows) {
    return serialize(rows, [](const auto& r) -> const HistoryEntry& { return *r; });
}

namespace {

// A version-4 UUID from 16 random bytes.
std::string uuid_of(std::array<uint8_t, 16> b) {
    // The high half of byte 6 becomes 4, the version digit: 0xAB turns into 0x4B.
    b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
    // The top two bits of byte 8 become 10, the variant: 0xFF turns into 0xBF.
    b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out;
    out.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        // Dashes fall before bytes 4, 6, 8 and 10, giving groups of 8, 4, 4, 4 and 12 digits, 36
        // characters in all.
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

// NotFound is returned only when the file or its folder doesn't exist; every other failure is
// Unreadable, so a caller can tell a first run from a file that exists but couldn't be loaded.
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
    // Row i takes the 16 bytes starting at i * 16, so row 2 uses bytes 32 to 47.
    for (std::size_t i = 0; i < rows.size(); ++i) {
        std::array<uint8_t, 16> b{};
        std::copy_n(random.begin() + static_cast<std::ptrdiff_t>(i * 16), 16, b.begin());
        rows[i].id = uuid_of(b);
    }
    // Logged before the return moves rows away, while its size is still right.
    ZLOG_INFO(LOG, "history: loaded {} entries from {}", rows.size(), name);
    return LoadOutcome{LoadOutcome::Kind::Loaded, std::move(rows)};
}

}  // namespace zelmapp::history

namespace zelmapp::recordings {

// Gives 0 for a missing file and none when the length can't be told or the path isn't a regular
// file. A caller can't tell a missing file from an empty one.
std::optional<uint64_t> plain_file_len(platform::Files& files, const std::filesystem::path& path) {
    auto kind = files.kind_of(path);
    if (!kind) return std::nullopt;
    if (*kind == platform::EntryKind::Missing) return 0;
    if (*kind != platform::EntryKind::File) return std::nullopt;
    auto id = files.identity(path);
    if (!id) {
        // The file can vanish between the two calls; that counts as missing too.
        if (id.error().code == platform::fs_code::NOT_FOUND) return 0;
        return std::nullopt;
    }
    return id->size;
}

}  // namespace zelmapp::recordings
