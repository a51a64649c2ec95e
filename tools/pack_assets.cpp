// Packs the front-end folder into a C++ source: every file as one Brotli
// stream under its key ("/" and its path in the folder), an exact-key hash
// table over the keys, and the sorted hashes of every script. Refuses a page
// with an inline script or an event-handler attribute, naming the file. Each
// page gets a preload of every module its module scripts import, and is
// refused when one of them imports a file the folder does not hold.
//
//   pack_assets --out FILE.cpp [--ui FOLDER] [--function NAMESPACE::NAME] [--depfile FILE.d]
//               [--source-maps yes|no]
//
// Without --ui the table is empty. With --source-maps no (a release build)
// the folder's *.map files are left out; the scripts are served as built (a
// map is fetched only by developer tools, which then find none). --function names the function that
// answers the table (default zelmapp::embedded_asset_table). The depfile
// lists every file and folder read, so a changed, added or removed file packs
// again.
#include <brotli/encode.h>
#include <sodium.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "context/page_assets.h"
#include "inline_code.h"
#include "module_preload.h"
#include "context/page_permissions.h"

namespace fs = std::filesystem;

namespace {

struct Asset {
    fs::path file;
    std::string key;
    std::string bytes;
    std::string stored;
};

struct Options {
    fs::path out;
    std::optional<fs::path> ui;
    std::string function = "zelmapp::embedded_asset_table";
    std::optional<fs::path> depfile;
    bool source_maps = true;
};

int usage() {
    std::fprintf(stderr,
                 "usage: pack_assets --out FILE.cpp [--ui FOLDER] [--function NAMESPACE::NAME] [--depfile FILE.d]"
                 " [--source-maps yes|no]\n");
    return 2;
}

std::optional<std::string> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return out.str();
}

bool ends_with_ci(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    for (size_t i = 0; i < suffix.size(); ++i) {
        char c = s[s.size() - suffix.size() + i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != suffix[i]) return false;
    }
    return true;
}

// The files of the folder, and every folder walked (for the depfile). Names
// beginning with "." (editor and version-control leftovers) are passed over.
bool collect(const fs::path& root, std::vector<Asset>& assets, std::vector<fs::path>& folders) {
    std::error_code ec;
    folders.push_back(root);
    fs::recursive_directory_iterator it(root, ec), end;
    if (ec) {
        std::fprintf(stderr, "pack_assets: cannot read the folder %s\n", root.string().c_str());
        return false;
    }
    for (; it != end; it.increment(ec)) {
        if (ec) {
            std::fprintf(stderr, "pack_assets: cannot read the folder %s\n", root.string().c_str());
            return false;
        }
        const fs::path& path = it->path();
        if (path.filename().string().starts_with('.')) {
            if (it->is_directory(ec)) it.disable_recursion_pending();
            continue;
        }
        if (it->is_directory(ec)) {
            folders.push_back(path);
            continue;
        }
        if (!it->is_regular_file(ec)) continue;
        Asset a;
        a.file = path;
        a.key = "/" + path.lexically_relative(root).generic_string();
        assets.push_back(std::move(a));
    }
    std::sort(assets.begin(), assets.end(), [](const Asset& x, const Asset& y) { return x.key < y.key; });
    return true;
}

bool compress_all(std::vector<Asset>& assets) {
    std::atomic<size_t> next{0};
    std::atomic<bool> ok{true};
    auto work = [&] {
        for (size_t i = next++; i < assets.size(); i = next++) {
            Asset& a = assets[i];
            size_t size = BrotliEncoderMaxCompressedSize(a.bytes.size());
            if (size == 0) size = a.bytes.size() + 1024;
            a.stored.resize(size);
            if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, a.bytes.size(),
                                       reinterpret_cast<const uint8_t*>(a.bytes.data()), &size,
                                       reinterpret_cast<uint8_t*>(a.stored.data()))) {
                std::fprintf(stderr, "pack_assets: cannot compress %s\n", a.file.string().c_str());
                ok = false;
                continue;
            }
            a.stored.resize(size);
        }
    };
    const unsigned count = std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
    std::vector<std::thread> workers;
    for (unsigned t = 1; t < count; ++t) workers.emplace_back(work);
    work();
    for (auto& w : workers) w.join();
    return ok;
}

// "'sha256-" + Base64(SHA-256) + "'" over the script with each CR LF read as LF.
std::string script_hash(std::string_view text) {
    std::string normal;
    normal.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
        if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) normal += text[i];
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(normal.data()), normal.size());
    char b64[sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)];
    sodium_bin2base64(b64, sizeof b64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64) + "'";
}

