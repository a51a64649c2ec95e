// The tolerant readers of a History row's growing parts: what each accepts,
// what it falls back to, and the one debug line some of them leave.
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "history/support.h"
#include "history/file_format.h"
#include "log_recorder.h"
#include "shell/diag.h"

namespace zelmapp::history {
namespace {

using json = nlohmann::json;
using test_support::LogRecorder;

// The decoders' lines are written at debug level, below the default filter.
// The filter is read once, when the logger is installed, so it is set before
// any test of this binary runs; every other target stays at information.
const bool HISTORY_DEBUG_LINES_ON = [] {
    ::setenv(diag::FILTER_VARIABLE, "info,zelmapp_lib::history=debug", 1);
    // The 1 passed to setenv above is its overwrite flag, so a filter already in the environment
    // is replaced as well. The lambda returns what the logger really lets through, not what was
    // asked for.
    diag::init_logger();
    return diag::enabled(diag::Level::Debug, "zelmapp_lib::history");
}();

// Guards the rest of the file: a test that expects no debug line proves something only if such a
// line would have been recorded. The second check shows that the filter opens the history target
// alone, since verdict stays above debug.
TEST(Decoders, TheirDebugLinesAreRecordedHere) {
    ASSERT_TRUE(HISTORY_DEBUG_LINES_ON) << "the logger was installed before the filter could be set";
    EXPECT_FALSE(diag::enabled(diag::Level::Debug, "zelmapp_lib::verdict"));
}

// Marks are judged one by one: an element that cannot be read disappears without a placeholder and
// its neighbours stay. With [1,2,3], an object lacking pair, and [7,8,9], two marks come back, the
// second now at index 1. A value that is no list at all gives an empty result.
TEST(Decoders, Marks) {
    struct Case {
        const char* what;
        const char* value;
        std::vector<CorrectionMark> marks;
    };
    const Case cases[] = {
        {"objects and triples", R"([{"start": 0, "end": 2, "pair": 1}, [3, 4, 5]])", {{0, 2, 1}, {3, 4, 5}}},
        {"an element without pair is left out", R"([[1, 2, 3], {"start": 0, "end": 2}, [7, 8, 9]])",
         {{1, 2, 3}, {7, 8, 9}}},
        {"an extra member is ignored", R"([{"start": 0, "end": 2, "pair": 1, "colour": "red"}])", {{0, 2, 1}}},
        {"a fraction is left out", R"([{"start": 3.5, "end": 4, "pair": 0}])", {}},
        {"a negative is left out", R"([[-1, 2, 0]])", {}},
        {"a pair of numbers is left out", R"([[1, 2], [1, 2, 3, 4]])", {}},
        {"not a list", R"({"start": 0, "end": 2, "pair": 1})", {}},
        {"null", "null", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // One recorder per case, so a line left by one value is not counted against the next.
        LogRecorder log;
        EXPECT_EQ(decode_marks(json::parse(c.value)), c.marks);
        // The prefix is deliberately broad: dropping marks has to be silent, so any history line
        // at all fails the case.
        EXPECT_EQ(log.count_containing("history: "), 0u);
    }
}

// Unlike marks, an unreadable element here becomes {"", 0} instead of being dropped. Snippet marks
// refer to an entry by its position in this list, so removing one would make later marks name the
// wrong snippet.
TEST(Decoders, SnippetsFiredKeepTheirPlaces) {
    struct Case {
        const char* what;
        const char* value;
        std::vector<SnippetFired> fired;
        // True only where the value as a whole is no list; a single bad element is blanked without
        // a line.
        bool logged;
    };
    // An entry is read whole or not at all: for {"trigger": "x", "count": 1.5} the bad count
    // blanks the readable trigger too.
    const Case cases[] = {
        {"one good entry and a number", R"([{"trigger": "sig", "count": 2}, 4])", {{"sig", 2}, {"", 0}}, false},
        {"as a pair", R"([["addr", 1]])", {{"addr", 1}}, false},
        {"a count that is a fraction", R"([{"trigger": "x", "count": 1.5}])", {{"", 0}}, false},
        {"a number instead of a list", "7", {}, true},
        {"null", "null", {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogRecorder log;
        EXPECT_EQ(decode_snippets_fired(json::parse(c.value)), c.fired);
        EXPECT_EQ(log.count_containing("history: a row's snippet names were not readable by this build; kept the count"),
                  c.logged ? 1u : 0u);
    }
}

// Both readers take an object or a positional array and answer nullopt as soon as one required
// part is bad, so a caller never receives a half-filled value.
TEST(Decoders, OutcomeAndProvenance) {
    struct Case {
        const char* value;
        std::optional<RowOutcome> outcome;
    };
    // The two forms differ in strictness. An object may carry an unknown member ("later") and is
    // still read, while an array must have exactly two elements, so the one with a trailing 3 is
    // refused.
    const Case outcomes[] = {
        {R"({"tag": "not-typed", "reason": "r"})", RowOutcome{RowTag::NotTyped, "r"}},
        {R"(["maybe-not-typed", "r"])", RowOutcome{RowTag::MaybeNotTyped, "r"}},
        {R"({"tag": "typing-failed", "reason": "r", "later": 1})", RowOutcome{RowTag::TypingFailed, "r"}},
        {R"({"tag": "lost", "reason": "r"})", std::nullopt},
        {R"({"tag": "not-typed"})", std::nullopt},
        {R"(["not-typed", "r", 3])", std::nullopt},
        {R"({"tag": "not-typed", "reason": 3})", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : outcomes) EXPECT_EQ(decode_outcome(json::parse(c.value)), c.outcome) << c.value;

    struct PCase {
        const char* value;
        std::optional<Provenance> provenance;
    };
    // The model is either a bare word or an object whose single member is catalog. Here an extra
    // member does refuse the value: {"catalog": "a", "size": 1} gives nullopt, unlike the extra
    // member of an outcome. An unknown mode discards a readable model with it.
    const PCase provenances[] = {
        {R"({"model": "embedded", "mode": "flow"})", Provenance{{ModelProvenance::Kind::Embedded, ""}, DictationMode::Flow}},
        {R"(["unrecognized", "instant"])", Provenance{{ModelProvenance::Kind::Unrecognized, ""}, DictationMode::Instant}},
        {R"({"model": {"catalog": "base-en"}, "mode": "flow"})",
         Provenance{{ModelProvenance::Kind::Catalog, "base-en"}, DictationMode::Flow}},
        {R"([{"catalog": "base-en"}, "flow"])", Provenance{{ModelProvenance::Kind::Catalog, "base-en"}, DictationMode::Flow}},
        {R"({"model": {"file": "x"}, "mode": "flow"})", std::nullopt},
        {R"({"model": {"catalog": "a", "size": 1}, "mode": "flow"})", std::nullopt},
        {R"({"model": "cloud", "mode": "flow"})", std::nullopt},
        {R"({"model": "embedded", "mode": "slow"})", std::nullopt},
        {R"(["embedded"])", std::nullopt},
        {"null", std::nullopt},
    };
    for (const auto& c : provenances) EXPECT_EQ(decode_provenance(json::parse(c.value)), c.provenance) << c.value;
}

// Blank strings and non-strings are left out, but a kept phrase is not trimmed: " um " comes back
// with both spaces. A bare string is not treated as a list of one.
TEST(Decoders, PhraseLists) {
    EXPECT_EQ(decode_phrase_list(json::parse(R"([" um ", "", "  ", 3, null, "uh"])")),
              (std::vector<std::string>{" um ", "uh"}));
    EXPECT_TRUE(decode_phrase_list(json::parse(R"(["\t", 3])")).empty());
    EXPECT_TRUE(decode_phrase_list(json::parse(R"("um")")).empty());
}

// Through the row reader: what the decoders cannot read never makes the file
// unreadable, one debug line per affected row, and the next write drops it.
TEST(Decoders, InARowTheRestIsKept) {
    // The strict members a readable row needs. Each case adds one tolerant member to them, so
    // whatever happens is due to that member.
    const std::string base = R"("type": "transcription", "text": "hello", "timestamp_ms": 5)";
    struct Case {
        const char* what;
        std::string member;
        const char* line;  // debug line expected, or ""
    };
    // The repeated members can only be tested through parse_rows, because json::parse keeps just
    // one of two equal keys before a decoder sees them. Both "tag" values are valid and identical,
    // so it is the repetition that makes the outcome unreadable. An explicit null leaves a line;
    // an absent member does not.
    const Case cases[] = {
        {"unknown outcome tag", R"("outcome": {"tag": "lost", "reason": "r"})",
         "history: a row's outcome was not readable by this build; kept as none"},
        {"outcome null", R"("outcome": null)", "history: a row's outcome was not readable by this build; kept as none"},
        {"provenance of another kind", R"("provenance": {"model": {"file": "x"}, "mode": "flow"})",
         "history: a row's provenance was not readable by this build; kept as not recorded"},
        {"outcome given twice inside", R"("outcome": {"tag": "not-typed", "tag": "not-typed", "reason": "r"})",
         "history: a row's outcome was not readable by this build; kept as none"},
        {"a mark given a member twice", R"("fixes": {"marks": [{"start": 1, "start": 1, "end": 2, "pair": 0}]})", ""},
        {"no outcome at all", R"("name": "n")", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        LogRecorder log;
        auto parsed = parse_rows("[{" + base + ", " + c.member + "}]");
        ASSERT_TRUE(std::holds_alternative<std::vector<HistoryEntry>>(parsed));
        const auto& row = std::get<0>(parsed).at(0);
        EXPECT_EQ(row.text, "hello");
        EXPECT_FALSE(row.outcome);
        EXPECT_FALSE(row.provenance);
        EXPECT_TRUE(row.fixes.marks.empty());
        // Counts every line about a row, whatever its subject. Together with the exact match
        // below, it shows that the expected line was written and no other.
        EXPECT_EQ(log.count_containing("history: a row's"), *c.line ? 1u : 0u);
        if (*c.line) {
            EXPECT_EQ(log.count_containing(c.line), 1u);
        }
        // These are plain text searches over the whole file, so no case may use either word in a
        // row's text or name.
        std::string written = serialize_rows(std::get<0>(parsed));
        EXPECT_EQ(written.find("outcome"), std::string::npos);
        EXPECT_EQ(written.find("provenance"), std::string::npos);
    }
}

// The snippet count is a strict member of its own: unreadable names leave it.
TEST(Decoders, UnreadableSnippetNamesKeepTheCount) {
    LogRecorder log;
    auto parsed = parse_rows(
        R"([{"type": "transcription", "text": "hi", "timestamp_ms": 5, "fixes": {"snippets": 3, "snippets_fired": 7}}])");
    ASSERT_TRUE(std::holds_alternative<std::vector<HistoryEntry>>(parsed));
    const auto& row = std::get<0>(parsed).at(0);
    // The count is taken as stored, not worked out from the names: it stays 3 beside an empty
    // list.
    EXPECT_EQ(row.fixes.snippets, 3u);
    EXPECT_TRUE(row.fixes.snippets_fired.empty());
    EXPECT_EQ(log.count_containing("history: a row's snippet names were not readable by this build; kept the count"), 1u);
}

// The counterpart of the tolerant members: one bad value in a strict member costs the whole file,
// not just its row. The three are an unknown type, an unknown severity and a correction holding
// only from and count.
TEST(Decoders, StrictFieldsStillRefuseTheFile) {
    const char* files[] = {
        R"([{"type": "note", "text": "x", "timestamp_ms": 5}])",
        R"([{"type": "error", "text": "x", "timestamp_ms": 5, "severity": "warning"}])",
        R"([{"type": "error", "text": "x", "timestamp_ms": 5, "fixes": {"corrections": [{"from": "a", "count": 1}]}}])",
    };
    for (const char* f : files) EXPECT_TRUE(std::holds_alternative<ParseFailure>(parse_rows(f))) << f;
}

// The order matters because the default nlohmann object sorts its keys, which would put end first.
// An empty list is written as [], not null.
TEST(MarkWriter, CompactObjectsInMemberOrder) {
    EXPECT_EQ(marks_to_json({{1, 2, 0}, {3, 5, 1}}).dump(),
              R"([{"start":1,"end":2,"pair":0},{"start":3,"end":5,"pair":1}])");
    EXPECT_EQ(marks_to_json({}).dump(), "[]");
}

}  // namespace
}  // namespace zelmapp::history
