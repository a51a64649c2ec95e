// One file fetched from the loopback model hosts: sources and backups,
// redirects, the content checks, the pin, and what is left on disk.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <filesystem>
#include <thread>

#include "recognition/support.h"
#include "recognition/downloads/download_fixture.h"
#include "recognition/staging_writer.h"
#include "shell/diag.h"

namespace zelmapp::downloads_test {
namespace {

using models::DownloadErrorKind;
using models::ProgressPayload;
using recognition_test::TestApp;

// A download that succeeds ends with one file under the model's name. Its events are a run of
// "downloading" starting at 0 bytes, then one "verifying" and one "done".
TEST_F(DownloadFile, InstallsThePinnedBytesByLinkAndReportsProgress) {
    const std::string bytes = model_bytes(5 * 1024 * 1024 + 17);
    Hosts::get().serve("models.zelmapp.app/m.bin", ok_reply(bytes));
    auto done = fetch(pinned_entry("m.bin", bytes, "m.bin"));
    ASSERT_TRUE(done.has_value()) << models::describe_download_error(done.error());
    EXPECT_EQ(recognition_test::read_bytes(folder / "m.bin"), bytes);
    EXPECT_EQ(left_in_folder(), std::vector<std::string>{"m.bin"});
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events.front().status, "downloading");
    EXPECT_EQ(events.front().received, 0u);
    EXPECT_EQ(events.front().total, bytes.size());
    uint64_t last = 0;
    // The last two events are left out, as they are "verifying" and "done"; in the rest the count
    // may stand still but not fall.
    for (std::size_t i = 0; i + 2 < events.size(); ++i) {
        EXPECT_EQ(events[i].status, "downloading");
        EXPECT_GE(events[i].received, last);
        last = events[i].received;
    }
    EXPECT_EQ(events[events.size() - 2].status, "verifying");
    EXPECT_EQ(events.back().status, "done");
    EXPECT_EQ(events.back().received, bytes.size());
    EXPECT_TRUE(log.has("model download: m.bin sha256 verified (Primary)"));
    EXPECT_TRUE(log.has(fmt::format("model download: m.bin installed ({} bytes)", bytes.size())));
    // A staging file existed under its own name, created exclusively.
    bool staged = false;
    // The staging file is gone by now, so the recorded file calls are the way to see it: "m.bin."
    // at the start, ".part" at the end, whatever stands between.
    for (const auto& call : t.sim.files().calls())
        if (call.op == platform::sim::FileOp::CreateNewFile && call.path.filename().string().starts_with("m.bin.") &&
            call.path.extension() == ".part")
            staged = true;
    EXPECT_TRUE(staged);
}

// 404 and 503 count as the file being unavailable there, so the backup is asked. 401, 403 and 410
// end the download at the first host although a good backup is ready.
TEST_F(DownloadFile, BackupRunsOnlyAfterAnAvailabilityFailure) {
    const std::string bytes = model_bytes(3000, 2);
    struct Row {
        const char* situation;
        int primary_status;
        bool installed;
        std::string error;
    };
    const Row rows[] = {
        {"404 falls back", 404, true, ""},
        {"503 falls back", 503, true, ""},
        {"403 does not", 403, false, "the download host refused access; this is a hosting problem, not a network one"},
        {"401 does not", 401, false, "the download host refused access; this is a hosting problem, not a network one"},
        {"410 does not", 410, false, "the download host answered HTTP 410"},
    };
    for (const auto& row : rows) {
        // Requests, events and the installed file of one row must not reach the next: the hosts
        // asked and the first event are compared exactly below.
        Hosts::get().reset();
        events.clear();
        fs::remove_all(folder);
        fs::create_directories(folder);
        Hosts::get().serve("models.zelmapp.app/p.bin", HttpsReply{row.primary_status, {}, "no"});
        Hosts::get().serve("cdn.huggingface.co/b/p.bin", ok_reply(bytes));
        auto entry = pinned_entry("p.bin", bytes, "p.bin");
        entry.fallback_urls = {"https://cdn.huggingface.co/b/p.bin"};
        auto done = fetch(entry);
        EXPECT_EQ(done.has_value(), row.installed) << row.situation;
        if (row.installed) {
            ASSERT_FALSE(events.empty());
            // The first event already belongs to attempt 2, so the primary's bad status was found
            // before any progress was reported, and the count starts at 0 for the backup.
            EXPECT_EQ(events.front().attempt, 2u) << row.situation;
            EXPECT_EQ(events.front().source, models::DownloadSource::Fallback) << row.situation;
            EXPECT_EQ(events.front().received, 0u) << row.situation;
            EXPECT_EQ(to_json(events.back())["source"], "fallback");
            EXPECT_TRUE(log.has(fmt::format("model download p.bin: primary failed (the download host answered HTTP {}); "
                                            "trying the backup source",
                                            row.primary_status)))
                << row.situation;
        } else {
            EXPECT_EQ(models::describe_download_error(done.error()), row.error) << row.situation;
            EXPECT_EQ(done.error().attempt, 1u);
            EXPECT_EQ(Hosts::get().asked(), std::vector<std::string>{"models.zelmapp.app/p.bin"}) << row.situation;
        }
    }
}

// Each hop is served as a redirect with its Location, and the bytes wait at the final path.
// Locations are resolved against the address that sent them and checked for scheme, host and port.
TEST_F(DownloadFile, RedirectsAreResolvedCheckedAndCounted) {
    const std::string bytes = model_bytes(2048, 3);
    struct Row {
        const char* situation;
        std::vector<std::pair<std::string, std::string>> hops;  // host/path → Location
        std::string final_path;                                 // where the bytes are
        std::string error;                                      // empty: installs
    };
    // Makes n redirects: the first host leads to hop1, hop1 to hop2, and so on up to hop n, where
    // the bytes are served. chain(5) ends at hop5 and is allowed; chain(6) is one too many.
    auto chain = [](int n) {
        std::vector<std::pair<std::string, std::string>> hops;
        for (int i = 0; i < n; ++i)
            hops.emplace_back(i == 0 ? "models.zelmapp.app/r.bin" : fmt::format("hf.co/hop{}", i),
                              fmt::format("https://hf.co/hop{}", i + 1));
        return hops;
    };
    // A relative name replaces the last part of the path and drops the query: c.bin from
    // /a/b/r.bin?x=1 becomes /a/b/c.bin. A Location starting with a slash replaces the whole path.
    const Row rows[] = {
        {"five redirects", chain(5), "hf.co/hop5", ""},
        {"six redirects", chain(6), "hf.co/hop6", "more than 5 redirects; giving up"},
        {"off the list", {{"models.zelmapp.app/r.bin", "https://downloads.example.org/r.bin"}}, "",
         "refusing model download from non-allow-listed host: downloads.example.org"},
        {"a bare name", {{"models.zelmapp.app/r.bin", "other.bin"}}, "models.zelmapp.app/other.bin", ""},
        {"a name in a folder", {{"models.zelmapp.app/a/b/r.bin?x=1", "c.bin"}}, "models.zelmapp.app/a/b/c.bin", ""},
        {"from the root", {{"models.zelmapp.app/a/r.bin", "/root/r.bin"}}, "models.zelmapp.app/root/r.bin", ""},
        {"to plain http", {{"models.zelmapp.app/r.bin", "http://models.zelmapp.app/r.bin"}}, "",
         "refusing non-HTTPS model URL: http://models.zelmapp.app/\u2026/r.bin"},
        {"to another port", {{"models.zelmapp.app/r.bin", "https://hf.co:8443/r.bin"}}, "",
         "refusing model URL on a non-default port"},
        {"no Location", {{"models.zelmapp.app/r.bin", ""}}, "", "redirect (302) with no Location header"},
        {"an empty Location", {{"models.zelmapp.app/r.bin", "   "}}, "", "redirect with an empty Location header"},
    };
    for (const auto& row : rows) {
        Hosts::get().reset();
        fs::remove_all(folder);
        fs::create_directories(folder);
        for (const auto& [from, to] : row.hops) {
            auto reply = redirect_reply(to);
            // An empty target means no Location header at all; the row of three spaces keeps the
            // header with a blank value, which has its own error.
            if (to.empty()) reply.headers.clear();
            Hosts::get().serve(from, reply);
        }
        if (!row.final_path.empty()) Hosts::get().serve(row.final_path, ok_reply(bytes));
        // pinned_entry is given the path without the host, so the host is cut off:
        // models.zelmapp.app/a/r.bin becomes a/r.bin.
        std::string first = row.hops.front().first.substr(std::string("models.zelmapp.app/").size());
        auto done = fetch(pinned_entry("r.bin", bytes, first));
        if (row.error.empty()) {
            ASSERT_TRUE(done.has_value()) << row.situation << ": " << models::describe_download_error(done.error());
            EXPECT_EQ(Hosts::get().asked().back(), row.final_path) << row.situation;
        } else {
            ASSERT_FALSE(done.has_value()) << row.situation;
            EXPECT_EQ(done.error().kind, DownloadErrorKind::Refused) << row.situation;
            EXPECT_EQ(models::describe_download_error(done.error()), row.error) << row.situation;
            EXPECT_TRUE(left_in_folder().empty()) << row.situation;
        }
    }
    // This comes from the chain of six: the sixth redirect is logged although it is then refused,
    // with the host and the last path part shown.
    EXPECT_TRUE(log.has("model download: redirected → https://hf.co/\u2026/hop6"));
}

// Each row spoils one point of a good download and ends as BadContent with nothing left in the
// folder. What the status and headers reveal is refused before a staging file exists; a wrong body
// length or a wrong hash shows only after one was created.
TEST_F(DownloadFile, ContentChecksRefuseWhatIsNotTheModel) {
    const std::string bytes = model_bytes(4096, 4);
    struct Row {
        const char* situation;
        HttpsReply reply;
        std::string pin_override;
        std::string error;
        bool creates_staging;
    };
    auto with = [&](auto change) {
        HttpsReply r = ok_reply(bytes);
        change(r);
        return r;
    };
    const Row rows[] = {
        {"a web page", with([](HttpsReply& r) { r.headers = {{"Content-Type", "TEXT/HTML; charset=utf-8"}}; }), "",
         "the host answered with a web page instead of a model file", false},
        {"partial content", with([](HttpsReply& r) { r.status = 206; }), "",
         "the host answered with partial content where a whole model was requested", false},
        {"another length", with([&](HttpsReply& r) {
             // The reply's own length is switched off so that the false one, 4097 for a model of
             // 4096 bytes, is the one announced.
             r.content_length = false;
             r.headers.push_back({"Content-Length", std::to_string(bytes.size() + 1)});
         }),
         "", fmt::format("the host offers {} bytes; this model is {} bytes", bytes.size() + 1, bytes.size()), false},
        {"one byte more", with([&](HttpsReply& r) {
             // Without an announced length the header check cannot catch this, so the extra byte
             // has to be found as the body arrives.
             r.content_length = false;
             r.body = bytes + "x";
         }),
         "", fmt::format("the host sent more than the {} bytes this model is", bytes.size()), true},
        {"one byte less", with([&](HttpsReply& r) {
             // 4095 bytes arrive; with no length announced, only the end of the body shows that
             // one is missing.
             r.content_length = false;
             r.body = bytes.substr(1);
         }),
         "", fmt::format("the download ended at {} bytes; this model is {} bytes", bytes.size() - 1, bytes.size()), true},
        {"a wrong pin", ok_reply(bytes), std::string(64, 'a'),
         fmt::format("checksum mismatch (expected {}, got {}); discarded", std::string(64, 'a'), sha256_hex(bytes)), true},
    };
    for (const auto& row : rows) {
        Hosts::get().reset();
        t.sim.files().clear_calls();
        fs::remove_all(folder);
        fs::create_directories(folder);
        Hosts::get().serve("models.zelmapp.app/c.bin", row.reply);
        // A good copy waits on the backup: if bad content led there, the download would succeed
        // and the row would fail.
        Hosts::get().serve("hf.co/c.bin", ok_reply(bytes));
        auto entry = pinned_entry("c.bin", bytes, "c.bin");
        entry.fallback_urls = {"https://hf.co/c.bin"};
        // The bytes of this row are good; replacing the true hash by 64 times 'a' is what makes
        // the comparison fail.
        if (!row.pin_override.empty()) entry.sha256 = row.pin_override;
        auto done = fetch(entry);
        ASSERT_FALSE(done.has_value()) << row.situation;
        EXPECT_EQ(done.error().kind, DownloadErrorKind::BadContent) << row.situation;
        EXPECT_EQ(models::describe_download_error(done.error()), row.error) << row.situation;
        EXPECT_TRUE(left_in_folder().empty()) << row.situation;
        EXPECT_EQ(t.sim.files().count(platform::sim::FileOp::CreateNewFile) > 0, row.creates_staging) << row.situation;
        EXPECT_EQ(Hosts::get().asked().size(), 1u) << row.situation << ": bad content is never retried on the backup";
    }
}

TEST_F(DownloadFile, AnUpperCasePinMatches) {
    const std::string bytes = model_bytes(1000, 5);
    Hosts::get().serve("models.zelmapp.app/u.bin", ok_reply(bytes));
    auto entry = pinned_entry("u.bin", bytes, "u.bin");
    // toupper needs a value in the range of unsigned char, hence the cast. Digits stay as they are
    // and a to f change case.
    for (auto& c : *entry.sha256) c = char(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_TRUE(fetch(entry).has_value());
    EXPECT_TRUE(fs::exists(folder / "u.bin"));
}

// A failed certificate check counts as a refusal, not as an unreachable host, so the good copy on
// the backup is left unused. The list of requests stays empty because none got as far as the host.
TEST_F(DownloadFile, AForeignAuthorityIsRefusedWithoutBackup) {
    const std::string bytes = model_bytes(1000, 6);
    Hosts::get().serve("foreign.hf.co/f.bin", ok_reply(bytes));
    Hosts::get().serve("hf.co/f.bin", ok_reply(bytes));
    auto entry = pinned_entry("f.bin", bytes, "f.bin");
    entry.url = "https://foreign.hf.co/f.bin";
    entry.fallback_urls = {"https://hf.co/f.bin"};
    auto done = fetch(entry);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind, DownloadErrorKind::Refused);
    EXPECT_EQ(models::describe_download_error(done.error()), "the download host's certificate did not validate");
    EXPECT_TRUE(Hosts::get().asked().empty());
    EXPECT_TRUE(left_in_folder().empty());
}

TEST_F(DownloadFile, AnUnreachableHostFallsBack) {
    const std::string bytes = model_bytes(1000, 7);
    Hosts::get().serve("hf.co/g.bin", ok_reply(bytes));
    auto entry = pinned_entry("g.bin", bytes, "g.bin");
    // Routed to a loopback port where nothing listens.
    entry.url = "https://down.huggingface.co/g.bin";
    entry.fallback_urls = {"https://hf.co/g.bin"};
    ASSERT_TRUE(fetch(entry).has_value());
    EXPECT_TRUE(log.has("model download g.bin: primary failed (could not reach the download host: connection failed); "
                        "trying the backup source"));
}

TEST_F(DownloadFile, ATargetCreatedMeanwhileIsLeftAlone) {
    const std::string bytes = model_bytes(300000, 8);
    HttpsReply reply = ok_reply(bytes);
    // Runs while the body is being sent, so the name is free when the download starts and taken
    // when it comes to the final link.
    reply.midway = [this] { recognition_test::write_bytes(folder / "t.bin", "someone else's"); };
    Hosts::get().serve("models.zelmapp.app/t.bin", reply);
    auto done = fetch(pinned_entry("t.bin", bytes, "t.bin"));
    ASSERT_FALSE(done.has_value());
    // The finished download does not replace an existing name: the other file keeps its content
    // and the staging file is removed.
    EXPECT_EQ(done.error().kind, DownloadErrorKind::Finalize);
    EXPECT_EQ(models::describe_download_error(done.error()),
              "this model is already installed; the existing file was left untouched");
    EXPECT_EQ(recognition_test::read_bytes(folder / "t.bin"), "someone else's");
    EXPECT_EQ(left_in_folder(), std::vector<std::string>{"t.bin"});
}

TEST_F(DownloadFile, LocalFailuresAreReportedAndAPartialFileIsNamed) {
    const std::string bytes = model_bytes(200000, 9);
    Hosts::get().serve("models.zelmapp.app/l.bin", ok_reply(bytes));
    using platform::sim::FileOp;
    struct Row {
        const char* situation;
        FileOp op;
        int code;
        std::string prefix;
    };
    // One row for each step on disk: create, append, sync, link. Whichever fails, no partial file
    // is left afterwards.
    const Row rows[] = {
        {"staging refused", FileOp::CreateNewFile, platform::fs_code::ACCESS_DENIED, "create l.bin."},
        {"a write fails", FileOp::AppendFile, platform::fs_code::DISK_FULL, "write failed: "},
        {"the flush fails", FileOp::SyncFile, platform::fs_code::OTHER, "sync failed: "},
        {"the link fails", FileOp::Link, platform::fs_code::ACCESS_DENIED, "finalize failed: "},
    };
    for (const auto& row : rows) {
        t.sim.files().clear_faults();
        fs::remove_all(folder);
        fs::create_directories(folder);
        t.sim.files().fail_next(row.op, row.code);
        auto done = fetch(pinned_entry("l.bin", bytes, "l.bin"));
        ASSERT_FALSE(done.has_value()) << row.situation;
        // Only the start is compared, because the rest depends on the staging file's full name or
        // the reason the file system gave.
        EXPECT_TRUE(models::describe_download_error(done.error()).starts_with(row.prefix))
            << row.situation << ": " << models::describe_download_error(done.error());
        EXPECT_TRUE(left_in_folder().empty()) << row.situation;
    }
    // A partial file that cannot be removed replaces the first error.
    t.sim.files().clear_faults();
    fs::remove_all(folder);
    fs::create_directories(folder);
    auto entry = pinned_entry("l.bin", bytes, "l.bin");
    // The wrong pin makes the download discard its staging file, and that removal is the one that
    // fails. The caller then hears LocalFile instead of BadContent, and the message names the
    // partial file.
    entry.sha256 = std::string(64, 'b');
    t.sim.files().fail_next(FileOp::RemoveFile, platform::fs_code::ACCESS_DENIED);
    auto done = fetch(entry);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind, DownloadErrorKind::LocalFile);
    EXPECT_TRUE(models::describe_download_error(done.error()).starts_with("could not remove the partial download l.bin."));
}

