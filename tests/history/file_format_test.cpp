// history.json: the exact writer (golden files) and the reader's table of
// what costs a field, a row's detail or the whole file.
#include <cstdlib>
#include <variant>

#include "history/file_format.h"
#include "history/text_rules.h"
#include "support.h"

namespace zelmapp::history {
namespace {

using testing::expect_golden;

// Sets just the text and timestamp and leaves every other field at its default, so a test that
// changes one field shows that field's effect alone.
HistoryEntry minimal() {
    HistoryEntry r;
    r.text = "hello world";
    r.timestamp_ms = 1700000000000;
    return r;
}

// Starts from minimal() and gives a value to the optional parts, so the golden file and the round
// trip both go through them; type stays at its default.
HistoryEntry full() {
    HistoryEntry r = minimal();
    // Quotes, a newline, a tab, a control byte and a non-ASCII letter each need their own handling
    // in JSON text. The space after \x01 matters: a hex escape takes every hex digit that follows,
    // so the c and a of "café" would join it.
    r.text = "Meet \"Ana\" at 5\n\ttab\x01 café";
    r.elapsed_ms = 1234;
    r.audio = "1700000000000-0badf00d";
    r.severity = RowSeverity::Notice;
    r.fixes.corrections = {{"teh", "the", 2}};
    r.fixes.snippets = 1;
    r.fixes.snippets_fired = {{"sig", 1}};
    r.fixes.tidied = 3;
    // The three numbers are start, end and pair, the same order the reader's table checks with
    // {"start": 0, "end": 2, "pair": 0}.
    r.fixes.marks = {{0, 4, 0}};
    r.fixes.snippet_marks = {{5, 9, 0}};
    r.provenance = Provenance{ModelProvenance{ModelProvenance::Kind::Catalog, "base-en"}, DictationMode::Instant};
    r.session = "run#3";
    r.unheard = true;
    r.name = "Ana";
    r.heard_text = "um meet ana";
    r.heard_fillers = {"um"};
    r.heard_backtracks = {"scratch that"};
    r.outcome = RowOutcome{RowTag::MaybeNotTyped, "The app did not confirm the words arrived."};
    return r;
}

TEST(HistoryWriter, GoldenFiles) {
    expect_golden("empty.json", serialize_rows(std::vector<HistoryEntry>{}));
    // Pins the exact text here as well, so the empty case doesn't rest on the golden file alone.
    EXPECT_EQ(serialize_rows(std::vector<HistoryEntry>{}), "[]");
    expect_golden("minimal.json", serialize_rows({minimal()}));
    HistoryEntry tidied = minimal();
    tidied.fixes.tidied = 2;
    expect_golden("tidied_only.json", serialize_rows({tidied}));
    HistoryEntry error = minimal();
    error.type = EntryKind::Error;
    error.severity = RowSeverity::Problem;
    HistoryEntry embedded = minimal();
    // A default Provenance is still a present one, unlike the unset field in minimal(), so the
    // golden file covers both states.
    embedded.provenance = Provenance{};
    expect_golden("full.json", serialize_rows({full(), error, embedded}));
}

TEST(HistoryWriter, EveryWrittenRowReadsBackTheSame) {
    std::vector<HistoryEntry> rows = {minimal(), full()};
    // 2^100 doesn't fit in 64 bits, so a narrower type anywhere between writer and reader would
    // break the comparison. The cast must come before the shift, because shifting a plain int by
    // 100 is undefined.
    rows[1].elapsed_ms = static_cast<unsigned __int128>(1) << 100;
    auto parsed = parse_rows(serialize_rows(rows));
    // Has to be an ASSERT: std::get<0> below throws if the parse gave the other alternative.
    ASSERT_TRUE(std::holds_alternative<std::vector<HistoryEntry>>(parsed));
    EXPECT_EQ(std::get<0>(parsed), rows);
}

// One row inside an array, or the whole text when it starts with "!".
std::string file_of(const std::string& row) {
    // Strips only the marker. "![]" becomes "[]", and a lone "!" becomes the empty text, which is
    // how the table reaches an empty file; an empty row without the marker would give "[]"
    // instead.
    if (!row.empty() && row[0] == '!') return row.substr(1);
    return "[" + row + "]";
}

// Holds the three required fields without braces, so a case can append its own field before
// closing the object. The text "hi" and timestamp 5 are what a check sees unless the case
// overrides them.
const std::string BASE = R"("type": "transcription", "text": "hi", "timestamp_ms": 5)";

// A check is optional and runs only for a case expected to load, and its file must then hold
// exactly one row. A case with no rows, such as the empty array, therefore can't carry one.
struct ReadCase {
    const char* what;
    std::string file;
    bool loads;
    std::function<void(const HistoryEntry&)> check = nullptr;
};

TEST(HistoryReader, Table) {
    // The outer array, the row object, then a name nested `levels - 2` deep.
    auto nested = [](int levels) {
        // For 128 levels this writes one array, one object and 126 brackets, which is the deepest
        // file that loads; 129 adds one bracket and the file is refused. The name itself is an
        // array, not text, so depth alone decides the result. Levels must be at least 2, since a
        // negative count would turn into a huge string length.
        return "![{" + BASE + R"(, "name": )" + std::string(levels - 2, '[') + std::string(levels - 2, ']') + "}]";
    };
    const ReadCase cases[] = {
        {"array row", R"(["transcription", "hi", 5])", true,
         [](const HistoryEntry& r) { EXPECT_EQ(r.text, "hi"); }},
        {"array row with every field",
         R"(["error", "e", 5, 7, "clip", "notice", {"tidied": 1}, {"model": "embedded", "mode": "flow"}, "s", true, "n", "heard", ["um"], ["no"], {"tag": "not-typed", "reason": "r"}])",
         true, [](const HistoryEntry& r) {
             // Array rows are read by position: the fourth element, 7, is the elapsed time, the
             // sixth the severity, the seventh the fixes and the fourteenth the backtracks. This
             // row fills all fifteen places; the too-long case below has sixteen and costs the
             // file.
             EXPECT_EQ(r.type, EntryKind::Error);
             EXPECT_EQ(r.elapsed_ms, 7u);
             EXPECT_EQ(r.severity, RowSeverity::Notice);
             EXPECT_EQ(r.fixes.tidied, 1u);
             ASSERT_TRUE(r.outcome);
             EXPECT_EQ(r.heard_backtracks, std::vector<std::string>{"no"});
         }},
        {"array row too short", R"(["transcription", "hi"])", false},
        {"array row too long", R"(["transcription","hi",5,null,null,"problem",{},null,null,false,null,null,[],[],null,1])",
         false},
        {"unknown key", "{" + BASE + R"(, "future": {"x": [1, 2]}})", true},
        {"duplicate field", "{" + BASE + R"(, "text": "again"})", false},
        {"missing text", R"({"type": "error", "timestamp_ms": 5})", false},
        {"missing type", R"({"text": "x", "timestamp_ms": 5})", false},
        {"unknown type", R"({"type": "note", "text": "x", "timestamp_ms": 5})", false},
        {"negative timestamp", R"({"type": "error", "text": "x", "timestamp_ms": -5})", false},
        {"fractional timestamp", R"({"type": "error", "text": "x", "timestamp_ms": 5.0})", false},
        {"severity null", "{" + BASE + R"(, "severity": null})", false},
        {"severity problem", "{" + BASE + R"(, "severity": "problem"})", true},
        {"elapsed null", "{" + BASE + R"(, "elapsed_ms": null})", true,
         [](const HistoryEntry& r) { EXPECT_FALSE(r.elapsed_ms); }},
        {"elapsed 2^100", "{" + BASE + R"(, "elapsed_ms": 1267650600228229401496703205376})", true,
         [](const HistoryEntry& r) { EXPECT_TRUE(r.elapsed_ms == (static_cast<unsigned __int128>(1) << 100)); }},
        {"elapsed 2^128", "{" + BASE + R"(, "elapsed_ms": 340282366920938463463374607431768211456})", false},
        {"elapsed as a string", "{" + BASE + R"(, "elapsed_ms": "12"})", false},
        {"audio null", "{" + BASE + R"(, "audio": null})", true},
        {"audio number", "{" + BASE + R"(, "audio": 3})", false},
        {"unheard null", "{" + BASE + R"(, "unheard": null})", false},
        {"fixes null", "{" + BASE + R"(, "fixes": null})", false},
        {"fixes as an array", "{" + BASE + R"(, "fixes": [[], 2, [], 3]})", true,
         [](const HistoryEntry& r) {
             // Fixes also have an array form: the second element is the snippet count and the
             // fourth the tidied count.
             EXPECT_EQ(r.fixes.snippets, 2u);
             EXPECT_EQ(r.fixes.tidied, 3u);
         }},
        {"malformed correction", "{" + BASE + R"(, "fixes": {"corrections": [{"from": "a", "to": "b"}]}})", false},
        {"duplicate fixes member", "{" + BASE + R"(, "fixes": {"tidied": 1, "tidied": 2}})", false},
        {"marks keep what reads", "{" + BASE + R"(, "fixes": {"marks": [{"start": 0, "end": 2, "pair": 0}, 7, [1, 2, 3]]}})",
         true, [](const HistoryEntry& r) {
             // The 7 is dropped without a trace, while [1, 2, 3] is read by position as start, end
             // and pair. Three items in the file thus give two marks.
             EXPECT_EQ(r.fixes.marks, (std::vector<CorrectionMark>{{0, 2, 0}, {1, 2, 3}}));
         }},
        {"snippets_fired placeholders", "{" + BASE + R"(, "fixes": {"snippets_fired": [{"trigger": "sig", "count": 2}, 4]}})",
         true, [](const HistoryEntry& r) {
             // Unlike marks, an unreadable entry here keeps its place as an empty trigger with
             // count 0, so the list stays as long as in the file.
             EXPECT_EQ(r.fixes.snippets_fired, (std::vector<SnippetFired>{{"sig", 2}, {"", 0}}));
         }},
        {"snippets_fired not an array", "{" + BASE + R"(, "fixes": {"snippets": 2, "snippets_fired": "x"}})", true,
         [](const HistoryEntry& r) {
             // The wrong shape costs only this list; the snippet count beside it survives.
             EXPECT_TRUE(r.fixes.snippets_fired.empty());
             EXPECT_EQ(r.fixes.snippets, 2u);
         }},
        {"unknown outcome tag", "{" + BASE + R"(, "outcome": {"tag": "lost", "reason": "r"}})", true,
         [](const HistoryEntry& r) { EXPECT_FALSE(r.outcome); }},
        {"catalog by number", "{" + BASE + R"(, "provenance": {"model": {"catalog": 7}, "mode": "flow"}})", true,
         [](const HistoryEntry& r) { EXPECT_FALSE(r.provenance); }},
        {"catalog by id", "{" + BASE + R"(, "provenance": [{"catalog": "x"}, "instant"]})", true,
         [](const HistoryEntry& r) {
             // Stops the lambda before the next line dereferences an empty optional. The
             // provenance here is in array form, model first and mode second.
             ASSERT_TRUE(r.provenance);
             EXPECT_EQ(r.provenance->model.catalog_id, "x");
         }},
        {"name a number", "{" + BASE + R"(, "name": 12})", true, [](const HistoryEntry& r) { EXPECT_FALSE(r.name); }},
        {"name two lines", "{" + BASE + R"(, "name": "  two\nwords  "})", true,
         [](const HistoryEntry& r) { EXPECT_EQ(r.name, "two words"); }},
        {"name blank", "{" + BASE + R"(, "name": " \u200b "})", true,
         [](const HistoryEntry& r) { EXPECT_FALSE(r.name); }},
        {"heard text blank", "{" + BASE + R"(, "heard_text": "  \t"})", true,
         [](const HistoryEntry& r) { EXPECT_FALSE(r.heard_text); }},
        {"heard text kept exactly", "{" + BASE + R"(, "heard_text": " um hi "})", true,
         [](const HistoryEntry& r) { EXPECT_EQ(r.heard_text, " um hi "); }},
        {"heard fillers", "{" + BASE + R"(, "heard_fillers": ["um", "", 3, "   "]})", true,
         [](const HistoryEntry& r) { EXPECT_EQ(r.heard_fillers, std::vector<std::string>{"um"}); }},
        {"heard backtracks not an array", "{" + BASE + R"(, "heard_backtracks": "no"})", true,
         [](const HistoryEntry& r) { EXPECT_TRUE(r.heard_backtracks.empty()); }},
        {"row neither object nor array", "[3]", false},
        {"depth 128", nested(128), true},
        {"depth 129", nested(129), false},
        {"a single object", "!{" + BASE + "}", false},
        {"empty file", "!", false},
        {"text after the array", "!" + file_of("{" + BASE + "}") + " x", false},
        {"whitespace after the array", "!" + file_of("{" + BASE + "}") + " \n", true},
        {"byte-order mark", "!\xEF\xBB\xBF[]", false},
        {"empty array", "![]", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto parsed = parse_rows(file_of(c.file));
        EXPECT_EQ(std::holds_alternative<std::vector<HistoryEntry>>(parsed), c.loads);
        // Asks again whether the parse succeeded because the EXPECT above doesn't stop the test,
        // and std::get would throw on a failed parse.
        if (c.loads && c.check && std::holds_alternative<std::vector<HistoryEntry>>(parsed)) {
            const auto& rows = std::get<0>(parsed);
            // Guards rows[0]. Being an ASSERT, it ends the whole table at the first wrong count,
            // so later cases don't run.
            ASSERT_EQ(rows.size(), 1u);
            c.check(rows[0]);
        }
    }
}

// The reader accepts an unknown key but keeps nothing of it, so loading and saving a file loses
// the key for good.
TEST(HistoryReader, UnknownKeyIsGoneAtTheNextWrite) {
    auto parsed = parse_rows(file_of("{" + BASE + R"(, "future": 1})"));
    ASSERT_TRUE(std::holds_alternative<std::vector<HistoryEntry>>(parsed));
    EXPECT_EQ(serialize_rows(std::get<0>(parsed)).find("future"), std::string::npos);
}

// Leaving the key out is how the default severity is stored, and a missing key reads back as
// Problem. An explicit null is different: the table shows it costs the whole file.
TEST(HistoryReader, ProblemSeverityWritesNothingAndReadsBack) {
    HistoryEntry error = minimal();
    error.type = EntryKind::Error;
    std::string text = serialize_rows({error});
    EXPECT_EQ(text.find("severity"), std::string::npos);
    auto parsed = parse_rows(text);
    EXPECT_EQ(std::get<0>(parsed).at(0).severity, RowSeverity::Problem);
}

struct LoadCase {
    const char* what;
    std::optional<std::string> bytes;  // none: no file
    LoadOutcome::Kind kind;
    std::string log;
};

TEST(HistoryLoad, OutcomesAndTheirLogLines) {
    const LoadCase cases[] = {
        {"no file", std::nullopt, LoadOutcome::Kind::NotFound, "history: no saved file — first run"},
        {"two rows", "[{" + BASE + "}, [\"error\", \"e\", 6]]", LoadOutcome::Kind::Loaded,
         "history: loaded 2 entries from history.json"},
        {"invalid UTF-8", "[{\"type\": \"error\", \"text\": \"\xC3(\", \"timestamp_ms\": 5}]",
         LoadOutcome::Kind::Unreadable, "history: history.json could not be read (stream did not contain valid UTF-8); leaving it alone"},
        {"syntax", "[\n  {\"type\" \"error\"}]", LoadOutcome::Kind::Unreadable,
         "history: history.json did not parse (Syntax at line 2, column "},
        {"eof", "[\n  {", LoadOutcome::Kind::Unreadable, "history: history.json did not parse (Eof at line 2, column "},
        {"data", "[\n  {\"type\": \"error\", \"text\": 1, \"timestamp_ms\": 5}]", LoadOutcome::Kind::Unreadable,
         "history: history.json did not parse (Data at line 2, column 3); leaving it alone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh app and data folder, so the first case really finds no file and
        // no earlier history leaks into the next.
        testing::TestApp t;
        testing::LogRecorder log;
        if (c.bytes) t.write_history(*c.bytes);
        auto outcome = load_saved(t.app().platform.files, t.app().platform.system, t.history_file());
        EXPECT_EQ(outcome.kind, c.kind);
        EXPECT_EQ(log.count_containing(c.log), 1u);
        EXPECT_EQ(log.count_containing(t.data_dir().string()), 0u) << "a folder reached the log";
        // Compares the raw bytes after the load, so even an unreadable file must be left exactly
        // as it was.
        if (c.bytes) { EXPECT_EQ(t.read_history(), *c.bytes) << "the load changed the file"; }
    }
}

TEST(HistoryLoad, ReadErrorIsUnreadableAndEveryLoadMintsNewIds) {
    testing::TestApp t;
    t.write_history("[{" + BASE + "}]");
    auto& files = t.app().platform.files;
    auto first = load_saved(files, t.app().platform.system, t.history_file());
    auto second = load_saved(files, t.app().platform.system, t.history_file());
    ASSERT_EQ(first.rows.size(), 1u);
    EXPECT_EQ(first.rows[0].id.size(), 36u);
    // In the 36-character text form of a UUID, index 14 holds the version digit, after 8 digits, a
    // dash, 4 digits and a dash. The saved row has no id, so each load makes its own.
    EXPECT_EQ(first.rows[0].id[14], '4');
    EXPECT_NE(first.rows[0].id, second.rows[0].id);

    // The file is still there and was readable a moment ago; a failed read must come out as
    // Unreadable, not as NotFound, which would look like a first run.
    t.sim.files().fail_next(platform::sim::FileOp::ReadFile, platform::fs_code::ACCESS_DENIED);
    EXPECT_EQ(load_saved(files, t.app().platform.system, t.history_file()).kind, LoadOutcome::Kind::Unreadable);
}

TEST(HistoryLoad, OneDebugLinePerUnreadableOptionalPart) {
    ::setenv("ZELMAPP_LOG", "debug", 1);
    diag::init_logger();
    testing::LogRecorder log;
    // Each of the two rows spoils one optional part only, so each message is expected exactly
    // once. The parse results are ignored because the table already covers them.
    parse_rows(file_of("{" + BASE + R"(, "outcome": {"tag": "lost", "reason": "r"}})"));
    parse_rows(file_of("{" + BASE + R"(, "provenance": {"model": {"catalog": 7}, "mode": "flow"}})"));
    // With debug lines off the counts below would be 0 whatever the reader did, so the test skips
    // instead of failing.
    if (!diag::enabled(diag::Level::Debug, "zelmapp_lib::history")) GTEST_SKIP() << "debug lines filtered out";
    EXPECT_EQ(log.count_containing("history: a row's outcome was not readable by this build; kept as none"), 1u);
    EXPECT_EQ(log.count_containing("history: a row's provenance was not readable by this build; kept as not recorded"), 1u);
}

TEST(PlainFileLen, FilesFoldersAndLinks) {
    testing::TempDir dir;
    auto& p = dir.path();
    testing::TestApp t;
    auto& files = t.app().platform.files;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the length is asked for.
    std::ofstream(p / "f", std::ios::binary) << "12345";
    std::filesystem::create_directory(p / "d");
    std::filesystem::create_symlink(p / "f", p / "l");
    EXPECT_EQ(recordings::plain_file_len(files, p / "f"), 5u);
    // A missing file has a known length of 0, while no value means the path isn't a plain file or
    // couldn't be examined. Callers can tell the two apart.
    EXPECT_EQ(recordings::plain_file_len(files, p / "missing"), 0u);
    EXPECT_EQ(recordings::plain_file_len(files, p / "d"), std::nullopt);
    // The link points at the five-byte file, yet gives no length: links are not followed.
    EXPECT_EQ(recordings::plain_file_len(files, p / "l"), std::nullopt);
    // The same path gave 5 above; when its kind can't be found out, the answer is no value, not 0.
    t.sim.files().fail_next(platform::sim::FileOp::KindOf, platform::fs_code::ACCESS_DENIED);
    EXPECT_EQ(recordings::plain_file_len(files, p / "f"), std::nullopt);
}

}  // namespace
}  // namespace zelmapp::history
