// A small driver for the fuzz targets where libFuzzer is not at hand (the
// default g++ build): replays every seed file, then feeds mutated seeds for
// a bounded time, and prints how many inputs it ran. Arguments: seed files
// or folders, and -max_total_time=<seconds> (default 2). An input that
// crashes ends the process, as under libFuzzer; the last input is kept in
// the file named by ZELMAPP_FUZZ_LAST_INPUT when that is set, so a crash can
// be replayed.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void run(const std::string& input) {
    if (const char* keep = std::getenv("ZELMAPP_FUZZ_LAST_INPUT")) {
        std::ofstream(keep, std::ios::binary | std::ios::trunc).write(input.data(), static_cast<std::streamsize>(input.size()));
    }
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(input.data()), input.size());
}

// One random edit: flip a bit, put in or take out a byte or a run, copy a
// piece of another seed in, or write a byte that JSON cares about.
std::string mutate(std::string s, const std::vector<std::string>& seeds, std::mt19937_64& rng) {
    static constexpr std::string_view MEANINGFUL = "{}[]\":,\\-+.eE0123456789 \n\x80\xC3\xED\xF4\xFF";
    auto pick = [&](std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(rng() % n); };
    const int edits = 1 + static_cast<int>(rng() % 4);
    for (int e = 0; e < edits; ++e) {
        switch (rng() % 6) {
            case 0:
                if (!s.empty()) s[pick(s.size())] ^= static_cast<char>(1u << (rng() % 8));
                break;
            case 1: s.insert(pick(s.size() + 1), 1, MEANINGFUL[pick(MEANINGFUL.size())]); break;
            case 2:
                if (!s.empty()) s.erase(pick(s.size()), 1 + pick(8));
                break;
            case 3: {
                const auto& other = seeds[pick(seeds.size())];
                if (other.empty()) break;
                const std::size_t from = pick(other.size()), len = 1 + pick(std::min<std::size_t>(64, other.size() - from));
                s.insert(pick(s.size() + 1), other.substr(from, len));
                break;
            }
            case 4:
                if (!s.empty()) s[pick(s.size())] = MEANINGFUL[pick(MEANINGFUL.size())];
                break;
            default:
                if (!s.empty() && s.size() < 1 << 16) {
                    const std::size_t from = pick(s.size()), len = 1 + pick(std::min<std::size_t>(32, s.size() - from));
                    s.insert(pick(s.size() + 1), s.substr(from, len));
                }
                break;
        }
    }
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    double seconds = 2;
    std::vector<std::string> seeds;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("-max_total_time=")) {
            seconds = std::atof(argv[i] + 16);
            continue;
        }
        if (arg.starts_with("-")) continue;  // libFuzzer's other flags mean nothing here
        std::error_code ec;
        if (fs::is_directory(argv[i], ec)) {
            for (const auto& entry : fs::recursive_directory_iterator(argv[i], ec))
                if (entry.is_regular_file()) seeds.push_back(read_all(entry.path()));
        } else {
            seeds.push_back(read_all(argv[i]));
        }
    }
    if (seeds.empty()) seeds.emplace_back();
    uint64_t runs = 0;
    for (const auto& seed : seeds) {
        run(seed);
        ++runs;
    }
    std::mt19937_64 rng(0x5eed);
    const auto start = std::chrono::steady_clock::now();
    const auto until = start + std::chrono::duration<double>(seconds);
    std::string current;
    while (std::chrono::steady_clock::now() < until) {
        // Mostly walk on from the last input; now and then start over from a seed.
        if (current.empty() || rng() % 16 == 0) current = seeds[rng() % seeds.size()];
        current = mutate(std::move(current), seeds, rng);
        if (current.size() > 1 << 16) current.resize(1 << 16);
        run(current);
        ++runs;
    }
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("fuzz smoke: %llu inputs from %zu seed(s), %.0f exec/s\n", static_cast<unsigned long long>(runs),
                seeds.size(), took > 0 ? static_cast<double>(runs) / took : 0.0);
    return 0;
}
