// The History store: eviction with the name hand-over, the limit and the
// no-limit switch, the name rule, renaming and removal.
#include "history/store.h"
#include "history/text_rules.h"
#include "support.h"

namespace zelmapp::history {
namespace {

using testing::row;

// The texts in history order, oldest first, so a test can compare the whole content in one line.
std::vector<std::string> texts(History& h) {
    std::vector<std::string> out;
    for (const auto& r : snapshot_entries(h)) out.push_back(r.text);
    return out;
}

TEST(HistoryStore, PushEvictsTheOldestBeyondTheLimit) {
    History h;
    set_limit(h, 5);
    // The sixth push goes over the limit of 5 and drops "1".
    for (int i = 1; i <= 6; ++i) push(h, row(std::to_string(i)));
    EXPECT_EQ(texts(h), (std::vector<std::string>{"2", "3", "4", "5", "6"}));

    set_unlimited(h, true);
    for (int i = 7; i <= 9; ++i) push(h, row(std::to_string(i)));
    EXPECT_EQ(h.rows.size(), 8u);
    // Turning the switch off applies the earlier limit at once, without waiting for a push: of the
    // 8 rows, "2", "3" and "4" go.
    set_unlimited(h, false);
    EXPECT_EQ(texts(h), (std::vector<std::string>{"5", "6", "7", "8", "9"}));
}

TEST(HistoryStore, LimitIsRaisedToTheMinimum) {
    struct Case {
        uint64_t asked;
        uint32_t stored;
    };
    // Requests below 5 are stored as 5. The last case is one more than 32 bits can hold and must
    // stop at the largest value; cut to 32 bits it would become 0 and end up as 5.
    for (auto c : {Case{0, 5}, Case{1, 5}, Case{5, 5}, Case{6, 6}, Case{4294967296ull, 4294967295u}}) {
        History h;
        EXPECT_EQ(set_limit(h, c.asked), c.stored) << c.asked;
    }
}

// A name sits on one row of a session, so evicting that row would lose it. It passes to the
// session's oldest remaining row, unless that row has a name of its own.
TEST(HistoryStore, EvictionHandsTheNameToTheNextRowOfTheSession) {
    History h;
    set_limit(h, 5);
    push(h, row("a1", 1, "A", "Trip"));
    push(h, row("b1", 2, "B", "Other"));
    push(h, row("a2", 3, "A"));
    push(h, row("a3", 4, "A"));
    push(h, row("b2", 5, "B", "Own"));
    push(h, row("c", 6, "C"));  // evicts a1: a2 takes "Trip"
    push(h, row("d", 7));       // evicts b1: b2 keeps "Own", "Other" is gone
    // The rows left are a2, a3, b2, c and d, in that order.
    auto rows = snapshot_entries(h);
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[0].text, "a2");
    EXPECT_EQ(rows[0].name, "Trip");
    EXPECT_EQ(rows[1].name, std::nullopt);  // a3 untouched
    EXPECT_EQ(rows[2].name, "Own");
    EXPECT_EQ(rows[3].name, std::nullopt);
}

TEST(HistoryStore, NameWithoutSessionLeavesWithTheRow) {
    History h;
    set_limit(h, 5);
    push(h, row("x", 1, std::nullopt, "Named"));
    // The fifth push evicts "x". The remaining rows have no session either, and sharing that
    // absence must not make them heirs to the name.
    for (int i = 0; i < 5; ++i) push(h, row("y" + std::to_string(i)));
    for (const auto& r : snapshot_entries(h)) EXPECT_FALSE(r.name);
}

// Repeats a whole UTF-8 sequence, which the std::string fill constructor cannot do, as it repeats
// a single char.
std::string repeat(std::string_view piece, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += piece;
    return out;
}

TEST(NormalizeName, Rules) {
    struct Case {
        const char* what;
        std::string in;
        std::optional<std::string> out;
    };
    // The limit is 80 code points, and the cut moves back rather than split a visible character.
    // With 79 letters before "e" and its accent, the cut would fall between the two, so both go
    // and 79 remain. A flag takes two code points, so 40 flags fit. Trimming runs again after the
    // cut, and a text of nothing but combining marks moves back to empty, which means no name.
    const Case cases[] = {
        {"only spaces", "   ", std::nullopt},
        {"trimmed, line break a space", "  two\nwords  ", "two words"},
        {"format characters dropped", "a\u200bb\u00adc\u2066d", "abcd"},
        {"joiners kept", "a\u200cb\u200dc", "a\u200cb\u200dc"},
        {"separator a space", "a\u2028b", "a b"},
        {"85 letters", std::string(85, 'x'), std::string(80, 'x')},
        {"combining mark at 81", std::string(79, 'x') + "e\u0301zz", std::string(79, 'x')},
        {"81 flag pairs", repeat("\U0001F1EB\U0001F1F7", 81), repeat("\U0001F1EB\U0001F1F7", 40)},
        {"virama before the cut", std::string(79, 'x') + "\u0915\u094D\u0937", std::string(79, 'x')},
        {"cut leaves a trailing space", std::string(79, 'x') + " yy", std::string(79, 'x')},
        {"all extending", repeat("\u0301", 90), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(normalize_name(c.in), c.out);
    }
}

TEST(HistoryStore, RenameOutcomes) {
    History h;
    push(h, row("t"));
    HistoryEntry error = row("e");
    error.type = EntryKind::Error;
    push(h, error);

    // row() builds the id from the text, hence "id-t".
    auto renamed = rename_row(h, "id-t", "  Call\tnotes ");
    EXPECT_EQ(renamed.kind, RenameOutcome::Kind::Renamed);
    EXPECT_EQ(renamed.name, "Call notes");
    EXPECT_EQ(snapshot_entries(h)[0].name, "Call notes");

    // A name that normalizes to nothing clears the old one, and this still counts as renamed.
    auto cleared = rename_row(h, "id-t", "   ");
    EXPECT_EQ(cleared.kind, RenameOutcome::Kind::Renamed);
    EXPECT_EQ(cleared.name, std::nullopt);
    EXPECT_EQ(snapshot_entries(h)[0].name, std::nullopt);

    EXPECT_EQ(rename_row(h, "id-e", "x").kind, RenameOutcome::Kind::NotATranscript);
    // A refused rename must leave the row as it was.
    EXPECT_EQ(snapshot_entries(h)[1].name, std::nullopt);
    EXPECT_EQ(rename_row(h, "nope", "x").kind, RenameOutcome::Kind::NotFound);
}

TEST(HistoryStore, SelectAndRemove) {
    History h;
    for (auto t : {"a", "b", "c", "d"}) push(h, row(t));
    {
        // Rows are held by shared pointer, so the change is made on a copy that is then swapped
        // in; a holder of the old pointer keeps the old values.
        auto changed = std::make_shared<HistoryEntry>(*h.rows[1]);
        changed->audio = "clip-b";
        h.rows[1] = changed;
    }
    EXPECT_EQ(entries_with_audio(h), (std::vector<ClipRef>{{"id-b", "clip-b", 1}}));
    // The result follows the order of the history, not of the request, and unknown ids are
    // skipped.
    auto picked = select_rows(h, {"id-c", "id-a", "missing"});
    ASSERT_EQ(picked.size(), 2u);
    EXPECT_EQ(picked[0].id, "id-a");

    // The returned ids name the rows really removed, again in history order, so "missing" is left
    // out.
    EXPECT_EQ(remove_selected_rows(h, {"id-d", "id-b", "missing"}), (std::vector<std::string>{"id-b", "id-d"}));
    EXPECT_EQ(texts(h), (std::vector<std::string>{"a", "c"}));
    EXPECT_TRUE(h.remove("id-a"));
    // Removing the same id twice is harmless; the second call reports that nothing was there.
    EXPECT_FALSE(h.remove("id-a"));
    EXPECT_EQ(texts(h), (std::vector<std::string>{"c"}));
}

}  // namespace
}  // namespace zelmapp::history
