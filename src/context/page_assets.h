// The page assets: every file of the front-end folder, compressed into the
// program at build time, and how the page host serves one request from them.
// Nothing is read from disk or cached at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "context/csp.h"

namespace zelmapp {

// One embedded file.
struct AssetEntry {
    std::string_view key;     // "/" and the path inside the front-end folder: "/dist/main.js"
    std::string_view stored;  // the file's bytes as one Brotli stream
    size_t size = 0;          // the file's own size
};

// The table the packing tool generates. Plain data, so that a generated
// source can define it as constants.
struct AssetTable {
    std::span<const AssetEntry> entries;  // in byte order of key
    // Open addressing over `entries` by asset_key_hash, linear probing; the
    // size is a power of two and at least one slot is free. A slot holds an
    // entry's index plus one, 0 when free.
    std::span<const uint32_t> slots;
    // "'sha256-…'" of every asset whose name ends in ".js", its text read with
    // each CR LF as LF; sorted by byte value.
    std::span<const std::string_view> script_hashes;
};

// FNV-1a, 64 bits: the hash the packing tool lays the slots out by.
constexpr uint64_t asset_key_hash(std::string_view key) {
    uint64_t h = 0xcbf29ce484222325ull;
    for (char c : key) {
        h ^= static_cast<unsigned char>(c);
        h *= 0x100000001b3ull;
    }
    return h;
}

// The table built from the front-end folder (empty when the build had none).
// Defined by the generated source.
const AssetTable& embedded_asset_table();

// What the page host asks of the embedded files.
class PageAssets {
public:
    PageAssets();  // no assets
    explicit PageAssets(const AssetTable& table);

    // The stored entry of exactly `key` (case-sensitive), or null.
    const AssetEntry* find(std::string_view key) const;
    // The decompressed bytes of `key`. Fails with "not_found" when the table
    // has no such key, with "corrupt" when its stream does not decode to the
    // recorded size.
    Result<std::string> get(std::string_view key) const;
    // Every key, in byte order.
    std::vector<std::string_view> keys() const;
    // The hashes a page runs under: its own list (every page's is empty: the
    // build refuses inline scripts) followed by the script hash list.
    std::vector<std::string_view> hashes_for(std::string_view key) const;

    const AssetTable& table() const { return *table_; }

private:
    const AssetTable* table_;
};

// One answered request.
struct ServedAsset {
    std::string key;                    // the asset that answered
    std::vector<std::string> fallbacks; // keys tried in vain before it, in order (the host logs each)
    std::string content_type;
    std::string body;
    // Built afresh for this response; only pages (keys ending in ".html") carry one.
    std::optional<std::string> content_security_policy;
};

// Serves `url_path`, the path of a request URL as received (percent-encoded,
// without query or fragment). A key that is missing falls back to the path
// with ".html", then to the path and "/index.html", then to "/index.html".
// Fails with "not_found" only when even "/index.html" is missing, and with
// "corrupt" when the asset's stream does not decode.
Result<ServedAsset> serve_asset(const PageAssets& assets, std::string_view policy, std::string_view url_path,
                                const NonceSource& next_nonce = random_nonce);

// The content type of `key` holding `bytes`: the type the bytes announce,
// unless the key ends in ".svg", else the one its extension names.
std::string_view content_type_for(std::string_view key, std::string_view bytes);

}  // namespace zelmapp
