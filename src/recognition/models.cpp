/*
 * Turns manifest text into catalogue entries, decides which of them may be downloaded, and reports
 * what is installed. Loading picks the override text or the built-in one and parses it strictly.
 * Parsing checks only shapes and types, while validation separately checks ids, sources, pins and
 * sizes, so an entry can be listed and still be refused for download. A multi-file entry is
 * validated by turning each of its files into a single-file entry and sending that through the
 * same validator. Errors travel up as Status or Result values until the loader turns them into a
 * log line and a fallback.
 */
#include "recognition/models.h"
#include "recognition/preview.h"

#include <algorithm>
#include <fstream>
#include <set>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "base/strict_json.h"
#include "base/utf8.h"
#include "context/identity.h"
#include "settings/document.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/log_names.h"

namespace zelmapp::models {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view TARGET = "zelmapp_lib::models";
// Joined to the data folder for reading, and also used alone in the log lines, which therefore
// name the file without its full path.
constexpr std::string_view OVERRIDE_FILE = "models.json";
// A catalogue of a few dozen entries is a few kilobytes.
constexpr std::size_t MAX_OVERRIDE_BYTES = std::size_t{1} << 20;  // 1 MiB

// Goes through the same parser as an override. The parser looks up only "models" at the root, so
// the "_comment" key is ignored, and an empty list is a valid catalogue.
constexpr std::string_view BUILTIN_MANIFEST = R"({
  "_comment": "Models offered for download. Each entry: id (plain file name), label, note, url, fallback_urls (at most one), exact_size_bytes, size_bytes, sha256 (required to download), resident_mb, recommended_ram_mb, no_timestamps, engine (whisper, parakeet-tdt or live-preview), files (multi-file models). A models.json in the data folder replaces this list.",
  "models": []
})";

// ---- reading the manifest ----

using Read = Status;

// Error messages carry the JSON type, such as "null" or "string", and not the offending value
// itself.
std::string type_name(const json& v) { return v.type_name(); }

// Joins a path and a field for messages: "models[0]" and "engine" give "models[0].engine".
std::string where(std::string_view path, std::string_view field) { return fmt::format("{}.{}", path, field); }

// On failure `out` keeps what it held. A JSON null is refused like any other wrong type, so a
// field that may be null has to be tested by the caller first, as read_entry does for sha256.
Read read_string(const json& v, std::string_view at, std::string& out) {
    if (!v.is_string()) return fail("invalid_type", fmt::format("{}: invalid type: {}, expected a string", at, type_name(v)));
    out = v.get<std::string>();
    return {};
}

// Accepts an integer stored as unsigned, or one stored as signed that is not negative. So 0 passes
// and -1 is refused, and a floating-point value is refused even when it is whole.
Read read_u64(const json& v, std::string_view at, uint64_t& out) {
    if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<int64_t>() >= 0))
        return fail("invalid_type", fmt::format("{}: invalid type: {}, expected u64", at, type_name(v)));
    out = v.get<uint64_t>();
    return {};
}

// An explicit null clears the value. Callers skip this call when the field is absent, so null and
// absent end up the same.
Read read_opt_u64(const json& v, std::string_view at, std::optional<uint64_t>& out) {
    if (v.is_null()) {
        out.reset();
        return {};
    }
    uint64_t value = 0;
    ZELM_TRY_VOID(read_u64(v, at, value));
    out = value;
    return {};
}

// Stops at the first item that is not a string, leaving the earlier ones in `out`; callers pass
// the error on and drop the record. The message names the list and not the position within it.
Read read_strings(const json& v, std::string_view at, std::vector<std::string>& out) {
    if (!v.is_array()) return fail("invalid_type", fmt::format("{}: invalid type: {}, expected a sequence", at, type_name(v)));
    out.clear();
    for (const auto& item : v) {
        std::string s;
        ZELM_TRY_VOID(read_string(item, at, s));
        out.push_back(std::move(s));
    }
    return {};
}

// A record's fields may be given as an object (keys) or as an array (values in
// declaration order); absent trailing values take their defaults.
struct Fields {
    // Both members are borrowed, so the record and the order list must outlive this object and the
    // pointers that get() returns.
    const json& record;
    const std::vector<std::string_view>& order;
    // Returns null for an absent field. In the array form the field's place in `order` is its
    // index: "sha256" is at index 3 of a file record, so a record of three values lacks it.
    // Unknown keys and surplus array values are never looked at.
    const json* get(std::string_view name) const {
        if (record.is_object()) {
            auto it = record.find(std::string(name));
            return it == record.end() ? nullptr : &*it;
        }
        for (std::size_t i = 0; i < order.size(); ++i)
            if (order[i] == name) return i < record.size() ? &record[i] : nullptr;
        return nullptr;
    }
};

