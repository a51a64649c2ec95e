// The diagnostic summary as text: header, facts, the count line, the notice
// and the newest entries that fit under 4000 bytes.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/diag_file.h"
#include "shell/diag_summary.h"
#include "test_support.h"

namespace zelmapp::diag {
namespace {

namespace fs = std::filesystem;

// Compares `actual` with tests/shell/help/golden/<name>; ZELMAPP_UPDATE_GOLDEN=1 rewrites it.
void expect_golden(const std::string& name, const std::string& actual) {
    // __FILE__ is the path the compiler was given, so the golden folder is found beside this
    // source only while that path still resolves; ZELMAPP_SOURCE_DIR replaces it when the tests
    // run elsewhere.
    fs::path dir = fs::path(__FILE__).parent_path() / "golden";
    if (const char* source = std::getenv("ZELMAPP_SOURCE_DIR")) dir = fs::path(source) / "tests/shell/help/golden";
    const fs::path file = dir / name;
    // Only the exact value "1" rewrites the file. The comparison below still runs afterwards and
    // reads back what was just written.
    if (const char* update = std::getenv("ZELMAPP_UPDATE_GOLDEN"); update && std::string(update) == "1")
        std::ofstream(file, std::ios::binary) << actual;
    // A fatal assertion in a helper returns from the helper alone, so the calling test goes on
    // after a missing file.
    ASSERT_TRUE(fs::exists(file)) << "missing golden file " << file;
    EXPECT_EQ(test_support::read_file(file), actual) << "golden file " << name;
}

// Fixed values keep the golden files the same on every machine. Their printed length also enters
// length_for, so changing one shifts the padded entries and the golden texts.
BuildFacts build() {
    BuildFacts b;
    b.version = "1.0.3";
    b.os = "linux";
    b.arch = "x86_64";
    b.channel = "stable";
    b.build_id = "eb30cb5";
    b.tree = TreeState::Clean;
    return b;
}

SystemFacts facts() {
    SystemFacts f;
    f.speech_model = "built-in English";
    f.load = ModelLoadState::Loaded;
    f.os_version = OsVersion{6, 1, 0};
    return f;
}

// The number sets both the time and the last word, so no entry is found inside another: 61 gives
// 00:01:01 and "entry 61". A length of 0 leaves the line unpadded.
std::string entry(int n, std::size_t length = 0) {
    std::string line = fmt::format("[2026-01-01 00:{:02}:{:02}] INFO  zelmapp_lib — entry {}", n / 60, n % 60, n);
    while (line.size() < length) line += " and more";
    // The filler overshoots in steps of nine bytes, so the line is cut back to the exact length. A
    // length below the unpadded line's would cut off the number that tells entries apart.
    if (length) line.resize(length);
    return line;
}

// A log file's text as the writer leaves it: the header (which ends with an
// empty line), then each entry with its line feed, separated by empty lines.
std::string file_of(const std::vector<std::string>& entries, std::string_view header = STABLE_HEADER) {
    std::string text(header);
    for (std::size_t i = 0; i < entries.size(); ++i) text += (i == 0 ? "" : "\n") + entries[i] + "\n";
    return text;
}

// The string_view argument selects the overload that takes log text; the other one takes a NoLog
// reason.
std::string summarise(const std::string& text) { return summary(std::string_view(text), build(), facts()); }

// The length of an entry (without its line feed) of which exactly `fit`
// fit after this summary's header and facts: `fit` shown forms of s bytes
// take fit * (s + 1) of the room, and one more must not fit.
std::size_t length_for(std::size_t fit) {
    // Measured from the same facts that summarise passes, so the room computed here matches the
    // summary under test.
    const std::size_t used = SUMMARY_STABLE_HEADER.size() + system_info(build(), facts()).size();
    const std::size_t room = SUMMARY_LIMIT - used - SUMMARY_RESERVE;
    // The smallest s for which fit + 1 entries overflow. With a room of 3000 and fit 20, s is 3000
    // / 21 = 142: 20 * 143 = 2860 fits, while 21 * 143 = 3003 does not.
    const std::size_t s = (room - fit + fit) / (fit + 1);  // ceil((room - fit) / (fit + 1))
    // The shown form counts the entry's own line feed, which the caller's length leaves out.
    return s - 1;
}

TEST(Summary, NoLogAndUnreadable) {
    const std::string none = summary(NoLog::Missing, build(), facts());
    EXPECT_TRUE(none.starts_with(SUMMARY_STABLE_HEADER));
    // Checking the end of the text also proves that no notice or entry follows the log line.
    EXPECT_TRUE(none.ends_with(
        "Log           : no diagnostic log on this machine — ZelmApp has had nothing to record.\n"));
    expect_golden("no_log.txt", none);
    const std::string unreadable = summary(NoLog::Unreadable, build(), facts());
    EXPECT_TRUE(unreadable.starts_with(SUMMARY_STABLE_HEADER)) << "no text: always the stable header";
    EXPECT_TRUE(unreadable.ends_with("Log           : the diagnostic log could not be read. That is a fact about the "
                                     "file, not about ZelmApp — there may or may not be entries in it.\n"));
}

TEST(Summary, OneEntry) {
    const std::string text = summarise(file_of({entry(1)}));
    // With nothing left out, one empty line separates the count from the entry and no notice
    // stands between them.
    EXPECT_NE(text.find("Log           : 1 entry in the full file, 1 shown below (newest last)\n\n" + entry(1) + "\n"),
              std::string::npos);
    EXPECT_EQ(text.find("NOT SHOWN"), std::string::npos);
    EXPECT_TRUE(text.ends_with(entry(1) + "\n")) << "the file's last line feed is not doubled";
    expect_golden("one_entry.txt", text);
}

// Entries are numbered from 0, so the newest 20 of 57 are 37 to 56, and 57 - 20 = 37 are left out.
TEST(Summary, FiftySevenOfWhichTwentyFit) {
    const std::size_t length = length_for(20);
    std::vector<std::string> entries;
    for (int i = 0; i < 57; ++i) entries.push_back(entry(i, length));
    const std::string text = summarise(file_of(entries));
    EXPECT_LT(text.size(), SUMMARY_LIMIT);
    EXPECT_NE(text.find("Log           : 57 entries in the full file, 20 shown below (newest last)\n"
                        "\n*** 37 OLDER ENTRIES NOT SHOWN — this is the recent end of the log. ***\n"
                        "Attach zelmapp-diagnostic.log from ZelmApp's data folder for the whole history.\n\n" +
                        entries[37] + "\n"),
              std::string::npos);
    // Entry 36 is the newest one left out, so this and the match on entry 37 above pin the cut
    // from both sides.
    EXPECT_EQ(text.find(entries[36]), std::string::npos);
    EXPECT_TRUE(text.ends_with(entries[56] + "\n"));
    expect_golden("fifty_seven.txt", text);
}

TEST(Summary, OneLeftOutIsSingular) {
    const std::size_t length = length_for(20);
    std::vector<std::string> entries;
    // One entry more than fits, so that the notice has to count exactly one and use the singular.
    for (int i = 0; i < 21; ++i) entries.push_back(entry(i, length));
    const std::string text = summarise(file_of(entries));
    EXPECT_NE(text.find("21 entries in the full file, 20 shown below"), std::string::npos);
    EXPECT_NE(text.find("*** 1 OLDER ENTRY NOT SHOWN"), std::string::npos);
    EXPECT_LT(text.size(), SUMMARY_LIMIT);
}

TEST(Summary, AnEntryThatNamesAPathIsWithheld) {
    // Dated earlier than its neighbours but placed between them: the output follows the order in
    // the file, not the timestamps.
    const std::string old = "[2024-05-01 10:00:00] INFO  zelmapp_lib — opened /home/someone/notes/private.md";
    const std::string text = summarise(file_of({entry(1), old, entry(2)}));
    EXPECT_EQ(text.find("/home/someone"), std::string::npos);
    // The placeholder takes the entry's own place, with the usual empty lines around it, and both
    // neighbours stay whole.
    EXPECT_NE(text.find("\n" + entry(1) + "\n\n[an entry was withheld — it named a location on disk]\n\n" + entry(2)),
              std::string::npos);
    expect_golden("withheld.txt", text);
}

TEST(Summary, AnOversizedNewestEntryShowsNothing) {
    std::string big = entry(9);
    // Each round adds 183 bytes, so 22 rounds add 4026 and this entry alone passes the 4000 byte
    // limit. No empty line is added, so it still counts as one entry.
    for (int i = 0; i < 22; ++i)
        big += "\n  a long block of facts that goes on for a while so that the whole entry is larger than the summary "
               "may be, line after line after line, and still each of its lines is fit for the log";
    const std::string text = summarise(file_of({entry(1), entry(2), big}));
    // The notice counts whatever is not shown, the oversized newest entry included: 3 - 0 = 3.
    EXPECT_NE(text.find("Log           : 3 entries in the full file, 0 shown below (newest last)\n"
                        "\n*** 3 OLDER ENTRIES NOT SHOWN"),
              std::string::npos);
    // Filling starts at the newest entry and stops at the first that does not fit, so the shown
    // part never has a silent hole at its recent end.
    EXPECT_EQ(text.find(entry(1)), std::string::npos) << "an older, shorter entry does not fill the gap";
    EXPECT_LT(text.size(), SUMMARY_LIMIT);
    expect_golden("oversized_newest.txt", text);
}

TEST(Summary, TestingPhraseGivesTheTestingHeader) {
    const std::string text = summarise(file_of({entry(1)}, TESTING_HEADER));
    EXPECT_TRUE(text.starts_with(SUMMARY_TESTING_HEADER));
    EXPECT_EQ(text.find("No transcript"), std::string::npos);
    // The header is spelled out here as well, because a comparison with the constant alone would
    // pass whatever the constant said.
    EXPECT_TRUE(text.starts_with("ZelmApp diagnostic summary (a TESTING build wrote to this log)\n"
                                 "==============================================================\n"));
    // This file keeps the stable header and carries the phrase only in its second entry, so the
    // choice rests on the whole text.
    const std::string elsewhere = summarise(file_of({entry(1), std::string(TESTING_PHRASE) + " once"}));
    EXPECT_TRUE(elsewhere.starts_with(SUMMARY_TESTING_HEADER)) << "the phrase anywhere in the text";
    expect_golden("testing.txt", text);
}

// The file's header ends with an empty line just as an entry does, so splitting on empty lines
// alone would count it as a third entry.
TEST(Summary, HeaderOfTheFileIsNeverShown) {
    const std::string text = summarise(file_of({entry(1), entry(2)}));
    EXPECT_EQ(text.find("ZelmApp — diagnostic log"), std::string::npos);
    EXPECT_NE(text.find("2 entries in the full file, 2 shown below"), std::string::npos);
}

}  // namespace
}  // namespace zelmapp::diag
