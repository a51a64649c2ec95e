/*
 * Drives the diagnostic log on a simulated platform and checks the bytes in its file, its counters
 * and the warnings it sends to the console. A typical test builds a LogRig, prepares a file or a
 * fault in the simulated files, threads or clock, calls open(), logs lines and reads the result
 * through contents(). That call flushes first, which the checks need: callers only queue lines,
 * and a separate writer thread puts them in the file. Long expected texts are golden files, short
 * ones are spelled out. Other tests cover entry splitting, the level filter and the process logger
 * on stderr.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "shell/diag/log_support.h"
#include "shell/diag_filter.h"
#include "shell/facts.h"
#include "shell/redact.h"

namespace zelmapp {
namespace {

using namespace std::chrono_literals;
using diag::Level;
using diag_testing::LogRig;
using platform::sim::FileOp;
namespace fs = std::filesystem;

// The em dash is three bytes in UTF-8, which counts wherever sizes are worked out: stamp, level,
// module and dash before a zelmapp_lib message take 44 bytes.
const std::string EM = "\xE2\x80\x94";

// A file of exactly `total` bytes: `header` and numbered entries of
// `entry_bytes` each (the last one padded), as earlier runs would have left it.
std::string earlier_file(std::string_view header, std::size_t total, std::size_t entry_bytes, int* count = nullptr) {
    std::string text(header);
    int n = 0;
    // The (n > 0) is the newline of the empty line before each entry but the first, so the first
    // costs entry_bytes and later ones entry_bytes + 1. With a total of 4090 and a 1442-byte
    // header, 26 entries of 100 take 2625 of the 2648 bytes left.
    while (text.size() + (n > 0) + entry_bytes <= total) {
        std::string entry = "[2024-12-31 23:59:59] INFO  zelmapp_lib " + EM + " old entry " + std::to_string(n);
        // resize cuts as well as pads, so entry_bytes must leave room for the 54 bytes before the
        // number and for its digits; otherwise tests that look for a numbered entry would not find
        // it.
        entry.resize(entry_bytes - 1, '.');
        if (n++ > 0) text += '\n';
        text += entry + '\n';
    }
    // The missing bytes (23 in the example above) go in front of the last newline, so the file
    // still ends with a complete entry. Without any entry nothing is padded, as the dots would
    // land inside the header, and the text stays shorter than `total`.
    if (n > 0 && text.size() < total) text.insert(text.size() - 1, total - text.size(), '.');
    if (count) *count = n;
    return text;
}

TEST(DiagnosticLog, AMissingFileStartsWithTheHeaderAndEntriesFollowWithEmptyLinesBetween) {
    LogRig rig;
    rig.open();
    rig.info("settings: loaded");
    // log() returns the stamped line, so the time is taken at the call and not when the writer
    // gets to it. The first line keeps 00:00:00 and the ones below get 00:01:01, without a flush
    // in between.
    rig.at(61);
    rig.line(Level::Warn, "history: 2 entries could not be read");
    rig.line(Level::Error, "model load failed: out of memory", "zelmapp_lib::transcribe");
    rig.line(Level::Debug, "not in the file");
    diag_testing::expect_golden("header_and_entries.log", rig.contents());
}

TEST(DiagnosticLog, TheFactsBlockIsOneEntryWithoutATimeOfItsOwn) {
    LogRig rig;
    rig.open();
    rig.info("setup: started");
    diag::BuildFacts build{"1.0.3", "windows", "x86_64", "stable", "4334bcc", diag::TreeState::Clean};
    diag::SystemFacts facts;
    facts.speech_model = "the built-in English model";
    facts.load = diag::ModelLoadState::Loaded;
    facts.os_version = diag::OsVersion{10, 0, 22631};
    // The report queue takes a text of several lines as one entry. log() could not carry this
    // block, because a line break in an ordinary message gets it withheld, as the next test shows.
    diag::queue_dictation_report(rig.log, diag::system_info(build, facts));
    rig.info("setup: done");
    diag_testing::expect_golden("facts_block.log", rig.contents());
}

TEST(DiagnosticLog, WithheldLinesSayWhyAndNeverWhat) {
    LogRig rig;
    rig.open();
    rig.info("dictation: typed \"hello there\"");
    rig.info("notes: opened /home/someone/Notes/Secret Plan.md");
    rig.info("line one\nline two");
    rig.info("token abcdefgh12345678 seen");
    // Without a salt the tag is a plain hash of the text, the same in each run, so it can stand in
    // a golden file.
    rig.info("note " + redact::salted_tag(std::nullopt, "x") + " saved, the tag is fine");
    diag::queue_dictation_report(rig.log, "Dictation 7 was not typed.\nTarget: C:\\Users\\someone\\doc.txt\n");
    // LogRig's salt_ready callback reads this flag, so from here on a line holding a tag is judged
    // as if no salt were there. Nothing is flushed before the change; the test relies on the
    // question being asked inside log(), or the tag accepted above could be judged by the new
    // value.
    rig.salt = false;
    rig.info("note " + redact::salted_tag(std::nullopt, "Secret Plan") + " saved before the salt");
    const std::string text = rig.contents();
    diag_testing::expect_golden("withheld.log", text);
    // Checked apart from the golden file, so that a leak fails the test even if the golden file
    // was regenerated with the leak in it.
    for (const char* secret : {"hello there", "someone", "Secret", "line two", "abcdefgh12345678", "doc.txt"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST(DiagnosticLog, LinesBeforeTheFileOpensWaitUpTo512AndTheRestAreCounted) {
    LogRig rig;
    for (int i = 1; i <= 513; ++i) rig.info("early line " + std::to_string(i));
    EXPECT_EQ(rig.log.dropped(), 1u);
    EXPECT_EQ(rig.log.state(), diag::SinkState::Pending);
    EXPECT_FALSE(rig.log.flush()) << "nothing to wait for before the file opens";
    rig.open();
    rig.info("after opening");
    const std::string text = rig.contents();
    diag_testing::expect_golden("pending_513.log", text);
    EXPECT_EQ(text.find("early line 513"), std::string::npos);
}

TEST(DiagnosticLog, RollsDownToTheTargetWithALineSayingHowManyWent) {
    diag::LogOptions small;
    small.size_limit = 4096;
    small.roll_target = 2048;
    LogRig rig(small);
    // 4090 bytes plus a separator and the 72-byte line below make 4163, more than 4096, so the
    // first info() causes the roll.
    diag_testing::write_file(rig.file, earlier_file(diag::STABLE_HEADER, 4090, 100));
    rig.open();
    rig.at(3600);
    rig.info("the entry that made it roll");
    rig.info("the one after it");
    const std::string text = rig.contents();
    diag_testing::expect_golden("roll.log", text);
    // Only the roll is held to the target. The second line is appended to the file afterwards, and
    // the extra 60 bytes make room for it.
    EXPECT_LE(text.size(), 2048u + 60u);
}

TEST(DiagnosticLog, AByteThatIsNotUtf8DoesNotStopTheRolling) {
    diag::LogOptions small;
    small.size_limit = 4096;
    small.roll_target = 2048;
    LogRig rig(small);
    std::string text = earlier_file(diag::STABLE_HEADER, 4000, 100);
    // The bad byte goes into the newest old entry because a roll drops from the oldest end: this
    // entry is kept and has to be copied. It comes back as U+FFFD, three bytes in place of one,
    // and nothing is counted as dropped.
    const auto last_entry = text.rfind("old entry");
    text[last_entry + 2] = '\xFF';  // "ol\xFF entry"
    diag_testing::write_file(rig.file, text);
    rig.open();
    rig.info("the entry that made it roll");
    rig.info("and logging goes on");
    const std::string after = rig.contents();
    diag_testing::expect_golden("roll_bad_utf8.log", after);
    EXPECT_NE(after.find("ol\xEF\xBF\xBD entry"), std::string::npos);
    EXPECT_EQ(rig.log.dropped(), 0u);
}

TEST(DiagnosticLog, AtTheRealLimitTheFileRollsFrom4MiBTo2MiB) {
    LogRig rig;
    int count = 0;
    // 50 bytes are left below the limit, while the new line needs 73 with its separator. `count`
    // receives how many old entries were written, for the sums below.
    diag_testing::write_file(rig.file, earlier_file(diag::STABLE_HEADER, 4194304 - 50, 120, &count));
    rig.open();
    rig.info("the entry that passes 4 MiB");
    const std::string text = rig.contents();
    ASSERT_TRUE(text.starts_with(diag::STABLE_HEADER));
    const auto entries = diag::split_entries(text);
    ASSERT_GE(entries.size(), 3u);
    const int kept = static_cast<int>(entries.size()) - 2;  // less the notice and the new entry
    EXPECT_EQ(entries.front(), "*** " + std::to_string(count - kept) +
                                   " EARLIER ENTRIES REMOVED to keep this file under 4 MB " + EM +
                                   " the oldest go first and the newest are kept. Most recent removal: 2025-01-01 "
                                   "00:00:00. ***");
    EXPECT_EQ(entries.back(), "[2025-01-01 00:00:00] INFO  zelmapp_lib " + EM + " the entry that passes 4 MiB\n");
    EXPECT_LE(text.size(), 2097152u);
    // The lower bound shows that the roll keeps about as much as fits. An old entry costs 121
    // bytes with its separator, so keeping four too few would already fail.
    EXPECT_GT(text.size(), 2097152u - 400u);
    // Old entries are numbered from 0, so the number removed is also the number of the first one
    // kept.
    EXPECT_NE(entries[1].find("old entry " + std::to_string(count - kept)), std::string::npos);
}

TEST(DiagnosticLog, EarlierRollCountsAddUpAndOneEntryIsSingular) {
    // With a 4096-byte target the budget after the header (1442 bytes), the
    // notice's 201 and the new 48-byte line is 2405: 24 entries of 100.
    struct Case {
        std::optional<uint64_t> earlier;  // the count of a notice already at the top
        int entries;                      // of 99 bytes each
        uint64_t size_limit;
        std::string notice_start;
    } cases[] = {
        {17, 64, 8000, "*** 57 EARLIER ENTRIES REMOVED to keep this file under 7 KB " + EM},
        {std::nullopt, 64, 7850, "*** 40 EARLIER ENTRIES REMOVED to keep this file under 7 KB " + EM},
        {std::nullopt, 25, 3900, "*** 1 EARLIER ENTRY REMOVED to keep this file under 3 KB " + EM},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.notice_start);
        diag::LogOptions options;
        // The notice gives this limit in whole KB, rounded down: 8000 / 1024 is 7.8 and reads 7
        // KB, 3900 reads 3 KB.
        options.size_limit = c.size_limit;
        options.roll_target = 4096;
        LogRig rig(options);
        std::string text(diag::STABLE_HEADER);
        if (c.earlier)
            text += "*** " + std::to_string(*c.earlier) + " EARLIER ENTRIES REMOVED to keep this file under 7 KB " +
                    EM + " the oldest go first and the newest are kept. Most recent removal: 2024-12-31 10:00:00. "
                         "***\n\n";
        for (int i = 0; i < c.entries; ++i) {
            if (i > 0) text += '\n';
            std::string entry = "old entry " + std::to_string(i) + " ";
            // 98 bytes and the newline make 99, and the separator brings the cost to the 100 used
            // in the budget. The space after the number keeps "old entry 4 " from matching entry
            // 40.
            entry.resize(98, '.');
            text += entry + '\n';
        }
        diag_testing::write_file(rig.file, text);
        rig.open();
        rig.info("new");
        const auto entries = diag::split_entries(rig.contents());
        // The notice, 24 old entries and the new line. So 64 - 24 = 40 entries go, or 57 with the
        // 17 of an earlier notice, and 25 - 24 = 1 gives the singular wording.
        ASSERT_EQ(entries.size(), 26u);
        EXPECT_TRUE(entries.front().starts_with(c.notice_start)) << entries.front();
        EXPECT_TRUE(entries[1].starts_with("old entry " + std::to_string(c.entries - 24) + " ")) << entries[1];
    }
}

TEST(DiagnosticLog, AFileBegunByATestingBuildKeepsItsHeaderWhenRolled) {
    diag::LogOptions small;
    small.size_limit = 4096;
    small.roll_target = 4000;
    LogRig rig(small);
    diag_testing::write_file(rig.file, earlier_file(diag::TESTING_HEADER, 4090, 100));
    rig.open();
    rig.info("new");
    const std::string text = rig.contents();
    // A roll writes the file anew, so this holds only if the header found in the old file is
    // recognised and carried over. split_entries strips this header too, which makes the removal
    // notice the first entry.
    EXPECT_TRUE(text.starts_with(diag::TESTING_HEADER));
    EXPECT_NE(diag::split_entries(text).front().find("EARLIER ENTR"), std::string::npos);
}

TEST(DiagnosticLog, TheOldStopNoticeIsCutOffAtStartAndNothingElseIs) {
    const std::string before = std::string(diag::STABLE_HEADER) + "[2024-01-01 00:00:00] INFO  zelmapp_lib " + EM +
                               " last words\n";
    struct Case {
        std::string file;
        std::string kept;
    } cases[] = {
        {before + std::string(diag::OLD_STOP_NOTICE), before},
        {before, before},
        {before + std::string(diag::OLD_STOP_NOTICE) + "x", before + std::string(diag::OLD_STOP_NOTICE) + "x"},
    };
    // The notice is matched against text already in users' files, so an edit to the constant would
    // stop it from being found there. The length guards against that.
    ASSERT_EQ(diag::OLD_STOP_NOTICE.size(), 410u);
    for (const auto& c : cases) {
        LogRig rig;
        diag_testing::write_file(rig.file, c.file);
        rig.open();
        rig.info("new");
        // Exactly one newline comes before the new entry, whatever the file ends with. In the
        // third case the text after the notice means it is not at the very end, so the notice
        // stays and the lone "x" is kept as well.
        EXPECT_EQ(rig.contents(), c.kept + "\n[2025-01-01 00:00:00] INFO  zelmapp_lib " + EM + " new\n");
    }
}

TEST(DiagnosticLog, FlushWaitsForTheWriterOnlyWhileTheFileIsOpen) {
    LogRig rig;
    EXPECT_FALSE(rig.log.flush());
    rig.open();
    EXPECT_TRUE(rig.log.flush()) << "nothing queued";
    // 100 lines stay below the 256 that the queue holds, so none can be dropped however slow the
    // writer is, and written() must catch up with queued().
    for (int i = 0; i < 100; ++i) rig.info("line " + std::to_string(i));
    EXPECT_TRUE(rig.log.flush());
    EXPECT_EQ(rig.log.written(), rig.log.queued());
    EXPECT_NE(diag_testing::read_file(rig.file).find("line 99\n"), std::string::npos);
}

TEST(DiagnosticLog, AWriterThatCannotStartTurnsTheFileOffForGood) {
    diag_testing::LogRecorder console;
    LogRig rig;
    rig.info("waiting");
    // Must come before open(), which is where the writer thread is started.
    rig.sim.threads().refuse("zelm-diagnostic");
    rig.open();
    EXPECT_EQ(rig.log.state(), diag::SinkState::Off);
    rig.info("discarded");
    EXPECT_FALSE(rig.log.flush());
    EXPECT_FALSE(fs::exists(rig.file));
    // Neither the line that was waiting nor the one logged afterwards counts as dropped: the
    // counter is for a log that is still recording.
    EXPECT_EQ(rig.log.dropped(), 0u);
    EXPECT_EQ(console.messages(), std::vector<std::string>{"diagnostic log: could not start its writer thread; not recording"});
    // One entry means one attempt; the later info() and flush() do not try to start the thread
    // again.
    EXPECT_EQ(rig.sim.threads().spawned_names(), std::vector<std::string>{"zelm-diagnostic"});
}

TEST(DiagnosticLog, AnEntryThatCannotBeWrittenIsCountedAndReportedBeforeTheNext) {
    diag_testing::LogRecorder console;
    LogRig rig;
    rig.open();
    rig.info("first");
    ASSERT_TRUE(rig.log.flush());
    // The flush before this line makes sure that "first" is already written and cannot use up the
    // fault. The flush after "lost" does the same for "after".
    rig.sim.files().fail_next(FileOp::AppendFile, platform::fs_code::DISK_FULL);
    rig.info("lost");
    // True although the append failed: flush() says that the writer has dealt with the queue, not
    // that each line reached the file.
    ASSERT_TRUE(rig.log.flush());
    rig.info("after");
    const std::string text = rig.contents();
    const std::string tail = "\n[2025-01-01 00:00:00] 1 diagnostic line(s) were dropped " + EM +
                             " the writer could not record them at the time\n\n[2025-01-01 00:00:00] INFO  "
                             "zelmapp_lib " + EM + " after\n";
    EXPECT_TRUE(text.ends_with(tail)) << text;
    EXPECT_EQ(text.find("lost"), std::string::npos);
    EXPECT_EQ(console.messages(), std::vector<std::string>{
                                      "diagnostic log: could not write \xE2\x80\xA6/zelmapp-diagnostic.log (append "
                                      "failed: there is not enough space on the disk (simulated))"});
}

// A folder that refuses every line (read-only, or a full disk) is reported
// once per kind of failure, not once per line; a write that lands again
// re-arms the report.
TEST(DiagnosticLog, AFileThatRefusesEveryLineIsReportedOncePerKind) {
    struct Case {
        const char* name;
        uint32_t code;
        const char* warning;
    };
    const Case cases[] = {
        {"a read-only folder", platform::fs_code::ACCESS_DENIED, "diagnostic log: could not open"},
        {"a full disk", platform::fs_code::DISK_FULL, "diagnostic log: could not write"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        diag_testing::LogRecorder console;
        LogRig rig;
        rig.open();
        rig.info("first");
        ASSERT_TRUE(rig.log.flush());
        // 1000 faults are far more than the 40 lines can use up, so each append fails until
        // clear_faults(). The operation is the same in both cases; the code alone decides between
        // "could not open" and "could not write".
        rig.sim.files().fail_next(FileOp::AppendFile, c.code, 1000);
        for (int i = 0; i < 40; ++i) rig.info("lost " + std::to_string(i));
        ASSERT_TRUE(rig.log.flush());
        auto warnings = [&] {
            std::size_t n = 0;
            for (const auto& m : console.messages()) n += m.starts_with(c.warning) ? 1 : 0;
            return n;
        };
        std::printf("%s: %zu warning(s) for %llu line(s) not written\n", c.name, warnings(),
                    static_cast<unsigned long long>(rig.log.dropped()));
        EXPECT_EQ(warnings(), 1u);
        EXPECT_GE(rig.log.dropped(), 40u);
        rig.sim.files().clear_faults();
        rig.info("back");
        // "back" has to be on disk before the next faults are set, because a successful write is
        // what allows a second warning.
        ASSERT_TRUE(rig.log.flush());
        EXPECT_NE(rig.contents().find("line(s) were dropped"), std::string::npos);
        rig.sim.files().fail_next(FileOp::AppendFile, c.code, 1000);
        rig.info("lost again");
        ASSERT_TRUE(rig.log.flush());
        // The recorder still holds the first warning, so 2 means exactly one more.
        EXPECT_EQ(warnings(), 2u);
    }
}

TEST(DiagnosticLog, ARollThatFailsLeavesTheFileAndDropsOneEntry) {
    struct Case {
        FileOp op;
        std::string warning;
    } cases[] = {
        {FileOp::ReadFile, "diagnostic log: could not read \xE2\x80\xA6/zelmapp-diagnostic.log to roll it (read failed: "
                           "access is denied (simulated)) " + EM + " one entry dropped"},
        {FileOp::CreateNewFile, "diagnostic log: could not roll \xE2\x80\xA6/zelmapp-diagnostic.log (create failed: "
                                "there is not enough space on the disk (simulated)) " + EM +
                                    " the file is unchanged and one entry was dropped"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.warning);
        diag::LogOptions small;
        small.size_limit = 4096;
        small.roll_target = 2048;
        LogRig rig(small);
        diag_testing::write_file(rig.file, earlier_file(diag::STABLE_HEADER, 4000, 100));
        rig.open();
        // 4000 + 50 bytes stay under 4096, so this line is appended without a roll. The "lost"
        // line needs 251 with its separator and forces one, which then meets the fault.
        rig.info("fits");
        const std::string before = rig.contents();
        // Created only now, so that it holds nothing but the warning of the failed roll.
        diag_testing::LogRecorder console;
        rig.sim.files().fail_next(c.op, c.op == FileOp::ReadFile ? platform::fs_code::ACCESS_DENIED
                                                                 : platform::fs_code::DISK_FULL);
        rig.info("lost " + std::string(200, 'x'));
        ASSERT_TRUE(rig.log.flush());
        EXPECT_EQ(diag_testing::read_file(rig.file), before);
        EXPECT_EQ(rig.log.dropped(), 1u);
        EXPECT_EQ(console.messages(), std::vector<std::string>{c.warning});
        // The file is as long as before, so this line has to roll again. The single fault is used
        // up, and this time the roll succeeds.
        rig.info("kept " + std::string(200, 'y'));
        const std::string after = rig.contents();
        EXPECT_NE(after.find("1 diagnostic line(s) were dropped"), std::string::npos);
        EXPECT_TRUE(after.ends_with(std::string(200, 'y') + "\n"));
        EXPECT_EQ(after.find("lost"), std::string::npos);
    }
}

TEST(DiagnosticLog, AFullQueueDropsAndCountsInsteadOfWaiting) {
    // The writer is held in the rename retry of a roll while the lines pile up.
    diag::LogOptions small;
    small.size_limit = 65536;
    small.roll_target = 32768;
    LogRig rig(small);
    diag_testing::write_file(rig.file, earlier_file(diag::STABLE_HEADER, 65530, 100));
    // Limited to the log's own file name. Nine failures outlast the writer's retries, as the
    // missing "held in the roll" below shows, so that entry is lost.
    rig.sim.files().fail_next(FileOp::RenameOver, platform::fs_code::SHARING_VIOLATION, 9,
                              rig.file.filename().string());
    rig.open();
    rig.info("held in the roll");
    // Waits until the writer sleeps between two attempts on the simulated clock. By then it has
    // taken its line off the queue, so all 256 places are free; without this wait the count below
    // would depend on timing.
    ASSERT_TRUE(rig.sim.clock().wait_for_sleepers(1));
    for (int i = 0; i < 300; ++i) rig.info("piled up " + std::to_string(i));
    EXPECT_EQ(rig.log.dropped(), 300u - 256u);
    rig.sim.clock().advance(1s);
    const std::string text = rig.contents();
    // 44 lines refused by the full queue and the one lost with the failed roll. The queue keeps
    // the oldest, 0 to 255.
    EXPECT_NE(text.find("] 45 diagnostic line(s) were dropped " + EM), std::string::npos);
    EXPECT_NE(text.find("piled up 255\n"), std::string::npos);
    EXPECT_EQ(text.find("piled up 256\n"), std::string::npos);
    EXPECT_EQ(text.find("held in the roll"), std::string::npos);
}

TEST(DiagnosticLog, SplittingALogIntoEntries) {
    const std::string h(diag::STABLE_HEADER);
    using V = std::vector<std::string>;
    // Empty lines separate entries and a run of them counts as one break, while a single newline
    // stays inside its entry. Only the last entry keeps its final newline.
    EXPECT_EQ(diag::split_entries(h + "a\n\nb\nc\n\n\n\nd\n"), (V{"a", "b\nc", "d\n"}));
    EXPECT_EQ(diag::split_entries(std::string(diag::TESTING_HEADER) + "a\n"), (V{"a\n"}));
    EXPECT_EQ(diag::split_entries("no header\n\nx"), (V{"no header", "x"}));
    EXPECT_EQ(diag::split_entries(h), V{});
    EXPECT_EQ(diag::size_limit_text(4194304), "4 MB");
    EXPECT_EQ(diag::size_limit_text(524288), "512 KB");
    // One and a half MB is no whole number of MB, so the text falls back to KB: 1572864 / 1024 =
    // 1536.
    EXPECT_EQ(diag::size_limit_text(1572864), "1536 KB");
}

TEST(LogFilter, DirectivesByLevelAndTarget) {
    struct Case {
        std::optional<std::string> text;
        Level level;
        const char* target;
        bool enabled;
    } cases[] = {
        {std::nullopt, Level::Info, "zelmapp_lib", true},
        {std::nullopt, Level::Debug, "zelmapp_lib", false},
        {"", Level::Info, "zelmapp_lib::pill", true},
        {"warn", Level::Info, "zelmapp_lib", false},
        {"warn", Level::Warn, "zelmapp_lib", true},
        {"DEBUG", Level::Debug, "zelmapp_lib", true},
        {"off", Level::Error, "zelmapp_lib", false},
        {"info,zelmapp_lib::pill=trace", Level::Trace, "zelmapp_lib::pill", true},
        {"info,zelmapp_lib::pill=trace", Level::Debug, "zelmapp_lib::history", false},
        {"zelmapp_lib=warn, zelmapp_lib::audio=debug", Level::Debug, "zelmapp_lib::audio", true},
        {"zelmapp_lib=warn, zelmapp_lib::audio=debug", Level::Info, "zelmapp_lib", false},
        {"zelmapp_lib=warn", Level::Error, "other", false},
        {"zelmapp_lib::pill", Level::Trace, "zelmapp_lib::pill", true},
        {"info,zelmapp_lib=bogus", Level::Info, "zelmapp_lib", true},
    };
    // A bare level applies to all targets and a bare target lets everything of its own through.
    // The more specific target wins, so audio=debug beats zelmapp_lib=warn. If only targets are
    // named, others are off even for errors; a directive with an unknown level is skipped, and
    // absent or empty text means info.
    for (const auto& c : cases) {
        auto filter = diag::parse_log_filter(c.text);
        EXPECT_EQ(filter.enables(c.level, c.target), c.enabled)
            << c.text.value_or("(absent)") << " " << diag::level_name(c.level) << " " << c.target;
    }
    EXPECT_EQ(diag::parse_log_filter(std::nullopt).max_level, static_cast<int>(Level::Info));
    // max_level is the most detailed level that any directive allows, here the debug of one target
    // and not the general warn.
    EXPECT_EQ(diag::parse_log_filter("warn,zelmapp_lib::pill=debug").max_level, static_cast<int>(Level::Debug));
}

TEST(ProcessLogger, TheConsoleGetsTheWithheldLineNotTheMessage) {
    diag::init_logger();
    testing::internal::CaptureStderr();
    // The path arrives as an argument, so the check has to look at the formatted message; the
    // format string alone would pass.
    ZLOG_INFO("zelmapp_lib::notes", "notes: opened {}", "/home/someone/Secret Plan.md");
    ZLOG_DEBUG("zelmapp_lib::notes", "not shown at the default filter {}", 1);
    ZLOG_WARN("zelmapp_lib::notes", "notes: {} saved", 3);
    const std::string console = testing::internal::GetCapturedStderr();
    EXPECT_EQ(console.find("Secret"), std::string::npos) << console;
    EXPECT_NE(console.find("] INFO  zelmapp_lib::notes " + EM + " LINE WITHHELD, it named a location on disk\n"),
              std::string::npos)
        << console;
    EXPECT_EQ(console.find("not shown"), std::string::npos);
    EXPECT_NE(console.find("] WARN  zelmapp_lib::notes " + EM + " notes: 3 saved\n"), std::string::npos)
        << console;
}

// At the program's end the log lets go of the platform before the platform
// goes: what was queued is in the file, the writer has ended, and later lines
// are stamped by the system clock, not by the clock that is gone.
TEST(DiagnosticLog, ClosingWritesWhatIsQueuedAndLetsGoOfThePlatform) {
    // Declared outside the inner block so that it outlives the simulated platform. The folder does
    // too, so the file can still be read at the end.
    diag::DiagnosticLog log;
    diag_testing::TempDir tmp;
    const fs::path file = tmp / "data" / "zelmapp-diagnostic.log";
    {
        platform::sim::SimPlatform sim{tmp.path()};
        fs::create_directories(tmp / "data");
        sim.clock().set_wall_now(platform::sim::SimClock::kWallStart);
        log.open(tmp / "data", sim.files(), sim.threads(), sim.clock());
        for (int i = 0; i < 50; ++i) log.log(diag::Record{Level::Info, "zelmapp_lib", "zelmapp_lib", "line " + std::to_string(i)});
        // No flush() comes first: close() itself has to write the 50 lines and end the writer
        // while the platform's files, threads and clock still exist.
        log.close();
        EXPECT_EQ(log.state(), diag::SinkState::Off);
        EXPECT_TRUE(sim.threads().running_ids("zelm-diagnostic").empty()) << "the writer still runs";
        const std::string text = diag_testing::read_file(file);
        EXPECT_NE(text.find("[2025-01-01 00:00:00] INFO  zelmapp_lib " + EM + " line 49\n"), std::string::npos) << text;
    }
    // log() still returns a stamped line when the log is off, which shows the clock in use; the
    // simulated one would give 2025-01-01.
    const std::string late = log.log(diag::Record{Level::Info, "zelmapp_lib", "zelmapp_lib", "after the end"});
    EXPECT_FALSE(late.starts_with("[2025-01-01")) << late;
    EXPECT_FALSE(log.flush());
    EXPECT_EQ(diag_testing::read_file(file).find("after the end"), std::string::npos);
}

}  // namespace
}  // namespace zelmapp