Read read_file_entry(const json& v, std::string_view at, ModelFile& out) {
    // This order is the meaning of the array form, so moving a name changes how such records are
    // read. The required size_bytes comes last, which means an array must hold all five values.
    static const std::vector<std::string_view> ORDER = {"name", "url", "fallback_urls", "sha256", "size_bytes"};
    if (!v.is_object() && !v.is_array())
        return fail("invalid_type", fmt::format("{}: invalid type: {}, expected struct ModelFile", at, type_name(v)));
    Fields f{v, ORDER};
    // Tests presence only. A field that is there but null gets through here and is then refused by
    // the typed reader.
    auto required = [&](std::string_view name) -> Result<const json*> {
        const json* p = f.get(name);
        if (!p) return fail("missing_field", fmt::format("{}: missing field `{}`", at, name));
        return p;
    };
    ZELM_TRY_VOID(read_string(*ZELM_TRY(required("name")), where(at, "name"), out.name));
    ZELM_TRY_VOID(read_string(*ZELM_TRY(required("url")), where(at, "url"), out.url));
    // When absent, the list stays empty. An explicit null is an error, because read_strings
    // accepts only an array.
    if (const json* p = f.get("fallback_urls")) ZELM_TRY_VOID(read_strings(*p, where(at, "fallback_urls"), out.fallback_urls));
    ZELM_TRY_VOID(read_string(*ZELM_TRY(required("sha256")), where(at, "sha256"), out.sha256));
    ZELM_TRY_VOID(read_u64(*ZELM_TRY(required("size_bytes")), where(at, "size_bytes"), out.size_bytes));
    return {};
}

}  // namespace

// Lets the preview manifest reader use the same file-record rules as the catalogue, so both report
// the same codes and path style.
Result<ModelFile> read_model_file(const nlohmann::json& v, std::string_view at) {
    ModelFile file;
    ZELM_TRY_VOID(read_file_entry(v, at, file));
    return file;
}

