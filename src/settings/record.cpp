/*
 * Converts the settings record to and from JSON through one table, FIELDS, whose rows pair a key
 * with its reader and its writer. Loading parses the text strictly, starts from the defaults and
 * lets each row overwrite its field; migrate is a separate step that the caller runs afterwards.
 * Saving walks the same rows to build an ordered JSON object, adds the keys carried over from the
 * file, and turns it into text with a fast writer that falls back to the library's own. KEYS, the
 * written order and the comparison of records all derive from that table, so a new setting needs
 * its row there.
 */
#include "settings/record.h"

#include <string>
#include <utility>

#include "base/result.h"
#include "base/utf8.h"
#include "settings/json_fields.h"
#include "shell/diag.h"

namespace zelmapp::settings {
namespace {

namespace f = fields;
using json = nlohmann::json;
using ojson = nlohmann::ordered_json;
using Step = Status;

// Stores a successful read into `into`.
template <class T>
Step store(f::Read<T> got, T& into) {
    // A failed read returns its error from this line, so `into` keeps the value it held before.
    into = ZELM_TRY(std::move(got));
    return {};
}

// An enumeration word, exactly as written (case matters).
template <class E, std::size_t N>
Step enumeration(const json& v, const std::array<std::pair<std::string_view, E>, N>& words, std::string_view expected,
                 E& into) {
    // Two different refusals come from here: a value that isn't a string is a type error, a string
    // outside the list is an unknown variant. Both quote `expected`, so that text must be kept in
    // step with the word table.
    if (!v.is_string()) return f::invalid_type(v, expected);
    const auto& word = v.get_ref<const std::string&>();
    for (const auto& [w, e] : words)
        if (word == w) {
            into = e;
            return {};
        }
    return f::unknown_variant(expected);
}

// These words must match what the row's writer produces, or a saved file would be refused on the
// next load.
constexpr std::array<std::pair<std::string_view, InjectMode>, 2> INJECT_WORDS{
    {{"type", InjectMode::Type}, {"paste", InjectMode::Paste}}};
constexpr std::array<std::pair<std::string_view, DictationMode>, 2> DICTATION_WORDS{
    {{"instant", DictationMode::Instant}, {"flow", DictationMode::Flow}}};
constexpr std::array<std::pair<std::string_view, MainWindowMode>, 3> WINDOW_WORDS{
    {{"auto", MainWindowMode::Auto}, {"normal", MainWindowMode::Normal}, {"maximized", MainWindowMode::Maximized}}};

// None is written as null rather than left out, so the key is present in every saved file.
ojson opt_text(const std::optional<std::string>& v) { return v ? ojson(*v) : ojson(nullptr); }
ojson opt_int(const std::optional<int32_t>& v) { return v ? ojson(*v) : ojson(nullptr); }
ojson list(const std::vector<std::string>& v) {
    ojson out = ojson::array();
    for (const auto& s : v) out.push_back(s);
    return out;
}

// The lambdas in the table capture nothing, so they convert to plain function pointers and the
// table can be constexpr. A table with fewer rows than KEY_COUNT would still compile, with null
// pointers in the remaining rows that to_ordered_json would then call; change the count and the
// rows together.
struct Field {
    std::string_view key;
    // Writes into the record on success; an error from it makes settings_from_document refuse the
    // whole file.
    Step (*read)(const json&, PersistedSettings&);
    ojson (*write)(const PersistedSettings&);
};

using S = PersistedSettings;

// One row per key, in written order: how the key is read and how it is written.
constexpr std::array<Field, KEY_COUNT> FIELDS{{
    {"mic", [](const json& v, S& s) { return store(f::optional_text(v), s.mic); },
     [](const S& s) { return opt_text(s.mic); }},
    {"inject_mode",
     [](const json& v, S& s) { return enumeration(v, INJECT_WORDS, "`type` or `paste`", s.inject_mode); },
     [](const S& s) { return ojson(inject_mode_word(s.inject_mode)); }},
    {"trailing_space", [](const json& v, S& s) { return store(f::boolean(v), s.trailing_space); },
     [](const S& s) { return ojson(s.trailing_space); }},
    {"silence_ms", [](const json& v, S& s) { return store(f::unsigned32(v), s.silence_ms); },
     [](const S& s) { return ojson(s.silence_ms); }},
    {"history_size", [](const json& v, S& s) { return store(f::unsigned32(v), s.history_size); },
     [](const S& s) { return ojson(s.history_size); }},
    {"history_unlimited", [](const json& v, S& s) { return store(f::boolean(v), s.history_unlimited); },
     [](const S& s) { return ojson(s.history_unlimited); }},
    {"persist_history", [](const json& v, S& s) { return store(f::boolean(v), s.persist_history); },
     [](const S& s) { return ojson(s.persist_history); }},
    {"pill_x", [](const json& v, S& s) { return store(f::optional_signed32(v), s.pill_x); },
     [](const S& s) { return opt_int(s.pill_x); }},
    {"pill_y", [](const json& v, S& s) { return store(f::optional_signed32(v), s.pill_y); },
     [](const S& s) { return opt_int(s.pill_y); }},
    {"shortcut", [](const json& v, S& s) { return store(f::text(v), s.shortcut); },
     [](const S& s) { return ojson(s.shortcut); }},
    {"transforms", [](const json& v, S& s) { return store(transforms::read_config(v), s.transforms); },
     [](const S& s) { return transforms::config_to_json(s.transforms); }},
    {"stats_enabled", [](const json& v, S& s) { return store(f::boolean(v), s.stats_enabled); },
     [](const S& s) { return ojson(s.stats_enabled); }},
    {"typing_baseline_wpm", [](const json& v, S& s) { return store(f::unsigned32(v), s.typing_baseline_wpm); },
     [](const S& s) { return ojson(s.typing_baseline_wpm); }},
    {"language", [](const json& v, S& s) { return store(f::text(v), s.language); },
     [](const S& s) { return ojson(s.language); }},
    {"multilingual_enabled", [](const json& v, S& s) { return store(f::boolean(v), s.multilingual_enabled); },
     [](const S& s) { return ojson(s.multilingual_enabled); }},
    {"model", [](const json& v, S& s) { return store(f::optional_text(v), s.model); },
     [](const S& s) { return opt_text(s.model); }},
    {"dictation_mode",
     [](const json& v, S& s) { return enumeration(v, DICTATION_WORDS, "`instant` or `flow`", s.dictation_mode); },
     [](const S& s) { return ojson(dictation_mode_name(s.dictation_mode)); }},
    {"onboarding_seen", [](const json& v, S& s) { return store(f::boolean(v), s.onboarding_seen); },
     [](const S& s) { return ojson(s.onboarding_seen); }},
    {"update_auto_check", [](const json& v, S& s) { return store(f::boolean(v), s.update_auto_check); },
     [](const S& s) { return ojson(s.update_auto_check); }},
    {"sounds_enabled", [](const json& v, S& s) { return store(f::boolean(v), s.sounds_enabled); },
     [](const S& s) { return ojson(s.sounds_enabled); }},
    {"notes_dir", [](const json& v, S& s) { return store(f::optional_text(v), s.notes_dir); },
     [](const S& s) { return opt_text(s.notes_dir); }},
    {"failed_note_deletions", [](const json& v, S& s) { return store(f::text_list(v), s.failed_note_deletions); },
     [](const S& s) { return list(s.failed_note_deletions); }},
    {"pinned_notes", [](const json& v, S& s) { return store(f::text_list(v), s.pinned_notes); },
     [](const S& s) { return list(s.pinned_notes); }},
    {"vocabulary",
     [](const json& v, S& s) {
         // The lenient reader hands back a plain list with no error to pass on, so a malformed
         // value in this key can't cause the file to be refused.
         s.vocabulary = f::lenient_text_list(v);
         return Step{};
     },
     [](const S& s) { return list(s.vocabulary); }},
    {"spoken_punctuation",
     [](const json& v, S& s) {
         // Only a literal true turns this on. A 1, a null or the string "true" reads as false, and
         // none of them is an error.
         s.spoken_punctuation = v.is_boolean() && v.get<bool>();
         return Step{};
     },
     [](const S& s) { return ojson(s.spoken_punctuation); }},
    {"no_punctuation_apps",
     [](const json& v, S& s) {
         // Lenient like vocabulary: this row reports success whatever the value is.
         s.no_punctuation_apps = f::lenient_text_list(v);
         return Step{};
     },
     [](const S& s) { return list(s.no_punctuation_apps); }},
    {"punctuation",
     [](const json& v, S& s) {
         // The reverse of spoken_punctuation: only a literal false turns this off. A 0 or a null
         // reads as true, which is also the default.
         s.punctuation = !v.is_boolean() || v.get<bool>();
         return Step{};
     },
     [](const S& s) { return ojson(s.punctuation); }},
    {"launch_at_login", [](const json& v, S& s) { return store(f::boolean(v), s.launch_at_login); },
     [](const S& s) { return ojson(s.launch_at_login); }},
    {"pill_always_on", [](const json& v, S& s) { return store(f::boolean(v), s.pill_always_on); },
     [](const S& s) { return ojson(s.pill_always_on); }},
    {"pill_slot",
     [](const json& v, S& s) -> Step {
         // An explicit null means no action and is kept as such. That differs from a missing key,
         // which never reaches this reader and leaves the default, OpenZelmpad.
         if (v.is_null()) {
             s.pill_slot.reset();
             return {};
         }
         if (!v.is_string()) return f::invalid_type(v, "`open-zelmpad` or null");
         if (v.get_ref<const std::string&>() != "open-zelmpad")
             return f::unknown_variant("`open-zelmpad`");
         s.pill_slot = PillSlotAction::OpenZelmpad;
         return {};
     },
     [](const S& s) { return s.pill_slot ? ojson("open-zelmpad") : ojson(nullptr); }},
    {"show_shortcut_on_pill", [](const json& v, S& s) { return store(f::boolean(v), s.show_shortcut_on_pill); },
     [](const S& s) { return ojson(s.show_shortcut_on_pill); }},
    {"shortcut_on_pill_auto_hidden",
     [](const json& v, S& s) { return store(f::boolean(v), s.shortcut_on_pill_auto_hidden); },
     [](const S& s) { return ojson(s.shortcut_on_pill_auto_hidden); }},
    {"main_window_mode",
     [](const json& v, S& s) {
         return enumeration(v, WINDOW_WORDS, "`auto`, `normal` or `maximized`", s.main_window_mode);
     },
     [](const S& s) { return ojson(main_window_mode_word(s.main_window_mode)); }},
    {"open_window_shortcut", [](const json& v, S& s) { return store(f::optional_text(v), s.open_window_shortcut); },
     [](const S& s) { return opt_text(s.open_window_shortcut); }},
    {"long_dictation_hold", [](const json& v, S& s) { return store(f::boolean(v), s.long_dictation_hold); },
     [](const S& s) { return ojson(s.long_dictation_hold); }},
    {"show_live_preview", [](const json& v, S& s) { return store(f::boolean(v), s.show_live_preview); },
     [](const S& s) { return ojson(s.show_live_preview); }},
    {"save_recordings", [](const json& v, S& s) { return store(f::boolean(v), s.save_recordings); },
     [](const S& s) { return ojson(s.save_recordings); }},
    {"prompts", [](const json& v, S& s) { return store(prompts::read_settings(v), s.prompts); },
     [](const S& s) { return prompts::settings_to_json(s.prompts); }},
    {"prompt_order",
     [](const json& v, S& s) {
         // Reports success for every value, so a damaged order doesn't cost the user the other
         // settings.
         s.prompt_order = f::lenient_text_list(v);
         return Step{};
     },
     [](const S& s) { return list(s.prompt_order); }},
    {"settings_schema", [](const json& v, S& s) { return store(f::unsigned32(v), s.settings_schema); },
     [](const S& s) { return ojson(s.settings_schema); }},
}};

// Strings in the record come from JSON or the platform and are UTF-8; a
// stray invalid byte is replaced rather than losing the whole file.
std::string dump(const auto& value, int indent) {
    return value.dump(indent, ' ', false, json::error_handler_t::replace);
}

// The JSON library's pretty form with two-space indentation, byte for byte,
// written straight into one string: the library's writer decodes every byte
// of every string one at a time, which is most of a save's serialising. A
// string that is not valid UTF-8 stops it (false), and the library's own
// writer decides what to do.
class PrettyWriter {
public:
    // Appends to the caller's string without clearing it, and keeps a reference, so the string
    // must outlive the writer.
    explicit PrettyWriter(std::string& out) : out_(out) {}

