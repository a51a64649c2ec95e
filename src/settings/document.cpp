/*
 * Turns the bytes of settings.json into settings and a judgement of how fully this build
 * understands them. At startup the path is resolved, the file is read within a size bound and
 * classified, its provenance is stored in SettingsSaveState, and the settings are migrated. A
 * provenance pairs the fidelity with a digest, taken over a canonical encoding when the file
 * parsed as settings and over the raw bytes otherwise, so two states of the file can be compared.
 * A file that can't be understood yields defaults, a banner sentence and, if it was read whole, an
 * attempt to copy it aside.
 */
#include "settings/document.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "base/utf8.h"
#include "context/identity.h"
#include "settings/save.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/log_names.h"

namespace zelmapp::settings {
namespace {

using json = nlohmann::json;

constexpr const char* TARGET = "zelmapp_lib::settings";

// Unicode White_Space from both ends leaves nothing.
bool blank(std::string_view text) { return utf8::trim_start(text).empty(); }

// Eight bytes, most significant first: 258 becomes six zero bytes, then 1, then 2. The fixed width
// means no separator is needed.
void put_length(std::string& out, uint64_t n) {
    for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((n >> shift) & 0xFF));
}

// The length in front keeps neighbouring texts apart: "ab" then "c" encodes differently from "a"
// then "bc".
void put_text(std::string& out, std::string_view text) {
    put_length(out, text.size());
    out.append(text);
}

// Up to this size every whole number has an exact double.
constexpr double TWO_TO_53 = 9007199254740992.0;

// Callers pass whole numbers no larger than 2^53 in magnitude, so the cast stays in range and
// loses nothing.
std::string integral_text(double d) {
    if (d == 0) return "0";  // minus zero too
    return std::to_string(static_cast<int64_t>(d));
}

// The number's text in the fingerprint: whole numbers in plain decimal
// whatever their notation (up to 2^53 through a double, as the value reads);
// anything else as the writer prints it, which is the same for one value.
template <class J>
std::string number_text(const J& v) {
    // Unsigned comes first because is_number_integer is also true for unsigned values, and one
    // above the signed maximum would be misread as int64_t.
    if (v.is_number_unsigned()) {
        auto u = v.template get<uint64_t>();
        double d = static_cast<double>(u);
        return d <= TWO_TO_53 ? integral_text(d) : std::to_string(u);
    }
    if (v.is_number_integer()) {
        auto i = v.template get<int64_t>();
        double d = static_cast<double>(i);
        return std::fabs(d) <= TWO_TO_53 ? integral_text(d) : std::to_string(i);
    }
    double d = v.template get<double>();
    // 5.0 and 5e0 equal their own truncation and give "5", the same text as the integer 5; 0.5
    // does not and falls through to the writer's form.
    if (std::isfinite(d) && std::trunc(d) == d) {
        if (std::fabs(d) <= TWO_TO_53) return integral_text(d);
        // Beyond 2^53 a double is still a whole number: its plain decimal
        // form, so 1e17 and 100000000000000000 fingerprint alike.
        return fmt::format("{:.0f}", d);
    }
    return v.dump();
}

// Writes a type byte followed by the value, recursively. The object {"a":1} becomes byte 5, the
// count 1, the length 1 and "a", then byte 2, the length 1 and "1". The type byte keeps the string
// "1" and the number 1 apart.
template <class J>
void encode(std::string& out, const J& v) {
    switch (v.type()) {
        case json::value_t::null: out.push_back('\x00'); return;
        case json::value_t::boolean:
            out.push_back('\x01');
            out.push_back(v.template get<bool>() ? '\x01' : '\x00');
            return;
        case json::value_t::number_integer:
        case json::value_t::number_unsigned:
        case json::value_t::number_float:
            // The three number kinds share one type byte, so how the parser stored a number
            // doesn't change the fingerprint.
            out.push_back('\x02');
            put_text(out, number_text(v));
            return;
        case json::value_t::string:
            out.push_back('\x03');
            put_text(out, v.template get_ref<const std::string&>());
            return;
        case json::value_t::array:
            out.push_back('\x04');
            // The element count marks where a nested array ends, so [[1],2] and [[1,2]] encode
            // differently.
            put_length(out, v.size());
            for (const auto& element : v) encode(out, element);
            return;
        case json::value_t::object: {
            out.push_back('\x05');
            put_length(out, v.size());
            // Members in ascending byte order of their keys; the sorted tree
            // already holds them so, the ordered one is sorted here.
            const auto& members = v.template get_ref<const typename J::object_t&>();
            // Pointers are sorted, so no member is copied. The sorted and the ordered tree of the
            // same content must encode alike, since a written document is fingerprinted from an
            // ordered tree and a loaded one from a sorted tree.
            std::vector<const typename J::object_t::value_type*> sorted;
            sorted.reserve(members.size());
            for (const auto& member : members) sorted.push_back(&member);
            if constexpr (!std::is_same_v<J, json>)
                std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->first < b->first; });
            for (const auto* member : sorted) {
                put_text(out, member->first);
                encode(out, member->second);
            }
            return;
        }
        // Binary and discarded values take null's byte; parsing JSON text successfully yields
        // neither.
        default:
            out.push_back('\x00');
            return;
    }
}

