// The built-in model's fetch step (cmake/builtin_model.cmake) against a
// loopback HTTPS server with a throwaway authority, under test pins: a good
// file is cached and then built into a program that loads it, a file that is
// not the pinned one is deleted and said, and a host that cannot be reached
// or refuses is one line and a build that goes on without a model.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>

#include <fmt/format.h>
#include <sodium.h>

#include "../../../tools/test_model_writer.h"
#include "https_server.h"
#include "test_support.h"

namespace zelmapp::outofbox_test {
namespace {

namespace fs = std::filesystem;
using test_support::HttpsReply;
using test_support::HttpsRequest;
using test_support::HttpsServer;
using test_support::TempDir;
using test_support::TestCa;

const std::string ADVICE =
    "dictation needs a model; put a whisper model file in ~/.local/share/in.qerv.zelmapp/models/ or run scripts/run "
    "again when online";

std::string sha256_hex(std::string_view bytes) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    std::string out;
    for (unsigned char b : digest) out += fmt::format("{:02x}", b);
    return out;
}

std::string env(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "";
}

std::string shell_arg(const fs::path& p) { return "'" + p.string() + "'"; }

struct Pin {
    std::string url;
    uint64_t size;
    std::string sha256;
};

class BuiltinFetch : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(source.empty());
        ASSERT_FALSE(binary.empty());
        ASSERT_TRUE(ca.ok());
        ASSERT_NE(server.port(), 0);
        auto written = test_model::write(test_model::Shape{});
        model.assign(reinterpret_cast<const char*>(written.data()), written.size());
        serve("/whisper/ggml-base.en.bin", ok(model));
    }

    void serve(const std::string& path, HttpsReply reply) {
        std::lock_guard lock(mu);
        routes[path] = std::move(reply);
    }
    static HttpsReply ok(std::string body) {
        HttpsReply r;
        r.body = std::move(body);
        r.headers = {{"Content-Type", "application/octet-stream"}};
        return r;
    }
    std::string url(const std::string& path) const { return fmt::format("https://localhost:{}{}", server.port(), path); }
    Pin good_pin() const { return {url("/whisper/ggml-base.en.bin"), model.size(), sha256_hex(model)}; }

    // The -D arguments of a test pin and its authority.
    std::string pin_args(const Pin& pin) {
        const fs::path file = dir / fmt::format("pin-{}.cmake", ++pins);
        std::ofstream(file) << fmt::format(
            "set(ZELMAPP_BUILTIN_MODEL_NAME \"ggml-base.en.bin\")\nset(ZELMAPP_BUILTIN_MODEL_URL \"{}\")\n"
            "set(ZELMAPP_BUILTIN_MODEL_SIZE {})\nset(ZELMAPP_BUILTIN_MODEL_SHA256 \"{}\")\n",
            pin.url, pin.size, pin.sha256);
        return fmt::format("-DZELMAPP_BUILTIN_MODEL_PIN={} -DZELMAPP_BUILTIN_MODEL_CA_FILE={}", shell_arg(file),
                           shell_arg(ca.ca_file));
    }

    struct Ran {
        int code;
        std::string output;
    };
    // `command` with the cache folder in the test's own folder; stdout and stderr together.
    Ran run(const std::string& command) {
        const fs::path out = dir / "output.txt";
        const std::string line = fmt::format("env XDG_CACHE_HOME={} HOME={} {} >{} 2>&1", shell_arg(cache_home),
                                             shell_arg(dir / "home"), command, shell_arg(out));
        int code = std::system(line.c_str());
        return {code, test_support::read_file(out)};
    }
    Ran fetch(const Pin& pin) {
        return run(fmt::format("cmake {} -P {}", pin_args(pin), shell_arg(fs::path(source) / "cmake/builtin_model.cmake")));
    }
    // Configures and builds the probe with the fetch step on, then runs it.
    Ran probe(const Pin& pin) {
        const fs::path build = dir / "probe-build";
        auto configured = run(fmt::format("cmake -G Ninja -S {} -B {} -DCMAKE_BUILD_TYPE=RelWithDebInfo "
                                          "-DZELMAPP_SOURCE_DIR={} -DZELMAPP_BINARY_DIR={} -DZELMAPP_FETCH_BUILTIN_MODEL=ON {}",
                                          shell_arg(fs::path(source) / "tests/recognition/outofbox/probe"), shell_arg(build),
                                          shell_arg(source), shell_arg(binary), pin_args(pin)));
        if (configured.code != 0) return configured;
        auto built = run(fmt::format("cmake --build {}", shell_arg(build)));
        if (built.code != 0) return built;
        auto ran = run(fmt::format("{} {}", shell_arg(build / "probe"), shell_arg(dir / "data")));
        ran.output = configured.output + ran.output;
        return ran;
    }
    std::vector<std::string> cached() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(cache_home / "in.qerv.zelmapp", ec)) names.push_back(e.path().filename());
        return names;
    }
    std::size_t asked() {
        std::lock_guard lock(mu);
        return requests;
    }

    const std::string source = env("ZELMAPP_SOURCE_DIR");
    const std::string binary = env("ZELMAPP_BINARY_DIR");
    TempDir dir;
    fs::path cache_home = dir / "cache";
    TestCa ca = TestCa::make(dir / "ca", "fetch", {"localhost"});
    std::mutex mu;
    std::map<std::string, HttpsReply> routes;
    std::size_t requests = 0;
    HttpsServer server{ca, [this](const HttpsRequest& r) {
                           std::lock_guard lock(mu);
                           ++requests;
                           auto it = routes.find(r.path);
                           return it == routes.end() ? HttpsReply{404, {}, "not here"} : it->second;
                       }};
    std::string model;
    int pins = 0;
};

