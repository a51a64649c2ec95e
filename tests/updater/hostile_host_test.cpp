// The updater against an update host that is hostile or broken: a
// certificate that does not check out, an installer host that goes quiet or
// drips, a redirect chain that only goes on too long, and an installer far
// larger than anything the program should hold. Each must say what
// happened, not that the machine is offline or the host untrusted.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <fstream>

#include "support.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZELMAPP_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZELMAPP_UNDER_ASAN 1
#endif
#endif

#if ZELMAPP_UNDER_ASAN
// The sanitizer's allocator interface (its header is not installed with
// every compiler that has the sanitizer).
extern "C" {
int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*, std::size_t),
                                              void (*free_hook)(const volatile void*));
std::size_t __sanitizer_get_allocated_size(const volatile void* p);
}
#endif

namespace zelmapp::updater_test {
namespace {

using namespace std::chrono_literals;
using test_support::StallLimit;
using test_support::HttpsReply;
using test_support::HttpsRequest;
using test_support::HttpsServer;
using test_support::TestCa;

const std::string MANIFEST_PATH = "/stable/latest.json";
const std::string INSTALLER_PATH = "/files/setup.exe";
const std::string INSTALLER_URL = "https://" + UPDATE_HOST + INSTALLER_PATH;
const std::string KEY = "windows-x86_64";

const std::string CERTIFICATE_SENTENCE =
    "The update service's certificate couldn't be verified, so ZelmApp didn't trust the connection. Your current app "
    "has not changed.";
const std::string STALLED_SENTENCE = "The update service stopped answering. Your current app has not changed.";
const std::string NETWORK_SENTENCE = "Couldn't reach the update service. You may be offline.";

struct UpdaterHostileHost : ::testing::Test {
    Signer signer;
    test_support::TempDir dir;
    std::unique_ptr<TestApp> t = std::make_unique<TestApp>(signer.public_key());
    test_support::LogRecorder log;
    TestCa ca = TestCa::make(dir.path(), "update", {UPDATE_HOST});
    std::unique_ptr<HttpsServer> server;
    std::mutex mu;
    std::function<HttpsReply(const HttpsRequest&)> handler;

