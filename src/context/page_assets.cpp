/*
 * Answers page requests from files embedded in the program. serve_asset turns the URL path into
 * candidate keys, looks them up with PageAssets::find, unpacks the first hit with get and names
 * its type with content_type_for. For a page it also fills in nonces and builds a policy from them
 * and from hashes_for. PageAssets only points to its AssetTable, so the table must outlive it and
 * the views it hands out.
 */
#include "context/page_assets.h"

#include <brotli/decode.h>

#include <array>
#include <cstring>
#include <utility>

namespace zelmapp {
namespace {

// The single free slot makes the mask in find 0 and ends the search at the first probe, so an
// empty table needs no special case.
constexpr uint32_t NO_SLOTS[1] = {0};
constexpr AssetTable EMPTY_TABLE{{}, NO_SLOTS, {}};

// Each page's own list of inline-script and inline-style hashes. All are
// empty: the build refuses a page with an inline script, and the help page's
// one inline style element is admitted by a nonce instead.
struct PageHashes {
    std::string_view page;
    std::span<const std::string_view> hashes;
};
constexpr std::array<PageHashes, 5> PAGE_HASHES{{
    {"/index.html", {}},
    {"/help.html", {}},
    {"/notes.html", {}},
    {"/overlay.html", {}},
    {"/failure.html", {}},
}};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%41" becomes "A"; a "%" not followed by two hex digits stays as it is.
std::string percent_decoded(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        // i + 2 must still be an index, so a cut-off "%4" at the end is copied unchanged. The
        // output is not decoded again: "%2541" becomes "%41".
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

// The size is compared first because substr throws when its start lies past the end; a file too
// short for the signature does not match.
bool starts_with_bytes(std::string_view bytes, size_t at, std::string_view magic) {
    return bytes.size() >= at + magic.size() && bytes.substr(at, magic.size()) == magic;
}

// What the first bytes of a file say it is; empty when they say nothing.
// Only signatures that no text file begins with are recognised, so scripts,
// style sheets and pages always reach the extension table.
std::string_view sniffed_type(std::string_view b) {
    using namespace std::string_view_literals;
    // The sv suffix keeps the zero bytes inside some signatures. Read as a C string, a signature
    // that starts with a zero would be empty and match any file.
    if (starts_with_bytes(b, 0, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
    if (starts_with_bytes(b, 0, "\xFF\xD8\xFF"sv)) return "image/jpeg";
    if (starts_with_bytes(b, 0, "GIF87a"sv) || starts_with_bytes(b, 0, "GIF89a"sv)) return "image/gif";
    if (starts_with_bytes(b, 0, "RIFF"sv) && starts_with_bytes(b, 8, "WEBP"sv)) return "image/webp";
    if (starts_with_bytes(b, 0, "RIFF"sv) && starts_with_bytes(b, 8, "WAVE"sv)) return "audio/x-wav";
    if (starts_with_bytes(b, 0, "\x00\x00\x01\x00"sv)) return "image/vnd.microsoft.icon";
    if (starts_with_bytes(b, 0, "OggS"sv)) return "audio/ogg";
    if (starts_with_bytes(b, 0, "fLaC"sv)) return "audio/x-flac";
    if (starts_with_bytes(b, 0, "ID3"sv)) return "audio/mpeg";
    if (starts_with_bytes(b, 0, "wOFF"sv) || starts_with_bytes(b, 0, "wOF2"sv)) return "application/font-woff";
    if (starts_with_bytes(b, 0, "\x00\x01\x00\x00\x00"sv) || starts_with_bytes(b, 0, "OTTO"sv))
        return "application/font-sfnt";
    if (starts_with_bytes(b, 0, "%PDF-"sv)) return "application/pdf";
    if (starts_with_bytes(b, 0, "PK\x03\x04"sv)) return "application/zip";
    if (starts_with_bytes(b, 0, "\x1F\x8B\x08"sv)) return "application/gzip";
    // The literal is split because a hex escape takes in all hex digits that follow, and the "a"
    // of "asm" is one.
    if (starts_with_bytes(b, 0, "\x00" "asm"sv)) return "application/wasm";
    if (starts_with_bytes(b, 4, "ftyp"sv)) return "video/mp4";
    return {};
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Without a slash, npos + 1 wraps to 0 and the whole key is the name. A dot in a folder does not
// count: "/v1.2/LICENSE" gives application/octet-stream, while "/app.min.JS" is looked up as "js".
// An extension without a row gives text/html.
std::string_view type_by_extension(std::string_view key) {
    const auto name = key.substr(key.rfind('/') + 1);
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    const std::string ext = ascii_lower(name.substr(dot + 1));
    struct Row {
        std::string_view ext, type;
    };
    static constexpr Row rows[] = {
        {"css", "text/css"},
        {"less", "text/css"},
        {"sass", "text/css"},
        {"styl", "text/css"},
        {"csv", "text/csv"},
        {"html", "text/html"},
        {"ico", "image/vnd.microsoft.icon"},
        {"js", "text/javascript"},
        {"mjs", "text/javascript"},
        {"json", "application/json"},
        {"jsonld", "application/ld+json"},
        {"mp4", "video/mp4"},
        {"bin", "application/octet-stream"},
        {"rtf", "application/rtf"},
        {"svg", "image/svg+xml"},
        {"txt", "text/plain"},
    };
    for (const auto& row : rows)
        if (row.ext == ext) return row.type;
    return "text/html";
}

}  // namespace

PageAssets::PageAssets() : table_(&EMPTY_TABLE) {}

PageAssets::PageAssets(const AssetTable& table) : table_(&table) {}

const AssetEntry* PageAssets::find(std::string_view key) const {
    const auto& slots = table_->slots;
    if (slots.empty()) return nullptr;
    const size_t mask = slots.size() - 1;
    // The mask acts as a modulo because the slot count is a power of two: with 8 slots, the probe
    // after 7 is (7 + 1) & 7 = 0. Only a hit or a free slot ends the loop, so a missing key would
    // spin forever in a full table.
    for (size_t i = asset_key_hash(key) & mask;; i = (i + 1) & mask) {
        const uint32_t slot = slots[i];
        if (slot == 0) return nullptr;
        const AssetEntry& entry = table_->entries[slot - 1];
        if (entry.key == key) return &entry;
    }
}

Result<std::string> PageAssets::get(std::string_view key) const {
    const AssetEntry* entry = find(key);
    if (!entry) return fail("not_found", "No page asset has this name.");
    std::string out(entry->size, '\0');
    // Goes in as the buffer's capacity and comes back as the number of bytes written, so a stream
    // that ends early shows up as a mismatch with entry->size.
    size_t decoded = out.size();
    // The output buffer is exactly the recorded size: a stream that would
    // grow past it fails rather than writes beyond.
    const auto status = BrotliDecoderDecompress(entry->stored.size(),
                                                reinterpret_cast<const uint8_t*>(entry->stored.data()), &decoded,
                                                reinterpret_cast<uint8_t*>(out.data()));
    if (status != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry->size)
        return fail("corrupt", "A page asset does not decompress to its recorded size.");
    return out;
}

std::vector<std::string_view> PageAssets::keys() const {
    std::vector<std::string_view> out;
    out.reserve(table_->entries.size());
    for (const auto& entry : table_->entries) out.push_back(entry.key);
    return out;
}

std::vector<std::string_view> PageAssets::hashes_for(std::string_view key) const {
    std::vector<std::string_view> out;
    for (const auto& page : PAGE_HASHES)
        if (page.page == key) out.assign(page.hashes.begin(), page.hashes.end());
    out.insert(out.end(), table_->script_hashes.begin(), table_->script_hashes.end());
    return out;
}

std::string_view content_type_for(std::string_view key, std::string_view bytes) {
    // A name ending in .svg, in any letter case, decides the type whatever the bytes hold.
    // Otherwise the bytes come first: a PNG named "a.txt" is image/png.
    if (!ascii_lower(key).ends_with(".svg")) {
        const auto sniffed = sniffed_type(bytes);
        if (!sniffed.empty() && sniffed != "text/plain") return sniffed;
    }
    return type_by_extension(key);
}

Result<ServedAsset> serve_asset(const PageAssets& assets, std::string_view policy, std::string_view url_path,
                                const NonceSource& next_nonce) {
    // Decoding comes first, so a leading "%2F" is dropped like a plain slash. Only one slash is
    // removed; "/" alone leaves an empty path, which stands for index.html.
    std::string path = percent_decoded(url_path);
    if (path.starts_with('/')) path.erase(0, 1);
    if (path.empty()) path = "index.html";

    ServedAsset served;
    const std::string candidates[] = {"/" + path, "/" + path + ".html", "/" + path + "/index.html", "/index.html"};
    const AssetEntry* entry = nullptr;
    // For "/help" with only "/help.html" stored, "/help" goes into fallbacks and "/help.html"
    // becomes the key. The break comes before push_back, so the answering key is not listed as a
    // miss.
    for (const auto& key : candidates) {
        if ((entry = assets.find(key))) {
            served.key = key;
            break;
        }
        served.fallbacks.push_back(key);
    }
    if (!entry) return fail("not_found", "The front-end has no index.html to answer with.");

    served.body = ZELM_TRY(assets.get(served.key));
    served.content_type = std::string(content_type_for(served.key, served.body));
    if (served.key.ends_with(".html")) {
        // The policy must name the very nonces written into this text, so both come from one
        // fill_nonces call. A second call would not be bound to give the same ones.
        NoncedPage page = fill_nonces(served.body, next_nonce);
        const auto hashes = assets.hashes_for(served.key);
        served.content_security_policy =
            policy_for_response(policy, page.script_nonces, page.style_nonces, hashes);
        served.body = std::move(page.text);
    }
    return served;
}

}  // namespace zelmapp
