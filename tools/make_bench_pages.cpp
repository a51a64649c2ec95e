// Writes a synthetic front-end folder for the page-serving benchmark:
//   make_bench_pages FOLDER
// A main page of about 165 KB, a compiled module of about 316 KB and a style
// sheet of about 263 KB, built from a fixed vocabulary by a seeded generator
// so that they compress about as well as hand-written pages and code do, and
// a help page with a style-nonce placeholder. The same bytes on every run.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

namespace {

namespace fs = std::filesystem;

struct Rng {
    uint64_t state = 0x9e3779b97f4a7c15ull;
    uint32_t next() {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return static_cast<uint32_t>(state >> 16);
    }
    size_t below(size_t n) { return next() % n; }
};

constexpr std::string_view WORDS[] = {
    "dictation", "history", "shortcut", "microphone", "model", "transcript", "clipboard", "paste", "notes",
    "settings", "language", "punctuation", "recording", "window", "overlay", "pill", "prompt", "snippet",
    "dictionary", "update", "folder", "theme", "sidebar", "status", "engine", "caption", "latency", "device",
    "the", "a", "your", "when", "is", "to", "and", "of", "in", "for", "with", "on", "every", "each", "saved",
    "typed", "spoken", "offline", "local", "never", "leaves", "this", "computer", "choose", "open", "keep"};
constexpr std::string_view TAGS[] = {"div", "section", "p", "span", "button", "label", "li", "h3"};

std::string word(Rng& r) { return std::string(WORDS[r.below(std::size(WORDS))]); }

std::string ident(Rng& r) {
    std::string out = word(r);
    out += '-';
    out += word(r);
    return out;
}

std::string camel(Rng& r) {
    std::string a = word(r), b = word(r);
    b[0] = static_cast<char>(b[0] - 'a' + 'A');
    return a.append(b);
}

// A short run of letters no vocabulary predicts, as names and numbers are in real pages.
std::string token(Rng& r) {
    std::string t;
    for (int i = 0; i < 5; ++i) t += static_cast<char>('a' + r.below(26));
    return t;
}

std::string sentence(Rng& r, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        if (i) s += ' ';
        s += r.below(4) == 0 ? token(r) : word(r);
    }
    s[0] = static_cast<char>(s[0] >= 'a' && s[0] <= 'z' ? s[0] - 'a' + 'A' : s[0]);
    s += '.';
    return s;
}

// Appends each part in turn (no temporaries joined by "+").
template <class... Parts>
void add(std::string& out, const Parts&... parts) {
    (out.append(parts), ...);
}

std::string page(Rng& r, size_t target) {
    std::string out =
        "<!doctype html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"utf-8\">\n  <title>ZelmApp</title>\n"
        "  <link rel=\"stylesheet\" href=\"styles.css\">\n  <script src=\"theme-init.js\"></script>\n"
        "  <script type=\"module\" src=\"dist/main.js\"></script>\n</head>\n<body>\n";
    while (out.size() < target) {
        const std::string tag(TAGS[r.below(std::size(TAGS))]);
        add(out, "  <", tag, " class=\"", ident(r), "\" id=\"", ident(r), "-", std::to_string(r.below(400)),
            "\" data-tip=\"", sentence(r, 4), "\">", sentence(r, 6 + r.below(14)), "</", tag, ">\n");
    }
    out += "</body>\n</html>\n";
    return out;
}

std::string module(Rng& r, size_t target) {
    std::string out = "// Compiled page module.\nimport { invoke, listen } from \"./ipc.js\";\n";
    while (out.size() < target) {
        add(out, "export function ", camel(r), "(", camel(r), ", ", camel(r), ") {\n");
        add(out, "    const ", camel(r), " = document.getElementById(\"", ident(r), "\");\n");
        add(out, "    if (!", camel(r), ") {\n        return;\n    }\n");
        add(out, "    ", camel(r), ".textContent = \"", sentence(r, 5 + r.below(6)), "\";\n");
        add(out, "    void invoke(\"get_", word(r), "_", word(r), "\", { ", camel(r), ": ",
            std::to_string(r.below(10000)), " });\n}\n");
    }
    return out;
}

std::string styles(Rng& r, size_t target) {
    std::string out = ":root {\n  --ink: #1d1d1f;\n  --paper: #fbfbfd;\n}\n";
    while (out.size() < target) {
        add(out, ".", ident(r), " .", ident(r), " {\n");
        add(out, "  margin: ", std::to_string(r.below(32)), "px ", std::to_string(r.below(32)), "px;\n");
        add(out, "  color: var(--", word(r), ");\n  transition: opacity var(--motion-", word(r), ");\n}\n");
    }
    return out;
}

bool write(const fs::path& path, const std::string& text) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_bench_pages FOLDER\n");
        return 2;
    }
    const fs::path root = argv[1];
    Rng r;
    std::string help;
    add(help, "<!doctype html>\n<html>\n<head>\n<style nonce=\"__ZELMAPP_STYLE_NONCE__\">", styles(r, 2000),
        "</style>\n</head>\n<body>\n", page(r, 40000), "</body>\n</html>\n");
    // The bridge module the page module imports: the packer refuses a page whose imports are missing.
    const std::string ipc = "export function invoke(name, args) { return Promise.resolve([name, args]); }\n"
                            "export function listen(name, handler) { return Promise.resolve([name, handler]); }\n";
    const bool ok = write(root / "dist" / "ipc.js", ipc) && write(root / "dist" / "main.js", module(r, 316752)) && write(root / "styles.css", styles(r, 262909)) &&
                    write(root / "help.html", help) && write(root / "theme-init.js", module(r, 2000)) &&
                    write(root / "index.html", page(r, 165012));  // last: the build's stamp of this step
    return ok ? 0 : 1;
}