// Adds one value to a hash the caller has started and will finish. Each encoding shows its own
// end, so several values can be fed in a row without running together.
template <class J>
void feed(crypto_hash_sha256_state& state, const J& value) {
    std::string encoded;
    encode(encoded, value);
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(encoded.data()), encoded.size());
}

Fingerprint sha256(std::string_view bytes) {
    Fingerprint out{};
    unsigned int length = 0;
    // The length is checked as well as the return value, so a digest that doesn't fill the
    // Fingerprint is also computed again.
    if (EVP_Digest(bytes.data(), bytes.size(), out.data(), &length, EVP_sha256(), nullptr) != 1 ||
        length != out.size()) {
        // libcrypto could not run its digest: the portable one gives the same bytes.
        crypto_hash_sha256(out.data(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    }
    return out;
}

template <class J>
Fingerprint digest_of(const J& value) {
    std::string encoded;
    encode(encoded, value);
    return sha256(encoded);
}

// Finds the file's keys that the record has no place for. Those at the top level are kept with
// their values; deeper ones only set a flag. With a record of {"a":{}}, the file
// {"x":1,"a":{"y":2}} gives top_level {"x":1} and nested true.
template <class R>
void collect(const json& file, const R& record, std::size_t depth, UnknownKeys& collector) {
    if (file.is_array() && record.is_array()) {
        // Elements of arrays with different lengths can't be paired, so they are not searched
        // here; holds_as_stored reports the difference.
        if (file.empty() || file.size() != record.size()) return;
        for (std::size_t i = 0; i < file.size(); ++i) collect(file[i], record[i], depth + 1, collector);
        return;
    }
    if (file.is_object() && record.is_object()) {
        for (const auto& [key, value] : file.items()) {
            auto found = record.find(key);
            // A found key may still hold a value of another type. The recursive call then does
            // nothing, and holds_as_stored reports the mismatch.
            if (found != record.end())
                collect(value, *found, depth + 1, collector);
            else if (depth == 0)
                collector.top_level[key] = value;
            else
                collector.nested = true;
        }
    }
}

// Whether the record holds every value of the file as the file holds it:
// walked beside each other, every member the record has a place for must be
// equal (numbers by value, whatever their notation). Members the record has
// no place for are the unknown keys' business, not this.
template <class R>
bool holds_as_stored(const json& file, const R& record) {
    if (file.is_object() && record.is_object()) {
        for (const auto& [key, value] : file.items()) {
            auto found = record.find(key);
            if (found != record.end() && !holds_as_stored(value, *found)) return false;
        }
        return true;
    }
    if (file.is_array() && record.is_array()) {
        if (file.size() != record.size()) return false;
        for (std::size_t i = 0; i < file.size(); ++i)
            if (!holds_as_stored(file[i], record[i])) return false;
        return true;
    }
    // Numbers are compared before the types, because 5 and 5.0 have different types in the tree
    // but count as the same value.
    if (file.is_number() && record.is_number()) return number_text(file) == number_text(record);
    if (file.type() != record.type()) return false;
    if (file.is_string()) return file.template get_ref<const std::string&>() == record.template get_ref<const std::string&>();
    if (file.is_boolean()) return file.template get<bool>() == record.template get<bool>();
    // The types are equal by now, so two nulls are the match left to accept.
    return file.is_null();
}

// No settings are assigned, and the digest covers the raw bytes because there is no usable record
// to fingerprint canonically.
SettingsDocument unparseable(std::string_view bytes) {
    SettingsDocument doc;
    doc.provenance = SettingsProvenance::read(Fidelity::NotAtAll, raw_digest(bytes));
    doc.outcome = {SettingsLoadOutcome::Kind::Unparseable};
    return doc;
}

// A parsed record: the defaults when it holds nothing else.
SettingsLoadOutcome outcome_of(Fidelity fidelity, const nlohmann::ordered_json& record_value) {
    static const nlohmann::ordered_json DEFAULT_VALUE = to_ordered_json(default_settings());
    // Unknown keys rule out Defaults: a file with default values and one extra key is Populated,
    // so the key is not overlooked.
    if (fidelity == Fidelity::Wholly && record_value == DEFAULT_VALUE) return {SettingsLoadOutcome::Kind::Defaults};
    return {SettingsLoadOutcome::Kind::Populated, fidelity};
}

SettingsDocument classify_text(const std::string& text) {
    // A blank file counts as Empty, fully understood and holding defaults, instead of failing in
    // the parser.
    if (blank(text)) {
        SettingsDocument doc;
        doc.settings = default_settings();
        doc.provenance = SettingsProvenance::read(Fidelity::Wholly, raw_digest(text));
        doc.outcome = {SettingsLoadOutcome::Kind::Empty};
        return doc;
    }
    auto parsed = strict_json::parse(text);
    if (!parsed) return unparseable(text);
    auto record = settings_from_document(*parsed);
    // Well-formed JSON that doesn't convert to settings ends the same way as broken JSON.
    if (!record) return unparseable(text);

    // The record is turned back into a tree so it can be walked beside the file; whatever the
    // conversion dropped or changed shows up as a difference.
    const nlohmann::ordered_json record_value = to_ordered_json(*record);
    UnknownKeys unknown;
    collect(parsed->value, record_value, 0, unknown);

    SettingsDocument doc;
    // Lossy concerns known keys whose value changed in the conversion. It is separate from
    // fidelity, which concerns keys the record doesn't know.
    doc.lossy = !holds_as_stored(parsed->value, record_value);
    Fidelity fidelity = Fidelity::Wholly;
    // Nested unknown keys decide first, because their values were not collected and can't be
    // carried over as top-level ones can.
    if (unknown.nested)
        fidelity = Fidelity::ExceptNested;
    else if (!unknown.top_level.empty())
        fidelity = Fidelity::ExceptTopLevel;
    doc.outcome = outcome_of(fidelity, record_value);
    // The fingerprint comes from the parsed tree, so changes in spacing or key order alone leave
    // it the same.
    doc.provenance = SettingsProvenance::read(fidelity, canonical_fingerprint(parsed->value));
    doc.unknown_keys = std::move(unknown.top_level);
    doc.settings = std::move(*record);
    return doc;
}

}  // namespace

std::string_view fidelity_name(Fidelity fidelity) {
    switch (fidelity) {
        case Fidelity::Wholly: return "Wholly";
        case Fidelity::ExceptTopLevel: return "ExceptTopLevel";
        case Fidelity::ExceptNested: return "ExceptNested";
        case Fidelity::NotAtAll: break;
    }
    return "NotAtAll";
}

// Two absent files match, and two reads match when both fidelity and fingerprint agree. A
// provenance of any other kind matches nothing, not even itself.
bool provenances_match(const SettingsProvenance& a, const SettingsProvenance& b) {
    using K = SettingsProvenance::Kind;
    if (a.kind == K::Absent && b.kind == K::Absent) return true;
    return a.kind == K::Read && b.kind == K::Read && a.fidelity == b.fidelity && a.fingerprint == b.fingerprint;
}

std::string SettingsLoadOutcome::name() const {
    switch (kind) {
        case Kind::Absent: return "Absent";
        case Kind::Unreadable: return "Unreadable";
        case Kind::Empty: return "Empty";
        case Kind::Defaults: return "Defaults";
        // Only this kind shows its fidelity, as in "Populated(ExceptNested)".
        case Kind::Populated: return "Populated(" + std::string(fidelity_name(fidelity)) + ")";
        case Kind::Unparseable: break;
    }
    return "Unparseable";
}

Result<std::filesystem::path> settings_path(const App& app) {
    auto dir = lib::data_dir(app.platform.system);
    if (!dir) return fail("no_data_dir", "the local application-data folder cannot be named");
    return *dir / "settings.json";
}

Result<std::filesystem::path> models_dir(const App& app) {
    auto dir = lib::data_dir(app.platform.system);
    if (!dir) return fail("no_data_dir", "the local application-data folder cannot be named");
    auto models = *dir / "models";
    // A folder that can't be created is only logged. The path is still returned, so callers must
    // expect later file operations in it to fail.
    if (auto made = app.platform.files.create_dirs(models); !made)
        ZLOG_WARN(TARGET, "settings: mkdir {} failed: {}", lib::file_name_for_log(models), made.error().what);
    return models;
}

// Covers both a missing file and a missing folder on the way to it.
bool is_not_found(const platform::FsError& error) {
    return error.code == platform::fs_code::NOT_FOUND || error.code == platform::fs_code::PATH_NOT_FOUND;
}

bool path_is_absent(platform::Files& files, const std::filesystem::path& path) {
    auto kind = files.kind_of(path);
    if (kind) return *kind == platform::EntryKind::Missing;
    // A lookup that fails for another reason, such as denied access, does not count as absence.
    return is_not_found(kind.error());
}

SettingsRead read_settings_file(platform::Files& files, const std::filesystem::path& path) {
    SettingsRead read;
    auto bytes = files.read_file_within(path, MAX_SETTINGS_BYTES);
    // The content stays empty for a file over the bound, so only the flag and the size describe
    // it.
    if (!bytes && platform::is_too_large(bytes.error())) {
        read.kind = SettingsRead::Kind::Bytes;
        read.too_large = true;
        if (auto meta = files.metadata(path)) read.size = meta->size;
        // The metadata call can fail, or the file can shrink after the read. The maximum keeps the
        // reported size above the bound, so it agrees with too_large.
        read.size = std::max<uint64_t>(read.size, MAX_SETTINGS_BYTES + 1);
        return read;
    }
    if (!bytes) {
        // Absent needs two agreeing answers: the read found nothing and a separate lookup finds
        // nothing either. A path that exists but couldn't be opened is Unreadable.
        read.kind = is_not_found(bytes.error()) && path_is_absent(files, path) ? SettingsRead::Kind::Absent
                                                                                : SettingsRead::Kind::Unreadable;
        read.error = std::move(bytes).error();
        return read;
    }
    // Bytes that aren't valid UTF-8 are kept for the digest and the backup, but read_document
    // never tries to parse them.
    read.kind = utf8::valid(*bytes) ? SettingsRead::Kind::Text : SettingsRead::Kind::Bytes;
    read.content = std::move(*bytes);
    return read;
}

// Works only on what was already read and touches no file. Every answer except Unreadable sets a
// provenance, and a document without settings leaves the caller on its defaults.
SettingsDocument read_document(const SettingsRead& read) {
    switch (read.kind) {
        case SettingsRead::Kind::Absent: {
            SettingsDocument doc;
            doc.settings = default_settings();
            doc.provenance = SettingsProvenance::absent();
            doc.outcome = {SettingsLoadOutcome::Kind::Absent};
            return doc;
        }
        case SettingsRead::Kind::Unreadable: return SettingsDocument{};
        case SettingsRead::Kind::Bytes:
        case SettingsRead::Kind::Text: break;
    }
    // The second test applies the same bound to content that arrives without the flag.
    if (read.too_large || read.content.size() > MAX_SETTINGS_BYTES) {
        SettingsDocument doc = unparseable(read.content);
        doc.too_large = true;
        return doc;
    }
    if (read.kind == SettingsRead::Kind::Bytes) return unparseable(read.content);
    return classify_text(read.content);
}

// Describes a file from the tree that was written, without reading it back. For the fingerprint to
// match a later read, the tree must be the whole file, carried keys included. The settings field
// is not filled in.
SettingsDocument written_document(const nlohmann::ordered_json& written, const json& carried) {
    SettingsDocument doc;
    const bool carry = carried.is_object() && !carried.empty();
    // Every key of the record has its field; only carried keys are unknown.
    const Fidelity fidelity = carry ? Fidelity::ExceptTopLevel : Fidelity::Wholly;
    doc.outcome = outcome_of(fidelity, written);
    doc.provenance = SettingsProvenance::read(fidelity, canonical_fingerprint(written));
    if (carry) doc.unknown_keys = carried;
    return doc;
}

void fingerprint_value(crypto_hash_sha256_state& state, const json& value) { feed(state, value); }
void fingerprint_value(crypto_hash_sha256_state& state, const nlohmann::ordered_json& value) { feed(state, value); }

Fingerprint canonical_fingerprint(const json& value) { return digest_of(value); }
Fingerprint canonical_fingerprint(const nlohmann::ordered_json& value) { return digest_of(value); }

Fingerprint raw_digest(std::string_view bytes) { return sha256(bytes); }

void collect_unknown_keys(const json& file, const json& record, std::size_t depth, UnknownKeys& collector) {
    collect(file, record, depth, collector);
}

void collect_unknown_keys(const json& file, const nlohmann::ordered_json& record, std::size_t depth,
                          UnknownKeys& collector) {
    collect(file, record, depth, collector);
}

namespace {

// The speech model a settings file this build cannot read still names, when
// its file is in the models folder: the one choice whose loss leaves the
// shortcut doing nothing.
std::optional<std::string> salvage_model(App& app, const std::string& text) {
    // With exceptions turned off, bad syntax gives a discarded value, which is not an object. The
    // empty text of an oversized file ends here too.
    const json parsed = json::parse(text, nullptr, false);
    if (!parsed.is_object()) return std::nullopt;
    auto found = parsed.find("model");
    if (found == parsed.end() || !found->is_string()) return std::nullopt;
    const std::string id = found->get<std::string>();
    // The id becomes a file name below, so it may hold only letters, digits, dots, hyphens and
    // underscores and may not start with a dot. "../x" fails on its first character and "a/b" on
    // the slash, which keeps the lookup inside the models folder.
    const bool plain = !id.empty() && id.size() <= 128 && id.front() != '.' &&
                       std::all_of(id.begin(), id.end(), [](char c) {
                           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                  c == '.' || c == '-' || c == '_';
                       });
    if (!plain) return std::nullopt;
    auto folder = models_dir(app);
    if (!folder) return std::nullopt;
    auto kind = app.platform.files.kind_of(*folder / id);
    // The choice is kept only if it names an existing regular file; a folder of that name doesn't
    // count.
    if (!kind || *kind != platform::EntryKind::File) return std::nullopt;
    ZLOG_INFO(TARGET, "settings: the speech model choice was kept from the unreadable file");
    return id;
}

// The text in `kept` is either empty or starts with its own comma, so it fits directly after
// "default settings".
std::string left_as_it_was(const std::string& kept, const std::filesystem::path& path) {
    return fmt::format(
        "ZelmApp couldn't read its settings file, so it started with default settings{}. The old file is left as it "
        "was, at {}, and ZelmApp copies it aside before it saves over it.",
        kept, path.string());
}

// Copies the unreadable file aside at once and puts the sentence that says
// so on the main window's banner, which shows it until a save succeeds.
void tell_unreadable(App& app, const std::filesystem::path& path, const std::string& bytes, bool read_whole,
                     const SettingsProvenance& provenance, bool model_kept) {
    auto& shared = app.get<SettingsSaveState>();
    const std::string kept = model_kept ? ", keeping only your choice of speech model" : "";
    std::string sentence;
    if (!read_whole) {
        // A file over the bound was never read into memory, and copying
        // megabytes would hold up the start: the first save streams it aside.
        ZLOG_WARN(TARGET, "settings: the oversized file is left as it was until a save copies it aside");
        sentence = left_as_it_was(kept, path);
    } else if (auto backup = back_up_file(app, path, bytes)) {
        {
            // Recorded only after the copy succeeded, so it stands for content that has a backup.
            // This lock is released before the banner's is taken; the two are never held together
            // here.
            std::lock_guard lock(shared.provenance_mu);
            shared.preserved_at_load = provenance;
        }
        ZLOG_WARN(TARGET, "settings: the unreadable file was copied aside as {}", lib::file_name_for_log(*backup));
        sentence = fmt::format(
            "ZelmApp couldn't read its settings file, so it started with default settings{}. The old file was kept "
            "as a backup: {}",
            kept, backup->string());
    } else {
        ZLOG_WARN(TARGET, "settings: the unreadable file could not be copied aside yet ({}); it is left as it was",
                  backup.error().message);
        sentence = left_as_it_was(kept, path);
    }
    std::lock_guard lock(shared.banner_mu);
    shared.banner = std::move(sentence);
}

}  // namespace

StartupSettings load_startup_settings(App& app) {
    StartupSettings out;
    // Defaults are in place first, so each branch below that can't use the file still returns
    // complete settings.
    out.settings = default_settings();
    auto& shared = app.get<SettingsSaveState>();

    auto path = settings_path(app);
    if (!path) {
        ZLOG_WARN(TARGET, "settings: could not resolve app_local_data_dir; using defaults");
        out.outcome = {SettingsLoadOutcome::Kind::Unreadable};
        // Migration also runs on this early return, so the caller gets a migrations result on both
        // ways out.
        out.migrations = migrate(out.settings);
        return out;
    }
    const std::string name = lib::file_name_for_log(*path);
    SettingsRead read = read_settings_file(app.platform.files, *path);
    SettingsDocument doc = read_document(read);
    out.outcome = doc.outcome;

    using K = SettingsLoadOutcome::Kind;
    switch (doc.outcome.kind) {
        case K::Absent:
            ZLOG_INFO(TARGET, "settings: no saved {} — first run, using defaults", name);
            out.origin = ProfileOrigin::FirstRun;
            break;
        case K::Unreadable:
            if (is_not_found(read.error))
                ZLOG_INFO(TARGET, "settings: no saved {} — first run, using defaults", name);
            else if (platform::is_not_a_file(read.error))
                ZLOG_ERROR(TARGET,
                           "settings: {} is not a regular file (a folder, pipe, socket or device); using defaults, "
                           "and no save will replace it",
                           name);
            else
                ZLOG_ERROR(TARGET,
                           "settings: could not read {} ({}); using defaults, and saves are guarded until a read "
                           "succeeds",
                           name, read.error.what);
            break;
        case K::Unparseable:
            if (doc.too_large)
                ZLOG_WARN(TARGET, "settings: {} is {} bytes, more than the {} bytes a settings file may hold; not read",
                          name, read.too_large ? read.size : read.content.size(), MAX_SETTINGS_BYTES);
            ZLOG_WARN(TARGET,
                      "settings: {} is not settings this build can read; using defaults. It will be copied aside "
                      "before anything overwrites it",
                      name);
            // For an oversized file the content is empty, so no model can be recovered from it.
            out.settings.model = salvage_model(app, read.content);
            tell_unreadable(app, *path, read.content, !read.too_large, doc.provenance, out.settings.model.has_value());
            break;
        case K::Empty: ZLOG_INFO(TARGET, "settings: loaded from {}", name); break;
        case K::Defaults:
        case K::Populated:
            ZLOG_INFO(TARGET, "settings: loaded from {}", name);
            // Both kinds come from the end of classify_text, which always fills in the settings,
            // so the dereference is valid.
            out.settings = std::move(*doc.settings);
            out.origin = ProfileOrigin::Loaded;
            break;
    }
    {
        std::lock_guard lock(shared.provenance_mu);
        // Stored for every outcome that reaches the switch. It describes the file as it was read,
        // before migration changes the settings in memory.
        shared.provenance = doc.provenance;
    }
    out.migrations = migrate(out.settings);
    return out;
}

}  // namespace zelmapp::settings