TEST_F(BuiltinFetch, AGoodFileIsCachedOnceAndUsedFromTheCacheAfter) {
    auto first = fetch(good_pin());
    EXPECT_EQ(first.code, 0) << first.output;
    const fs::path file = cache_home / "in.qerv.zelmapp" / "ggml-base.en.bin";
    EXPECT_NE(first.output.find("Downloading the built-in speech model ggml-base.en.bin"), std::string::npos) << first.output;
    EXPECT_NE(first.output.find("100.0%"), std::string::npos) << first.output;  // the progress bar, at its end
    EXPECT_EQ(first.output.find("no built-in model"), std::string::npos) << first.output;
    EXPECT_EQ(test_support::read_file(file), model);
    EXPECT_EQ(cached(), std::vector<std::string>{"ggml-base.en.bin"});
    const std::size_t after_first = asked();
    EXPECT_GE(after_first, 1u);

    // Again: checked in the cache, nothing asked of the host.
    auto second = fetch(good_pin());
    EXPECT_EQ(second.output, "-- Built-in speech model: " + file.string() + "\n");
    EXPECT_EQ(asked(), after_first);

    // A cached file that is no longer the pinned one is deleted, said, and fetched anew.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << model.substr(0, 100);
    auto third = fetch(good_pin());
    EXPECT_TRUE(third.output.starts_with(fmt::format("built-in model: the cached {} is not the pinned file (it is 100 bytes "
                                                     "long, the pin says {}); deleted it\n",
                                                     file.string(), model.size())))
        << third.output;
    EXPECT_EQ(test_support::read_file(file), model);
}

// Each way the fetch cannot give the pinned file: one line, exit 0, nothing cached.
TEST_F(BuiltinFetch, WhatCannotBeHadIsOneLineAndNothingCached) {
    std::string other = model;
    other[other.size() / 2] ^= 1;
    serve("/whisper/other.bin", ok(other));
    const Pin good = good_pin();
    struct Row {
        const char* situation;
        Pin pin;
        std::string line;
    };
    const Row rows[] = {
        {"a wrong digest", {good.url, good.size, std::string(64, 'a')},
         fmt::format("no built-in model: the downloaded ggml-base.en.bin is not the pinned file (its SHA-256 is {}, the pin "
                     "says {}); deleted it — {}",
                     good.sha256, std::string(64, 'a'), ADVICE)},
        {"another file of the pinned length", {url("/whisper/other.bin"), good.size, good.sha256},
         fmt::format("no built-in model: the downloaded ggml-base.en.bin is not the pinned file (its SHA-256 is {}, the pin "
                     "says {}); deleted it — {}",
                     sha256_hex(other), good.sha256, ADVICE)},
        {"a wrong size", {good.url, good.size + 1, good.sha256},
         fmt::format("no built-in model: the downloaded ggml-base.en.bin is not the pinned file (it is {} bytes long, the "
                     "pin says {}); deleted it — {}",
                     good.size, good.size + 1, ADVICE)},
        {"offline", {"https://localhost:1/whisper/ggml-base.en.bin", good.size, good.sha256},
         "no built-in model: could not download ggml-base.en.bin (offline, or the server cannot be reached) — " + ADVICE},
        {"refused", {url("/whisper/gone.bin"), good.size, good.sha256},
         "no built-in model: could not download ggml-base.en.bin (the server refused it: HTTP 404) — " + ADVICE},
        {"not HTTPS", {"http://localhost:1/whisper/ggml-base.en.bin", good.size, good.sha256},
         "no built-in model: could not download ggml-base.en.bin (its address is not HTTPS) — " + ADVICE},
    };
    for (const auto& row : rows) {
        auto ran = fetch(row.pin);
        EXPECT_EQ(ran.code, 0) << row.situation;
        EXPECT_TRUE(ran.output.ends_with(row.line + "\n")) << row.situation << ":\n" << ran.output;
        // Only a download that arrived shows its progress before the line.
        if (row.line.find("could not download") != std::string::npos) {
            EXPECT_EQ(ran.output, row.line + "\n") << row.situation;
        }
        EXPECT_EQ(cached(), std::vector<std::string>{}) << row.situation;
    }
}

// The program's configure step with the fetch on: a file that is not the
// pinned one leaves a build without a model, which says so; the pinned one
// is built in and loads.
TEST_F(BuiltinFetch, TheBuildCarriesThePinnedFileOrGoesOnWithout) {
    Pin wrong = good_pin();
    wrong.sha256 = std::string(64, 'b');
    auto without = probe(wrong);
    ASSERT_EQ(without.code, 0) << without.output;
    EXPECT_NE(without.output.find("no built-in model: the downloaded ggml-base.en.bin is not the pinned file"), std::string::npos)
        << without.output;
    EXPECT_NE(without.output.find("transcribe: this build carries no built-in model"), std::string::npos) << without.output;
    EXPECT_EQ(without.output.find("loading embedded"), std::string::npos) << without.output;
    EXPECT_EQ(cached(), std::vector<std::string>{});

    auto with = probe(good_pin());
    ASSERT_EQ(with.code, 0) << with.output;
    EXPECT_NE(with.output.find(fmt::format("transcribe: loading embedded ggml-base.en model ({:.1f} MiB)…",
                                           double(model.size()) / (1024.0 * 1024.0))),
              std::string::npos)
        << with.output;
    EXPECT_NE(with.output.find(R"(status: {"ok":true,"fell_back":false,"crashed_last_load":false,"multilingual":false,"detail":null})"),
              std::string::npos)
        << with.output;
    EXPECT_EQ(cached(), std::vector<std::string>{"ggml-base.en.bin"});
}

}  // namespace
}  // namespace zelmapp::outofbox_test
