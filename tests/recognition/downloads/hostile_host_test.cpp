// Downloads against a host that is hostile or broken: a body far over the
// size it was promised, a drip, silence, a cancel while the host is silent, a
// process killed mid-download, and what the diagnostic log keeps of a
// checksum failure.
#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include "recognition/downloads/download_fixture.h"
#include "recognition/downloads/preview_support.h"
#include "recognition/download_slot.h"
#include "recognition/preview_download.h"
#include "settings/document.h"
#include "shell/diag_file.h"
#include "shell/log_names.h"

// Runs single-file, live-caption and multi-file downloads against loopback hosts that send too
// much, too little or nothing, then checks the error text, the time taken and what stays on disk.
// The replies live in the one shared Hosts object, so a test that serves them resets it first and
// serves before it starts a download. Single files are fetched on the test's own thread, while the
// live-caption download runs in the background and is followed through its events. The last tests
// sweep leftovers, made by hand or by a second copy of this program that is killed part way
// through an install. That copy gets its environment from environ, which POSIX leaves to the
// program to declare.
extern char** environ;

namespace zelmapp::downloads_test {
namespace {

using namespace std::chrono_literals;
using test_support::StallLimit;
using models::DownloadErrorKind;
using recognition_test::TestApp;
using Steady = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time during a test cannot stretch or shrink the
// measured span.
double seconds_since(Steady::time_point start) {
    return std::chrono::duration<double>(Steady::now() - start).count();
}

// One file from a host that misbehaves.
class HostileHost : public DownloadFile {
protected:
    // Takes the maximum over the progress records that fetch() collected, not the last one, so a
    // single record above the limit shows even if a later one is lower. Gives 0 when there are no
    // records.
    uint64_t largest_received() const {
        uint64_t most = 0;
        for (const auto& e : events) most = std::max(most, e.received);
        return most;
    }
};

TEST_F(HostileHost, AnEntryWithOnlyASizeTakesNoMoreThanThatSize) {
    // 10 MiB, 10,485,760 bytes, against a body of 2,147,483,648. The ull suffix on the body's size
    // matters: 2 << 30 as a plain int would overflow.
    constexpr uint64_t SIZE = 10u << 20;
    constexpr uint64_t HUGE_BODY = 2ull << 30;
    struct Row {
        const char* situation;
        // When true the download can refuse from the head alone; when false it has to count bytes
        // as they come. That is why the two rows expect different error texts.
        bool announced;  // the answer says how long it is
        std::string error;
    };
    const Row rows[] = {
        {"announced", true,
         fmt::format("the host offers {} bytes; this model is at most {} bytes", HUGE_BODY, SIZE)},
        {"unannounced", false, fmt::format("the host sent more than the {} bytes this model should be", SIZE)},
    };
    for (const auto& row : rows) {
        Hosts::get().reset();
        HttpsReply reply = ok_reply("");
        reply.zeros = HUGE_BODY;
        reply.content_length = row.announced;
        Hosts::get().serve("models.zelmapp.app/s.bin", reply);
        models::ModelCatalogEntry entry = pinned_entry("s.bin", "not what comes", "s.bin");
        // Without the exact size, size_bytes is the only bound on length left. The content would
        // not match the entry either, so the expected text also shows that the size stops the
        // download, not a checksum at the end.
        entry.exact_size_bytes.reset();
        entry.size_bytes = SIZE;
        // The staging file watched while the body comes: its largest size.
        std::atomic<bool> done{false};
        // Written by the watcher and read by the test thread. The load, max and store below are
        // not one atomic step, which is enough because the watcher is the only writer.
        std::atomic<uint64_t> peak{0};
        // Samples the folder about once a millisecond while fetch() blocks this thread. The
        // staging file is gone once fetch() returns, so its size can only be seen from a second
        // thread.
        std::thread watcher([&] {
            while (!done.load()) {
                // With an error code, a folder that cannot be opened gives an empty listing
                // instead of an exception, which would end the whole process if it left this
                // thread.
                std::error_code ec;
                for (const auto& e : fs::directory_iterator(folder, ec)) {
                    if (e.path().extension() != ".part") continue;
                    // A file removed since the listing has no size (the error's -1 is none).
                    std::error_code gone;
                    const auto size = fs::file_size(e.path(), gone);
                    if (!gone) peak.store(std::max<uint64_t>(peak.load(), size));
                }
                std::this_thread::sleep_for(1ms);
            }
        });
        const auto start = Steady::now();
        // The fixture's records outlive a row; without this, largest_received() in the second row
        // would still count those of the first.
        events.clear();
        auto got = fetch(entry);
        // Stop and join come before the first ASSERT. A failed ASSERT returns from the test, and
        // destroying a thread that is still joinable calls std::terminate.
        done.store(true);
        watcher.join();
        ASSERT_FALSE(got.has_value()) << row.situation;
        EXPECT_EQ(got.error().kind, DownloadErrorKind::BadContent) << row.situation;
        EXPECT_EQ(models::describe_download_error(got.error()), row.error) << row.situation;
        EXPECT_LE(peak.load(), SIZE) << row.situation;
        EXPECT_LE(largest_received(), SIZE) << row.situation;
        EXPECT_TRUE(left_in_folder().empty()) << row.situation;
        EXPECT_LT(seconds_since(start), 20.0) << row.situation << ": it stops at the size, not at the end of 2 GiB";
    }
}

TEST_F(HostileHost, AHostThatStopsSendingEndsAtTheStallLimit) {
    // Checks the normal limit, and has to stand before the next line, which shortens it to 1.5 s
    // for as long as the object lives.
    EXPECT_EQ(net::stall_limit(), 30s);
    StallLimit limit(1500ms);
    const std::string bytes = model_bytes(4096, 31);
    const std::string stopped_sending = "could not reach the download host: the host stopped sending after ";
    struct Row {
        const char* situation;
        std::function<void(HttpsReply&)> change;
        // The text is compared at both ends because the byte count in the middle depends on timing
        // in the drip rows. Where the count is fixed, 0 or 3000, it is part of the start. An empty
        // end matches anything, so the last row puts its whole text in the start.
        std::string starts, ends;
    };
    // The limit is a rate, under 1024 bytes in 1.5 s, not a gap. At a byte every 100 ms about 15
    // bytes arrive in that time, so the download ends although no single pause reaches 1.5 s.
    const Row rows[] = {
        {"a byte a second", [](HttpsReply& r) { r.drip_every = 1000ms; }, stopped_sending,
         " bytes (less than 1 KiB in 1.5 s)"},
        // Never a gap as long as the limit, and still far too slow.
        {"a byte every 100 ms", [](HttpsReply& r) { r.drip_every = 100ms; }, stopped_sending,
         " bytes (less than 1 KiB in 1.5 s)"},
        {"silent after the head", [](HttpsReply& r) { r.silent_after = 0; }, stopped_sending + "0 bytes", " (less than 1 KiB in 1.5 s)"},
        {"silent after some bytes", [](HttpsReply& r) { r.silent_after = 3000; }, stopped_sending + "3000 bytes",
         " (less than 1 KiB in 1.5 s)"},
        {"no head at all", [](HttpsReply& r) { r.silent_head = true; },
         "could not reach the download host: the host stopped answering (less than 1 KiB in 1.5 s)", ""},
    };
    for (const auto& row : rows) {
        Hosts::get().reset();
        HttpsReply reply = ok_reply(bytes);
        row.change(reply);
        Hosts::get().serve("models.zelmapp.app/d.bin", reply);
        const auto start = Steady::now();
        auto got = fetch(pinned_entry("d.bin", bytes, "d.bin"));
        const double took = seconds_since(start);
        // Puts the measured time into the test report, so a drift towards the bounds below can be
        // seen while the test still passes.
        RecordProperty(std::string("stall_seconds: ") + row.situation, std::to_string(took));
        ASSERT_FALSE(got.has_value()) << row.situation;
        EXPECT_EQ(got.error().kind, DownloadErrorKind::Unreachable) << row.situation;
        const std::string text = models::describe_download_error(got.error());
        EXPECT_TRUE(text.starts_with(row.starts) && text.ends_with(row.ends)) << row.situation << ": " << text;
        // The lower bound leaves 0.1 s of slack under the 1.5 s limit and catches a download that
        // gives up early, for instance on a refused connection. The upper one leaves room for a
        // slow machine.
        EXPECT_GE(took, 1.4) << row.situation;
        EXPECT_LT(took, 5.0) << row.situation;
        EXPECT_TRUE(left_in_folder().empty()) << row.situation;
    }
}

// The diagnostic file, not only the log's sinks: the withholding test runs
// on every line on its way there.
TEST_F(HostileHost, TheDiagnosticLogSaysWhichDigestsDidNotMatch) {
    const std::string bytes = model_bytes(5000, 32);
    Hosts::get().serve("models.zelmapp.app/k.bin", ok_reply(bytes));
    auto entry = pinned_entry("k.bin", bytes, "k.bin");
    // 8 + 56 = 64 hex digits, the length of a SHA-256, but not the digest of the served bytes. The
    // upper case is deliberate input: the log line below is expected in lower case, the page's
    // text as written here.
    entry.sha256 = "ABCDEF01" + std::string(56, '2');
    auto models_dir = settings::models_dir(t.app);
    ASSERT_TRUE(models_dir.has_value());
    // Goes through run_download, not the fixture's fetch(), because the log line and the page's
    // event are what is examined here.
    models::run_download(t.app, entry, *models_dir);

    diag::DiagnosticLog file_log(diag::LogOptions{.clock = &t.sim.clock(), .salt_ready = [] { return true; }});
    const fs::path data = t.root.path() / "diag";
    fs::create_directories(data);
    file_log.open(data, t.sim.files(), t.sim.threads(), t.sim.clock());
    // Replays the recorded lines into a real diagnostic file under the download target, so they
    // pass through the same writing path as lines logged directly.
    for (const auto& line : log.lines())
        file_log.log(diag::Record{line.level, line.target, std::string_view("zelmapp_lib::download"), line.message});
    // The file is read back while the log is still open, so what was logged has to be flushed to
    // it first.
    ASSERT_TRUE(file_log.flush());
    const std::string written = test_support::read_file(data / "zelmapp-diagnostic.log");
    // Splits a digest into groups of eight: 64 digits become eight groups with seven spaces,
    // "abcdef01 22222222 ...". The log line carries digests in this form.
    auto group = [](std::string_view hex) {
        std::string out;
        for (std::size_t i = 0; i < hex.size(); i += 8) out += (i ? " " : "") + std::string(hex.substr(i, 8));
        return out;
    };
    const std::string expected_line =
        fmt::format("model download k.bin failed on attempt 1 (Primary): checksum mismatch (expected sha256 {}, got sha256 "
                    "{}); discarded",
                    group("abcdef01" + std::string(56, '2')), group(sha256_hex(bytes)));
    EXPECT_NE(written.find(expected_line), std::string::npos) << written;
    // Needed beside the search above, which would still succeed if some other line had been
    // withheld.
    EXPECT_EQ(written.find("WITHHELD"), std::string::npos) << written;
    file_log.close();
    // The page still gets the digests as they are.
    auto events = t.sim.framework().events_named(std::string(models::PROGRESS_EVENT));
    // These are the framework's events. The local name hides the fixture's member, which only
    // fetch() fills and which is therefore empty in this test.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().payload["error"],
              fmt::format("checksum mismatch (expected {}, got {}); discarded", *entry.sha256, sha256_hex(bytes)));
}

// The live-caption download, the one a user can cancel.
class HostilePreviewHost : public ::testing::Test {
protected:
    // Serves good replies for all the files, so a test replaces only the one that is to misbehave.
    void SetUp() override {
        ASSERT_TRUE(Hosts::get().ready());
        Hosts::get().reset();
        for (const auto& f : t.files) Hosts::get().serve("models.zelmapp.app/preview/" + f.name, ok_reply(f.bytes));
    }
    // The download works on background threads that use t, which is destroyed after this returns,
    // so they get up to 20 s to finish first.
    void TearDown() override { t.sim.threads().wait_none_running(20s); }