    // Works for both JSON types and follows the container's own order: insertion order for
    // ordered_json, key order for json. `depth` is the nesting level of the line the value starts
    // on; its members go one level deeper and its closing bracket returns to `depth`. After a
    // false result the output holds a partial text that the caller must discard.
    template <class J>
    bool value(const J& v, std::size_t depth) {
        switch (v.type()) {
            case json::value_t::object: {
                const auto& members = v.template get_ref<const typename J::object_t&>();
                if (members.empty()) {
                    // An empty object stays on one line as {}, which is what the library prints
                    // even with indentation on.
                    out_ += "{}";
                    return true;
                }
                out_ += "{\n";
                bool first = true;
                for (const auto& [key, member] : members) {
                    // The separator goes before every member but the first, so no comma trails the
                    // last one.
                    if (!first) out_ += ",\n";
                    first = false;
                    indent(depth + 1);
                    if (!string(key)) return false;
                    out_ += ": ";
                    if (!value(member, depth + 1)) return false;
                }
                out_ += '\n';
                indent(depth);
                out_ += '}';
                return true;
            }
            case json::value_t::array: {
                const auto& elements = v.template get_ref<const typename J::array_t&>();
                if (elements.empty()) {
                    out_ += "[]";
                    return true;
                }
                out_ += "[\n";
                bool first = true;
                for (const auto& element : elements) {
                    if (!first) out_ += ",\n";
                    first = false;
                    indent(depth + 1);
                    if (!value(element, depth + 1)) return false;
                }
                out_ += '\n';
                indent(depth);
                out_ += ']';
                return true;
            }
            case json::value_t::string: return string(v.template get_ref<const std::string&>());
            case json::value_t::boolean: out_ += v.template get<bool>() ? "true" : "false"; return true;
            case json::value_t::null: out_ += "null"; return true;
            // Signed and unsigned integers are separate cases because an unsigned value above the
            // int64_t maximum would come out negative if read as signed.
            case json::value_t::number_integer: out_ += std::to_string(v.template get<int64_t>()); return true;
            case json::value_t::number_unsigned: out_ += std::to_string(v.template get<uint64_t>()); return true;
            default:
                // Floating-point numbers (rare here) in the library's own shortest form.
                out_ += v.dump();
                return true;
        }
    }

private:
    // Two spaces a level: a member at depth 3 is preceded by 6 spaces.
    void indent(std::size_t depth) { out_.append(2 * depth, ' '); }