    void SetUp() override { ASSERT_TRUE(ca.ok()); }
    void TearDown() override {
        t.reset();
        server.reset();
        net::set_test_routing(std::nullopt);
    }
    // The update host, showing `certificate`; the client trusts `ca` only.
    void start(const TestCa& certificate) {
        server = std::make_unique<HttpsServer>(certificate, [this](const HttpsRequest& r) {
            std::lock_guard lock(mu);
            return handler ? handler(r) : HttpsReply{404, {}, "no"};
        });
        route(server->route(UPDATE_HOST));
    }
    void route(const std::string& entry) {
        net::TestRouting routing;
        routing.ca_file = ca.ca_file.string();
        routing.connect_to = {entry};
        net::set_test_routing(routing);
    }
    // A manifest offering 9.0.0 and its installer as `installer` answers.
    void offer(HttpsReply installer, const std::string& bytes) {
        const std::string doc = manifest("9.0.0", KEY, INSTALLER_URL, signer.sign_version(bytes, "9.0.0"));
        std::lock_guard lock(mu);
        handler = [doc, installer](const HttpsRequest& r) {
            if (r.path == MANIFEST_PATH) return HttpsReply{200, {}, doc};
            if (r.path == INSTALLER_PATH) return installer;
            return HttpsReply{404, {}, "no"};
        };
    }
    nlohmann::json check() { return nlohmann::json::parse(t->call("check_for_update").json); }
    void download() {
        t->call("download_update", {{"candidateId", t->view()["candidate"]["id"].get<uint64_t>()}});
    }
};

TEST_F(UpdaterHostileHost, ACertificateThatDoesNotCheckOutIsNotBeingOffline) {
    const TestCa wrong_name = ca.issue(dir.path(), "wrong-name", {"someone-else.example"});
    const TestCa stranger = TestCa::make(dir.path(), "stranger", {UPDATE_HOST});
    ASSERT_TRUE(wrong_name.ok() && stranger.ok());
    struct Row {
        const char* situation;
        const TestCa* certificate;  // none: nothing listens
        std::string code, sentence;
    };
    const Row rows[] = {
        {"made out to another name", &wrong_name, "certificate", CERTIFICATE_SENTENCE},
        {"from an authority nobody trusts", &stranger, "certificate", CERTIFICATE_SENTENCE},
        {"nothing there", nullptr, "network", NETWORK_SENTENCE},
    };
    for (const auto& row : rows) {
        server.reset();
        if (row.certificate) start(*row.certificate);
        else route(UPDATE_HOST + ":443:127.0.0.1:1");
        offer(HttpsReply{200, {}, "x"}, "x");
        auto view = check();
        EXPECT_EQ(view["state"], "failed") << row.situation;
        EXPECT_EQ(view["code"], row.code) << row.situation;
        EXPECT_EQ(view["message"], row.sentence) << row.situation;
        EXPECT_EQ(view["retry"], "check") << row.situation;
    }
    // The right certificate: the same feed is read.
    server.reset();
    start(ca);
    offer(HttpsReply{200, {}, "x"}, "x");
    EXPECT_EQ(check()["state"], "available");
}

TEST_F(UpdaterHostileHost, AnInstallerHostThatGoesQuietStoppedAnswering) {
    StallLimit limit(1500ms);
    start(ca);
    const std::string installer(20000, 'I');
    struct Row {
        const char* situation;
        std::function<void(HttpsReply&)> change;
    };
    const Row rows[] = {
        {"no head after the feed answered", [](HttpsReply& r) { r.silent_head = true; }},
        {"a byte a second", [](HttpsReply& r) { r.drip_every = 1000ms; }},
        {"silent after some bytes", [](HttpsReply& r) { r.silent_after = 3000; }},
    };
    for (const auto& row : rows) {
        HttpsReply reply{200, {}, installer};
        row.change(reply);
        offer(reply, installer);
        ASSERT_EQ(check()["state"], "available") << row.situation;
        const auto start = std::chrono::steady_clock::now();
        download();
        ASSERT_TRUE(t->wait_state("failed", 10s)) << row.situation << ": " << t->view().dump();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        auto view = t->view();
        EXPECT_EQ(view["code"], "stalled") << row.situation;
        EXPECT_EQ(view["message"], STALLED_SENTENCE) << row.situation;
        EXPECT_EQ(view["retry"], "download") << row.situation;
        EXPECT_GE(took, 1.4) << row.situation;
        EXPECT_LT(took, 6.0) << row.situation;
    }
    EXPECT_TRUE(log.has("update download: failed — Stalled (the host stopped answering)"));
}

TEST_F(UpdaterHostileHost, AFifthRedirectOfTheInstallerIsTooManyNotUntrusted) {
    start(ca);
    const std::string installer(5000, 'I');
    for (const int hops : {5, 4}) {
        const std::string doc = manifest("9.0.0", KEY, INSTALLER_URL, signer.sign_version(installer, "9.0.0"));
        {
            std::lock_guard lock(mu);
            handler = [doc, installer, hops](const HttpsRequest& r) {
                if (r.path == MANIFEST_PATH) return HttpsReply{200, {}, doc};
                const int hop = r.path == INSTALLER_PATH ? 0 : std::stoi(r.path.substr(1));
                if (hop < hops) return HttpsReply{302, {{"Location", "/" + std::to_string(hop + 1)}}, ""};
                return HttpsReply{200, {}, installer};
            };
        }
        ASSERT_EQ(check()["state"], "available");
        download();
        if (hops == 4) {
            EXPECT_TRUE(t->wait_state("ready"));
            continue;
        }
        ASSERT_TRUE(t->wait_state("failed"));
        auto view = t->view();
        EXPECT_EQ(view["code"], "download");
        EXPECT_EQ(view["message"], "The download didn't finish. Your current app has not changed.");
        EXPECT_EQ(view["retry"], "download");
    }
    EXPECT_TRUE(log.has("update: refusing a redirect — too many redirects"));
    EXPECT_TRUE(log.has("update download: failed — Download (too many redirects)"));
}

#if ZELMAPP_UNDER_ASAN
// Under AddressSanitizer the resident size is mostly the sanitizer's own:
// every freed block waits in its quarantine (256 MB by default) before it
// can be used again, and each touched byte has shadow memory beside it. A
// stream that frees its buffers as it goes then looks like 400 MB held. What
// the program holds is its live heap, which the sanitizer's allocator hooks
// count exactly, every malloc and operator new of every thread included.
std::atomic<int64_t> heap_live{0};
std::atomic<int64_t> heap_peak{0};

void on_malloc(const volatile void*, std::size_t size) {
    const int64_t now = heap_live.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed) +
                        static_cast<int64_t>(size);
    int64_t seen = heap_peak.load(std::memory_order_relaxed);
    while (now > seen && !heap_peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
}
// Runs before the block is released, so its size can still be asked.
void on_free(const volatile void* p) {
    heap_live.fetch_sub(static_cast<int64_t>(__sanitizer_get_allocated_size(p)), std::memory_order_relaxed);
}

// In before any test runs, so the count holds nearly every block of the
// process (those of the runtime's own start are never freed in a test).
const bool heap_hooked = __sanitizer_install_malloc_and_free_hooks(on_malloc, on_free) != 0;

// The most the program has held on the heap at once so far, in bytes, as
// the resident peak is read in other builds; 0 when the hooks are not in.
uint64_t peak_memory_bytes() { return heap_hooked ? static_cast<uint64_t>(std::max<int64_t>(heap_peak.load(), 1)) : 0; }
constexpr const char* MEMORY_MEASURE = "peak live heap";
#else
// The process's peak resident memory so far (VmHWM), in bytes; 0 where the
// system does not say.
uint64_t peak_memory_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6)) * 1024;
    return 0;
}
constexpr const char* MEMORY_MEASURE = "peak resident memory";
#endif

