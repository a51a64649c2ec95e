// Writes a small whisper model file for tests:
//   make_test_model OUT [multilingual|base]
//   make_test_model OUT speaking WORD...   a model that says the words for any audio
#include <cctype>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

#include "test_model_writer.h"

namespace {

// Letters and digits only, each word once, at most MAX_WORDS.
bool sayable(const std::vector<std::string>& words) {
    if (words.empty() || words.size() > zelmapp::test_model::MAX_WORDS) return false;
    std::set<std::string> seen;
    for (const auto& w : words) {
        if (w.empty() || !seen.insert(w).second) return false;
        for (unsigned char c : w)
            if (!std::isalnum(c)) return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_test_model OUT [multilingual|base | speaking WORD...]\n");
        return 2;
    }
    zelmapp::test_model::Shape shape;
    std::string kind = argc > 2 ? argv[2] : "";
    if (kind == "multilingual") shape.n_vocab = 51865;
    if (kind == "base") shape = zelmapp::test_model::base_sized();
    if (kind == "speaking") {
        shape.words.assign(argv + 3, argv + argc);
        if (!sayable(shape.words)) {
            std::fprintf(stderr, "make_test_model: give 1 to %zu different words of letters and digits\n",
                         zelmapp::test_model::MAX_WORDS);
            return 2;
        }
    }
    auto bytes = zelmapp::test_model::write(shape);
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return out ? 0 : 1;
}
