// Saving History rows as notes: titles, bodies and seams, which rows count,
// refusals of the vault, the event, the log and the rejection.
#include <cstdlib>
#include <ctime>
#include <future>

#include <nlohmann/json.hpp>

#include "history/history_note.h"
#include "history/store.h"
#include "platform/sim/files.h"
#include "support.h"

namespace zelmapp::history {
namespace {

using nlohmann::json;
using platform::sim::FileOp;
using testing::row;
namespace fs = std::filesystem;

// The date line is in local time: pin the zone so the expected lines hold anywhere.
struct UtcZone {
    // Setting TZ changes just the environment; tzset makes the C library take the new zone up.
    // Nothing puts the old zone back, so later tests in the same process run in UTC too.
    UtcZone() {
        setenv("TZ", "UTC", 1);
        tzset();
    }
};

HistoryEntry error_row(std::string text) {
    HistoryEntry e = row(std::move(text));
    e.type = EntryKind::Error;
    return e;
}

// The title is checked twice: in the reply, and as the file name, title plus ".md", in the vault.
struct Expected {
    std::string title;
    std::string body;
};

// The rows are pushed in the order given, and ids is what the page sends, which may be in another
// order, repeat an id or name rows that cannot be saved. The expected notes stand in the order the
// reply lists them.
struct Case {
    std::string what;
    std::vector<HistoryEntry> rows;
    std::vector<std::string> ids;
    // True joins the chosen rows into one note; false asks for a note from each.
    bool together = true;
    std::vector<Expected> notes;
    std::vector<std::string> failed_rows = {};
    // Counts sent ids that lead to no row worth saving: unknown ones and error rows.
    std::size_t left_out = 0;
    std::string refuse_file = {};  // a note file the vault refuses to publish
};

// A dictation of three segments ending in a line break, a blank line and nothing.
std::vector<HistoryEntry> three_segments() {
    // The rows share session "s" and the oldest alone carries a name. The space that opens " Four"
    // tests the seam: after "Three." one space remains, while after "Two.\n\n" the blank line
    // already separates them and the space is dropped.
    return {row("One.\n", 10, "s", "Trip: day one"), row("Two.\n\n", 11, "s"), row("Three.", 12, "s"),
            row(" Four", 13, "s")};
}

// An id is "id-" and the row's text. In the date-line case 1772719620000 ms is 20517 whole days
// and 50820 seconds after the epoch, which is 5 March 2026, 14.07 in UTC. The two named dictations
// are asked for newest first yet come out oldest first, each body under its name. In the case of a
// note each, ids three, one, two give notes one and three, and the refused second is reported by
// its row id.
const Case CASES[] = {
    {"a sentence gives the title, the whole text the body",
     {row("Call the landlord about the tap. Then buy milk.")},
     {"id-Call the landlord about the tap. Then buy milk."},
     true,
     {{"Call the landlord about the tap", "Call the landlord about the tap. Then buy milk."}}},
    {"punctuation and a date: the words with a digit, through the file-name rule",
     {row("\xE2\x80\x94 -- 12/03/2026 !!")},
     {"id-\xE2\x80\x94 -- 12/03/2026 !!"},
     true,
     {{"12 03 2026", "\xE2\x80\x94 -- 12/03/2026 !!"}}},
    {"punctuation only: the date line",
     {row("?! \xE2\x80\xA6 --", 1772719620000)},
     {"id-?! \xE2\x80\xA6 --"},
     true,
     {{"Dictation 5 Mar 2026, 14.07", "?! \xE2\x80\xA6 --"}}},
    {"a named row: the name through the file-name rule, the body the text alone",
     {row("eggs and bread", 1, std::nullopt, "Shopping: week 3")},
     {"id-eggs and bread"},
     true,
     {{"Shopping week 3", "eggs and bread"}}},
    {"a whole dictation: the seams and the oldest segment's name",
     three_segments(),
     {"id-One.\n", "id-Two.\n\n", "id-Three.", "id- Four"},
     true,
     {{"Trip day one", "One.\nTwo.\n\nThree. Four"}}},
    {"part of a dictation: no name",
     three_segments(),
     {"id-Two.\n\n", "id- Four"},
     true,
     {{"Two", "Two.\n\nFour"}}},
    {"two named dictations together",
     {row("first words", 1, "a", "Alpha"), row("second words", 2, "b", "Beta")},
     {"id-second words", "id-first words"},
     true,
     {{"Alpha", "Alpha\nfirst words\n\nBeta\nsecond words"}}},
    {"a note each, the second refused",
     {row("First note", 1), row("Second note", 2), row("Third note", 3)},
     {"id-Third note", "id-First note", "id-Second note"},
     false,
     {{"First note", "First note"}, {"Third note", "Third note"}},
     {"id-Second note"},
     0,
     "Second note.md"},
    {"unknown and error ids are left out, and nothing is saved",
     {row("kept"), error_row("the microphone failed")},
     {"id-the microphone failed", "no-such-id"},
     true,
     {},
     {},
     2},
    {"one id twice is one row",
     {row("Just once")},
     {"id-Just once", "id-Just once"},
     true,
     {{"Just once", "Just once"}}},
    {"words that look like a path stay a name in the vault",
     {row("../../x")},
     {"id-../../x"},
     true,
     {{".. .. x", "../../x"}}},
};

// The body the notes pad holds for a saved note.
std::string cached_body(App& app, const std::string& id) {
    // The body is copied out while the pad's mutex is held, so the caller compares a string of its
    // own.
    auto& pad = app.get<Zelmpad>();
    std::lock_guard lock(pad.mu);
    for (const auto& n : pad.state.notes)
        if (n.id == id) return n.body;
    // No case expects this text, so a missing note fails the comparison with a readable reason.
    return "(no such note)";
}

class SaveAsNotes : public ::testing::TestWithParam<Case> {
protected:
    // As a fixture member it is built before the test body runs, so the zone is set before the
    // command makes a title.
    UtcZone zone;
};

TEST_P(SaveAsNotes, SavesTheNotesTheRowsMake) {
    const Case& c = GetParam();
    testing::TestApp t;
    testing::Pages pages(t);
    for (const auto& r : c.rows) push(t.history(), r);
    // The refusal is armed before the command and tied to one file name, so the notes beside it
    // are still published.
    if (!c.refuse_file.empty()) t.sim.files().fail_next(FileOp::RenameNoReplace, platform::fs_code::ACCESS_DENIED, 1, c.refuse_file);
    // Events from the setup are dropped, so the count further down belongs to the command alone.
    t.sim.framework().clear_events();
    testing::LogRecorder log;

    const std::string reply = pages.text("save_history_as_notes", {{"ids", c.ids}, {"together", c.together}});
    // A rejection arrives as plain text starting with "rejected", which is not JSON; stopping here
    // shows that text instead of a parse exception.
    ASSERT_NE(reply.rfind("rejected", 0), 0u) << reply;
    const json got = json::parse(reply);

    const fs::path vault = t.data_dir() / "notes";
    // The loop indexes the reply by the expected notes, so a different count has to end the test
    // first.
    ASSERT_EQ(got["saved"].size(), c.notes.size()) << got.dump();
    for (std::size_t i = 0; i < c.notes.size(); ++i) {
        EXPECT_EQ(got["saved"][i]["title"], c.notes[i].title);
        EXPECT_FALSE(got["saved"][i]["id"].get<std::string>().empty());
        EXPECT_TRUE(fs::exists(vault / (c.notes[i].title + ".md"))) << c.notes[i].title;
        // The file on disk and the pad's copy in memory are separate results of a save, so the
        // body is looked up by the id the reply gave.
        EXPECT_EQ(cached_body(t.app(), got["saved"][i]["id"]), c.notes[i].body) << c.notes[i].title;
    }
    EXPECT_EQ(got["failed_rows"], json(c.failed_rows));
    // Counts notes, where failed_rows lists the row ids behind them.
    EXPECT_EQ(got["failed"], c.refuse_file.empty() ? 0 : 1);
    EXPECT_EQ(got["left_out"], c.left_out);
    // One event covers the whole command: the case that saves two notes expects one, and the case
    // that saves none expects none.
    EXPECT_EQ(t.sim.framework().events_named("zelmapp://vault-loaded").size(), c.notes.empty() ? 0u : 1u);

    // Every note file is in the vault, and the log holds counts, not words.
    for (const auto& entry : fs::recursive_directory_iterator(t.root.path()))
        if (entry.path().extension() == ".md") { EXPECT_EQ(entry.path().parent_path(), vault) << entry.path(); }
    std::size_t counted = 0;
    for (const auto& line : log.messages()) {
        // The command's summary must appear exactly once, even when nothing was saved, and no line
        // may hold a title or a row's text.
        if (line.starts_with("save_history_as_notes:")) ++counted;
        for (const auto& n : c.notes) EXPECT_EQ(line.find(n.title), std::string::npos) << line;
        for (const auto& r : c.rows) EXPECT_EQ(line.find(r.text), std::string::npos) << line;
    }
    EXPECT_EQ(counted, 1u);
}

// A failing case is reported as Rows/SaveAsNotes.SavesTheNotesTheRowsMake/N, where N is its index
// in CASES, counted from 0.
INSTANTIATE_TEST_SUITE_P(Rows, SaveAsNotes, ::testing::ValuesIn(CASES));

TEST(SaveAsNotesAgain, TheSecondCopyIsNumberedAndEveryRowRecorded) {
    UtcZone zone;
    testing::TestApp t;
    testing::Pages pages(t);
    push(t.history(), row("Same words"));
    push(t.history(), row("More words", 2));
    // A brace list of plain strings becomes a JSON array, while the argument lists below, made of
    // pairs that begin with a string, become objects.
    const json ids = {"id-Same words", "id-More words"};
    json first = json::parse(pages.text("save_history_as_notes", {{"ids", ids}, {"together", true}}));
    json second = json::parse(pages.text("save_history_as_notes", {{"ids", ids}, {"together", true}}));
    EXPECT_EQ(first["saved"][0]["title"], "Same words");
    EXPECT_EQ(second["saved"][0]["title"], "Same words (2)");
    // The note takes its title from the first row alone, but the reply has to name both rows it
    // was made of.
    EXPECT_EQ(second["saved"][0]["rows"], ids);
    EXPECT_NE(first["saved"][0]["id"], second["saved"][0]["id"]);
    EXPECT_EQ(t.history().rows.size(), 2u);  // History is left as it was
}

TEST(SaveAsNotesTitle, DateLinesAndLongTitles) {
    UtcZone zone;
    EXPECT_EQ(note_date_line(0), "1 Jan 1970, 00.00");
    // One millisecond before the epoch belongs to the minute before it; rounding toward zero would
    // give 1 Jan 1970, 00.00.
    EXPECT_EQ(note_date_line(-1), "31 Dec 1969, 23.59");
    EXPECT_EQ(note_date_line(INT64_MAX), "at an unknown time");
    NewNote long_words;
    // The title stops at 80 characters, inside a word if need be: 50 letters, a space and 29 of
    // the second word's 50.
    long_words.runs.push_back(HistoryRun{std::string(50, 'a') + " " + std::string(50, 'b') + " more", {"x"}, {}, 0});
    EXPECT_EQ(note_title(long_words), std::string(50, 'a') + " " + std::string(29, 'b'));
    NewNote nine;
    // The title takes eight words; the dashes are no word, so "eight" still fits and "nine" falls
    // away.
    nine.runs.push_back(HistoryRun{"one -- two three four five six seven eight nine", {"x"}, {}, 0});
    EXPECT_EQ(note_title(nine), "one two three four five six seven eight");
    NewNote quoted;
    quoted.runs.push_back(HistoryRun{"She said \"stop\",\nthen left", {"x"}, {}, 0});
    EXPECT_EQ(note_title(quoted), "She said stop");  // the file-name rule drops the quotes
}

// When the blocking work cannot run, the command rejects without claiming
// anything was deleted: nothing ever is.
TEST(SaveAsNotesRejection, SaysOnlyThatTheWorkCouldNotFinish) {
    testing::TestApp t;
    push(t.history(), row("words"));
    // With a single worker, a task that blocks keeps back everything queued behind it.
    tasks::Runtime live(t.sim.threads(), tasks::RuntimeOptions{1, 1, 1});
    tasks::Runtime stopped(t.sim.threads());
    stopped.shutdown();
    t.app().tasks = &live;

    // Hold the one worker so the command runs only once the blocking pool is gone.
    std::promise<void> go;
    // The spawned lambda captures this by value; a shared_future can be copied, a plain future
    // cannot.
    std::shared_future<void> held = go.get_future().share();
    ASSERT_TRUE(live.spawn([held] { held.wait(); }));
    auto log = std::make_shared<testing_support::ReplyLog>();
    platform::CommandCall call{"save_history_as_notes", json{{"ids", {"id-words"}}, {"together", true}}, "main",
                               log->responder()};
    ASSERT_TRUE(lib::dispatch_command(t.app(), std::move(call)));
    // The order matters: the command is queued on the live runtime, the pointer is swapped while
    // the worker is held, and only then is the worker let go. The command therefore starts
    // normally and finds the stopped runtime when it asks for blocking work.
    t.app().tasks = &stopped;
    go.set_value();
    ASSERT_TRUE(log->wait_for(1));
    const auto reply = log->replies().front();
    EXPECT_EQ(reply.kind, platform::Reply::Kind::Rejection);
    EXPECT_EQ(json::parse(reply.json), "ZelmApp could not finish that. Try again.");
    live.shutdown();
    EXPECT_FALSE(fs::exists(t.data_dir() / "notes" / "words.md"));
}

}  // namespace
}  // namespace zelmapp::history