TEST_F(DownloadFile, CancelStopsAtTheNextPiece) {
    const std::string bytes = model_bytes(1 << 20, 10);
    Hosts::get().serve("models.zelmapp.app/x.bin", ok_reply(bytes));
    int asked = 0;
    // Says no twice and yes from the third question on, so the cancel is not seen at the very
    // first check.
    auto done = fetch(pinned_entry("x.bin", bytes, "x.bin"), [&asked] { return ++asked > 2; });
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(models::describe_download_error(done.error()), "the download was cancelled");
    EXPECT_TRUE(left_in_folder().empty());
}

// The staging file is written on a thread of its own; these drive its
// failures through a whole download.
class StagingThread : public DownloadFile {
protected:
    // 12 MiB leaves room to tell an early stop from a transfer that ran to its end: one test
    // cancels from 4 MiB on, the other expects a stop before 10 MiB.
    static constexpr std::size_t BODY = 12u << 20;
    // Members are initialised in the order they are declared: bytes needs BODY, and entry needs
    // bytes, so neither may move up.
    const std::string bytes = model_bytes(BODY, 12);
    const models::ModelCatalogEntry entry = pinned_entry("w.bin", bytes, "w.bin");

    void SetUp() override {
        DownloadFile::SetUp();
        Hosts::get().serve("models.zelmapp.app/w.bin", ok_reply(bytes));
    }
    // Records each progress event before passing it to on_event, so a test can act in the middle
    // of a transfer. The result comes back when the download is over, so on_event can be held by
    // reference until then.
    std::expected<void, models::DownloadError> fetch_with(const std::function<void(const ProgressPayload&)>& on_event,
                                                          models::CancelCheck cancel = {}) {
        models::ProgressSink sink = [&](const ProgressPayload& p) {
            events.push_back(p);
            on_event(p);
        };
        return models::download_file(t.app, sink, cancel, entry, folder,
                                     t.app.platform.clock.now() + models::time_allowance(entry.size_bytes));
    }
    bool saw(std::string_view status) const {
        return std::any_of(events.begin(), events.end(), [&](const ProgressPayload& p) { return p.status == status; });
    }
    // Asked after a download has returned, to show that its writer thread ended with it.
    bool writer_thread_running() {
        auto running = t.sim.threads().running();
        return std::find(running.begin(), running.end(), models::STAGING_WRITER_THREAD) != running.end();
    }
};