    // Copies stretches of ordinary bytes in one go and breaks off only at a byte that needs an
    // escape. Keys and string values both pass through here, so an invalid key stops the writer
    // too.
    bool string(const std::string& s) {
        // Checked before anything is appended, which lets the loop below treat bytes one by one
        // without decoding them.
        if (!utf8::valid(s)) return false;
        out_ += '"';
        std::size_t run = 0;  // start of the bytes copied as they are
        for (std::size_t i = 0; i < s.size(); ++i) {
            // The cast matters where char is signed: the bytes of a multi-byte UTF-8 character
            // would be negative, fall below 0x20 and be escaped as control characters.
            const auto c = static_cast<unsigned char>(s[i]);
            if (c >= 0x20 && c != '"' && c != '\\') continue;
            // Flushes the pending stretch before the escape. For a"b the quote is at i = 1: "a" is
            // copied, run becomes 2, the escaped quote follows, and the "b" is added after the
            // loop.
            out_.append(s, run, i - run);
            run = i + 1;
            switch (c) {
                case '"': out_ += "\\\""; break;
                case '\\': out_ += "\\\\"; break;
                case '\b': out_ += "\\b"; break;
                case '\f': out_ += "\\f"; break;
                case '\n': out_ += "\\n"; break;
                case '\r': out_ += "\\r"; break;
                case '\t': out_ += "\\t"; break;
                default: {
                    static constexpr char HEX[] = "0123456789abcdef";
                    out_ += "\\u00";
                    out_ += HEX[c >> 4];
                    out_ += HEX[c & 0xF];
                }
            }
        }
        // When the last byte was escaped, run equals the size and this appends nothing.
        out_.append(s, run, s.size() - run);
        out_ += '"';
        return true;
    }