// A C++ string literal holding exactly `bytes`, split over lines.
void write_literal(std::string& out, std::string_view bytes) {
    static const char* const digits = "01234567";
    out += '"';
    size_t column = 0;
    for (unsigned char c : bytes) {
        if (column >= 120) {
            out += "\"\n\"";
            column = 0;
        }
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\' && c != '?') {
            out += static_cast<char>(c);
            column += 1;
        } else {
            // Always three digits, so a following digit never joins the escape.
            out += '\\';
            out += digits[(c >> 6) & 7];
            out += digits[(c >> 3) & 7];
            out += digits[c & 7];
            column += 4;
        }
    }
    out += '"';
}

std::vector<uint32_t> hash_slots(const std::vector<Asset>& assets) {
    size_t size = 1;
    while (size < 2 * assets.size()) size *= 2;
    std::vector<uint32_t> slots(size, 0);
    for (size_t i = 0; i < assets.size(); ++i) {
        size_t at = zelmapp::asset_key_hash(assets[i].key) & (size - 1);
        while (slots[at] != 0) at = (at + 1) & (size - 1);
        slots[at] = static_cast<uint32_t>(i + 1);
    }
    return slots;
}

bool valid_function_name(std::string_view name) {
    if (name.empty() || name.starts_with(':') || name.ends_with(':')) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        const bool word = c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (c == ':') {
            if (i + 1 >= name.size() || name[i + 1] != ':') return false;
            ++i;
        } else if (!word) {
            return false;
        }
    }
    return true;
}

std::string generate(const std::vector<Asset>& assets, const std::vector<std::string>& hashes,
                     const std::string& function, const std::string& origin) {
    std::string out;
    out += "// Generated by pack_assets from " + origin + ". Do not edit.\n";
    out += "#include <array>\n#include <cstdint>\n#include <string_view>\n\n#include \"context/page_assets.h\"\n\n";
    out += "namespace {\n\n";

    out += "constexpr char STORED[] =\n";
    std::string all;
    for (const auto& a : assets) all += a.stored;
    write_literal(out, all);
    out += ";\n\n";

    out += "constexpr std::array<::zelmapp::AssetEntry, " + std::to_string(assets.size()) + "> ENTRIES{{\n";
    size_t offset = 0;
    for (const auto& a : assets) {
        out += "    {";
        write_literal(out, a.key);
        out += ", std::string_view(STORED + " + std::to_string(offset) + ", " + std::to_string(a.stored.size()) +
               "), " + std::to_string(a.bytes.size()) + "},\n";
        offset += a.stored.size();
    }
    out += "}};\n\n";

    const auto slots = hash_slots(assets);
    out += "constexpr std::array<uint32_t, " + std::to_string(slots.size()) + "> SLOTS{{";
    for (size_t i = 0; i < slots.size(); ++i) {
        out += (i % 16 == 0) ? "\n    " : " ";
        out += std::to_string(slots[i]) + ",";
    }
    out += "\n}};\n\n";

    out += "constexpr std::array<std::string_view, " + std::to_string(hashes.size()) + "> SCRIPT_HASHES{{\n";
    for (const auto& h : hashes) {
        out += "    ";
        write_literal(out, h);
        out += ",\n";
    }
    out += "}};\n\n}  // namespace\n\n";

    const size_t split = function.rfind("::");
    const std::string ns = split == std::string::npos ? "" : function.substr(0, split);
    const std::string name = split == std::string::npos ? function : function.substr(split + 2);
    if (!ns.empty()) out += "namespace " + ns + " {\n\n";
    out += "const ::zelmapp::AssetTable& " + name + "();\n";
    out += "const ::zelmapp::AssetTable& " + name + "() {\n";
    out += "    static constexpr ::zelmapp::AssetTable table{ENTRIES, SLOTS, SCRIPT_HASHES};\n";
    out += "    return table;\n}\n";
    if (!ns.empty()) out += "\n}  // namespace " + ns + "\n";
    return out;
}

std::string depfile_path(const fs::path& p) {
    std::string out;
    for (char c : p.string()) {
        if (c == ' ' || c == '#' || c == '\\') out += '\\';
        if (c == '$') out += '$';
        out += c;
    }
    return out;
}

bool write_file(const fs::path& path, std::string_view text) {
    std::error_code ec;
    if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
    const fs::path partial = path.string() + ".partial";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out) return false;
    }
    fs::rename(partial, path, ec);
    return !ec;
}

}  // namespace

static void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