TEST_F(StagingThread, AWriteFailingMidwayEndsTheTransfer) {
    using platform::sim::FileOp;
    // Armed once 2 MiB have arrived: one of the next blocks fails to reach the disk.
    bool armed = false;
    auto done = fetch_with([&](const ProgressPayload& p) {
        // The flag keeps this to one fault, so the append that fails is the one looked for at the
        // end of the call list.
        if (!armed && p.received > 0) {
            t.sim.files().fail_next(FileOp::AppendFile, platform::fs_code::DISK_FULL);
            armed = true;
        }
    });
    ASSERT_TRUE(armed);
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().kind, DownloadErrorKind::LocalFile);
    EXPECT_EQ(models::describe_download_error(done.error()),
              "write failed: append failed: there is not enough space on the disk (simulated)");
    // Seen while the body was still coming: the transfer runs at most the
    // queued blocks ahead of the disk, so it stopped well before the end.
    ASSERT_FALSE(events.empty());
    EXPECT_LT(events.back().received, 10u << 20);
    EXPECT_FALSE(saw("verifying"));
    EXPECT_TRUE(left_in_folder().empty());
    // Nothing was written after the write that failed.
    const auto calls = t.sim.files().calls();
    // Searches from the end, so this is the last append of all; if it is the injected one, none
    // followed.
    auto last_append = std::find_if(calls.rbegin(), calls.rend(), [](const auto& c) { return c.op == FileOp::AppendFile; });
    ASSERT_NE(last_append, calls.rend());
    EXPECT_TRUE(last_append->injected);
    EXPECT_FALSE(writer_thread_running());
}

