// The clean-up planner and the two bulk deletions, case by case.
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include "history/bulk.h"
#include "history/recordings.h"
#include "history/store.h"
#include "support.h"

namespace zelmapp::history_bulk {
namespace {

using history::ClipRef;
using history::testing::LogRecorder;
using history::testing::TestApp;
using platform::sim::FileOp;
namespace fs = std::filesystem;

// Checks what a clean-up would delete and what two bulk deletions do delete, on real files in a
// test app's data folder with faults injected through the simulated platform. The planner tests
// build a store, a row list and a scope, call the preview at a fixed time and compare its answer
// as JSON. The deletion tests share a fixture of three rows with clips and one without, call the
// deletions directly or by command, then read back report, rows, files and events. Faults are set
// just before the call they should hit.
constexpr uint64_t MiB = 1ULL << 20;
// Milliseconds in a day, the unit of row times and cutoffs here.
constexpr uint64_t DAY = 86'400'000ULL;
// A fixed present keeps cutoffs exact: seven days back is day 393, while an age of 500 days
// reaches past zero.
constexpr uint64_t NOW = 400 * DAY;

// Shapes a clip name as thirteen decimal digits, a dash and eight hex digits, so clip(10) is
// 0000000000010-0000000a. The zero padding makes names sort in the order of their numbers.
std::string clip(int n) { return fmt::format("{:013}-{:08x}", n, n); }

struct StoreFile {
    std::string name;
    uint64_t bytes;
};

// Creates missing parent folders, writes one byte so the file exists, then stretches or cuts it to
// the wanted size. Planner sums depend on the size alone, so the content does not matter.
void make_file(const fs::path& path, uint64_t bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).put('\0');
    fs::resize_file(path, bytes);  // sparse: sizes of hundreds of MiB cost nothing
}

// One planner run: the files on disk, the rows pointing at them, the scope, and the whole answer
// expected.
struct PlanCase {
    const char* what;
    std::vector<StoreFile> store;  // in recordings/history
    std::vector<ClipRef> rows;
    CleanupScope scope;
    CleanupPreview expected;
    // Left empty under a size scope, this makes history.json a folder, so its size cannot be read.
    // Under the other scopes no history.json is made and the expected total stays empty.
    std::optional<uint64_t> transcripts = std::nullopt;  // history.json's size
    std::vector<StoreFile> notes = {};                   // under recordings/notes/<note>/
};

CleanupScope older(uint64_t days) { return {CleanupScope::Kind::OlderThan, days * DAY, 0}; }
CleanupScope under(uint64_t mib) { return {CleanupScope::Kind::UnderSize, 0, mib * MiB}; }
const CleanupScope ALL{};

// Runs each case against real files and compares the complete answer, so an unexpected item, sum
// or flag fails too.
TEST(CleanupPlanner, Cases) {
    // Seven days before NOW. A row must be strictly earlier to count as older; one dated exactly
    // here stays.
    const uint64_t cutoff = NOW - 7 * DAY;
    std::vector<StoreFile> twenty;
    std::vector<ClipRef> twenty_rows;
    // Twenty clips of 30 MiB make 600 MiB. Row ids run from r101 to r120, equally long, so their
    // text order follows their age.
    for (int i = 1; i <= 20; ++i) {
        twenty.push_back({clip(i) + ".wav", 30 * MiB});
        twenty_rows.push_back({"r" + std::to_string(100 + i), clip(i), uint64_t(i)});
    }
    // Under a size scope the oldest clips go until the rest fits: from 600 MiB with a target of
    // 500, three removals leave 510 and the fourth leaves 480. Chosen items are listed newest
    // first. Clips that are shared or undated are left out, and their bytes do not count against
    // the target: 200 MiB left out plus 400 MiB walkable reports 600 in total, yet takes nothing
    // for a target of 500. An age scope still takes a shared clip when all its rows are older,
    // counting its bytes once.
    const PlanCase cases[] = {
        {"a row at the cutoff is not older", {{clip(1) + ".wav", 100}}, {{"a", clip(1), cutoff}}, older(7),
         CleanupReady{{}, 0, cutoff, {}, std::nullopt, false, {}}},
        {"an age beyond now: cutoff 0", {{clip(1) + ".wav", 100}}, {{"a", clip(1), 5}}, older(500),
         CleanupReady{{}, 0, 0, {}, std::nullopt, false, {}}},
        {"a clip shared with a newer row is left out", {{clip(1) + ".wav", 100}},
         {{"a", clip(1), 5}, {"b", clip(1), cutoff + 1}}, older(7),
         CleanupReady{{}, 0, cutoff, {}, std::nullopt, false, {1, 100}}},
        {"two older rows of one clip: two items, counted once", {{clip(1) + ".wav", 100}},
         {{"a", clip(1), 5}, {"b", clip(1), 6}}, older(7),
         CleanupReady{{{"b", 6, 100}, {"a", 5, 100}}, 100, cutoff, {}, std::nullopt, false, {}}},
        {"all takes an undated row", {{clip(1) + ".wav", 100}}, {{"a", clip(1), 0}}, ALL,
         CleanupReady{{{"a", 0, 100}}, 100, std::nullopt, {}, std::nullopt, false, {}}},
        {"size: undated and shared clips are left out once",
         {{clip(1) + ".wav", 100}, {clip(2) + ".wav", 200}},
         {{"a", clip(1), 0}, {"b", clip(2), 5}, {"c", clip(2), 6}}, under(250),
         CleanupReady{{}, 0, std::nullopt, {}, 300, false, {2, 300}}, 0},
        {"size: 600 MiB down to 500 takes four of 30 MiB", twenty, twenty_rows, under(500),
         CleanupReady{{{"r104", 4, 30 * MiB}, {"r103", 3, 30 * MiB}, {"r102", 2, 30 * MiB}, {"r101", 1, 30 * MiB}},
                      120 * MiB, std::nullopt, {}, 480 * MiB, false, {}},
         0},
        {"size: already below the target", {{clip(1) + ".wav", 10 * MiB}}, {{"a", clip(1), 5}}, under(250),
         CleanupReady{{}, 0, std::nullopt, {}, 10 * MiB, false, {}}, 0},
        {"size: the left-out bytes are outside the walk",
         {{clip(1) + ".wav", 200 * MiB}, {clip(2) + ".wav", 100 * MiB}, {clip(3) + ".wav", 100 * MiB},
          {clip(4) + ".wav", 100 * MiB}, {clip(5) + ".wav", 100 * MiB}},
         {{"s1", clip(1), 1}, {"s2", clip(1), 2}, {"a", clip(2), 3}, {"b", clip(3), 4}, {"c", clip(4), 5},
          {"d", clip(5), 6}},
         under(500), CleanupReady{{}, 0, std::nullopt, {}, 600 * MiB, false, {1, 200 * MiB}}, 0},
        {"size: history.json unreadable counts 0 as a floor", {{clip(1) + ".wav", 100}}, {{"a", clip(1), 5}},
         under(250), CleanupReady{{}, 0, std::nullopt, {}, 100, true, {}}, std::nullopt},
        {"unpointed clips and note recordings are others", {{clip(1) + ".wav", 100}, {clip(2) + ".wav", 50}},
         {{"a", clip(1), 5}}, ALL, CleanupReady{{{"a", 5, 100}}, 100, std::nullopt, {2, 57}, std::nullopt, false, {}},
         0, {{clip(9) + ".wav", 7}}},
        {"a row whose clip is not listed counts nowhere", {}, {{"a", clip(1), 5}}, older(7),
         CleanupReady{{}, 0, cutoff, {}, std::nullopt, false, {}}},
        {"equal times: ascending row id", {{clip(1) + ".wav", 300 * MiB}, {clip(2) + ".wav", 300 * MiB}},
         {{"z", clip(1), 5}, {"m", clip(2), 5}}, under(500),
         CleanupReady{{{"m", 5, 300 * MiB}}, 300 * MiB, std::nullopt, {}, 300 * MiB, false, {}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Built anew for each case; files from an earlier case would otherwise enter the sums of
        // the next.
        TestApp t;
        fs::path data = t.data_dir();
        for (const auto& f : c.store) make_file(data / "recordings" / "history" / f.name, f.bytes);
        for (const auto& f : c.notes) make_file(data / "recordings" / "notes" / "n1" / f.name, f.bytes);
        if (c.transcripts) make_file(data / "history.json", *c.transcripts);
        else if (c.scope.kind == CleanupScope::Kind::UnderSize) fs::create_directories(data / "history.json");
        auto got = cleanup_preview_at(t.app().platform.files, data, c.rows, c.scope, NOW);
        // Comparing the JSON text covers both kinds of answer, ready and refused, and prints the
        // whole difference on failure.
        EXPECT_EQ(to_json(got).dump(), to_json(c.expected).dump());
    }
}

// A plan made from a partial listing could give wrong sums, so an unknown folder or an unreadable
// recording refuses the preview under each scope tried. A store that does not exist is different:
// it gives an empty plan.
TEST(CleanupPlanner, RefusesWhatItCannotSee) {
    TestApp t;
    fs::path data = t.data_dir();
    std::vector<ClipRef> rows = {{"a", clip(1), 5}};
    for (auto scope : {ALL, older(7), under(250)}) {
        auto none = cleanup_preview_at(t.app().platform.files, std::nullopt, rows, scope, NOW);
        EXPECT_EQ(std::get<CleanupRefused>(none).reason, NO_FOLDER);
    }
    auto missing = cleanup_preview_at(t.app().platform.files, data, rows, ALL, NOW);
    EXPECT_EQ(to_json(missing).dump(), to_json(CleanupReady{}).dump()) << "a missing store is empty";

    make_file(data / "recordings" / "history" / (clip(1) + ".wav"), 10);
    make_file(data / "recordings" / "history" / (clip(2) + ".wav"), 10);
    // No row points at this second clip, yet it alone is enough to refuse the plan.
    t.sim.files().make_unreadable(clip(2) + ".wav");
    for (auto scope : {ALL, older(7), under(250)}) {
        auto got = cleanup_preview_at(t.app().platform.files, data, rows, scope, NOW);
        ASSERT_TRUE(std::holds_alternative<CleanupRefused>(got));
        EXPECT_EQ(std::get<CleanupRefused>(got).reason, NOT_ALL_LISTED);
    }
    // A second app, because the first already holds an unreadable clip that would cause the same
    // refusal by itself.
    TestApp u;
    make_file(u.data_dir() / "recordings" / "notes" / "n1" / (clip(3) + ".wav"), 10);
    u.sim.files().make_unreadable(clip(3) + ".wav");
    // Note recordings are only counted among the others, but that count must be complete as well,
    // so one unreadable note recording refuses the plan.
    auto notes = cleanup_preview_at(u.app().platform.files, u.data_dir(), rows, ALL, NOW);
    EXPECT_EQ(std::get<CleanupRefused>(notes).reason, NOT_ALL_LISTED);
}

// Ages and targets are accepted as fixed words, not free numbers: 3m is 91 days of 86,400,000 ms,
// 1y is 365 days, and sizes are binary, so 250mb is 250 times 1,048,576. An unlisted word, a bare
// number, a missing value or an unknown kind gives no scope.
TEST(CleanupScopeArgument, Decoding) {
    struct Case {
        const char* json;
        bool ok;
        // Stay zero for a scope that does not use them, and the test checks that the decoder
        // leaves them zero too.
        uint64_t age_ms = 0, target = 0;
    };
    const Case cases[] = {
        {R"({"kind": "all"})", true},
        {R"({"kind": "older_than", "age": "3m"})", true, 7'862'400'000ULL},
        {R"({"kind": "older_than", "age": "1y"})", true, 31'536'000'000ULL},
        {R"({"kind": "under_size", "target": "1gb"})", true, 0, 1'073'741'824ULL},
        {R"({"kind": "under_size", "target": "250mb"})", true, 0, 262'144'000ULL},
        {R"({"kind": "older_than"})", false},
        {R"({"kind": "older_than", "age": "2w"})", false},
        {R"({"kind": "under_size", "target": 500})", false},
        {R"({"kind": "everything"})", false},
        {R"({})", false},
    };
    for (const auto& c : cases) {
        auto scope = decode_scope(nlohmann::json::parse(c.json));
        EXPECT_EQ(scope.has_value(), c.ok) << c.json;
        if (scope) {
            EXPECT_EQ(scope->age_ms, c.age_ms) << c.json;
            EXPECT_EQ(scope->target_bytes, c.target) << c.json;
        }
    }
}

// ---- bulk deletion ----

class Bulk : public ::testing::Test {
protected:
    // Clip sizes of 1000, 2000 and 3000 bytes make each sum tell which clips went: 4000 can only
    // be the first and third. The plain row has no clip, so it can be deleted without touching the
    // store.
    void SetUp() override {
        t.app().get<PersistHistory>().enabled.store(true);
        for (int i = 1; i <= 3; ++i) {
            HistoryEntry r = history::testing::row("row" + std::to_string(i), uint64_t(i));
            r.audio = clip(i);
            history::push(t.history(), r);
            make_file(store() / (clip(i) + ".wav"), 1000 * i);
        }
        HistoryEntry plain = history::testing::row("plain", 9);
        history::push(t.history(), plain);
    }
    fs::path store() const { return t.data_dir() / "recordings" / "history"; }
    std::vector<std::string> ids() {
        std::vector<std::string> out;
        for (const auto& r : history::snapshot_entries(t.history())) out.push_back(r.id);
        return out;
    }
    // Counts events since the last clear, so a test that makes several calls has to clear in
    // between.
    std::size_t changed_events() { return t.sim.framework().events_named("zelmapp://history-changed").size(); }

    TestApp t;
};

// Both deletions share one signature, so one loop covers them. With no ids the report is all zeros
// and history.json is not replaced, but one history-changed event is still sent.
TEST_F(Bulk, EmptyRequestReportsNothingAndPublishesNothing) {
    for (auto* work : {&delete_history_entries, &delete_selected_recordings}) {
        // The first deletion's event would otherwise be counted again for the second.
        t.sim.framework().clear_events();
        t.sim.files().clear_calls();
        auto report = (*work)(t.app(), {});
        EXPECT_EQ(to_json(report).dump(), to_json(BulkReport{}).dump());
        // The literal text also pins the field names, their order and the null for a history file
        // without trouble.
        EXPECT_EQ(to_json(report).dump(),
                  R"({"entries_deleted":0,"recordings_deleted":0,"bytes_deleted":0,"unknown_size":0,"failed":[],"history_file":null})");
        EXPECT_EQ(changed_events(), 1u);
        EXPECT_EQ(t.sim.files().count(FileOp::RenameOver, "history.json"), 0u);
    }
}

// A row goes only once its clip is gone, so a failed removal keeps both and reports the row. The
// other two clips add up to 1000 + 3000 bytes. An id that matches no row is neither counted nor
// reported.
TEST_F(Bulk, DeleteKeepsTheRowWhoseRecordingSurvives) {
    t.sim.files().fail_next(FileOp::RemoveFile, platform::fs_code::ACCESS_DENIED, 1, clip(2) + ".wav");
    auto report = delete_history_entries(t.app(), {"id-row1", "id-row2", "id-row3", "id-nobody"});
    EXPECT_EQ(report.entries_deleted, 2u);
    EXPECT_EQ(report.recordings_deleted, 2u);
    EXPECT_EQ(report.bytes_deleted, 4000u);
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0].entry_id, "id-row2");
    EXPECT_EQ(report.failed[0].reason.rfind("saved recordings (" + clip(2) + ".wav): ", 0), 0u);
    EXPECT_EQ(ids(), (std::vector<std::string>{"id-row2", "id-plain"}));
    EXPECT_TRUE(fs::exists(store() / (clip(2) + ".wav")));
    EXPECT_FALSE(report.history_file);
    EXPECT_EQ(t.read_history().find("row1"), std::string::npos) << "history.json was brought in line";
}

// Covers clips that are not simply there to delete. A clip already missing does not hold its row
// back but adds nothing to the recordings count, and a clip still being written keeps its row.
TEST_F(Bulk, AlreadyGoneSharedInFlightAndUnknownSize) {
    fs::remove(store() / (clip(1) + ".wav"));
    {
        HistoryEntry twin = history::testing::row("twin", 4);
        twin.audio = clip(3);
        history::push(t.history(), twin);
    }
    {
        auto& rec = t.app().get<Recordings>();
        // Entries of in_flight are changed under this lock. The block ends before the deletion is
        // called, so the test does not hold the lock while it runs.
        std::lock_guard lock(rec.clips_mu);
        rec.in_flight.insert(clip(2));
    }
    auto report = delete_history_entries(t.app(), {"id-row1", "id-row2", "id-row3", "id-twin"});
    EXPECT_EQ(report.entries_deleted, 3u);    // row1 (already gone), row3 and its twin
    EXPECT_EQ(report.recordings_deleted, 1u);  // the shared clip counts once
    EXPECT_EQ(report.bytes_deleted, 3000u);
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0].reason, STILL_BEING_SAVED);
    EXPECT_EQ(ids(), (std::vector<std::string>{"id-row2", "id-plain"}));
    EXPECT_TRUE(fs::exists(store() / (clip(2) + ".wav")));

    // The size lookup fails once while the removal itself works, so the clip counts as deleted
    // with unknown size and adds no bytes.
    t.sim.files().fail_next(FileOp::Identity, platform::fs_code::ACCESS_DENIED, 1, clip(2) + ".wav");
    {
        auto& rec = t.app().get<Recordings>();
        std::lock_guard lock(rec.clips_mu);
        rec.in_flight.clear();
    }
    auto only = delete_selected_recordings(t.app(), {"id-row2"});
    EXPECT_EQ(only.recordings_deleted, 1u);
    EXPECT_EQ(only.unknown_size, 1u);
    EXPECT_EQ(only.bytes_deleted, 0u);
    EXPECT_EQ(only.entries_deleted, 0u);
    EXPECT_EQ(ids().size(), 2u) << "recordings only never removes a row";
}

// Without a data folder a clip cannot be looked for, so the row that names one stays and is
// reported. The plain row has nothing on disk and still goes.
TEST_F(Bulk, UnknownDataFolder) {
    t.sim.system().set_local_data_root(std::nullopt);
    auto report = delete_history_entries(t.app(), {"id-row1", "id-plain"});
    EXPECT_EQ(report.entries_deleted, 1u);
    ASSERT_EQ(report.failed.size(), 1u);
    EXPECT_EQ(report.failed[0].reason, recordings::UNKNOWN_FOLDER);
    EXPECT_EQ(ids(), (std::vector<std::string>{"id-row1", "id-row2", "id-row3"}));
}

TEST_F(Bulk, AFailedSaveAfterRemovalIsReportedAndTheEventStillFires) {
    // The fault lasts an hour instead of one call, so a repeated rename would fail as well.
    t.sim.files().fail_for(FileOp::RenameOver, platform::fs_code::DISK_FULL, std::chrono::hours(1), "history.json");
    auto report = delete_history_entries(t.app(), {"id-plain"});
    // The row has left memory, so it counts as deleted; the failed save is told separately in
    // history_file.
    EXPECT_EQ(report.entries_deleted, 1u);
    ASSERT_TRUE(report.history_file);
    EXPECT_EQ(report.history_file->rfind("history.json: ", 0), 0u);
    EXPECT_EQ(changed_events(), 1u);
}

// Steps build on each other: row3 loses its clip but stays as a row, so the preview for all finds
// only the clips of row1 and row2. A scope that cannot be decoded is answered with a rejection,
// not an empty plan.
TEST_F(Bulk, ThroughTheCommandsTheReportIsTheReply) {
    history::testing::Pages pages(t);
    EXPECT_EQ(pages.text("delete_selected_recordings", {{"ids", {"id-row3"}}}),
              R"({"entries_deleted":0,"recordings_deleted":1,"bytes_deleted":3000,"unknown_size":0,"failed":[],"history_file":null})");
    auto body = nlohmann::json::parse(pages.text("preview_recordings_cleanup", {{"scope", {{"kind", "all"}}}}));
    EXPECT_EQ(body["state"], "ready");
    EXPECT_EQ(body["items"].size(), 2u);
    EXPECT_EQ(pages.text("preview_recordings_cleanup", {{"scope", {{"kind", "x"}}}}).rfind("rejected: ", 0), 0u);
    EXPECT_EQ(pages.text("delete_history_entries", {{"ids", {"id-plain"}}}),
              R"({"entries_deleted":1,"recordings_deleted":0,"bytes_deleted":0,"unknown_size":0,"failed":[],"history_file":null})");
}

}  // namespace
}  // namespace zelmapp::history_bulk
