// Writing a note's file: names, content, the previous title's file, pins, and
// the write's own safety (flushed before it is published, never over a file
// that appeared meanwhile).
#include "notes/support.h"

namespace zelmapp::notes_testing {
namespace {

using platform::sim::FileOp;
namespace code = platform::fs_code;

Result<SaveOutcome> save(TestApp& t, const Note& note) { return zelmpad::save_note(t.app(), note); }

TEST(SaveNote, SameTitleTwiceGetsANumber) {
    TestApp t;
    auto a = save(t, new_note("id-1", "T"));
    auto b = save(t, new_note("id-2", "T"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->note.title, "T");
    EXPECT_EQ(b->note.title, "T (2)");
    EXPECT_EQ(b->note.id, "id-2");
    EXPECT_TRUE(fs::exists(t.note("T.md")));
    EXPECT_TRUE(fs::exists(t.note("T (2).md")));
    EXPECT_FALSE(b->warning);
}

TEST(SaveNote, OneHundredNames) {
    TestApp t;
    t.put("T.md", "x");
    for (int n = 2; n <= 99; ++n) t.put("T (" + std::to_string(n) + ").md", "x");
    auto last = save(t, new_note("id-1", "T"));
    ASSERT_TRUE(last) << last.error().message;
    EXPECT_EQ(last->note.title, "T (100)");
    auto none = save(t, new_note("id-2", "T"));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().message, "could not find a free filename in the vault");
    // Nothing staged stays behind: the staging folder holds its marker alone.
    EXPECT_EQ(std::distance(fs::directory_iterator(t.vault() / ".zelmapp-tmp"), {}), 1);
}

// What a title becomes as a file's name, and that a reload reads the same title back.
TEST(NoteNames, BidiControlsAndClusterCuts) {
    const std::string family = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7\xE2\x80\x8D"
                               "\xF0\x9F\x91\xA6";  // woman ZWJ woman ZWJ girl ZWJ boy: 7 code points, one cluster
    const std::string accent = "e\xCC\x81";        // e + combining acute: 2 code points, one cluster
    struct Case {
        const char* what;
        std::string title;
        std::string stem;
    } cases[] = {
        {"a right-to-left override and its pop", "Invoice \xE2\x80\xAEgnp.exe\xE2\x80\xAC done", "Invoice gnp.exe done"},
        {"isolates and marks", "\xE2\x81\xA7" "abc\xE2\x81\xA9 \xE2\x80\x8F" "d\xE2\x80\x8E", "abc d"},
        {"only controls", "\xE2\x80\xAE\xE2\x80\xAD", ""},
        {"an emoji family across the cut", std::string(77, 'a') + family, std::string(77, 'a')},
        {"an emoji family ending at the cut", std::string(73, 'a') + family, std::string(73, 'a') + family},
        {"a combining accent at the cut", std::string(79, 'a') + accent, std::string(79, 'a')},
        {"exactly at the limit", std::string(80, 'x'), std::string(80, 'x')},
        {"one over the limit", std::string(81, 'x'), std::string(80, 'x')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(zelmpad::filename_stem_from_title(c.title), c.stem);
        if (c.stem.empty()) continue;
        TestApp t;
        auto saved = save(t, new_note("id-1", c.title, "body"));
        ASSERT_TRUE(saved) << saved.error().message;
        EXPECT_EQ(saved->note.title, c.stem) << "the reply carries the title as kept";
        EXPECT_TRUE(fs::exists(t.note(c.stem + ".md")));
        auto listing = zelmpad::load_vault(t.app());
        ASSERT_EQ(listing.notes.size(), 1u);
        EXPECT_EQ(listing.notes[0].title, c.stem) << "a reload reads the same title";
    }
}

TEST(SaveNote, ContentAndRewritingInPlace) {
    TestApp t;
    auto first = save(t, new_note("id-1", "Plan", "abc\n\n\n"));
    ASSERT_TRUE(first);
    EXPECT_EQ(read_file(t.note("Plan.md")), "abc\n");
    // The same title, then one that gives the same stem: the same file, nothing removed.
    ASSERT_TRUE(save(t, new_note("id-1", "Plan", "")));
    EXPECT_EQ(read_file(t.note("Plan.md")), "");
    auto dotted = save(t, new_note("id-1", "Plan.", "two"));
    ASSERT_TRUE(dotted);
    EXPECT_EQ(dotted->note.title, "Plan");
    EXPECT_EQ(read_file(t.note("Plan.md")), "two\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(t.vault()), {}), 2);  // Plan.md and the staging folder
    // A new title renames the file.
    auto renamed = save(t, new_note("id-1", "Plan B", "two"));
    ASSERT_TRUE(renamed);
    EXPECT_FALSE(fs::exists(t.note("Plan.md")));
    EXPECT_EQ(read_file(t.note("Plan B.md")), "two\n");
    EXPECT_EQ(t.index().at("id-1").path, t.note("Plan B.md"));
}

TEST(SaveNote, Refusals) {
    struct Case {
        const char* name;
        std::function<void(TestApp&)> setup;
        Note note;
        std::string sentence_start;
    } cases[] = {
        {"no folder", [](TestApp& t) { t.sim.system().set_local_data_root(std::nullopt); }, new_note("a", "A"),
         "could not resolve the notes folder"},
        {"id refused", [](TestApp&) {}, new_note("../x.md", "A"), "refusing note id that is not a plain filename: #"},
        {"a folder at the id's name", [](TestApp& t) { fs::create_directories(t.note("dir.md")); },
         new_note("dir.md", "A"), "there is something at #"},
        {"the first name cannot be examined",
         [](TestApp& t) { t.sim.files().fail_next(FileOp::KindOf, code::ACCESS_DENIED, 1, "A.md"); },
         new_note("a", "A"), "could not read the notes folder: "},
        {"a name the system reserves", [](TestApp& t) { t.sim.files().reserve_name("CON.md"); },
         new_note("a", "CON"), "that title can't be used as a filename here (#"},
        {"the staged copy cannot be flushed",
         [](TestApp& t) { t.sim.files().fail_next(FileOp::SyncFile, code::OTHER); }, new_note("a", "A"),
         "could not write the note file: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp t;
        c.setup(t);
        auto saved = save(t, c.note);
        ASSERT_FALSE(saved);
        EXPECT_TRUE(saved.error().message.starts_with(c.sentence_start)) << saved.error().message;
        EXPECT_EQ(saved.error().message.find(c.note.title + ".md"), std::string::npos);
        EXPECT_FALSE(fs::exists(t.note("A.md")));
        EXPECT_TRUE(t.index().empty());
    }
}

TEST(SaveNote, AFailedFlushKeepsTheOldFile) {
    TestApp t;
    ASSERT_TRUE(save(t, new_note("a", "A", "old")));
    t.sim.files().fail_next(FileOp::SyncFile, code::OTHER);
    auto saved = save(t, new_note("a", "A", "new"));
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().message.starts_with("could not write the note file: "));
    EXPECT_EQ(read_file(t.note("A.md")), "old\n");
    EXPECT_EQ(std::distance(fs::directory_iterator(t.vault() / ".zelmapp-tmp"), {}), 1);  // the marker alone
}

TEST(SaveNote, TheStagedCopyIsFlushedOnceBeforeItsNameIsPublished) {
    // A new note takes a free name; a rewrite replaces the note's own file.
    const struct {
        const char* name;
        Note note;
        FileOp publish;
    } cases[] = {
        {"a new note", new_note("b", "B", "new"), FileOp::RenameNoReplace},
        {"a rewrite", new_note("a", "A", "newer"), FileOp::RenameOver},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp t;
        ASSERT_TRUE(save(t, new_note("a", "A", "old")));
        t.sim.files().clear_calls();
        ASSERT_TRUE(save(t, c.note));
        std::vector<FileOp> order;
        for (const auto& call : t.sim.files().calls())
            if (call.op == FileOp::SyncFile || call.op == FileOp::RenameOver || call.op == FileOp::RenameNoReplace ||
                call.op == FileOp::SyncDir)
                order.push_back(call.op);
        // The folder is flushed after the rename, so the new name survives a power cut too.
        EXPECT_EQ(order, (std::vector<FileOp>{FileOp::SyncFile, c.publish, FileOp::SyncDir}));
    }
}

TEST(SaveNote, ANameThatAppearsMeanwhileIsLeftAlone) {
    TestApp t;
    // The name looked free, but another file took it before the publish.
    t.sim.files().fail_next(FileOp::RenameNoReplace, code::ALREADY_EXISTS, 1, "T.md");
    auto saved = save(t, new_note("a", "T", "mine"));
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_EQ(saved->note.title, "T (2)");
    EXPECT_EQ(read_file(t.note("T (2).md")), "mine\n");
}

TEST(SaveNote, LongTitlesFitTheFileSystem) {
    TestApp t;
    std::string title;
    for (int i = 0; i < 90; ++i) title += "\xF0\x9F\x98\x80";  // 4 bytes each
    auto saved = save(t, new_note("a", title));
    ASSERT_TRUE(saved) << saved.error().message;
    // The longest numbered name and its staged copy both fit.
    const std::string name = saved->note.title + " (100).md.4194304-18446744073709551615.tmp";
    EXPECT_LE(name.size(), 255u);
    EXPECT_GE(name.size(), 250u);
    EXPECT_EQ(saved->note.title.size() % 4, 0u);  // cut at a character boundary
    auto second = save(t, new_note("b", title));
    ASSERT_TRUE(second);
    EXPECT_EQ(second->note.title, saved->note.title + " (2)");
}

// A retitle moves the note's own file, so there is never a second one to
// remove; when the new content cannot be written, the file goes back.
TEST(SaveNote, ARetitleMovesTheFileAndMovesItBackWhenTheContentFails) {
    TestApp t;
    ASSERT_TRUE(save(t, new_note("a", "Old", "old text")));
    t.sim.files().clear_calls();
    auto saved = save(t, new_note("a", "New", "new text"));
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_FALSE(saved->warning);
    EXPECT_FALSE(fs::exists(t.note("Old.md")));
    EXPECT_EQ(read_file(t.note("New.md")), "new text\n");
    EXPECT_EQ(t.sim.files().count(FileOp::RenameNoReplace, "Old.md"), 1u);
    EXPECT_EQ(t.sim.files().count(FileOp::RemoveFile, "Old.md"), 0u);

    // The content's publish is refused every time: the note is back under its
    // old name with its old content, and nothing is under the new one.
    t.sim.files().fail_next(FileOp::RenameOver, code::DISK_FULL, 1, "Newer.md");
    auto failed = save(t, new_note("a", "Newer", "newer text"));
    ASSERT_FALSE(failed);
    EXPECT_FALSE(fs::exists(t.note("Newer.md")));
    EXPECT_EQ(read_file(t.note("New.md")), "new text\n");
    EXPECT_EQ(t.index().at("a").path, t.note("New.md"));
}

TEST(SaveNote, PinsMoveWithTheFile) {
    struct Case {
        const char* name;
        bool indexed;           // the note had a file before
        const char* new_title;  // from "Old"
        std::set<std::string> pins_before;
        std::set<std::string> pins_after;
        bool pinned;
    } cases[] = {
        {"new note clears a stale pin of its name", false, "Old", {"Old.md"}, {}, false},
        {"same name keeps the pin", true, "Old", {"Old.md"}, {"Old.md"}, true},
        {"same name, not pinned", true, "Old", {}, {}, false},
        {"renamed pinned note moves the pin", true, "New", {"Old.md"}, {"New.md"}, true},
        {"renamed unpinned note clears a stale pin", true, "New", {"New.md"}, {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp t;
        if (c.indexed) {
            ASSERT_TRUE(save(t, new_note("a", "Old")));
        }
        for (const auto& p : c.pins_before) t.pin(p);
        auto saved = save(t, new_note("a", c.new_title));
        ASSERT_TRUE(saved) << saved.error().message;
        EXPECT_EQ(saved->note.pinned, c.pinned);
        EXPECT_EQ(t.pins(), c.pins_after);
    }
}

TEST(SaveNote, TimesAndCoreFlags) {
    TestApp t;
    t.owe("a");
    Note sent = new_note("a", "A");
    sent.pinned = true;  // the page does not decide this
    auto saved = save(t, sent);
    ASSERT_TRUE(saved);
    EXPECT_FALSE(saved->note.pinned);
    EXPECT_TRUE(saved->note.delete_failed);
    EXPECT_GT(saved->note.updated_ms, 2000u);
    // Without birth times the creation time sent is kept.
    TestApp u;
    u.sim.files().without_birth_times();
    auto kept = save(u, new_note("a", "A"));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->note.created_ms, 1000u);
}

}  // namespace
}  // namespace zelmapp::notes_testing
