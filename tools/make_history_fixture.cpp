// Writes a History the pages can be measured against, in a local data root
// the simulated desktop reads (ZELMAPP_LOOPBACK_DATA_ROOT):
//   make_history_fixture ROOT [ROWS [CLIP_MS]]
// ROOT/in.qerv.zelmapp/history.json with ROWS realistic rows (default 20,000),
// a recording of CLIP_MS milliseconds of quiet tone (default 100) for every row
// that points at one, and a settings.json with "No limit" on so that start-up
// keeps every row. The same bytes on every run.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "context/identity.h"
#include "history/file_format.h"

#include "history_rows.h"

namespace {

namespace fs = std::filesystem;

void put16(std::string& out, uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
}
void put32(std::string& out, uint32_t v) {
    put16(out, static_cast<uint16_t>(v & 0xffff));
    put16(out, static_cast<uint16_t>(v >> 16));
}

// The recordings' own form: 16 kHz mono 16-bit PCM behind a 44-byte header.
std::string wav(uint32_t ms, int seed) {
    const uint32_t samples = ms * 16;
    std::string out = "RIFF";
    put32(out, 36 + samples * 2);
    out += "WAVEfmt ";
    put32(out, 16);
    put16(out, 1);
    put16(out, 1);
    put32(out, 16000);
    put32(out, 32000);
    put16(out, 2);
    put16(out, 16);
    out += "data";
    put32(out, samples * 2);
    const double hz = 220.0 + 20.0 * (seed % 12);
    for (uint32_t i = 0; i < samples; ++i) {
        auto v = static_cast<int16_t>(6000.0 * std::sin(2.0 * M_PI * hz * i / 16000.0));
        put16(out, static_cast<uint16_t>(v));
    }
    return out;
}

bool write(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: make_history_fixture ROOT [ROWS [CLIP_MS]]\n");
        return 2;
    }
    const fs::path data = fs::path(argv[1]) / std::string(zelmapp::APP_IDENTIFIER);
    const int rows = argc > 2 ? std::atoi(argv[2]) : 20000;
    const auto clip_ms = static_cast<uint32_t>(argc > 3 ? std::atoi(argv[3]) : 100);
    std::error_code ec;
    fs::create_directories(data / "recordings" / "history", ec);
    if (ec) {
        std::fprintf(stderr, "make_history_fixture: cannot make %s\n", data.c_str());
        return 1;
    }
    std::vector<zelmapp::HistoryEntry> all;
    all.reserve(static_cast<size_t>(rows));
    int clips = 0;
    for (int i = 0; i < rows; ++i) {
        all.push_back(zelmapp::fixtures::realistic_row(i));
        const auto& audio = all.back().audio;
        if (audio && !write(data / "recordings" / "history" / (*audio + ".wav"), wav(clip_ms, i))) return 1;
        if (audio) ++clips;
    }
    if (!write(data / "history.json", zelmapp::history::serialize_rows(all))) return 1;
    if (!write(data / "settings.json", "{\n  \"history_unlimited\": true,\n  \"onboarding_seen\": true\n}")) return 1;
    std::printf("%d rows, %d clips in %s\n", rows, clips, data.c_str());
    return 0;
}