TEST_F(StagingThread, ACancelWhileBlocksWaitForTheDiskLeavesNothing) {
    using platform::sim::FileOp;
    // A disk that stalls: the blocks queue up behind the first write.
    const int stalled = t.sim.files().hold(FileOp::AppendFile);
    // Two flags, since asking for the cancel and its being noticed are separate: cancelling is set
    // by progress at 4 MiB, cancelled once the cancel check has answered yes. The disk waits for
    // the second.
    std::atomic<bool> cancelling{false}, cancelled{false};
    std::thread disk([&] {
        // Real time, not the simulated clock. The limit of 20 s lets go of the disk even if the
        // cancel is never noticed, so a failure ends the test instead of hanging it.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (!cancelled && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        t.sim.files().release(stalled);
    });
    auto done = fetch_with([&](const ProgressPayload& p) { cancelling = cancelling || p.received >= (4u << 20); },
                           [&] { return cancelled = cancelling.load(); });
    // Joined before the first ASSERT: that returns from the test when it fails, and destroying a
    // thread that is still joinable ends the program.
    disk.join();
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(models::describe_download_error(done.error()), "the download was cancelled");
    EXPECT_TRUE(left_in_folder().empty());
    // Every write the disk let through came before the staging file went,
    // and at most the four blocks handed over before the cancel were tried.
    const auto calls = t.sim.files().calls();
    auto removed = std::find_if(calls.begin(), calls.end(), [](const auto& c) {
        return c.op == FileOp::RemoveFile && c.path.extension() == ".part";
    });
    ASSERT_NE(removed, calls.end());
    // Counts from the removal to the end of the list: an append there would have come after the
    // file was given up.
    EXPECT_EQ(std::count_if(removed, calls.end(), [](const auto& c) { return c.op == FileOp::AppendFile; }), 0);
    EXPECT_LE(t.sim.files().count(FileOp::AppendFile), 4u);
    EXPECT_FALSE(writer_thread_running());
}