// A 600 MB installer (zeros the server makes as it sends them) is streamed to
// disk and verified as it arrives, and its kept copy is verified again at
// Install a piece at a time: the process's peak memory grows by no more than
// 50 MB through both.
TEST_F(UpdaterHostileHost, ASixHundredMegabyteInstallerLeavesMemoryFlat) {
    constexpr uint64_t SIZE = 600'000'000;
    constexpr uint64_t ALLOWED = 50'000'000;
    start(ca);
    HttpsReply installer{200, {}, ""};
    installer.zeros = SIZE;
    const std::string doc = manifest("9.0.0", KEY, INSTALLER_URL, signer.sign_zeros(SIZE, "9.0.0"));
    {
        std::lock_guard lock(mu);
        handler = [doc, installer](const HttpsRequest& r) {
            if (r.path == MANIFEST_PATH) return HttpsReply{200, {}, doc};
            if (r.path == INSTALLER_PATH) return installer;
            return HttpsReply{404, {}, "no"};
        };
    }
    const uint64_t before = peak_memory_bytes();
    if (before == 0) GTEST_SKIP() << "this system does not report its peak memory";
    ASSERT_EQ(check()["state"], "available");
    download();
    ASSERT_TRUE(t->wait_state("ready", 240s)) << t->view().dump();
    const fs::path kept = t->updates_dir() / "zelmapp-9.0.0.installer";
    EXPECT_EQ(fs::file_size(kept), SIZE);
    const uint64_t downloaded = peak_memory_bytes();

    // A new run: the installer is on disk only and verified again at Install.
    auto fresh = std::make_unique<TestApp>(signer.public_key());
    fs::create_directories(fresh->updates_dir().parent_path());
    fs::rename(t->updates_dir(), fresh->updates_dir());
    t = std::move(fresh);
    ASSERT_EQ(check()["state"], "ready");
    // No launch here, so nothing reads the file but the check.
    t->sim.framework().set_installer_launch(false);
    auto r = nlohmann::json::parse(
        t->call("install_update", {{"candidateId", t->view()["candidate"]["id"].get<uint64_t>()}}, "main", 240s).json);
    EXPECT_EQ(r["code"], "installer_launch") << r.dump();
    EXPECT_TRUE(log.has("update cache: the kept installer for 9.0.0 verified at Install (600000000 bytes)"));
    const uint64_t installed = peak_memory_bytes();
    std::printf("%s: %.1f MB before, %.1f MB after the download (+%.1f), %.1f MB after the kept "
                "copy's check (+%.1f)\n",
                MEMORY_MEASURE, before / 1e6, downloaded / 1e6, (downloaded - before) / 1e6, installed / 1e6, (installed - before) / 1e6);
    EXPECT_LE(downloaded - before, ALLOWED);
    EXPECT_LE(installed - before, ALLOWED);
}

}  // namespace
}  // namespace zelmapp::updater_test
