// The pad's records as the pages and the older notes file write them.
#include "notes/zelmpad.h"

#include "base/json_text.h"
#include "base/result.h"

namespace zelmapp::zelmpad {

nlohmann::ordered_json to_json(const Note& note) {
    nlohmann::ordered_json out;
    out["id"] = note.id;
    out["title"] = note.title;
    out["body"] = note.body;
    out["created_ms"] = note.created_ms;
    out["updated_ms"] = note.updated_ms;
    out["delete_failed"] = note.delete_failed;
    out["pinned"] = note.pinned;
    return out;
}

std::string_view status_text(VaultStatus status) {
    switch (status) {
        case VaultStatus::NotYetLoaded: return "not_yet_loaded";
        case VaultStatus::Ready: return "ready";
        case VaultStatus::ReadFailed: return "read_failed";
    }
    return "read_failed";
}

// Written as text: thousands of notes built as a JSON value first cost
// more than reading them.
std::string listing_text(const VaultListing& listing) {
    using namespace json_text;
    std::size_t size = 200;
    for (const auto& note : listing.notes) size += note.id.size() + note.title.size() + note.body.size() * 11 / 10 + 150;
    std::string out;
    out.reserve(size);
    out += "{\"notes\":[";
    for (std::size_t i = 0; i < listing.notes.size(); ++i) {
        const Note& note = listing.notes[i];
        if (i != 0) out += ',';
        out += "{\"id\":";
        append_string(out, note.id);
        out += ",\"title\":";
        append_string(out, note.title);
        out += ",\"body\":";
        append_string(out, note.body);
        out += ",\"created_ms\":";
        append_number(out, note.created_ms);
        out += ",\"updated_ms\":";
        append_number(out, note.updated_ms);
        out += ",\"delete_failed\":";
        append_bool(out, note.delete_failed);
        out += ",\"pinned\":";
        append_bool(out, note.pinned);
        out += '}';
    }
    out += "],\"skipped\":";
    append_number(out, listing.skipped);
    out += ",\"authoritative\":";
    append_bool(out, listing.authoritative);
    out += ",\"unresolved\":[";
    for (std::size_t i = 0; i < listing.unresolved.size(); ++i) {
        if (i != 0) out += ',';
        append_string(out, listing.unresolved[i]);
    }
    out += "],\"containment_checked\":";
    append_bool(out, listing.containment_checked);
    out += ",\"status\":";
    append_string(out, status_text(listing.status));
    out += '}';
    return out;
}

nlohmann::ordered_json to_json(const SaveOutcome& outcome) {
    nlohmann::ordered_json out;
    out["note"] = to_json(outcome.note);
    out["warning"] = outcome.warning ? nlohmann::ordered_json(*outcome.warning) : nlohmann::ordered_json(nullptr);
    return out;
}

nlohmann::ordered_json to_json(const std::optional<NoteRequest>& request) {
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
    if (it->is_number_integer() && it->get<int64_t>() >= 0) return static_cast<uint64_t>(it->get<int64_t>());
    return fail("invalid", std::string("invalid type for `") + key + "`, expected an unsigned integer");
}

Result<bool> flag_member(const nlohmann::json& value, const char* key) {
    auto it = value.find(key);
    if (it == value.end()) return false;
    if (!it->is_boolean()) return fail("invalid", std::string("invalid type for `") + key + "`, expected a boolean");
    return it->get<bool>();
}

}  // namespace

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
    if (tag == "new") return NoteRequest{NoteRequest::Kind::New, {}};
    if (tag == "existing") return NoteRequest{NoteRequest::Kind::Existing, ZELM_TRY(text_member(value, "id"))};
    return fail("invalid", "unknown variant of `note`, expected `existing` or `new`");
}

}  // namespace zelmapp::zelmpad