// A deadline equal to now is already over. The download fails before any request, as the empty
// list of hosts asked shows.
TEST_F(DownloadFile, NoTimeLeftMeansOutOfTime) {
    const std::string bytes = model_bytes(100, 11);
    Hosts::get().serve("models.zelmapp.app/o.bin", ok_reply(bytes));
    models::ProgressSink sink;
    auto done = models::download_file(t.app, sink, {}, pinned_entry("o.bin", bytes, "o.bin"), folder,
                                      t.app.platform.clock.now());
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(models::describe_download_error(done.error()), "the download ran out of time");
    EXPECT_TRUE(Hosts::get().asked().empty());
}

}  // namespace
}  // namespace zelmapp::downloads_test

namespace zelmapp::downloads_test {
namespace {

// While the suite says so, a test build sends a request that no test routed to
// its own server nowhere, not even to this machine's own port 443 (which,
// reached, would refuse the connection instead).
TEST(TestBuildNetwork, AnUnroutedRequestGoesNowhereWhileTheSuiteSaysSo) {
    // Drops any routing an earlier test set, since this request has to be one that no test routed.
    net::set_test_routing(std::nullopt);
    ::setenv("ZELMAPP_TESTS_LOOPBACK_ONLY", "1", 1);
    bool head = false;
    net::Exchange exchange;
    exchange.on_head = [&](const net::Head&) {
        head = true;
        return net::Next::Stop;
    };
    auto got = net::get("https://127.0.0.1/latest.json", net::limits_for(std::chrono::seconds(5)), exchange);
    ASSERT_FALSE(got);
    // The kind tells the two cases apart: a refused connection would mean that port 443 of this
    // machine was tried, while HostNotFound means the request ended before connecting.
    EXPECT_EQ(got.error().kind, net::FailureKind::HostNotFound);
    EXPECT_FALSE(head);
}

}  // namespace
}  // namespace zelmapp::downloads_test
