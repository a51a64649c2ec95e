// The updater against a loopback HTTPS update host: checks, downloads and
// installs through the page commands, on the simulated desktop.
#include <fstream>

#include "support.h"

#include "audio/state.h"
#include "history/state.h"
#include "notes/state.h"
#include "platform/sim/clock.h"
#include "updater/links.h"

namespace zelmapp::updater_test {
namespace {

using test_support::HttpsReply;
using test_support::HttpsRequest;

const std::string MANIFEST_PATH = "/stable/latest.json";
const std::string INSTALLER_URL = "https://" + UPDATE_HOST + "/files/setup.exe";
const std::string KEY = "windows-x86_64";

nlohmann::json json_of(const platform::Reply& r) { return nlohmann::json::parse(r.json); }

// Gives each test a key pair, an app built with its public key and a loopback HTTPS host. A test
// sets the host's answers with serve or offer, drives the app through page commands, then reads
// the view, the log, the disk or the recorded requests. The signer is declared before the app
// because the app's initialiser asks it for the public key.
struct Flow : ::testing::Test {
    Signer signer;
    test_support::TempDir ca_dir;  // outlives the apps a test replaces
    std::unique_ptr<TestApp> t = std::make_unique<TestApp>(signer.public_key());
    test_support::LogRecorder log;
    // Guards `handler`, which the host's callback reads while a test may be replacing it.
    std::mutex mu;
    std::function<HttpsReply(const HttpsRequest&)> handler;
    std::unique_ptr<UpdateHost> host;
    std::string installer = std::string(5000, 'I');
    std::atomic<bool> release{false};  // lets a held answer go

