// Writes a small whisper model file for tests: make_test_model OUT [multilingual|base]
#include <cstdio>
#include <fstream>
#include <string>

#include "test_model_writer.h"

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_test_model OUT [multilingual|base]\n");
        return 2;
    }
    zelmapp::test_model::Shape shape;
    std::string kind = argc > 2 ? argv[2] : "";
    if (kind == "multilingual") shape.n_vocab = 51865;
    if (kind == "base") shape = zelmapp::test_model::base_sized();
    auto bytes = zelmapp::test_model::write(shape);
    std::ofstream out(argv[1], std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return out ? 0 : 1;
}
