// The pad's records as the pages and the older notes file write them.
#include "notes/zelmpad.h"

#include "base/json_text.h"
#include "base/result.h"

namespace zelmapp::zelmpad {
namespace {

// A note's members in the order both of its writers put them.
template <class Write>
void each_member(const Note& note, Write&& write) {
    // Both append_note and to_json(const Note&) walk this list, so a member added here reaches
    // both outputs, while note_from_json has to be extended by hand. append_note copies the keys
    // unescaped, so a key must hold no quote, backslash or control character.
    write("id", note.id);
    write("title", note.title);
    write("body", note.body);
    write("created_ms", note.created_ms);
    write("updated_ms", note.updated_ms);
    write("delete_failed", note.delete_failed);
    write("pinned", note.pinned);
}

// The overload is picked by the member's own C++ type. A plain int member would not compile, being
// equally convertible to uint64_t and bool.
void append_value(std::string& out, const std::string& value) { json_text::append_string(out, value); }
void append_value(std::string& out, uint64_t value) { json_text::append_number(out, value); }
void append_value(std::string& out, bool value) { json_text::append_bool(out, value); }

void append_note(std::string& out, const Note& note) {
    // The first member is preceded by the opening brace and each later one by a comma, giving
    // {"id":"a.md","title":"a",...}. With no members at all the opening brace would be missing.
    char separator = '{';
    each_member(note, [&](std::string_view key, const auto& value) {
        out += separator;
        separator = ',';
        out += '"';
        out += key;
        out += "\":";
        append_value(out, value);
    });
    out += '}';
}

template <class Item, class Append>
void append_array(std::string& out, const std::vector<Item>& list, Append append) {
    // An empty list still gives [], never null.
    out += '[';
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i != 0) out += ',';
        append(list[i]);
    }
    out += ']';
}

}  // namespace

nlohmann::ordered_json to_json(const Note& note) {
    nlohmann::ordered_json out;
    // ordered_json keeps keys in insertion order, so the result follows the order of each_member.
    each_member(note, [&](const char* key, const auto& value) { out[key] = value; });
    return out;
}

std::string_view status_text(VaultStatus status) {
    switch (status) {
        case VaultStatus::NotYetLoaded: return "not_yet_loaded";
        case VaultStatus::Ready: return "ready";
        case VaultStatus::ReadFailed: return "read_failed";
    }
    // Reached only by a value outside the enumerators, which is then reported as a failed read.
    return "read_failed";
}

// Written as text: thousands of notes built as a JSON value first cost
// more than reading them.
std::string listing_text(const VaultListing& listing) {
    using namespace json_text;
    // An estimate to spare reallocations, not a limit: the string still grows if it falls short. A
    // note with a 10-byte id, a 7-byte title and a 1000-byte body adds 10 + 7 + 1100 + 150 = 1267.
    // Multiplying before dividing matters, since 11 / 10 alone is 1 in integers.
    std::size_t size = 200;
    for (const auto& note : listing.notes) size += note.id.size() + note.title.size() + note.body.size() * 11 / 10 + 150;
    std::string out;
    out.reserve(size);
    out += "{\"notes\":";
    append_array(out, listing.notes, [&](const Note& note) { append_note(out, note); });
    // Each key after the first carries its own leading comma, so members can be reordered only
    // together with their commas.
    out += ",\"skipped\":";
    append_number(out, listing.skipped);
    out += ",\"authoritative\":";
    append_bool(out, listing.authoritative);
    out += ",\"unresolved\":";
    append_array(out, listing.unresolved, [&](const std::string& path) { append_string(out, path); });
    out += ",\"containment_checked\":";
    append_bool(out, listing.containment_checked);
    out += ",\"status\":";
    append_string(out, status_text(listing.status));
    out += '}';
    return out;
}

nlohmann::ordered_json to_json(const SaveOutcome& outcome) {
    nlohmann::ordered_json out;
    out["note"] = to_json(outcome.note);
    // Without a warning the key is still written, as null.
    out["warning"] = outcome.warning ? nlohmann::ordered_json(*outcome.warning) : nlohmann::ordered_json(nullptr);
    return out;
}

nlohmann::ordered_json to_json(const std::optional<NoteRequest>& request) {
    // No request becomes a bare JSON null, not an object with empty members.
    if (!request) return nullptr;
    nlohmann::ordered_json out;
    if (request->kind == NoteRequest::Kind::Existing) {
        out["note"] = "existing";
        out["id"] = request->id;
    } else {
        out["note"] = "new";
    }
    return out;
}

namespace {

// A key that is present but null counts as a wrong type, not as missing.
Result<std::string> text_member(const nlohmann::json& value, const char* key) {
    auto it = value.find(key);
    if (it == value.end()) return fail("invalid", std::string("missing field `") + key + "`");
    if (!it->is_string()) return fail("invalid", std::string("invalid type for `") + key + "`, expected a string");
    return it->get<std::string>();
}

Result<uint64_t> time_member(const nlohmann::json& value, const char* key) {
    auto it = value.find(key);
    if (it == value.end()) return fail("invalid", std::string("missing field `") + key + "`");
    // A reader may hold a non-negative count as a signed integer.
    if (it->is_number_unsigned()) return it->get<uint64_t>();
    // A signed 5 is accepted as 5; -1 and the floating-point 5.0 both fall through to the error.
    if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
    return fail("invalid", std::string("invalid type for `") + key + "`, expected an unsigned integer");
}

Result<bool> flag_member(const nlohmann::json& value, const char* key) {
    auto it = value.find(key);
    // Unlike the text and time members, a flag may be absent and then reads as false; a present
    // null is still refused.
    if (it == value.end()) return false;
    if (!it->is_boolean()) return fail("invalid", std::string("invalid type for `") + key + "`, expected a boolean");
    return it->get<bool>();
}

}  // namespace

// Members are checked in this order and the first failure is the one returned; unknown keys are
// ignored. parse_legacy gives up on the whole array when one element fails here.
Result<Note> note_from_json(const nlohmann::json& value) {
    if (!value.is_object()) return fail("invalid", "invalid type: expected a note object");
    Note note;
    note.id = ZELM_TRY(text_member(value, "id"));
    note.title = ZELM_TRY(text_member(value, "title"));
    note.body = ZELM_TRY(text_member(value, "body"));
    note.created_ms = ZELM_TRY(time_member(value, "created_ms"));
    note.updated_ms = ZELM_TRY(time_member(value, "updated_ms"));
    note.delete_failed = ZELM_TRY(flag_member(value, "delete_failed"));
    note.pinned = ZELM_TRY(flag_member(value, "pinned"));
    return note;
}

Result<NoteRequest> note_request_from_json(const nlohmann::json& value) {
    if (!value.is_object()) return fail("invalid", "invalid type: expected a note request object");
    const std::string tag = ZELM_TRY(text_member(value, "note"));
    // An id sent along with "new" is ignored, whereas "existing" fails without a string id.
    if (tag == "new") return NoteRequest{NoteRequest::Kind::New, {}};
    if (tag == "existing") return NoteRequest{NoteRequest::Kind::Existing, ZELM_TRY(text_member(value, "id"))};
    return fail("invalid", "unknown variant of `note`, expected `existing` or `new`");
}

}  // namespace zelmapp::zelmpad