    std::vector<nlohmann::ordered_json> events() {
        std::vector<nlohmann::ordered_json> out;
        for (const auto& e : t.sim.framework().events_named(std::string(preview_download::EVENT))) out.push_back(e.payload);
        return out;
    }
    // Looks only at the newest event and gives nothing while that is "downloading" or "checking",
    // or when there is none. Any other status counts as the end, so a caller waiting for an end
    // must first clear the events of an earlier download.
    std::optional<nlohmann::ordered_json> ending() {
        auto all = events();
        if (all.empty() || all.back()["status"] == "downloading" || all.back()["status"] == "checking") return std::nullopt;
        return all.back();
    }
    // The names in the models folder.
    std::vector<std::string> in_models() {
        // Lists the top level only; a staging folder left behind still shows up as one name.
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(t.models_dir())) names.push_back(e.path().filename().string());
        return names;
    }
    // Searches below the top level too, because a multi-file download keeps its staging files
    // inside a folder of their own.
    bool staging_file_exists() {
        for (const auto& e : fs::recursive_directory_iterator(t.models_dir()))
            if (e.path().extension() == ".part") return true;
        return false;
    }

    PreviewApp t;
    test_support::LogRecorder log;
};

// The stall limit is not shortened here, so an end within a second can come only from the cancel
// and not from the 30 s limit.
TEST_F(HostilePreviewHost, ACancelWhileTheHostIsSilentEndsWithinASecond) {
    struct Row {
        const char* situation;
        std::function<void(HttpsReply&)> change;
        bool staged;  // the staging file is there when the cancel comes
    };
    const Row rows[] = {
        {"silent after some bytes", [](HttpsReply& r) { r.silent_after = 5000; }, true},
        {"silent before the head", [](HttpsReply& r) { r.silent_head = true; }, false},
        {"a byte every 30 s", [](HttpsReply& r) { r.drip_every = 30000ms; }, true},
    };
    for (const auto& row : rows) {
        // Otherwise ending() would return the previous row's "cancelled" at once and the time
        // measured would be meaningless.
        t.sim.framework().clear_events();
        HttpsReply reply = ok_reply(t.files[1].bytes);
        row.change(reply);
        Hosts::get().serve("models.zelmapp.app/preview/decoder.int8.onnx", reply);
        ASSERT_TRUE(preview_download::download_preview_model(t.app).has_value()) << row.situation;
        // The first file is in; the second one's host has gone quiet.
        ASSERT_TRUE(eventually([&] {
            // Two requests mean the first file is done with and the second has been asked for. The
            // row without a head skips the staging check, since no file is expected before an
            // answer begins.
            return Hosts::get().asked().size() >= 2 && (!row.staged || staging_file_exists());
        }))
            << row.situation;
        // Gives the download time to settle into waiting on the quiet host, so the cancel has to
        // interrupt that wait and not a transfer still moving.
        std::this_thread::sleep_for(300ms);
        const auto start = Steady::now();
        preview_download::cancel_preview_model_download(t.app);
        // Waits up to 5 s although 1 s is the requirement, so a slow cancel is reported with its
        // measured time and not just as a timeout.
        ASSERT_TRUE(eventually([&] { return ending().has_value(); }, 5s)) << row.situation;
        const double took = seconds_since(start);
        RecordProperty(std::string("cancel_seconds: ") + row.situation, std::to_string(took));
        EXPECT_EQ((*ending())["status"], "cancelled") << row.situation;
        EXPECT_LE(took, 1.0) << row.situation;
        // The slot is free and nothing is left: no model folder, no staging.
        EXPECT_TRUE(eventually([] { return !models::download_in_progress().has_value(); }, 1s)) << row.situation;
        EXPECT_FALSE(preview_download::get_preview_model_state(t.app).downloading) << row.situation;
        // The final event can arrive before the worker thread has ended, so the folder is looked
        // at only after the threads are done.
        t.sim.threads().wait_none_running(5s);
        EXPECT_TRUE(in_models().empty()) << row.situation;
        Hosts::get().reset();
        for (const auto& f : t.files) Hosts::get().serve("models.zelmapp.app/preview/" + f.name, ok_reply(f.bytes));
    }
    // Covers all the rows at once: a cancel by the user must not be logged as a failure.
    EXPECT_FALSE(log.has_prefix("preview download failed"));
}

