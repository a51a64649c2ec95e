/*
 * Fixes the JSON in which the update state leaves the updater, and what storing a state sets off.
 * The first test serializes hand-made views; the others pass snapshots to store_and_broadcast on a
 * TestApp, then read them back through view(), state() or the recorded events. A store stamps the
 * next revision, sends an event and refreshes the tray when the offered version changes.
 */
#include "support.h"

#include "history/state.h"
#include "shell/surfaces.h"

namespace zelmapp::updater_test {
namespace {

using namespace updater;

// CAND and C describe the same candidate, as the struct and as its JSON, and have to be changed
// together.
const UpdateCandidate CAND{4, "1.0.4", "Faster.", "https://zelmapp.qerv.in/download"};
const std::string C = R"({"id":4,"version":"1.0.4","notes":"Faster.","release_page":"https://zelmapp.qerv.in/download"})";

// Whole strings are compared, so the order of the fields counts as well as their values. Empty
// optionals appear as null instead of being left out.
TEST(UpdateView, GoldenJsonOfEachVariant) {
    struct Case {
        UpdateSnapshot snapshot;
        std::string json;
    } cases[] = {
        {snapshot::Idle{}, R"({"state":"idle","kept_version":null,"offered":null,"revision":7})"},
        {snapshot::Idle{"1.0.4"}, R"({"state":"idle","kept_version":"1.0.4","offered":null,"revision":7})"},
        {snapshot::Checking{3}, R"({"state":"checking","operation_id":3,"offered":null,"revision":7})"},
        {snapshot::Current{"14:02"}, R"({"state":"current","checked_at":"14:02","offered":null,"revision":7})"},
        {snapshot::NoBuildForThisSystem{"14:02"},
         R"({"state":"no_build_for_this_system","checked_at":"14:02","offered":null,"revision":7})"},
        {snapshot::Available{CAND, true},
         R"({"state":"available","candidate":)" + C + R"(,"kept_copy_failed":true,"offered":"1.0.4","revision":7})"},
        {snapshot::Downloading{CAND, 5, 10, std::nullopt},
         R"({"state":"downloading","candidate":)" + C +
             R"(,"operation_id":5,"downloaded_bytes":10,"total_bytes":null,"offered":"1.0.4","revision":7})"},
        {snapshot::Verifying{CAND, 5}, R"({"state":"verifying","candidate":)" + C + R"(,"operation_id":5,"offered":"1.0.4","revision":7})"},
        {snapshot::Ready{CAND, 0, true},
         R"({"state":"ready","candidate":)" + C + R"(,"history_in_memory":0,"restored":true,"offered":"1.0.4","revision":7})"},
        {snapshot::PreparingInstall{CAND, 6},
         R"({"state":"preparing_install","candidate":)" + C + R"(,"operation_id":6,"offered":"1.0.4","revision":7})"},
        {snapshot::Installing{CAND, 6}, R"({"state":"installing","candidate":)" + C + R"(,"operation_id":6,"offered":"1.0.4","revision":7})"},
        {failed_state(FailureCode::Network, Retry::Check, std::nullopt),
         R"({"state":"failed","code":"network","message":"Couldn't reach the update service. You may be offline.","retry":"check","candidate":null,"offered":null,"revision":7})"},
        {failed_state(FailureCode::BusyZelmPad, Retry::Install, CAND),
         R"({"state":"failed","code":"busy_zelm_pad","message":"Close the ZelmPad window first, so your note is saved. The update is downloaded and waiting.","retry":"install","candidate":)" +
             C + R"(,"offered":null,"revision":7})"},
    };
    for (const auto& c : cases) {
        // offered is derived from the snapshot: 1.0.4 for Available, but null for Idle with a kept
        // 1.0.4 and for a failure that still carries its candidate.
        UpdateView view{c.snapshot, offered_in(c.snapshot), 7};
        EXPECT_EQ(serialize_view(view), c.json);
    }
    EXPECT_EQ(serialize_refusal(refusal_text(RefusalCode::Internal)),
              R"({"code":"internal","message":"Something went wrong inside ZelmApp. Your current app has not changed."})");
}

// The offer goes from none to 1.0.4, stays there through both progress steps, then drops to none:
// four stores, so revision 4, but two tray refreshes.
TEST(UpdateView, StoresStampRevisionsAndTheTrayFollowsOnlyTheOffer) {
    TestApp t(std::nullopt);
    int refreshed = 0;
    t.registry.get<Surfaces>().refresh_tray_menu = [&](App&) { ++refreshed; };
    store_and_broadcast(t.app, snapshot::Available{CAND, false});
    EXPECT_EQ(refreshed, 1);
    store_and_broadcast(t.app, snapshot::Downloading{CAND, 1, 0, std::nullopt});
    store_and_broadcast(t.app, snapshot::Downloading{CAND, 1, 10, 100});
    EXPECT_EQ(refreshed, 1);  // progress of the same candidate
    store_and_broadcast(t.app, snapshot::Current{"10:00"});
    EXPECT_EQ(refreshed, 2);
    EXPECT_EQ(t.view()["revision"], 4);
    EXPECT_EQ(t.view()["revision"], 4);  // reading changes nothing
    auto events = t.sim.framework().events_named("zelmapp://update-state-changed");
    // Stops the test on a wrong count, since events[2] is indexed below; that is the third store,
    // whose total is 100.
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[2].payload["total_bytes"], 100);
    EXPECT_EQ(t.service().offered_version(), std::nullopt);
}

TEST(UpdateView, ReadyCountsTranscriptsHeldOnlyInMemory) {
    TestApp t(std::nullopt);
    {
        // The braces release the lock before store_and_broadcast, which needs the number of these
        // rows. Null rows will do, as only their number matters here.
        auto& history = t.registry.get<History>();
        std::lock_guard lock(history.mu);
        for (int i = 0; i < 3; ++i) history.rows.push_back(nullptr);
    }
    t.registry.get<PersistHistory>().enabled = false;
    // The 0 given here is replaced by the counted 3, in the view and in the event.
    store_and_broadcast(t.app, snapshot::Ready{CAND, 0, false});
    EXPECT_EQ(t.view()["history_in_memory"], 3);
    EXPECT_EQ(t.sim.framework().events_named("zelmapp://update-state-changed").back().payload["history_in_memory"], 3);
    // No new store follows, so the 0 below shows that the count is worked out when the view is
    // read.
    t.registry.get<PersistHistory>().enabled = true;
    EXPECT_EQ(t.view()["history_in_memory"], 0);
    {
        // Takes the null rows out before the application is torn down.
        std::lock_guard lock(t.registry.get<History>().mu);
        t.registry.get<History>().rows.clear();
    }
}

TEST(UpdateView, AFailedBroadcastIsLoggedByItsTag) {
    TestApp t(std::nullopt);
    test_support::LogRecorder log;
    // The error carries a tag and a path as its detail; the path must not reach any log message.
    t.sim.framework().set_emit_hook([](const std::string&) -> Status { return fail("emit", "/home/someone/secret"); });
    store_and_broadcast(t.app, snapshot::Current{"10:00"});
    bool seen = false;
    for (const auto& m : log.messages()) {
        if (m.starts_with("update: could not broadcast state: ")) seen = true;
        EXPECT_EQ(m.find("/home/someone"), std::string::npos);
    }
    EXPECT_TRUE(seen);
    // The state is stored even though its broadcast failed.
    EXPECT_EQ(t.state(), "current");
}

}  // namespace
}  // namespace zelmapp::updater_test