namespace {

// Fills `out` field by field and returns at the first error, so the caller must discard a partly
// filled entry. `out` should start default-constructed: optional fields that are absent are left
// alone, and files are appended.
Read read_entry(const json& v, std::string_view at, ModelCatalogEntry& out) {
    // Positions for the array form, as in read_file_entry. The last required field, size_bytes, is
    // at index 6, so an array entry needs at least seven values.
    static const std::vector<std::string_view> ORDER = {
        "id",          "label",       "note",               "url",           "fallback_urls", "exact_size_bytes",
        "size_bytes",  "sha256",      "resident_mb",        "recommended_ram_mb", "no_timestamps", "engine", "files"};
    if (!v.is_object() && !v.is_array())
        return fail("invalid_type", fmt::format("{}: invalid type: {}, expected struct ModelCatalogEntry", at, type_name(v)));
    Fields f{v, ORDER};
    auto required = [&](std::string_view name) -> Result<const json*> {
        const json* p = f.get(name);
        if (!p) return fail("missing_field", fmt::format("{}: missing field `{}`", at, name));
        return p;
    };
    ZELM_TRY_VOID(read_string(*ZELM_TRY(required("id")), where(at, "id"), out.id));
    ZELM_TRY_VOID(read_string(*ZELM_TRY(required("label")), where(at, "label"), out.label));
    ZELM_TRY_VOID(read_string(*ZELM_TRY(required("note")), where(at, "note"), out.note));
    // Optional at this stage because a multi-file entry has no address of its own; validate_entry
    // decides whether one is needed.
    if (const json* p = f.get("url")) ZELM_TRY_VOID(read_string(*p, where(at, "url"), out.url));
    if (const json* p = f.get("fallback_urls")) ZELM_TRY_VOID(read_strings(*p, where(at, "fallback_urls"), out.fallback_urls));
    if (const json* p = f.get("exact_size_bytes")) ZELM_TRY_VOID(read_opt_u64(*p, where(at, "exact_size_bytes"), out.exact_size_bytes));
    ZELM_TRY_VOID(read_u64(*ZELM_TRY(required("size_bytes")), where(at, "size_bytes"), out.size_bytes));
    // Null and absent both mean unpinned. Such an entry still parses and can be listed, but
    // validate_entry refuses a single-file model without a pin.
    if (const json* p = f.get("sha256")) {
        if (p->is_null()) {
            out.sha256.reset();
        } else {
            std::string s;
            ZELM_TRY_VOID(read_string(*p, where(at, "sha256"), s));
            out.sha256 = std::move(s);
        }
    }
    if (const json* p = f.get("resident_mb")) ZELM_TRY_VOID(read_opt_u64(*p, where(at, "resident_mb"), out.resident_mb));
    if (const json* p = f.get("recommended_ram_mb"))
        ZELM_TRY_VOID(read_opt_u64(*p, where(at, "recommended_ram_mb"), out.recommended_ram_mb));
    if (const json* p = f.get("no_timestamps")) {
        if (!p->is_boolean())
            return fail("invalid_type", fmt::format("{}: invalid type: {}, expected a boolean", where(at, "no_timestamps"),
                                                    type_name(*p)));
        out.no_timestamps = p->get<bool>();
    }
    // An absent engine leaves the struct's default, Whisper. The spellings must match those
    // engine_name returns.
    if (const json* p = f.get("engine")) {
        std::string name;
        ZELM_TRY_VOID(read_string(*p, where(at, "engine"), name));
        if (name == "whisper") out.engine = ModelEngine::Whisper;
        else if (name == "parakeet-tdt") out.engine = ModelEngine::ParakeetTdt;
        else if (name == "live-preview") out.engine = ModelEngine::LivePreview;
        else
            return fail("unknown_variant", fmt::format(
                "{}: unknown variant, expected one of `whisper`, `parakeet-tdt`, `live-preview`", where(at, "engine")));
    }
    if (const json* p = f.get("files")) {
        if (!p->is_array())
            return fail("invalid_type", fmt::format("{}: invalid type: {}, expected a sequence", where(at, "files"),
                                                    type_name(*p)));
        // The index goes into the path, so a fault in the second file of the first model is
        // reported under "models[0].files[1]".
        for (std::size_t i = 0; i < p->size(); ++i) {
            ModelFile file;
            ZELM_TRY_VOID(read_file_entry((*p)[i], fmt::format("{}.files[{}]", at, i), file));
            out.files.push_back(std::move(file));
        }
    }
    return {};
}

// Checks the shape only: exactly 64 hexadecimal digits in either case. A string of 63 digits fails
// on length before its characters are examined.
bool is_hex64(std::string_view s) {
    if (s.size() != 64) return false;
    return std::all_of(s.begin(), s.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
}

std::optional<fs::path> data_dir_of(const App& app) { return lib::data_dir(app.platform.system); }

}  // namespace

// The reverse of the names read_entry accepts. Whisper leaves the switch for the shared return,
// and there is no default label, so a compiler can warn when a new engine lacks a case.
std::string_view engine_name(ModelEngine engine) {
    switch (engine) {
        case ModelEngine::ParakeetTdt: return "parakeet-tdt";
        case ModelEngine::LivePreview: return "live-preview";
        case ModelEngine::Whisper: break;
    }
    return "whisper";
}

std::string_view builtin_manifest() { return BUILTIN_MANIFEST; }

// All or nothing: one bad entry fails the whole manifest, and the entries read before it are
// dropped. Unlike a record, the root must be an object. Repeated ids are not looked for here.
Result<Manifest> parse_manifest(std::string_view text) {
    auto doc = strict_json::parse(text);
    if (!doc) return fail("json", strict_json::located(doc.error()));
    const json& root = doc->value;
    if (!root.is_object()) return fail("invalid_type", fmt::format("invalid type: {}, expected struct Manifest", type_name(root)));
    auto it = root.find("models");
    if (it == root.end()) return fail("missing_field", "missing field `models`");
    if (!it->is_array()) return fail("invalid_type", fmt::format("models: invalid type: {}, expected a sequence", type_name(*it)));
    Manifest manifest;
    for (std::size_t i = 0; i < it->size(); ++i) {
        ModelCatalogEntry entry;
        ZELM_TRY_VOID(read_entry((*it)[i], fmt::format("models[{}]", i), entry));
        manifest.models.push_back(std::move(entry));
    }
    return manifest;
}

// An override that parses replaces the built-in list completely, even when it is empty or when all
// its entries are filtered out. Only a file that cannot be read or parsed leads to the built-in
// list.
std::vector<ModelCatalogEntry> load_catalogue(platform::Files& files, const std::optional<fs::path>& data_dir) {
    if (data_dir) {
        // Absent, unreadable or not UTF-8: the built-in list, without a word;
        // something that is no manifest file at all is named in the log.
        auto text = files.read_file_within(*data_dir / OVERRIDE_FILE, MAX_OVERRIDE_BYTES);
        if (!text && platform::is_not_a_file(text.error()))
            ZLOG_WARN(TARGET,
                      "models: override manifest {} is not a regular file (a folder, pipe, socket or device); using "
                      "embedded default",
                      OVERRIDE_FILE);
        else if (!text && platform::is_too_large(text.error()))
            ZLOG_WARN(TARGET, "models: override manifest {} is more than the {} bytes a manifest may hold; using "
                              "embedded default",
                      OVERRIDE_FILE, MAX_OVERRIDE_BYTES);
        // `text` is tested first because a failed read has no bytes to check. Read failures other
        // than the two logged above pass silently to the fallback.
        bool readable = text && utf8::valid(*text);
        if (readable) {
            auto parsed = parse_manifest(*text);
            if (!parsed) {
                ZLOG_WARN(TARGET, "models: override manifest {} failed to parse ({}); using embedded default",
                          OVERRIDE_FILE, parsed.error().message);
            } else {
                // The first of two passes. It removes live-preview entries so that they get their
                // own log message; the second pass removes whatever else is not Whisper.
                std::vector<ModelCatalogEntry> kept;
                for (auto& entry : parsed->models) {
                    if (entry.engine == ModelEngine::LivePreview) {
                        ZLOG_WARN(TARGET, "models: override names the live preview model as a speech model; left out");
                        continue;
                    }
                    kept.push_back(std::move(entry));
                }
                // With one Whisper, one live-preview and one Parakeet entry, the first pass keeps
                // two and this one keeps one, so the log line below reports 1.
                std::vector<ModelCatalogEntry> whisper;
                for (auto& entry : kept) {
                    if (entry.engine != ModelEngine::Whisper) {
                        ZLOG_WARN(TARGET, "models: override names a speech engine this build does not include; left out");
                        continue;
                    }
                    whisper.push_back(std::move(entry));
                }
                ZLOG_INFO(TARGET, "models: using override manifest {} ({} entries)", OVERRIDE_FILE, whisper.size());
                return whisper;
            }
        }
    }
    // The engine filters above apply to an override only. What the built-in text names is returned
    // as parsed.
    auto builtin = parse_manifest(BUILTIN_MANIFEST);
    if (!builtin) {
        ZLOG_ERROR(TARGET, "models: embedded default manifest failed to parse: {}", builtin.error().message);
        return {};
    }
    // The list is a member of a local Result, which a plain return would copy, hence the explicit
    // move.
    return std::move(builtin->models);
}

std::vector<ModelCatalogEntry> load_catalogue(const App& app) {
    return load_catalogue(app.platform.files, data_dir_of(app));
}

// Loads the catalogue afresh for each lookup. The first entry with the id wins when it is
// repeated, and it can be moved out because the list is a temporary of this call.
std::optional<ModelCatalogEntry> find_entry(platform::Files& files, const std::optional<fs::path>& data_dir,
                                            std::string_view id) {
    for (auto& entry : load_catalogue(files, data_dir))
        if (entry.id == id) return std::move(entry);
    return std::nullopt;
}

std::optional<ModelCatalogEntry> find_entry(const App& app, std::string_view id) {
    return find_entry(app.platform.files, data_dir_of(app), id);
}

// Built-in ids come first, then the retired ones not already present. Ids that appear only in an
// override are not included. With the built-in list empty, the result is the five retired ids.
std::vector<std::string> known_model_ids() {
    std::vector<std::string> ids;
    if (auto builtin = parse_manifest(BUILTIN_MANIFEST))
        for (const auto& entry : builtin->models) ids.push_back(entry.id);
    for (auto retired : RETIRED_IDS)
        if (std::find(ids.begin(), ids.end(), retired) == ids.end()) ids.emplace_back(retired);
    return ids;
}

// The permitted characters include no path separator or colon, so joining an id to a folder adds
// exactly one component. Refusing a leading dot rules out "." and "..", while "a..b" passes. The
// empty test has to come before front(), and the explicit ranges keep the answer independent of
// the locale.
Status validate_model_id(std::string_view id) {
    bool ok = !id.empty() && id.size() <= 128 && id.front() != '.' &&
              std::all_of(id.begin(), id.end(), [](char c) {
                  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                         c == '-' || c == '_';
              });
    if (ok) return {};
    return fail("invalid_model_id", fmt::format("refusing model id that is not a plain filename: {}",
                                                lib::file_name_for_log(fs::path(std::string(id)))));
}

// Calls validate_files for the multi-file engines, which calls back here for each file. The
// recursion stops after one level because entry_for_file makes an entry with the Whisper engine
// and no files.
Status validate_entry(const ModelCatalogEntry& entry) {
    ZELM_TRY_VOID(validate_model_id(entry.id));
    switch (entry.engine) {
        case ModelEngine::Whisper:
            if (!entry.files.empty()) return fail("refused", "a Whisper model is one file; this entry names several");
            break;
        case ModelEngine::ParakeetTdt:
            if (entry.files.empty()) return fail("refused", "a Parakeet model is several files; this entry names none");
            return validate_files(entry);
        case ModelEngine::LivePreview:
            if (entry.files.empty())
                return fail("refused", "the live preview model is several files; this entry names none");
            return validate_files(entry);
    }
    // Only single-file entries reach this point; the multi-file engines have returned from the
    // switch.
    ZELM_TRY_VOID(check_url(entry.url));
    if (entry.fallback_urls.size() >= 2)
        return fail("refused", fmt::format("this model names {} backup sources; at most {} is allowed",
                                           entry.fallback_urls.size(), 1));
    // A second backup was refused above, so index 0 is the only one left to check.
    if (entry.fallback_urls.size() == 1) {
        ZELM_TRY_VOID(check_url(entry.fallback_urls[0]));
        if (entry.fallback_urls[0] == entry.url) return fail("refused", "a backup source that repeats the primary is not a backup");
    }
    if (!entry.sha256) return fail("refused", "no sha256 pinned for this model; refusing to install an unverified download");
    // The presence test above must come first, as this line dereferences the pin.
    if (!is_hex64(*entry.sha256))
        return fail("refused", fmt::format("the pinned sha256 for this model is not a sha256 ({} chars); refusing rather "
                                           "than downloading something we cannot verify",
                                           entry.sha256->size()));
    // An exact size of zero is refused even if size_bytes is positive. With an exact size of 100,
    // a size_bytes of 0 is accepted, since the exact size already gives the bound.
    if (entry.exact_size_bytes && *entry.exact_size_bytes == 0)
        return fail("refused", "this model declares an exact size of zero bytes; refusing");
    // The size is the most a download may write; without one nothing bounds it.
    if (!entry.exact_size_bytes && entry.size_bytes == 0)
        return fail("refused", "this model declares no size; refusing a download nothing could bound");
    return {};
}

// Expects at least one file, which validate_entry checks before calling. An entry's own size_bytes
// is permitted, unlike its url, backups, pin and exact size, because the parser requires that
// field.
Status validate_files(const ModelCatalogEntry& entry) {
    if (!entry.url.empty() || !entry.fallback_urls.empty() || entry.sha256 || entry.exact_size_bytes)
        return fail("refused", "a multi-file model carries its sources and pins per file, not on the entry");
    std::set<std::string> seen;
    for (const auto& file : entry.files) {
        // Files are stored under their names in one model folder, so two records with the same
        // name would claim the same path.
        if (!seen.insert(file.name).second) return fail("refused", fmt::format("this model names {} twice", file.name));
        // Tested before the conversion below so that the message can name the file; validate_entry
        // would speak only of "this model".
        if (file.size_bytes == 0) return fail("refused", fmt::format("{} declares a size of zero bytes; refusing", file.name));
        ZELM_TRY_VOID(validate_entry(entry_for_file(file)));
    }
    // The general rules do not know the roles a live-preview model must fill, so that check is
    // added once each file has passed by itself.
    if (entry.engine == ModelEngine::LivePreview) ZELM_TRY_VOID(preview::check_model_files(entry.files));
    return {};
}

// The size is copied to both size fields, so it counts as exact. The engine keeps its default,
// Whisper, which here only selects the single-file path in validate_entry and says nothing about
// the file's real engine.
ModelCatalogEntry entry_for_file(const ModelFile& file) {
    ModelCatalogEntry entry;
    entry.id = file.name;
    entry.label = file.name;
    entry.url = file.url;
    entry.fallback_urls = file.fallback_urls;
    entry.exact_size_bytes = file.size_bytes;
    entry.size_bytes = file.size_bytes;
    entry.sha256 = file.sha256;
    return entry;
}

// For a single-file model, a regular file under the id is enough and its size is not compared. For
// a multi-file model, each listed file must be in the folder with exactly the declared length. No
// hash is computed in either case.
bool entry_installed(const ModelCatalogEntry& entry, const fs::path& models_dir) {
    if (!validate_model_id(entry.id)) return false;
    std::error_code ec;
    fs::path path = models_dir / entry.id;
    if (entry.files.empty()) return fs::is_regular_file(fs::status(path, ec));
    if (!fs::is_directory(fs::status(path, ec))) return false;
    for (const auto& file : entry.files) {
        if (!validate_model_id(file.name)) return false;
        auto status = fs::status(path / file.name, ec);
        if (ec || !fs::exists(status) || fs::is_directory(status)) return false;
        // `ec` is tested before the size because file_size returns the largest possible value on
        // failure.
        auto size = fs::file_size(path / file.name, ec);
        if (ec || size != file.size_bytes) return false;
    }
    return true;
}

nlohmann::ordered_json to_json(const CatalogView& v) {
    // An absent figure is written as null, so the key is present in each row.
    auto opt = [](const std::optional<uint64_t>& x) { return x ? nlohmann::ordered_json(*x) : nlohmann::ordered_json(); };
    nlohmann::ordered_json j;
    j["id"] = v.id;
    j["label"] = v.label;
    j["note"] = v.note;
    j["size_bytes"] = v.size_bytes;
    j["installed"] = v.installed;
    j["pinned"] = v.pinned;
    j["resident_mb"] = opt(v.resident_mb);
    j["recommended_ram_mb"] = opt(v.recommended_ram_mb);
    j["installed_mb"] = opt(v.installed_mb);
    j["machine_verdict"] = v.machine_verdict;
    return j;
}

// Equal amounts count as fitting. With 8192 recommended, 8192 installed gives "fits" and 8191
// gives "tight"; if either figure is missing the answer is "cannot-tell".
std::string_view machine_verdict(std::optional<uint64_t> recommended_ram_mb, std::optional<uint64_t> installed_mb) {
    if (!recommended_ram_mb || !installed_mb) return "cannot-tell";
    return *installed_mb >= *recommended_ram_mb ? "fits" : "tight";
}

// The folder and the memory figure are fetched once, before the loop, so all rows of one answer
// rest on the same values.
std::vector<CatalogView> list_model_catalog(const App& app) {
    auto folder = settings::models_dir(app);
    std::optional<uint64_t> installed_mb;
    // A total of zero is treated as unknown. Otherwise bytes are divided down, dropping any
    // remainder: 17179869184 bytes become 16777216 and then 16384.
    if (auto memory = app.platform.system.memory(); memory && memory->total_bytes > 0)
        installed_mb = (memory->total_bytes / 1024) / 1024;
    std::vector<CatalogView> rows;
    for (const auto& entry : load_catalogue(app)) {
        CatalogView row;
        row.id = entry.id;
        row.label = entry.label;
        row.note = entry.note;
        row.size_bytes = entry.size_bytes;
        // Without a models folder, each row says not installed instead of the whole listing
        // failing.
        row.installed = folder && entry_installed(entry, *folder);
        // True only when the complete download validation passes, so a row with a well-formed hash
        // but a refused address still reads as not pinned.
        row.pinned = validate_entry(entry).has_value();
        row.resident_mb = entry.resident_mb;
        row.recommended_ram_mb = entry.recommended_ram_mb;
        row.installed_mb = installed_mb;
        row.machine_verdict = std::string(machine_verdict(entry.recommended_ram_mb, installed_mb));
        rows.push_back(std::move(row));
    }
    return rows;
}

// Builds a path without checking that anything exists there, so the caller must handle a missing
// file. For a multi-file model the path is that of its folder.
std::optional<fs::path> resolve_model_path(const App& app, const std::optional<std::string>& id) {
    if (!id) return std::nullopt;
    // The id has to be checked before it is joined to the folder below, since that join relies on
    // it being a single plain name.
    if (auto checked = validate_model_id(*id); !checked) {
        ZLOG_WARN("zelmapp_lib::commands", "settings: {}; using the embedded model", checked.error().message);
        return std::nullopt;
    }
    auto folder = settings::models_dir(app);
    if (!folder) return std::nullopt;
    return *folder / *id;
}

}  // namespace zelmapp::models