TEST_F(HostilePreviewHost, AStalledFileEndsAsAConnectionFailure) {
    StallLimit limit(1000ms);
    HttpsReply reply = ok_reply(t.files[0].bytes);
    // 100 bytes are below 1 KiB, so the 1 s limit set above ends the first file, and the log line
    // names exactly that count.
    reply.silent_after = 100;
    Hosts::get().serve("models.zelmapp.app/preview/encoder.int8.onnx", reply);
    ASSERT_TRUE(preview_download::download_preview_model(t.app).has_value());
    ASSERT_TRUE(eventually([&] { return ending().has_value(); }, 10s));
    EXPECT_EQ((*ending())["status"], "failed");
    EXPECT_EQ((*ending())["reason"], "connection");
    EXPECT_TRUE(log.has("preview download failed on attempt 1: could not reach the download host: the host stopped sending "
                        "after 100 bytes (less than 1 KiB in 1 s)"));
    EXPECT_TRUE(eventually([] { return !models::download_in_progress().has_value(); }, 2s));
    t.sim.threads().wait_none_running(5s);
    EXPECT_TRUE(in_models().empty());
}

// ---- what a process that ended mid-download leaves, and the next start ----

TEST(DownloadLeftovers, TheStartUpSweepRemovesOnlyWhatAnotherRunsDownloadsMade) {
    TestApp t;
    test_support::LogRecorder log;
    auto models_dir = settings::models_dir(t.app);
    ASSERT_TRUE(models_dir.has_value());
    const fs::path dir = *models_dir;
    // Staging names carry the process id of their maker, as in "name.<pid>-1-0.part". The sweep
    // tells its own files from another run's by it, so the kept rows need the real id.
    const std::string own = std::to_string(::getpid());
    auto file = [&](const std::string& name) { recognition_test::write_bytes(dir / name, "partial"); };
    // Gone: another process's staging file and staging folder.
    file("ggml-small.bin.999999-1-0.part");
    file("ggml-small.bin.999999-2-7.part");
    file(".parakeet.999999-3.partdir/encoder.onnx");
    file(".parakeet.999999-3.partdir/decoder.onnx.999999-1-4.part");
    // Kept: this process's own, a model, names the download never makes,
    // things that are not what such a name should be.
    file("ggml-base.bin." + own + "-1-0.part");
    file("ggml-base.bin");
    file("notes.part");
    // Near misses of the pattern: one number after the process id where a file has two, then a
    // process id that is not a number, then no numbers at all.
    file("ggml-small.bin.999999-1.part");
    file("ggml-small.bin.x-1-0.part");
    file(".ggml.bin.part");
    // The name fits, but it is a folder, and only regular files may go under a ".part" name. The
    // symbolic link below is kept for the same reason, and so is the model it points to.
    fs::create_directories(dir / "ggml-tiny.bin.999999-1-0.part");
    file(".live." + own + "-2.partdir/tokens.txt");
    fs::create_symlink(dir / "ggml-base.bin", dir / "linked.bin.999999-1-1.part");
    // A staging folder holding something no download puts there keeps it.
    file(".odd.999999-5.partdir/tokens.txt");
    // The sweep removes tokens.txt but not this nested folder, so the staging folder cannot be
    // emptied and stays. It is then reported as left behind and not counted as removed.
    fs::create_directories(dir / ".odd.999999-5.partdir/nested");

    models::sweep_download_leftovers(t.app);

    // A set, because directory iteration has no defined order. Paths are taken relative to the
    // models folder so that they can be compared with plain names.
    std::set<std::string> left;
    for (const auto& e : fs::recursive_directory_iterator(dir)) left.insert(e.path().lexically_relative(dir).string());
    EXPECT_EQ(left, (std::set<std::string>{"ggml-base.bin." + own + "-1-0.part", "ggml-base.bin", "notes.part",
                                           "ggml-small.bin.999999-1.part", "ggml-small.bin.x-1-0.part", ".ggml.bin.part",
                                           "ggml-tiny.bin.999999-1-0.part", ".live." + own + "-2.partdir",
                                           ".live." + own + "-2.partdir/tokens.txt", "linked.bin.999999-1-1.part",
                                           ".odd.999999-5.partdir", ".odd.999999-5.partdir/nested"}));
    // Two loose files and one staging folder make 3; the folder counts once, though it held two
    // files.
    EXPECT_TRUE(log.has("startup sweep (models): removed 3 partial download(s) of an earlier run"));
    EXPECT_TRUE(log.has_prefix("startup sweep (models): a partial download was left on disk — .odd.999999-5.partdir: "));
    // The sweep puts file names into its messages, so each one is checked to have nothing the
    // diagnostic log would withhold.
    for (const auto& line : log.messages()) EXPECT_FALSE(diag::redact_reason(line).has_value()) << line;
}

