// Usage statistics: counting words, the delivery rule, the derived values,
// stats.json, its saver and its two mended faults (a damaged or locked file,
// and saves landing out of order).
#include <chrono>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/strict_json.h"
#include "history/stats.h"
#include "settings/state.h"
#include "support.h"

namespace zelmapp::stats {
namespace {

using nlohmann::json;
using platform::sim::FileOp;
using history::testing::TestApp;

TEST(CountWords, Table) {
    struct Case {
        const char* text;
        uint64_t words;
    };
    for (auto c : {Case{"Hello, world", 2}, Case{"- !", 0}, Case{"3.14 π", 2}, Case{"", 0}, Case{"  \n\t ", 0},
                   Case{"naïve café", 2}, Case{"日本語 テキスト", 2}, Case{"a\u00a0b", 2}, Case{"👍 ok", 1},
                   Case{"well-known", 1}}) {
        EXPECT_EQ(count_words(c.text), c.words) << c.text;
    }
}

TEST(StatsDerived, Table) {
    // 1200 words at 40 words a minute take 30 minutes to type, or 1800000 ms; less the 900000 ms
    // spoken, 900000 remain.
    EXPECT_EQ(time_saved_ms(1200, 40, 900000), 900000);
    // A typing speed of zero must not divide: the typing time counts as nothing, and the result is
    // minus the time spoken.
    EXPECT_EQ(time_saved_ms(1200, 0, 5000), -5000);
    // The result is signed, since dictating can be slower than typing: 10 words take 15000 ms to
    // type, less 60000 ms spoken.
    EXPECT_EQ(time_saved_ms(10, 40, 60000), -45000);
    struct Case {
        uint64_t words, acknowledged;
        std::optional<uint64_t> pending;
    };
    // The highest milestone reached is offered, and then only if it lies above the acknowledged
    // one: 12000 words offer 10000, not 1000, and nothing once 10000 is acknowledged. Reaching a
    // milestone exactly is enough, as 1000 shows against 999.
    for (auto c : {Case{12000, 0, 10000}, Case{12000, 10000, std::nullopt}, Case{25000, 10000, 25000},
                   Case{600000, 100000, 500000}, Case{999, 0, std::nullopt}, Case{1000, 0, 1000}}) {
        EXPECT_EQ(pending_milestone(c.words, c.acknowledged), c.pending) << c.words << " " << c.acknowledged;
    }
}

// Each test gets its own application over a fresh temporary folder. Nothing is loaded and no saver
// runs until the test asks for it, so a test can put a file in place with write() before calling
// load().
struct StatsFixture : ::testing::Test {
    TestApp t;
    StatsState& s() { return t.app().get<StatsState>(); }
    std::filesystem::path file() { return t.data_dir() / "stats.json"; }
    void write(const std::string& text) {
        std::filesystem::create_directories(t.data_dir());
        std::ofstream(file(), std::ios::binary) << text;
    }
    // Copies the counts under the mutex, so a test can compare them at leisure while a saver
    // thread may be running.
    StatsData data() {
        std::lock_guard lock(s().mu);
        return s().data;
    }
};

TEST_F(StatsFixture, DeliveryRule) {
    load(t.app());
    record_delivery(t.app(), 1, 0, 500, {});  // no word: nothing at all
    EXPECT_EQ(data().total_sessions, 0u);
    EXPECT_FALSE(data().first_recorded_ms);
    EXPECT_TRUE(data().per_day.empty());

    // The arguments are session, words, milliseconds and fixes by kind. Sessions 3, 3, 2 and 4
    // count as two: the repeat of 3 and the late 2 do not exceed the highest session seen, yet
    // their words and time are still added. That gives 10+5+5+1 = 21 words, 2100 ms and 1+2+3+4 =
    // 10 fixes.
    record_delivery(t.app(), 3, 10, 1000, {1, 2, 3, 4});
    record_delivery(t.app(), 3, 5, 500, {});
    record_delivery(t.app(), 2, 5, 500, {});  // a late delivery of an older session
    record_delivery(t.app(), 4, 1, 100, {});
    auto d = data();
    EXPECT_EQ(d.total_words, 21u);
    EXPECT_EQ(d.total_sessions, 2u);
    EXPECT_EQ(d.total_dictation_ms, 2100u);
    EXPECT_EQ(d.total_fixes, 10u);
    EXPECT_TRUE(d.first_recorded_ms);
    ASSERT_EQ(d.per_day.size(), 1u);
    EXPECT_EQ(d.per_day.begin()->second, 21u);
    // No saver was started, so the file must already hold the counts when record_delivery returns.
    EXPECT_EQ(parse(history::testing::read_file(file())).value().total_words, 21u);

    {
        // The inner block gives the mutex back before the next delivery and before data(), which
        // locks it again.
        std::lock_guard lock(s().mu);
        s().enabled = false;
    }
    record_delivery(t.app(), 9, 50, 100, {});
    EXPECT_EQ(data().total_words, 21u);
}

TEST_F(StatsFixture, At367DaysTheOldestGoes) {
    {
        std::lock_guard lock(s().mu);
        // The keys run from 2000-000 to 2000-365. They need not be real dates, as text order
        // decides which is oldest; the zero padding makes that order match the numbers. The
        // delivery below adds its own day as the 367th key.
        for (int i = 0; i < 366; ++i) s().data.per_day[fmt::format("2000-{:03d}", i)] = 1;
    }
    record_delivery(t.app(), 1, 2, 10, {});
    auto d = data();
    EXPECT_EQ(d.per_day.size(), 366u);
    EXPECT_FALSE(d.per_day.contains("2000-000"));
}

TEST_F(StatsFixture, FileRoundTripAndStrictReading) {
    StatsData d;
    d.total_words = 7;
    // Given newest first on purpose: the written text must list the days in key order.
    d.per_day = {{"2026-01-02", 3}, {"2026-01-01", 4}};
    std::string text = serialize(d);
    EXPECT_EQ(text, R"({
  "total_words": 7,
  "total_sessions": 0,
  "total_dictation_ms": 0,
  "per_day": {
    "2026-01-01": 4,
    "2026-01-02": 3
  },
  "first_recorded_ms": null,
  "acknowledged_word_milestone": 0,
  "total_fixes": 0,
  "delivered_sessions": 0
})");
    EXPECT_EQ(parse(text).value(), d);
    // Unknown keys are ignored and absent fields keep their defaults, while a repeated key, a
    // number in quotes or text after the closing brace refuses the whole file.
    EXPECT_TRUE(parse(R"({"total_words": 3, "extra": [1]})"));
    EXPECT_FALSE(parse(R"({"total_words": 3, "total_words": 4})"));
    EXPECT_FALSE(parse(R"({"total_words": "3"})"));
    EXPECT_FALSE(parse(R"({"total_words": 3} x)"));
    // The array form holds the seven values in field order.
    EXPECT_TRUE(parse(R"([])"));
    // A short array fills the leading fields, here 5 words and 2 sessions, and leaves the rest at
    // their defaults. An array with an eighth value is refused.
    EXPECT_EQ(parse(R"([5, 2])").value().total_sessions, 2u);
    EXPECT_FALSE(parse(R"([0, 0, 0, {}, null, 0, 0, 0])"));
    EXPECT_FALSE(parse(R"("stats")"));
}

TEST_F(StatsFixture, ARefusedTextSaysWhereTheReaderStopped) {
    // The second value on line 3 is where the text stops being JSON.
    const std::string text = "{\n  \"total_words\": 3,\n  \"total_fixes\": 3 3\n}\n";
    auto parsed = parse(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().code, "invalid");
    auto refused = strict_json::parse(text);
    ASSERT_FALSE(refused.has_value());
    // Lines and columns count from 1. After two spaces, the quoted key fills columns 3 to 15, the
    // colon is at 16, the first 3 at 18 and the stray one at 20.
    EXPECT_EQ(refused.error().at, (strict_json::Position{3, 20}));
    EXPECT_EQ(parsed.error().message, strict_json::located(refused.error()));
    EXPECT_TRUE(parsed.error().message.ends_with(" at line 3 column 20")) << parsed.error().message;
}

TEST_F(StatsFixture, ADamagedFileIsCopiedAsideOnceBeforeTheFirstSave) {
    history::testing::LogRecorder log;
    // The repeated key makes this text unreadable to the strict parser, although it is a complete
    // JSON object.
    write(R"({"total_words": 5, "total_words": 6})");
    load(t.app());
    EXPECT_EQ(data().total_words, 0u);
    EXPECT_EQ(log.count_containing("stats: parse failed for stats.json ("), 1u);
    record_delivery(t.app(), 1, 2, 10, {});
    // The second save must not copy again, or the good file from the first save would replace the
    // damaged text kept aside.
    record_delivery(t.app(), 2, 2, 10, {});
    EXPECT_EQ(history::testing::read_file(t.data_dir() / "stats.damaged.json"), R"({"total_words": 5, "total_words": 6})");
    EXPECT_EQ(parse(history::testing::read_file(file())).value().total_words, 4u);
    EXPECT_EQ(log.count_containing("stats: kept the damaged"), 1u);
    // The log may name the file but must not reveal the folder it lies in.
    EXPECT_EQ(log.count_containing(t.data_dir().string()), 0u);
}

TEST_F(StatsFixture, ALockedFileIsNeverWrittenOverThisRun) {
    write(R"({"total_words": 500})");
    // Set before load(), so that it is the load that meets the lock. An unreadable file is not a
    // damaged one: its 500 words may be intact, so this run counts from zero in memory and leaves
    // the file alone.
    t.sim.files().fail_next(FileOp::ReadFile, platform::fs_code::SHARING_VIOLATION, 1, "stats.json");
    load(t.app());
    record_delivery(t.app(), 1, 3, 10, {});
    acknowledge_milestone(t.app(), 1000);
    EXPECT_EQ(data().total_words, 3u);
    EXPECT_EQ(history::testing::read_file(file()), R"({"total_words": 500})");
}

TEST_F(StatsFixture, AnOlderSnapshotNeverLandsAfterANewerOneOrAReset) {
    load(t.app());
    record_delivery(t.app(), 1, 3, 10, {});
    // The generation belongs to the snapshot taken next. save() compares it with what has happened
    // since, so the 3-word copy is dropped once the file holds 7.
    uint64_t old_generation = s().disk.generation.load();
    StatsData old = data();
    record_delivery(t.app(), 2, 4, 10, {});
    save(t.app(), old, old_generation);  // arrives late
    EXPECT_EQ(parse(history::testing::read_file(file())).value().total_words, 7u);

    StatsData before_reset = data();
    uint64_t before_generation = s().disk.generation.load();
    reset(t.app());
    EXPECT_FALSE(std::filesystem::exists(file()));
    // The reset also outdates earlier generations; otherwise this late save would bring the
    // deleted file back.
    save(t.app(), before_reset, before_generation);  // a save taken before the reset
    EXPECT_FALSE(std::filesystem::exists(file()));
    EXPECT_EQ(data().total_words, 0u);
}

// A stalled disk holds back no count: every change is in memory when its
// call returns, the changes made while a write stalls go to disk together in
// the next one, and stopping the saver waits until they are there.
TEST_F(StatsFixture, ChangesAreCountedAtOnceAndWrittenTogetherBehindAStalledWrite) {
    load(t.app());
    start_saver(t.app());
    // The hold must be in place before the first delivery, or the saver could finish its write
    // unhindered.
    const int stall = t.sim.files().hold(FileOp::RenameOver, "stats.json");
    record_delivery(t.app(), 1, 3, 10, {});
    // The saver has taken its copy and written it aside; the rename stalls.
    auto staged = [&] {
        for (const auto& call : t.sim.files().calls())
            if (call.op == FileOp::CreateNewFile && call.path.filename().string().starts_with("stats.json."))
                return true;
        return false;
    };
    // Waiting for the staged file proves that the first copy, with 3 words, is already taken.
    // Without it the later changes could join that copy, and the count of two renames below would
    // not hold.
    ASSERT_TRUE(history::testing::eventually(staged, std::chrono::seconds(20))) << "the saver never wrote";
    record_delivery(t.app(), 2, 4, 20, {1, 0, 0, 0});
    EXPECT_EQ(record_delivered_session(t.app(), 2), std::optional<uint64_t>(1));
    acknowledge_milestone(t.app(), 1000);
    const StatsData counted = data();
    EXPECT_EQ(counted.total_words, 7u);
    EXPECT_EQ(counted.total_sessions, 2u);
    EXPECT_EQ(counted.total_dictation_ms, 30u);
    EXPECT_EQ(counted.total_fixes, 1u);
    EXPECT_EQ(counted.delivered_sessions, 1u);
    EXPECT_EQ(counted.acknowledged_word_milestone, 1000u);
    EXPECT_FALSE(std::filesystem::exists(file()));

    // Release comes before stop_saver, which waits for the stalled write and would otherwise have
    // nothing to end its wait.
    t.sim.files().release(stall);
    stop_saver(t.app());
    // One rename for the stalled copy and one for the three later changes together.
    EXPECT_EQ(t.sim.files().count(FileOp::RenameOver, "stats.json"), 2u);
    EXPECT_EQ(parse(history::testing::read_file(file())).value(), counted);

    // With the saver stopped, a change is written before its call returns.
    record_delivery(t.app(), 3, 1, 10, {});
    EXPECT_EQ(parse(history::testing::read_file(file())).value().total_words, 8u);
}

TEST_F(StatsFixture, CommandsThroughTheirHandlers) {
    history::testing::LogRecorder log;
    reset(t.app());  // no file: silent
    EXPECT_TRUE(log.has(diag::Level::Info, "stats: reset to zero"));
    EXPECT_EQ(log.count_containing("stats: delete"), 0u);
    {
        std::lock_guard lock(s().mu);
        s().data.total_words = 12000;
    }
    json r = json(report(t.app()));
    EXPECT_EQ(r["pending_milestone"], 10000);
    EXPECT_EQ(r["first_recorded_ms"], json());
    acknowledge_milestone(t.app(), 10000);
    // Acknowledging a lower milestone afterwards must not pull the mark back from 10000, or that
    // milestone would be offered again.
    acknowledge_milestone(t.app(), 1000);
    EXPECT_EQ(data().acknowledged_word_milestone, 10000u);
    EXPECT_EQ(json(report(t.app()))["pending_milestone"], json());
    auto keys = std::vector<std::string>{};
    auto full = report(t.app());
    // The keys are read from the report itself, because converting it to plain json, as above,
    // sorts them by name and loses the order checked here.
    for (auto it = full.begin(); it != full.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "total_words", "total_sessions", "total_dictation_ms",
                                              "total_fixes", "per_day", "first_recorded_ms", "typing_baseline_wpm",
                                              "time_saved_ms", "dictation_wpm", "pending_milestone"}));
}

}  // namespace
}  // namespace zelmapp::stats
