// Two 200 MB transfers over loopback HTTPS, each beside a bare libcurl
// transfer of the same bytes from the same server, in the same run; the goal
// for both: under 10 % slower than its bare transfer.
//  - Install: a model installed (staging file, SHA-256 on the way, flush,
//    link) against BareTransfer, which only hashes with SHA-256.
//    InstallInline is the same install with the staging file's writer
//    thread refused, so every block is written on the transfer's own thread.
//  - UpdateDownload: an update downloaded, its signature verified (BLAKE2b-512
//    prehash, Ed25519) and kept in the updates folder, against
//    BareUpdateTransfer: BLAKE2b-512 of the bytes and one flushed file write.
// The files go to /dev/shm when it exists, so the disk's own speed stays out
// of the figure.
//
//   build-bench/bench/download_bench --benchmark_enable_random_interleaving=true [--benchmark_filter=...]
#include <curl/curl.h>
#include <sodium.h>

#include <filesystem>
#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "../tests/https_server.h"
#include "../tests/update_signer.h"
#include "app/state_registration.h"
#include "context/identity.h"
#include "net/https.h"
#include "platform/posix_files.h"
#include "platform/sim/platform.h"
#include "recognition/download.h"
#include "recognition/staging_writer.h"
#include "shell/app.h"
#include "shell/registry.h"
#include "updater/state.h"
#include "updater/updates.h"

namespace {

using namespace zelmapp;
namespace fs = std::filesystem;

constexpr std::size_t MODEL_BYTES = 200u * 1000u * 1000u;
constexpr const char* HOST = "models.zelmapp.app";

std::string hex(const unsigned char* d, std::size_t n) {
    static constexpr char DIGITS[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out.push_back(DIGITS[d[i] >> 4]);
        out.push_back(DIGITS[d[i] & 15]);
    }
    return out;
}

struct Rig {
    fs::path root;
    test_support::TestCa ca;
    std::shared_ptr<const std::string> body;
    std::unique_ptr<test_support::HttpsServer> server;
    std::string pin;
    updater_test::Signer signer;
    std::string signature;

    Rig() {
        root = fs::exists("/dev/shm") ? fs::path("/dev/shm") / ("zelm-bench-" + std::to_string(::getpid()))
                                      : fs::temp_directory_path() / ("zelm-bench-" + std::to_string(::getpid()));
        fs::create_directories(root / "models");
        ca = test_support::TestCa::make(root / "ca", "bench", {HOST});
        auto bytes = std::make_shared<std::string>(MODEL_BYTES, '\0');
        uint32_t x = 12345;
        for (auto& c : *bytes) {
            x = x * 1664525u + 1013904223u;
            c = char(x >> 24);
        }
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(bytes->data()), bytes->size());
        pin = hex(digest, sizeof digest);
        signature = signer.sign_version(*bytes, "9.9.9");
        body = bytes;
        server = std::make_unique<test_support::HttpsServer>(ca, [this](const test_support::HttpsRequest&) {
            test_support::HttpsReply r;
            r.shared_body = body;
            r.headers = {{"Content-Type", "application/octet-stream"}};
            return r;
        });
        net::set_test_routing(net::TestRouting{{server->route(HOST)}, ca.ca_file.string()});
    }
    ~Rig() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Rig& rig() {
    static Rig r;
    return r;
}

void install(benchmark::State& state, bool overlapped) {
    auto& r = rig();
    platform::sim::SimPlatform sim{r.root / "data"};
    if (!overlapped) sim.threads().refuse(std::string(models::STAGING_WRITER_THREAD));
    Registry registry;
    App app{sim.platform(), registry};
    models::ModelCatalogEntry entry;
    entry.id = "bench.bin";
    entry.label = "Bench";
    entry.url = std::string("https://") + HOST + "/bench.bin";
    entry.sha256 = r.pin;
    entry.exact_size_bytes = MODEL_BYTES;
    entry.size_bytes = MODEL_BYTES;
    const fs::path folder = r.root / "models";
    for (auto _ : state) {
        auto done = models::download_file(app, {}, {}, entry, folder,
                                          app.platform.clock.now() + models::time_allowance(MODEL_BYTES));
        if (!done) {
            state.SkipWithError(models::describe_download_error(done.error()).c_str());
            break;
        }
        state.PauseTiming();
        fs::remove(folder / entry.id);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(MODEL_BYTES));
}

void Install(benchmark::State& state) { install(state, true); }
void InstallInline(benchmark::State& state) { install(state, false); }

// One GET of the benchmark's file by libcurl alone, each piece handed to `piece`.
CURLcode bare_get(Rig& r, curl_write_callback piece, void* user) {
    const std::string url = std::string("https://") + HOST + "/bench.bin";
    const std::string route = r.server->route(HOST);
    CURL* h = curl_easy_init();
    curl_slist* to = curl_slist_append(nullptr, route.c_str());
    curl_easy_setopt(h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h, CURLOPT_CONNECT_TO, to);
    curl_easy_setopt(h, CURLOPT_CAINFO, r.ca.ca_file.c_str());
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, 65536L);
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, piece);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, user);
    CURLcode code = curl_easy_perform(h);
    curl_slist_free_all(to);
    curl_easy_cleanup(h);
    return code;
}