// The other process of the test below: a multi-file install into the given
// models folder whose second file's host goes silent; it waits there until
// it is killed.
TEST(DownloadLeftoversChild, InstallsUntilKilled) {
    // Set only by the parent test. In an ordinary run of the whole program it is absent and this
    // test skips itself, since it would otherwise wait on a host nobody set up.
    const char* dir = std::getenv("ZELMAPP_TEST_KILL_MODELS_DIR");
    if (!dir) GTEST_SKIP() << "run as its own process by DownloadLeftovers.AKillMidDownloadLeavesNothingAfterTheNextStart";
    net::TestRouting routing;
    // The hosts run in the parent process, so their route and test authority have to be handed
    // over through the environment.
    routing.connect_to = {std::getenv("ZELMAPP_TEST_KILL_ROUTE")};
    routing.ca_file = std::getenv("ZELMAPP_TEST_KILL_CA");
    net::set_test_routing(routing);
    TestApp t;
    models::ModelCatalogEntry entry;
    entry.id = "kill-model";
    entry.label = "Kill";
    entry.engine = models::ModelEngine::ParakeetTdt;
    for (unsigned i = 0; i < 2; ++i) {
        // Seeds 40 and 41 and the length 200000 must match what the parent serves; otherwise the
        // first file would fail its checksum and the install would end before the kill.
        const std::string bytes = model_bytes(200000, 40 + i);
        entry.files.push_back(models::ModelFile{fmt::format("part{}.onnx", i), fmt::format("https://models.zelmapp.app/kill/part{}.onnx", i),
                                                {}, sha256_hex(bytes), bytes.size()});
    }
    (void)models::install_entry(t.app, {}, {}, entry, dir);
    FAIL() << "the install ended before the kill";
}

