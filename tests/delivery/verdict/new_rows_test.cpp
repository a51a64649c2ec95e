// New History rows: marks converted to UTF-16 with every drop rule, session
// keys, error rows, and filing an error row for a session.
#include <filesystem>

#include "delivery/verdict.h"
#include "history/new_entry.h"
#include "history/store.h"
#include "verdict_support.h"

namespace zelmapp::history {
namespace {

using transforms::CorrectionMark;
using transforms::SnippetMark;
using transforms::TransformResult;
using verdict::file_error_row;
using verdict::file_error_row_detail;

// A half-open range of byte offsets into the UTF-8 text, plus the index of the correction it
// belongs to. Nothing is checked here, so a case can describe a broken span.
struct Span {
    std::size_t start, end, pair;
};

// A fix record over `text` with one correction per replacement text.
TransformResult corrections(const std::string& text, std::vector<std::string> tos, std::vector<Span> spans) {
    // The text and the replacements are set independently; a span is valid only if the case makes
    // the bytes it covers equal the replacement at its pair index.
    TransformResult r;
    r.text = text;
    for (auto& to : tos) r.corrections.push_back(transforms::Substitution{"heard " + to, to, 1});
    for (auto s : spans) r.marks.push_back(CorrectionMark{s.start, s.end, s.pair});
    return r;
}

class NewRows : public verdict_testing::VerdictTest {
protected:
    HistoryEntry build(TransformResult fixes, uint64_t session = 1) {
        // Copied before the call, because fixes is moved from in the same argument list and the
        // order in which arguments are evaluated is not fixed.
        std::string text = fixes.text;
        return new_entry(app, std::move(text), 1234, std::move(fixes),
                         Provenance{ModelProvenance{ModelProvenance::Kind::Embedded, {}}, DictationMode::Instant},
                         session);
    }
};

// Spans come in as UTF-8 byte offsets and must leave as UTF-16 offsets. For the emoji and " fix",
// bytes 5 to 8 become 3 to 6: two units for the emoji and one for the space come first.
TEST_F(NewRows, CorrectionSpansBecomeUtf16Marks) {
    const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600, 4 bytes, 2 UTF-16 units
    const std::string cafe = "caf\xC3\xA9";          // the é is 2 bytes, 1 unit
    struct Case {
        const char* what;
        TransformResult fixes;
        std::vector<history::CorrectionMark> marks;
    };
    // Each dropped span breaks one rule where possible. "cde" matches its text but starts at 2,
    // before the kept span's end at 3; a start of exactly 3 is fine. "caf\xC3" equals its bytes,
    // so only the character boundary rejects it. The earlier "ab" matches and overlaps nothing,
    // yet spans must arrive in ascending order. In the last case, 5 bytes and 4 bytes precede
    // "ok", giving 4 + 2 = 6 units.
    const Case table[] = {
        {"an emoji before the word counts two units", corrections(emoji + " fix", {"fix"}, {{5, 8, 0}}), {{3, 6, 0}}},
        {"an overlapping span is dropped, the next one kept",
         corrections("abcde", {"abc", "cde", "de"}, {{0, 3, 0}, {2, 5, 1}, {3, 5, 2}}), {{0, 3, 0}, {3, 5, 2}}},
        {"a pair out of range is dropped, a later valid span kept",
         corrections("one two", {"one", "two"}, {{0, 3, 2}, {4, 7, 1}}), {{4, 7, 1}}},
        {"a case-only mismatch is dropped", corrections("Fix it", {"fix"}, {{0, 3, 0}}), {}},
        {"an end inside a multi-byte character is dropped", corrections(cafe, {"caf\xC3"}, {{0, 4, 0}}), {}},
        {"an empty span is dropped", corrections("fix", {""}, {{1, 1, 0}}), {}},
        {"an end past the text is dropped", corrections("fix", {"fix!"}, {{0, 4, 0}}), {}},
        {"a span that precedes a kept one is dropped", corrections("ab ab", {"ab"}, {{3, 5, 0}, {0, 2, 0}}),
         {{3, 5, 0}}},
        {"after a non-BMP character the units run two ahead", corrections(cafe + emoji + "ok", {"ok"}, {{9, 11, 0}}),
         {{6, 8, 0}}},
    };
    for (const auto& c : table) {
        HistoryEntry row = build(c.fixes);
        EXPECT_EQ(row.fixes.marks, c.marks) << c.what;
        // Dropping a mark loses only the highlight position; the correction itself is still
        // recorded.
        EXPECT_EQ(row.fixes.corrections.size(), c.fixes.corrections.size()) << c.what << ": corrections reach the row";
    }
}

TEST_F(NewRows, SnippetSpansMustEqualTheirOwnExpansion) {
    TransformResult r;
    r.text = "see you soon";
    r.snippets_fired = {{"cys", 2}, {"bye", 1}};
    // Each mark carries the expansion it must match, case included, so "SOON" fails. Pair 2 fails
    // because only two snippets fired. Neither failure uses up the range, so the last mark over
    // the same bytes 8 to 12 is kept.
    r.snippet_marks = {SnippetMark{0, 7, 0, "see you"}, SnippetMark{8, 12, 1, "SOON"}, SnippetMark{8, 12, 2, "soon"},
                       SnippetMark{8, 12, 1, "soon"}};
    HistoryEntry row = build(r);
    EXPECT_EQ(row.fixes.snippet_marks, (std::vector<history::CorrectionMark>{{0, 7, 0}, {8, 12, 1}}));
    // The sum of the fired counts, 2 + 1, not the number of marks that survived.
    EXPECT_EQ(row.fixes.snippets, 3u);
    EXPECT_EQ(row.fixes.snippets_fired, (std::vector<SnippetFired>{{"cys", 2}, {"bye", 1}}));
}

TEST_F(NewRows, TranscriptRowFields) {
    // A correction without a span is legitimate: the row lists it and has no marks.
    TransformResult r = corrections("hello there", {"there"}, {});
    r.counts.fillers_removed = 2;
    r.counts.backtracks_applied = 1;
    r.fillers = {"um"};
    sim.clock().set_wall_now(platform::WallTime(std::chrono::milliseconds(1'700'000'000'123)));
    HistoryEntry row = build(r, 9);
    EXPECT_EQ(row.type, EntryKind::Transcription);
    EXPECT_EQ(row.text, "hello there");
    EXPECT_EQ(row.timestamp_ms, 1'700'000'000'123u);
    EXPECT_EQ(row.elapsed_ms, static_cast<unsigned __int128>(1234));
    EXPECT_TRUE(row.fixes.marks.empty());
    EXPECT_EQ(row.fixes.corrections.size(), 1u);
    // Fillers and backtracks added together: 2 + 1.
    EXPECT_EQ(row.fixes.tidied, 3u);
    EXPECT_TRUE(row.heard_fillers.empty()) << "the worker attaches the heard lists";
    EXPECT_FALSE(row.audio);
    EXPECT_FALSE(row.outcome);
    EXPECT_FALSE(row.unheard);
    ASSERT_TRUE(row.provenance);
    EXPECT_EQ(row.provenance->mode, DictationMode::Instant);
    // 32 hex digits and 4 hyphens. The version digit opens the third group, at index 8 + 1 + 4 + 1
    // = 14.
    EXPECT_EQ(row.id.size(), 36u);
    EXPECT_EQ(row.id[14], '4') << "a version-4 UUID";
    EXPECT_NE(build(r, 9).id, row.id);
}

// A key is the 36-character run id, then # and the session number. Session numbers can repeat in
// another run, so the run id is what keeps their rows apart.
TEST_F(NewRows, SessionKeysMatchWithinARunOnly) {
    std::string a = build(TransformResult{}, 12).session.value();
    std::string b = build(TransformResult{}, 12).session.value();
    EXPECT_EQ(a, b);
    EXPECT_NE(build(TransformResult{}, 13).session.value(), a);
    EXPECT_EQ(a.substr(36), "#12");
    EXPECT_EQ(a.substr(0, 36), process_run_id().get(sim.system()));

    RunId another_run;  // what a later start of the program would make
    EXPECT_NE(session_key(another_run, sim.system(), 12), a);
    // A RunId must keep its value once it has been asked for, or two rows of one session would not
    // match.
    EXPECT_EQ(session_key(another_run, sim.system(), 12), session_key(another_run, sim.system(), 12));
}

TEST_F(NewRows, ErrorRowFields) {
    for (bool notice : {false, true}) {
        HistoryEntry row = lib::record_with_time_detail(app, "The microphone stopped.", notice);
        EXPECT_EQ(row.type, EntryKind::Error);
        EXPECT_EQ(row.text, "The microphone stopped.");
        EXPECT_EQ(row.severity, notice ? RowSeverity::Notice : RowSeverity::Problem);
        EXPECT_FALSE(row.session);
        EXPECT_FALSE(row.elapsed_ms);
        EXPECT_FALSE(row.provenance);
        EXPECT_TRUE(row.fixes.empty());
        EXPECT_EQ(row.id.size(), 36u);
    }
    // The timestamp is unsigned, so a time of -5 s has to be clamped; converted directly, it would
    // wrap to a huge number.
    sim.clock().set_wall_now(platform::WallTime(std::chrono::seconds(-5)));
    EXPECT_EQ(lib::record_with_time(app, "early", false).timestamp_ms, 0u) << "a clock before 1970 reads 0";
}

TEST_F(NewRows, FileErrorRowRaisesOnlyTheCurrentSession) {
    verdict::open_session(verdict(), 5);
    file_error_row(app, 4, "An older session's failure.");
    {
        // The lock lives in its own block so that it is released before the next filing, which has
        // to change the severity this mutex guards.
        std::lock_guard lock(verdict().mu);
        EXPECT_EQ(verdict().severity, SessionOutcome::Delivered);
    }
    file_error_row_detail(app, 5, "This session's failure.");
    {
        std::lock_guard lock(verdict().mu);
        EXPECT_EQ(verdict().severity, SessionOutcome::Problem);
    }
    // Both failures are filed and announced; the session number decides only whether the current
    // verdict is raised.
    auto filed = rows();
    ASSERT_EQ(filed.size(), 2u);
    EXPECT_EQ(filed[0].text, "An older session's failure.");
    EXPECT_EQ(filed[0].severity, RowSeverity::Problem);
    EXPECT_EQ(events("zelmapp://history-changed"), 2u);
}

TEST_F(NewRows, WithoutASaverTheSaveComesBeforeTheEvent) {
    app.get<PersistHistory>().enabled.store(true);
    auto file = *file_path(app);
    bool saved_at_event = false;
    // The hook runs while the event is being emitted, so it sees the disk as a page reacting to
    // the event would. Checking after the call could not tell which came first.
    sim.framework().set_emit_hook([&](const std::string& event) -> Status {
        if (event == "zelmapp://history-changed") saved_at_event = std::filesystem::exists(file);
        return {};
    });
    file_error_row(app, 1, "Saved first.");
    EXPECT_TRUE(saved_at_event);
}

}  // namespace
}  // namespace zelmapp::history