    std::string& out_;
};

// The strict dump succeeds exactly when the text encodes `value` unchanged.
bool dump_exact(const auto& value, int indent, std::string& text) {
    // PrettyWriter knows only two-space indentation; any other indent goes straight to the
    // library.
    if (indent == 2) {
        text.clear();
        // Reserves 32768 bytes up front so that a text of usual size grows without repeated
        // reallocation.
        text.reserve(32 * 1024);
        // On failure `text` holds a partial result, which both assignments below replace
        // completely.
        if (PrettyWriter(text).value(value, 0)) return true;
    }
    try {
        // The strict handler throws on invalid UTF-8 instead of altering it, and that is how a
        // lossy encoding is noticed.
        text = value.dump(indent, ' ', false, json::error_handler_t::strict);
        return true;
    } catch (const json::exception&) {
        // The caller still gets a complete text to write, with the bad bytes replaced; false tells
        // it that the text and `value` differ.
        text = dump(value, indent);
        return false;
    }
}

}  // namespace

// Filled from FIELDS rather than typed out again, so the public key list can't drift from the
// table in content or order.
const std::array<std::string_view, KEY_COUNT> KEYS = [] {
    std::array<std::string_view, KEY_COUNT> keys{};
    for (std::size_t i = 0; i < KEY_COUNT; ++i) keys[i] = FIELDS[i].key;
    return keys;
}();

// The word comes from the shared name function, not from INJECT_WORDS; the two must agree for a
// saved mode to load again.
std::string_view inject_mode_word(InjectMode mode) { return inject_method_name(mode); }
std::string_view main_window_mode_word(MainWindowMode mode) { return main_window_mode_name(mode); }

// The values come from the member initialisers, so here launch_at_login is true and the schema is
// the current one, unlike a file that lacks those keys.
PersistedSettings default_settings() { return PersistedSettings{}; }

namespace {

// The reader's refusal with the place it concerns.
std::unexpected<Error> refused_at(Error problem, strict_json::Position at) {
    // The position is folded into the message text, so the error keeps its code and needs no extra
    // field for the place.
    problem.message = strict_json::located({std::move(problem.message), at});
    return std::unexpected(std::move(problem));
}

}  // namespace

// Starts from the defaults, so a missing key keeps its default apart from the two handled at the
// end. The first refused value ends the read and no partial record is returned. Keys without a row
// in FIELDS are not looked at here.
Result<PersistedSettings> settings_from_document(const strict_json::Document& document) {
    const json& root = document.value;
    if (!root.is_object()) return refused_at(f::invalid_type(root, "struct PersistedSettings").error(), {});
    PersistedSettings settings;
    // These flags are needed because the record can't show whether a value was read or is still
    // the default: launch_at_login is true in both cases when the file says true.
    bool saw_launch_at_login = false;
    bool saw_schema = false;
    for (const auto& field : FIELDS) {
        const json* v = f::member(root, field.key);
        // Null here means that the key is absent. A key present with a JSON null still goes to its
        // reader, which decides whether null is allowed.
        if (v == nullptr) continue;
        if (auto ok = field.read(*v, settings); !ok)
            return refused_at(f::in_member(field.key, std::move(ok).error()), document.where(field.key));
        if (field.key == "launch_at_login") saw_launch_at_login = true;
        if (field.key == "settings_schema") saw_schema = true;
    }
    // A file from before these keys existed never opted into starting at
    // sign-in and has been through no migration.
    if (!saw_launch_at_login) settings.launch_at_login = false;
    // Zero is what makes migrate run its step; leaving the default of 1 would make an old file
    // look already migrated.
    if (!saw_schema) settings.settings_schema = 0;
    return settings;
}

Result<PersistedSettings> parse_settings(std::string_view text) {
    auto document = strict_json::parse(text);
    // A syntax error gets the code "json"; errors in a well-formed file keep the code given by the
    // field reader.
    if (!document) return fail("json", strict_json::located(document.error()));
    return settings_from_document(*document);
}

// Changes the record in memory only and doesn't save it. A second call finds schema 1 and returns
// an empty list, and a schema above 1 is left as it is.
std::vector<MigrationNote> migrate(PersistedSettings& settings) {
    std::vector<MigrationNote> notes;
    if (settings.settings_schema == 0) {
        // Set whatever the file held, so a stored false becomes true once, during this step.
        // Afterwards the user's choice stays, because the schema is no longer 0.
        settings.update_auto_check = true;
        notes.push_back(MigrationNote{0, "update check on launch turned on"});
        settings.settings_schema = 1;
        ZLOG_INFO("zelmapp_lib", "settings: schema {} to {}, {}", 0, 1, notes.back().sentence);
    }
    return notes;
}

// ordered_json keeps insertion order, so the rows of FIELDS fix the order of the keys in the file.
ojson to_ordered_json(const PersistedSettings& settings) {
    ojson out = ojson::object();
    for (const auto& field : FIELDS) out[std::string(field.key)] = field.write(settings);
    return out;
}

// The plain json type keeps its objects sorted by key, so the conversion itself does the
// reordering.
json to_json_value(const PersistedSettings& settings) { return json(to_ordered_json(settings)); }

std::string to_pretty_json(const PersistedSettings& settings, const json& carried, std::optional<ojson>* encoded) {
    std::string text;
    // Anything but a non-empty object counts as nothing carried, and the text then keeps the
    // written order.
    if (!carried.is_object() || carried.empty()) {
        ojson ordered = to_ordered_json(settings);
        if (encoded == nullptr) return dump(ordered, 2);
        // The text is made before `ordered` is moved away. If bytes had to be replaced, `encoded`
        // is emptied so that no caller takes the value for what the text holds.
        if (dump_exact(ordered, 2, text))
            *encoded = std::move(ordered);
        else
            encoded->reset();
        return text;
    }
    json value = to_json_value(settings);
    // The record wins over a carried key of the same name. With carried keys "mic" and "theme",
    // "mic" keeps the record's value and "theme" is added.
    for (const auto& [key, v] : carried.items())
        if (!value.contains(key)) value[key] = v;
    if (encoded == nullptr) return dump(value, 2);
    // `value` already includes the carried keys, so the value handed back matches the full text
    // and not just the record.
    if (dump_exact(value, 2, text))
        *encoded = ojson(value);
    else
        encoded->reset();
    return text;
}

// Compares through the JSON form, so a setting takes part as soon as it has a row in FIELDS, with
// no separate list of fields to maintain. It builds both objects in full, which costs more than a
// direct comparison.
bool same_settings(const PersistedSettings& a, const PersistedSettings& b) {
    return to_ordered_json(a) == to_ordered_json(b);
}

}  // namespace zelmapp::settings