size_t hash_piece(char* data, size_t size, size_t n, void* user) {
    crypto_hash_sha256_update(static_cast<crypto_hash_sha256_state*>(user), reinterpret_cast<unsigned char*>(data), size * n);
    return size * n;
}

void BareTransfer(benchmark::State& state) {
    auto& r = rig();
    for (auto _ : state) {
        crypto_hash_sha256_state sha;
        crypto_hash_sha256_init(&sha);
        CURLcode code = bare_get(r, hash_piece, &sha);
        unsigned char digest[crypto_hash_sha256_BYTES];
        crypto_hash_sha256_final(&sha, digest);
        if (code != CURLE_OK || hex(digest, sizeof digest) != r.pin) {
            state.SkipWithError("the bare transfer failed");
            break;
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(MODEL_BYTES));
}

void UpdateDownload(benchmark::State& state) {
    auto& r = rig();
    platform::sim::SimPlatform sim{r.root / "data"};
    Registry registry;
    lib::register_state(registry, updater::Feed::production());
    App app{sim.platform(), registry};
    AppContext context;
    context.updater = nlohmann::json::object();
    context.updater["pubkey"] = r.signer.public_key();
    app.context = &context;
    auto& service = registry.get<UpdaterService>();
    const updater::UpdateCandidate candidate{1, "9.9.9", "Fixes.", ""};
    const updater::OfferedRelease release{1, "9.9.9", "Fixes.", std::nullopt, std::string("https://") + HOST + "/bench.bin",
                                          r.signature};
    uint64_t op = 1;
    for (auto _ : state) {
        {
            std::lock_guard lock(service.mu);
            service.operation = op;
            service.offered_release = release;
            service.held_installer.reset();
        }
        updater::download(app, candidate, op, release);
        bool held = false;
        {
            std::lock_guard lock(service.mu);
            held = service.held_installer && service.held_installer->size == MODEL_BYTES;
        }
        if (!held) {
            state.SkipWithError(updater::serialize_view(updater::current_view(app)).c_str());
            break;
        }
        ++op;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(MODEL_BYTES));
}

size_t blake_piece(char* data, size_t size, size_t n, void* user) {
    crypto_generichash_update(static_cast<crypto_generichash_state*>(user), reinterpret_cast<unsigned char*>(data), size * n);
    return size * n;
}

struct BareUpdate {
    crypto_generichash_state blake;
    std::string body;
};

size_t keep_piece(char* data, size_t size, size_t n, void* user) {
    auto* bare = static_cast<BareUpdate*>(user);
    bare->body.append(data, size * n);
    return blake_piece(data, size, n, &bare->blake);
}

void BareUpdateTransfer(benchmark::State& state) {
    auto& r = rig();
    platform::PosixFiles files;
    const fs::path kept = r.root / "bare.installer";
    for (auto _ : state) {
        BareUpdate bare;
        crypto_generichash_init(&bare.blake, nullptr, 0, crypto_generichash_BYTES_MAX);
        CURLcode code = bare_get(r, keep_piece, &bare);
        unsigned char digest[crypto_generichash_BYTES_MAX];
        crypto_generichash_final(&bare.blake, digest, sizeof digest);
        auto written = files.write_file(kept, bare.body, true);
        if (code != CURLE_OK || bare.body.size() != MODEL_BYTES || !written) {
            state.SkipWithError("the bare transfer failed");
            break;
        }
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(MODEL_BYTES));
}

// One transfer per repetition; with --benchmark_enable_random_interleaving
// the repetitions of all of them interleave, so the medians compare runs
// taken under the same load. The CPU time is the whole process's: the writer
// thread and the loopback server included.
#define TRANSFER(name) BENCHMARK(name)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(7)->ReportAggregatesOnly(true)->UseRealTime()->MeasureProcessCPUTime()
TRANSFER(BareTransfer);
TRANSFER(Install);
TRANSFER(InstallInline);
TRANSFER(BareTransfer);
TRANSFER(Install);
TRANSFER(InstallInline);
TRANSFER(BareUpdateTransfer);
TRANSFER(UpdateDownload);
TRANSFER(BareUpdateTransfer);
TRANSFER(UpdateDownload);

}  // namespace