TEST(DownloadLeftovers, AKillMidDownloadLeavesNothingAfterTheNextStart) {
    ASSERT_TRUE(Hosts::get().ready());
    Hosts::get().reset();
    const std::string first = model_bytes(200000, 40);
    HttpsReply silent = ok_reply(model_bytes(200000, 41));
    // 70000 of 200000 bytes arrive and then nothing more, which holds the child inside the second
    // file.
    silent.silent_after = 70000;
    Hosts::get().serve("models.zelmapp.app/kill/part0.onnx", ok_reply(first));
    Hosts::get().serve("models.zelmapp.app/kill/part1.onnx", silent);
    TestApp t;
    test_support::LogRecorder log;
    auto models_dir = settings::models_dir(t.app);
    ASSERT_TRUE(models_dir.has_value());

    const std::string env_dir = "ZELMAPP_TEST_KILL_MODELS_DIR=" + models_dir->string();
    const std::string env_route = "ZELMAPP_TEST_KILL_ROUTE=" + Hosts::get().route("models.zelmapp.app");
    const std::string env_ca = "ZELMAPP_TEST_KILL_CA=" + Hosts::get().ca_file();
    // Holds bare pointers, so the three strings above must live until the spawn is done. The list
    // has to end with a null pointer, as does argv below.
    std::vector<char*> env;
    for (char** e = environ; *e; ++e) env.push_back(*e);
    for (const auto* s : {&env_dir, &env_route, &env_ca}) env.push_back(const_cast<char*>(s->c_str()));
    env.push_back(nullptr);
    // Linux's link to the running program: the child is this same test binary, with a filter that
    // leaves only the child's test.
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=DownloadLeftoversChild.InstallsUntilKilled";
    char* argv[] = {exe.data(), filter.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, env.data()), 0);

    // Mid-download: the first file in the staging folder, the second one's
    // staging file beside it, and its host silent.
    const std::string staging_dir = fmt::format(".kill-model.{}-", child);
    auto staged = [&] {
        std::size_t parts = 0;
        for (const auto& e : fs::recursive_directory_iterator(*models_dir))
            if (e.path().extension() == ".part" && e.path().parent_path().filename().string().starts_with(staging_dir)) ++parts;
        return parts == 1;
    };
    // Kept in a variable and asserted only after the kill and the wait; a failed ASSERT here would
    // return and leave the child running.
    const bool mid_download = eventually(staged, 20s);
    ::kill(child, SIGKILL);
    int status = 0;
    // Once the child is reaped it can no longer write to the folder, so the checks and the sweep
    // below see its final state. SIGKILL cannot be caught, so the child had no chance to clean up.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(mid_download) << "the other process never got to the middle of its download";
    // Shows that the signal ended the child, not an exit of its own after a skipped or failed
    // test.
    ASSERT_TRUE(WIFSIGNALED(status));
    // Without this, the empty folder expected after the sweep would prove nothing.
    ASSERT_FALSE(fs::is_empty(*models_dir)) << "the kill left nothing to sweep";

    // The next start.
    models::sweep_download_leftovers(t.app);
    EXPECT_TRUE(fs::is_empty(*models_dir));
    // The staging folder counts as one download, however many files the child had put into it.
    EXPECT_TRUE(log.has("startup sweep (models): removed 1 partial download(s) of an earlier run"));
}

}  // namespace
}  // namespace zelmapp::downloads_test