int main(int argc, char** argv) {
    Options opt;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) return usage();
        const char* value = argv[++i];
        if (arg == "--out") opt.out = value;
        else if (arg == "--ui") opt.ui = value;
        else if (arg == "--function") opt.function = value;
        else if (arg == "--depfile") opt.depfile = value;
        else if (arg == "--source-maps" && (std::string_view(value) == "yes" || std::string_view(value) == "no"))
            opt.source_maps = std::string_view(value) == "yes";
        else return usage();
    }
    if (opt.out.empty() || !valid_function_name(opt.function)) return usage();
    if (sodium_init() < 0) {
        std::fprintf(stderr, "pack_assets: libsodium did not start\n");
        return 1;
    }

    std::vector<Asset> assets;
    std::vector<fs::path> folders;
    if (opt.ui) {
        std::error_code ec;
        if (!fs::is_directory(*opt.ui, ec)) {
            std::fprintf(stderr, "pack_assets: the front-end folder %s does not exist\n", opt.ui->string().c_str());
            return 1;
        }
        if (!collect(*opt.ui, assets, folders)) return 1;
        if (!opt.source_maps) std::erase_if(assets, [](const Asset& a) { return a.key.ends_with(".map"); });
    }

    bool refused = false;
    std::vector<std::string> hashes;
    for (auto& a : assets) {
        auto bytes = read_file(a.file);
        if (!bytes) {
            std::fprintf(stderr, "pack_assets: cannot read %s\n", a.file.string().c_str());
            return 1;
        }
        a.bytes = std::move(*bytes);
    }
    // The assets are sorted by key.
    const auto module_text = [&assets](std::string_view key) -> const std::string* {
        auto it = std::lower_bound(assets.begin(), assets.end(), key,
                                   [](const Asset& a, std::string_view k) { return a.key < k; });
        return it != assets.end() && it->key == key && it->key.ends_with(".js") ? &it->bytes : nullptr;
    };
    for (auto& a : assets) {
        if (ends_with_ci(a.key, ".html") || ends_with_ci(a.key, ".htm")) {
            auto preloaded = zelmapp::tools::add_module_preloads(a.key, a.bytes, module_text);
            for (const auto& problem : preloaded.problems) {
                std::fprintf(stderr, "%s: error: %s\n", a.file.string().c_str(), problem.c_str());
                refused = true;
            }
            a.bytes = std::move(preloaded.text);
            // The support address and the product site are the ones the link
            // allow-lists grant, written into the pages here so the two never differ.
            replace_all(a.bytes, "__ZELMAPP_SUPPORT_MAILBOX__", zelmapp::SUPPORT_MAILBOX);
            replace_all(a.bytes, "__ZELMAPP_PRODUCT_SITE__", zelmapp::PRODUCT_SITE);
            for (const auto& found : zelmapp::tools::find_inline_code(a.bytes)) {
                std::fprintf(stderr, "%s:%zu: error: %s; pages may run only scripts loaded from files\n",
                             a.file.string().c_str(), found.line, found.what.c_str());
                refused = true;
            }
        }
        if (a.key.ends_with(".js")) hashes.push_back(script_hash(a.bytes));
    }
    if (refused) {
        std::fprintf(stderr, "pack_assets: refused: the pages above hold code the content-security policy blocks, "
                             "or load modules that are not there\n");
        return 1;
    }
    std::sort(hashes.begin(), hashes.end());

    if (!compress_all(assets)) return 1;

    const std::string origin = opt.ui ? opt.ui->filename().string() + "/" : "no front-end folder";
    if (!write_file(opt.out, generate(assets, hashes, opt.function, origin))) {
        std::fprintf(stderr, "pack_assets: cannot write %s\n", opt.out.string().c_str());
        return 1;
    }
    if (opt.depfile) {
        std::string deps = depfile_path(opt.out) + ":";
        for (const auto& f : folders) deps += " \\\n  " + depfile_path(f);
        for (const auto& a : assets) deps += " \\\n  " + depfile_path(a.file);
        deps += "\n";
        if (!write_file(*opt.depfile, deps)) {
            std::fprintf(stderr, "pack_assets: cannot write %s\n", opt.depfile->string().c_str());
            return 1;
        }
    }
    size_t stored = 0, plain = 0;
    for (const auto& a : assets) {
        stored += a.stored.size();
        plain += a.bytes.size();
    }
    std::printf("pack_assets: %zu files, %zu bytes stored for %zu, %zu script hashes\n", assets.size(), stored, plain,
                hashes.size());
    return 0;
}