    void SetUp() override {
        host = std::make_unique<UpdateHost>(ca_dir.path(), [this](const HttpsRequest& r) {
            std::function<HttpsReply(const HttpsRequest&)> h;
            {
                // The handler is copied under the lock and called outside it. One that waits for
                // `release` would otherwise hold the lock and block the next serve, and the copy
                // stays valid if the member is replaced meanwhile.
                std::lock_guard lock(mu);
                h = handler;
            }
            return h ? h(r) : HttpsReply{404, {}, "no"};
        });
        // A fatal failure in SetUp keeps the test body from running, so no test goes on without
        // its host.
        ASSERT_TRUE(host->ok());
    }
    void TearDown() override {
        release = true;  // no handler may still be held when the host goes
        // The app goes before the host, so a request it still has open does not lose its server
        // first.
        t.reset();
        host.reset();
    }
    void serve(std::function<HttpsReply(const HttpsRequest&)> h) {
        std::lock_guard lock(mu);
        handler = std::move(h);
    }
    // The manifest of `version` with a signed installer, and the installer itself.
    void offer(const std::string& version, std::string bytes, std::string signature = "") {
        // An empty signature asks for a matching one: over these bytes and naming this version. A
        // signature that is passed in goes into the manifest as it is.
        if (signature.empty()) signature = signer.sign_version(bytes, version);
        const std::string doc = manifest(version, KEY, INSTALLER_URL, signature);
        // The manifest and the bytes are captured by value, because the handler is called long
        // after this function has returned.
        serve([doc, bytes](const HttpsRequest& r) {
            if (r.path == MANIFEST_PATH) return HttpsReply{200, {}, doc};
            if (r.path == "/files/setup.exe") return HttpsReply{200, {}, bytes};
            return HttpsReply{404, {}, "no"};
        });
    }
    nlohmann::json check() { return json_of(t->call("check_for_update")); }
    // Read from the current view each time, so it needs a release on offer. Tests add 1 to it to
    // get an id that does not match.
    uint64_t candidate() { return t->view()["candidate"]["id"].get<uint64_t>(); }
    bool logged(const std::string& text) {
        for (const auto& m : log.messages())
            if (m.find(text) != std::string::npos) return true;
        return false;
    }
    // The answer shows the state as the download starts. How it ends is seen through wait_state.
    nlohmann::json download() {
        auto r = t->call("download_update", {{"candidateId", candidate()}});
        return json_of(r);
    }
    // Takes the app through check and download to a verified installer on disk, the starting point
    // of the install tests.
    void ready() {
        offer("9.0.0", installer);
        ASSERT_EQ(check()["state"], "available");
        download();
        ASSERT_TRUE(t->wait_state("ready"));
    }
};

TEST_F(Flow, NothingNewerIsCurrentWithTheTime) {
    // 9.0.0-beta.1 is newer than the app, but the feed takes no pre-releases, so it counts as
    // nothing newer. The signature "x" does no harm here, since a check does not verify it.
    for (const std::string version : {std::string(APP_VERSION), std::string("1.0.0"), std::string("9.0.0-beta.1")}) {
        serve([version](const HttpsRequest&) { return HttpsReply{200, {}, manifest(version, KEY, INSTALLER_URL, "x")}; });
        auto view = check();
        EXPECT_EQ(view["state"], "current") << version;
        EXPECT_EQ(view["checked_at"].get<std::string>().size(), 5u);
    }
}

// Versions are tested on both sides of the length limit: "9.0.0+" is 6 characters, so 26 more make
// 32, which is accepted, and 27 make 33, which is not. The oversized body is one empty array
// padded with spaces to two bytes over 1 MiB, and the deep one is 100 balanced arrays, so both are
// well-formed JSON and differ from the "not json" row in that.
TEST_F(Flow, OutcomesOfOneCheck) {
    struct Case {
        const char* what;
        std::function<HttpsReply(const HttpsRequest&)> reply;
        const char* state;
        // nullptr marks an outcome that is not a failure. The loop then leaves the code unchecked.
        const char* code;
    } cases[] = {
        {"204", [](const HttpsRequest&) { return HttpsReply{204, {}, "", nullptr, false}; }, "failed", "feed_unavailable"},
        {"500", [](const HttpsRequest&) { return HttpsReply{500, {}, "x"}; }, "failed", "feed_unavailable"},
        {"no entry", [](const HttpsRequest&) { return HttpsReply{200, {}, manifest("9.0.0", "", "", "")}; },
         "no_build_for_this_system", nullptr},
        {"33 bytes",
         [](const HttpsRequest&) { return HttpsReply{200, {}, manifest("9.0.0+" + std::string(27, 'a'), KEY, INSTALLER_URL, "x")}; },
         "failed", "invalid_manifest"},
        {"32 bytes",
         [](const HttpsRequest&) { return HttpsReply{200, {}, manifest("9.0.0+" + std::string(26, 'a'), KEY, INSTALLER_URL, "x")}; },
         "available", nullptr},
        {"not json", [](const HttpsRequest&) { return HttpsReply{200, {}, "{"}; }, "failed", "invalid_manifest"},
        {"over 1 MiB", [](const HttpsRequest&) { return HttpsReply{200, {}, "[" + std::string(1 << 20, ' ') + "]"}; }, "failed",
         "invalid_manifest"},
        {"too deep", [](const HttpsRequest&) { return HttpsReply{200, {}, std::string(100, '[') + std::string(100, ']')}; },
         "failed", "invalid_manifest"},
        {"redirect elsewhere",
         [](const HttpsRequest&) { return HttpsReply{302, {{"Location", "https://" + OTHER_HOST + "/m.json"}}, ""}; }, "failed",
         "untrusted_source"},
    };
    // The rows run one after another on the same app, so they also show that a failed check does
    // not stand in the way of the next one.
    for (auto& c : cases) {
        serve(c.reply);
        auto view = check();
        EXPECT_EQ(view["state"], c.state) << c.what;
        if (c.code) { EXPECT_EQ(view["code"], c.code) << c.what; }
    }
    EXPECT_TRUE(logged("update check: manifest version is not a plausible version string (33 chars); ignoring it"));
}

// A Linux desktop installs Debian packages: an entry for it that names
// another kind of file is no build for this system.
TEST_F(Flow, TheLinuxEntryIsOfferedOnlyWhenItNamesADebianPackage) {
    // The app now looks up the manifest entry under this key, so the manifests below have to name
    // it instead of KEY.
    t->sim.framework().set_update_platform_key("linux-x86_64");
    const std::string base = "https://" + UPDATE_HOST + "/files/";
    // The ending decides, in either letter case: "ZELMAPP.DEB" is accepted, while
    // "zelmapp.deb.tar.gz" has ".deb" in the middle and is not.
    for (auto [file, state] : {std::pair{"zelmapp_9.0.0_amd64.deb", "available"}, {"ZELMAPP.DEB", "available"},
                               {"zelmapp-9.0.0.AppImage", "no_build_for_this_system"},
                               {"zelmapp.deb.tar.gz", "no_build_for_this_system"},
                               {"setup.exe", "no_build_for_this_system"}}) {
        serve([url = base + file](const HttpsRequest&) {
            return HttpsReply{200, {}, manifest("9.0.0", "linux-x86_64", url, "x")};
        });
        EXPECT_EQ(check()["state"], state) << file;
    }
    EXPECT_TRUE(logged("update check: the feed's linux-x86_64 build is not a Debian package (.deb)"));
}

TEST_F(Flow, RedirectsFourFollowedFifthRefused) {
    serve([](const HttpsRequest& r) {
        // The path carries the hop number: the manifest's own path is hop 0 and "/3" is hop 3.
        // Hops 0 to 4 redirect, which makes five redirects, and the fifth is refused before "/5"
        // is asked for. The Location has no host, so each hop stays on the update host.
        const int hop = r.path == MANIFEST_PATH ? 0 : std::stoi(r.path.substr(1));
        if (hop < 5) return HttpsReply{302, {{"Location", "/" + std::to_string(hop + 1)}}, ""};
        return HttpsReply{200, {}, manifest("1.0.0", KEY, INSTALLER_URL, "x")};
    });
    // Every hop is a trusted host, so the refusal does not say otherwise.
    auto five = check();
    EXPECT_EQ(five["state"], "failed");
    EXPECT_EQ(five["code"], "feed_unavailable");
    EXPECT_TRUE(logged("update: refusing a redirect — too many redirects"));
    serve([](const HttpsRequest& r) {
        const int hop = r.path == MANIFEST_PATH ? 0 : std::stoi(r.path.substr(1));
        // Hops 0 to 3 redirect here, which makes four, and "/4" answers with the manifest.
        if (hop < 4) return HttpsReply{302, {{"Location", "/" + std::to_string(hop + 1)}}, ""};
        return HttpsReply{200, {}, manifest("1.0.0", KEY, INSTALLER_URL, "x")};
    });
    EXPECT_EQ(check()["state"], "current");
}

TEST_F(Flow, RefusedConnectionIsNetwork) {
    host.reset();  // nothing listens on the routed port any more
    net::TestRouting routing;
    // Connections meant for port 443 of the update host are sent to port 1 on the loopback
    // address.
    routing.connect_to.push_back(UPDATE_HOST + ":443:127.0.0.1:1");
    net::set_test_routing(routing);
    auto view = check();
    EXPECT_EQ(view["state"], "failed");
    EXPECT_EQ(view["code"], "network");
    // The routing is set through a free function and not on the app, so it is cleared here for the
    // tests that follow.
    net::set_test_routing(std::nullopt);
}

TEST_F(Flow, AStallOfFifteenSecondsOnTheProgramsClockIsAHostThatStoppedAnswering) {
    // The host accepts the request and then stays silent until `release` is set, which TearDown
    // does at the latest.
    serve([&](const HttpsRequest&) {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return HttpsReply{200, {}, manifest("1.0.0", KEY, INSTALLER_URL, "x")};
    });
    // Invoked without waiting for the reply, since the reply comes only after the clock has been
    // moved below.
    auto pending = t->sim.framework().invoke("check_for_update");
    t->sim.framework().pump();
    ASSERT_TRUE(t->wait_state("checking"));
    // Real time for the request to reach the host, so that the stall begins after the connection
    // was made.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Nothing but the program's clock moves: 15 s pass on it, well under that in real time.
    std::optional<platform::Reply> reply;
    // Two steps of 8 s pass the 15 s limit. The further rounds cover a step that was taken before
    // the wait for the host had begun, and each gives the worker up to 1.5 real seconds to notice.
    for (int i = 0; i < 10 && !reply; ++i) {
        t->sim.clock().advance(std::chrono::seconds(8));
        reply = pending.wait(std::chrono::milliseconds(1500));
    }
    ASSERT_TRUE(reply);
    // The host took the connection, so this is no offline machine.
    EXPECT_EQ(json_of(*reply)["code"], "stalled");
    EXPECT_EQ(json_of(*reply)["message"], "The update service stopped answering. Your current app has not changed.");
}

TEST_F(Flow, TwoChecksMakeOneRequest) {
    serve([&](const HttpsRequest&) {
        while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return HttpsReply{200, {}, manifest("1.0.0", KEY, INSTALLER_URL, "x")};
    });
    // The first check is held open by the handler, so the second one is certain to arrive while it
    // runs.
    auto first = t->sim.framework().invoke("check_for_update");
    t->sim.framework().pump();
    ASSERT_TRUE(t->wait_state("checking"));
    auto second = t->call("check_for_update");
    // The second call answers at once with the state it finds and does not wait for the first.
    EXPECT_EQ(json_of(second)["state"], "checking");
    // Must be set before the wait below, because the first reply cannot come while the host holds
    // its answer.
    release = true;
    ASSERT_TRUE(first.wait(std::chrono::seconds(10)));
    EXPECT_EQ(host->requests().size(), 1u);
}

TEST_F(Flow, OnlyTheMainWindowDrivesUpdates) {
    // The third argument names the window the command comes from.
    auto r = t->call("check_for_update", nlohmann::json::object(), "notes");
    ASSERT_EQ(r.kind, platform::Reply::Kind::Rejection);
    EXPECT_EQ(json_of(r), (nlohmann::json{{"code", "wrong_window"}, {"message", "Updates can only be driven from the main window."}}));
    // Reading the state is open to the notes window. Driving an update is what it may not do.
    EXPECT_EQ(t->call("get_update_state", nlohmann::json::object(), "notes").kind, platform::Reply::Kind::Success);
    // The refusal comes before the request, so the host has seen nothing.
    EXPECT_TRUE(host->requests().empty());
}

TEST_F(Flow, DownloadVerifiesKeepsAndHolds) {
    offer("9.0.0", installer);
    ASSERT_EQ(check()["state"], "available");
    auto answer = download();
    EXPECT_EQ(answer["state"], "downloading");
    ASSERT_TRUE(t->wait_state("ready"));
    // False because this run downloaded the file itself. A copy found on disk by a later run gives
    // true.
    EXPECT_EQ(t->view()["restored"], false);
    EXPECT_EQ(test_support::read_file(t->updates_dir() / "zelmapp-9.0.0.installer"), installer);
    // The held installer is shared with the service's own work, so it is read under the service's
    // mutex.
    std::lock_guard lock(t->service().mu);
    ASSERT_TRUE(t->service().held_installer);
    EXPECT_EQ(t->service().held_installer->file, t->updates_dir() / "zelmapp-9.0.0.installer");
    EXPECT_EQ(t->service().held_installer->size, installer.size());
}

TEST_F(Flow, ARefusedDownloadKeepsTheRevision) {
    offer("9.0.0", installer);
    check();
    const auto before = t->view()["revision"];
    // An id one above the current one plays a page that shows a different release from the one on
    // offer.
    auto stale = t->call("download_update", {{"candidateId", candidate() + 1}});
    ASSERT_EQ(stale.kind, platform::Reply::Kind::Rejection);
    EXPECT_EQ(json_of(stale)["code"], "stale_candidate");
    // The refusal is an answer to the caller and not a change of state, so the revision must stay
    // where it was.
    EXPECT_EQ(t->view()["revision"], before);
}

TEST_F(Flow, DownloadFailuresHoldNothing) {
    Signer other;
    struct Case {
        const char* what;
        std::function<HttpsReply()> reply;
        const char* code;
        const char* retry;
    } cases[] = {
        {"signature mismatch", [&] { return HttpsReply{200, {}, installer + "x"}; }, "signature", "check"},
        {"truncated body",
         [&] {
             // The header is written by hand and `content_length` turned off, so that the host
             // does not add the true length. It announces 5100 bytes and sends 5000, which leaves
             // the transfer incomplete.
             HttpsReply r{200, {{"Content-Length", std::to_string(installer.size() + 100)}}, installer};
             r.content_length = false;
             return r;
         },
         "download", "download"},
        {"shorter length than body",
         [&] {
             // Here 4990 bytes are announced, so the transfer ends cleanly after them and the
             // missing ten show up only when the signature is checked. That is why this row
             // expects "signature" and not "download".
             HttpsReply r{200, {{"Content-Length", std::to_string(installer.size() - 10)}}, installer};
             r.content_length = false;
             return r;
         },
         "signature", "check"},
        {"error status", [&] { return HttpsReply{500, {}, "x"}; }, "download", "download"},
    };
    for (auto& c : cases) {
        // The manifest is signed for the unaltered installer in each row, so the check itself
        // succeeds and the failure comes from what the host sends afterwards.
        const std::string doc = manifest("9.0.0", KEY, INSTALLER_URL, signer.sign_version(installer, "9.0.0"));
        auto reply = c.reply;
        serve([doc, reply](const HttpsRequest& r) { return r.path == MANIFEST_PATH ? HttpsReply{200, {}, doc} : reply(); });
        ASSERT_EQ(check()["state"], "available") << c.what;
        download();
        ASSERT_TRUE(t->wait_state("failed")) << c.what;
        EXPECT_EQ(t->view()["code"], c.code) << c.what;
        // A bad signature sends the user back to a new check, while a broken transfer offers the
        // same download again.
        EXPECT_EQ(t->view()["retry"], c.retry) << c.what;
        // A failed download must leave neither a held installer in memory nor a file under the
        // final name, or a later install could start it.
        std::lock_guard lock(t->service().mu);
        EXPECT_FALSE(t->service().held_installer) << c.what;
        EXPECT_FALSE(fs::exists(t->updates_dir() / "zelmapp-9.0.0.installer")) << c.what;
    }
}

TEST_F(Flow, TheSizeCapCountsAnnouncedAndReceivedBytes) {
    // A feed with a small cap, so the cases stay small.
    updater::Feed feed = updater::Feed::production();
    // The limit is inclusive: 5000 bytes pass and 5001 do not.
    feed.size_cap = 5000;
    auto small = std::make_unique<TestApp>(signer.public_key(), feed);
    t = std::move(small);
    struct Case {
        const char* what;
        std::string body;
        bool length;
        const char* state;
    } cases[] = {
        {"exactly the cap", std::string(5000, 'a'), true, "ready"},
        {"over the cap by length", std::string(5001, 'a'), true, "failed"},
        {"over the cap without a length", std::string(5001, 'a'), false, "failed"},
    };
    for (auto& c : cases) {
        const std::string doc = manifest("9.0.0", KEY, INSTALLER_URL, signer.sign_version(c.body, "9.0.0"));
        HttpsReply file{200, {}, c.body};
        // With a length the host announces the excess up front. Without one it can be noticed only
        // by counting the bytes as they arrive, so the two rows take different ways to
        // "too_large".
        file.content_length = c.length;
        serve([doc, file](const HttpsRequest& r) { return r.path == MANIFEST_PATH ? HttpsReply{200, {}, doc} : file; });
        auto checked = check();
        ASSERT_EQ(checked["state"], "available") << c.what << " " << checked.dump();
        download();
        ASSERT_TRUE(t->wait_state(c.state)) << c.what << " " << t->view().dump();
        if (std::string(c.state) == "failed") { EXPECT_EQ(t->view()["code"], "too_large") << c.what; }
    }
    // The cap is reported in whole MiB, and 5000 bytes come to 0.
    EXPECT_TRUE(logged("update download: abandoned — over the 0 MiB cap"));
}

TEST_F(Flow, ADripPastTheDeadlineIsAbandoned) {
    const std::string doc = manifest("9.0.0", KEY, INSTALLER_URL, signer.sign_version(installer, "9.0.0"));
    serve([&, doc](const HttpsRequest& r) {
        if (r.path == MANIFEST_PATH) return HttpsReply{200, {}, doc};
        HttpsReply slow{200, {}, installer};
        // Holds the body after part of it was sent, so the download has begun when the host goes
        // quiet.
        slow.midway = [&] {
            while (!release.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };
        return slow;
    });
    ASSERT_EQ(check()["state"], "available");
    download();
    // Real time for the transfer to get going before the program's clock is moved.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // The clock moves 200 s a round, up to 2000 s in all, and stops as soon as the failure shows.
    // Each round waits in real time because the worker has to wake up and look at the clock.
    for (int i = 0; i < 10 && t->state() != "failed"; ++i) {
        t->sim.clock().advance(std::chrono::seconds(200));
        t->wait_state("failed", std::chrono::milliseconds(1500));
    }
    ASSERT_EQ(t->state(), "failed");
    // Once the body has started, the passed deadline is reported as a failed download and not as a
    // stalled host.
    EXPECT_EQ(t->view()["code"], "download");
    EXPECT_EQ(t->view()["retry"], "download");
    EXPECT_TRUE(logged("update download: abandoned — deadline passed"));
}

TEST_F(Flow, PlaceholderKeyAnswersUnconfigured) {
    // A check does not use the key, so the release is still offered. The download is where the key
    // is needed.
    t = std::make_unique<TestApp>(std::string(updater::PUBKEY_PLACEHOLDER));
    offer("9.0.0", installer);
    ASSERT_EQ(check()["state"], "available");
    auto answer = download();
    EXPECT_EQ(answer["state"], "failed");
    EXPECT_EQ(answer["code"], "unconfigured");
    EXPECT_EQ(answer["retry"], "manual");
    // The refusal comes before the transfer: the installer was never asked for.
    for (const auto& r : host->requests()) EXPECT_NE(r.path, "/files/setup.exe");
}

TEST_F(Flow, ADownloadTaskThatCannotStartGivesTheStateBack) {
    offer("9.0.0", installer);
    ASSERT_EQ(check()["state"], "available");
    // The third argument starts the background task. This one drops the task and reports false, as
    // when no thread can be had.
    auto started = updater::download_update(t->app, candidate(), [](std::function<void()>) { return false; });
    // The call itself succeeds, and the failure is told through the state.
    ASSERT_TRUE(started);
    EXPECT_EQ(t->state(), "failed");
    EXPECT_EQ(t->view()["code"], "internal");
    EXPECT_EQ(t->view()["retry"], "download");
    // The state was not left at "downloading", so a new check can start and finds the release
    // again.
    EXPECT_EQ(json_of(t->call("check_for_update"))["state"], "available");
}

TEST_F(Flow, InstallStartsTheHeldBytes) {
    ready();
    auto r = t->call("install_update", {{"candidateId", candidate()}});
    EXPECT_EQ(json_of(r)["state"], "installing");
    auto launched = t->sim.framework().launched_installers();
    ASSERT_EQ(launched.size(), 1u);
    EXPECT_EQ(std::string(launched[0].begin(), launched[0].end()), installer);
    EXPECT_FALSE(fs::exists(t->updates_dir() / "zelmapp-9.0.0.installer"));  // "it was installed"
    // The lease is free again once the installer was started.
    EXPECT_FALSE(t->registry.get<InstallLease>().held.load());
}

TEST_F(Flow, BusyInstallsWaitForTheUser) {
    // Each row puts one obstacle in place and `undo` takes it away, so the next row meets only its
    // own and the last install meets none.
    struct Case {
        const char* what;
        std::function<void()> arrange, undo;
        const char* code;
    } cases[] = {
        {"dictating", [&] { t->registry.get<UpdaterLinks>().take_lease_if_idle = [](App&) { return false; }; },
         [&] { t->registry.get<UpdaterLinks>().take_lease_if_idle = [](App& app) {
              // Answering true means that the lease was taken, so this function has to set it
              // before it returns.
              app.get<InstallLease>().held.store(true);
              return true;
          }; },
         "busy_dictating"},
        {"mic test", [&] { t->registry.get<MicTest>().test.emplace(); }, [&] { t->registry.get<MicTest>().test.reset(); },
         "busy_mic_test"},
        {"notes visible",
         [&] {
             platform::WindowSpec notes;
             // A visible notes window is enough to hold the install back, whatever it contains.
             // Hidden, it does so only with unsaved text, as in the next row.
             notes.label = "notes";
             (void)t->sim.framework().build_window(notes);
         },
         [&] { (void)t->sim.framework().hide_window("notes"); }, "busy_zelm_pad"},
        {"notes hidden, unsaved", [&] { t->registry.get<NotesUnsaved>().unsaved = true; },
         [&] { t->registry.get<NotesUnsaved>().unsaved = false; }, "busy_zelm_pad"},
    };
    ready();
    for (auto& c : cases) {
        c.arrange();
        auto r = t->call("install_update", {{"candidateId", candidate()}});
        auto view = json_of(r);
        EXPECT_EQ(view["state"], "failed") << c.what;
        EXPECT_EQ(view["code"], c.code) << c.what;
        EXPECT_EQ(view["retry"], "install") << c.what;
        // A refused install must not keep the lease, or later installs and dictations would find
        // it taken.
        EXPECT_FALSE(t->registry.get<InstallLease>().held.load()) << c.what;
        c.undo();
    }
    EXPECT_TRUE(t->sim.framework().launched_installers().empty());
    // The same candidate installs without another download, since the refusals left the held
    // installer in place.
    EXPECT_EQ(json_of(t->call("install_update", {{"candidateId", candidate()}}))["state"], "installing");
}

TEST_F(Flow, AFailedLaunchKeepsTheInstallerForTheNextInstall) {
    ready();
    // Fails one launch only, so the second install goes through.
    t->sim.framework().fail_next_installer_launch(Error{"launch", "no"});
    auto first = json_of(t->call("install_update", {{"candidateId", candidate()}}));
    EXPECT_EQ(first["code"], "installer_launch");
    EXPECT_EQ(first["retry"], "install");
    const auto asked = host->requests().size();
    // The second install starts the same verified file, without a download.
    auto second = json_of(t->call("install_update", {{"candidateId", candidate()}}));
    EXPECT_EQ(second["state"], "installing");
    auto launched = t->sim.framework().launched_installers();
    // The attempt that failed is recorded too, hence two entries for one started installer.
    ASSERT_EQ(launched.size(), 2u);
    EXPECT_EQ(std::string(launched[1].begin(), launched[1].end()), installer);
    EXPECT_EQ(host->requests().size(), asked);
}

TEST_F(Flow, AFailedLaunchNamesTheSystemThatDidNotStartIt) {
    ready();
    const std::pair<const char*, const char*> cases[] = {
        {"Windows", "Windows didn't start the installer. Your current app has not changed."},
        {"Linux", "Linux didn't start the installer. Your current app has not changed."},
    };
    // Each failed launch keeps the installer, so the next install tries it again.
    for (const auto& [system, sentence] : cases) {
        // The sentence is put together from the system name at run time, so one test can check
        // both wordings.
        t->sim.system().set_system_name(system);
        t->sim.framework().fail_next_installer_launch(Error{"launch", "no"});
        auto failed = json_of(t->call("install_update", {{"candidateId", candidate()}}));
        EXPECT_EQ(failed["code"], "installer_launch") << system;
        EXPECT_EQ(failed["message"], sentence) << system;
    }
}

TEST_F(Flow, AKeptCopyIsVerifiedAgainAtInstall) {
    ready();
    // A new run: the bytes are on disk only.
    auto fresh = std::make_unique<TestApp>(signer.public_key());
    // A recursive copy creates the target directory but not its missing parents.
    fs::create_directories(fresh->updates_dir().parent_path());
    // Done while the old app still exists, since replacing `t` below destroys it. The new app has
    // the same public key, so the kept signature still fits.
    fs::copy(t->updates_dir(), fresh->updates_dir(), fs::copy_options::recursive);
    t = std::move(fresh);
    // The check finds the release already on disk and goes straight to "ready", with no download
    // in between.
    ASSERT_EQ(check()["state"], "ready");
    EXPECT_EQ(t->view()["restored"], true);
    // Truncated on disk: it fails its check, is removed and the release offered again.
    const fs::path kept = t->updates_dir() / "zelmapp-9.0.0.installer";
    // Cuts the 5000 bytes to 100 after the copy was accepted as ready, so only a second
    // verification at install time can catch it.
    fs::resize_file(kept, 100);
    auto r = json_of(t->call("install_update", {{"candidateId", candidate()}}));
    // The answer is "available" and not "failed": the release can be downloaded anew, and
    // `kept_copy_failed` tells the page why it has to be.
    EXPECT_EQ(r["state"], "available");
    EXPECT_EQ(r["kept_copy_failed"], true);
    EXPECT_FALSE(fs::exists(kept));
    EXPECT_TRUE(t->sim.framework().launched_installers().empty());
}

TEST_F(Flow, WithoutAnInstallerLaunchTheReleasePageIsOffered) {
    ready();
    t->sim.framework().set_installer_launch(false);
    auto r = json_of(t->call("install_update", {{"candidateId", candidate()}}));
    EXPECT_EQ(r["state"], "failed");
    EXPECT_EQ(r["code"], "installer_launch");
    // Another try would not help where installers cannot be started at all, so the retry is
    // "manual", unlike the "install" after a launch that failed.
    EXPECT_EQ(r["retry"], "manual");
    EXPECT_EQ(r["message"], std::string(updater::NO_INSTALLER_LAUNCH_SENTENCE));
    EXPECT_TRUE(t->sim.framework().launched_installers().empty());
    EXPECT_FALSE(t->registry.get<InstallLease>().held.load());
    // The page must not have been told of an install that could not begin, so the events sent so
    // far are searched for it as well as the final state.
    for (const auto& e : t->sim.framework().events_named("zelmapp://update-state-changed"))
        EXPECT_NE(e.payload["state"], "installing");
}

TEST_F(Flow, AnInstallWorkerThatDiesLeavesNothingInProgress) {
    ready();
    // Throws in the middle of the install, on the worker's side of the command.
    t->registry.get<UpdaterLinks>().record_window_mode = [](App&) { throw std::runtime_error("boom"); };
    auto r = t->call("install_update", {{"candidateId", candidate()}});
    // The exception becomes a rejection of the command. The expected install failures above answer
    // with a "failed" view instead.
    ASSERT_EQ(r.kind, platform::Reply::Kind::Rejection);
    EXPECT_EQ(json_of(r)["code"], "internal");
    // The lease has to be given back on this path too. Left held, it would block the program as if
    // an install were still running.
    EXPECT_FALSE(t->registry.get<InstallLease>().held.load());
    EXPECT_EQ(t->state(), "failed");
    EXPECT_EQ(t->view()["code"], "internal");
    // A check can still run to its end, so the failed install left no claim on the updater.
    EXPECT_NE(json_of(t->call("check_for_update"))["state"], "checking");
}

}  // namespace
}  // namespace zelmapp::updater_test
