// Reading the vault: which entries are notes, how a file becomes a note, how
// ids survive, pins and owed deletions, and the older notes file.
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <thread>

#include "notes/support.h"

namespace zelmapp::notes_testing {
namespace {

// Every page that shows notes reads the folder; the log says "loaded" once
// for what was found, and again only when a read finds something else.
TEST(VaultListing, ARereadThatFindsTheSameIsLoggedOnce) {
    TestApp t;
    t.put("a.md", "x");
    t.put("b.md", "y");
    LogRecorder log;
    // Three reads of the same two files must give one line. With c.md added, two more reads give
    // one further line, hence two "loaded" lines after five reads.
    for (int read = 0; read < 3; ++read) zelmpad::load_vault(t.app());
    EXPECT_EQ(log.count_containing("zelmpad: loaded 2 note(s) from the vault (0 skipped)"), 1u);
    t.put("c.md", "z");
    for (int read = 0; read < 2; ++read) zelmpad::load_vault(t.app());
    EXPECT_EQ(log.count_containing("zelmpad: loaded 3 note(s) from the vault (0 skipped)"), 1u);
    EXPECT_EQ(log.count_containing("zelmpad: loaded"), 2u);
}

TEST(VaultListing, FolderFixtures) {
    // skipped and authoritative are separate answers. Entries that are not notes, such as a text
    // file, a folder or a FIFO, change neither. A note file whose content cannot be used counts as
    // skipped, and the listing still knows what the folder holds.
    struct Case {
        const char* name;
        std::function<void(TestApp&)> setup;
        std::vector<std::string> titles;
        uint64_t skipped;
        bool authoritative;
    } cases[] = {
        {"empty", [](TestApp&) {}, {}, 0, true},
        {"a text file and a folder named b.md",
         [](TestApp& t) {
             t.put("a.txt", "x");
             fs::create_directories(t.note("b.md"));
         },
         {}, 0, true},
        {"a file named .md has no extension", [](TestApp& t) { t.put(".md", "x"); }, {}, 0, true},
        {"Note.MD is a note", [](TestApp& t) { t.put("Note.MD", "x"); }, {"Note"}, 0, true},
        {"a FIFO is passed over", [](TestApp& t) { ASSERT_EQ(::mkfifo(t.note("pipe.md").c_str(), 0600), 0); }, {}, 0,
         true},
        {"not UTF-8 is skipped", [](TestApp& t) { t.put("bin.md", "\xFF\xFE"); }, {}, 1, true},
        {"an unreadable entry",
         [](TestApp& t) {
             // An entry that cannot be examined is counted as skipped and also costs the listing
             // its authority, unlike bytes that are not UTF-8. The readable a.md is listed all the
             // same.
             t.put("a.md", "x");
             t.put("b.md", "y");
             t.sim.files().make_unreadable("b.md");
         },
         {"a"}, 1, false},
        {"a file that changes while it is read",
         [](TestApp& t) {
             // The file grows during its read, so no note is made from a half-old body. The folder
             // itself was read in full, so the listing stays authoritative.
             t.put("grow.md", "x");
             t.sim.files().change_while_reading("grow.md", "more");
         },
         {}, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestApp t;
        c.setup(t);
        LogRecorder log;
        auto listing = zelmpad::load_vault(t.app());
        EXPECT_EQ(listing.status, VaultStatus::Ready);
        EXPECT_EQ(titles(listing), c.titles);
        EXPECT_EQ(listing.skipped, c.skipped);
        EXPECT_EQ(listing.authoritative, c.authoritative);
        // unresolved stays empty even where a file was skipped, because no earlier read had
        // recorded a note for it.
        EXPECT_TRUE(listing.unresolved.empty());
        EXPECT_TRUE(listing.containment_checked);
    }
}

TEST(VaultListing, ChangedMidReadSaysSo) {
    TestApp t;
    t.put("grow.md", "x");
    t.sim.files().change_while_reading("grow.md", "more");
    LogRecorder log;
    auto listing = zelmpad::load_vault(t.app());
    EXPECT_EQ(listing.skipped, 1u);
    EXPECT_EQ(log.count_containing("it changed while it was being read"), 1u);
    // The reason is logged, but no part of the file's name.
    EXPECT_FALSE(log.contains("grow"));
}

TEST(VaultListing, BodyAndTimes) {
    TestApp t;
    // The byte order mark goes, "\r\n" becomes "\n" and the newlines at the end are dropped, which
    // leaves "x". In keep.md the lone "\r" and the blank line inside stay, so "a\rb\r\n\nc\n\n\n"
    // is read as "a\rb\n\nc".
    t.put("x.md", "\xEF\xBB\xBFx\r\n\r\n");
    t.put("keep.md", "a\rb\r\n\nc\n\n\n");
    auto listing = zelmpad::load_vault(t.app());
    ASSERT_EQ(listing.notes.size(), 2u);
    const Note* x = find_title(listing, "x");
    ASSERT_TRUE(x);
    EXPECT_EQ(x->body, "x");
    EXPECT_EQ(x->id, "x.md");
    EXPECT_EQ(find_title(listing, "keep")->body, "a\rb\n\nc");
    struct stat st{};
    ASSERT_EQ(::stat(t.note("x.md").c_str(), &st), 0);
    // Whole seconds times 1000 plus nanoseconds divided by 1,000,000, with the rest cut off rather
    // than rounded: 5 s and 1,999,999 ns give 5001.
    EXPECT_EQ(x->updated_ms, static_cast<uint64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000);
    EXPECT_GT(x->created_ms, 0u);
}

TEST(VaultListing, NoBirthTimes) {
    TestApp t;
    t.sim.files().without_birth_times();
    t.put("a.md", "x");
    auto listing = zelmpad::load_vault(t.app());
    ASSERT_EQ(listing.notes.size(), 1u);
    // With no birth time to show, the modification time serves as the creation time too, and the
    // recorded identity says that it has no birth time.
    EXPECT_EQ(listing.notes[0].created_ms, listing.notes[0].updated_ms);
    ASSERT_TRUE(listing.entries[0].identity);
    EXPECT_FALSE(listing.entries[0].identity->has_birth);
}

TEST(VaultListing, LinkOutOfTheFolder) {
    TestApp t;
    write_bytes(t.root / "outside.md", "secret");
    fs::create_symlink(t.root / "outside.md", t.note("l.md"));
    t.put("in.md", "x");
    // A link whose target lies inside the folder is a note of its own, so alias and in are both
    // listed. Only the link to outside.md is skipped.
    fs::create_symlink(t.note("in.md"), t.note("alias.md"));
    {
        LogRecorder log;
        auto listing = zelmpad::load_vault(t.app());
        EXPECT_EQ(titles(listing), (std::vector<std::string>{"alias", "in"}));
        EXPECT_EQ(listing.skipped, 1u);
        EXPECT_TRUE(listing.containment_checked);
        EXPECT_TRUE(log.contains("it resolves outside the notes folder, so the app could not save or delete it"));
    }
    // Without the folder's own location the same link is listed.
    t.sim.files().fail_next(platform::sim::FileOp::Canonical, platform::fs_code::ACCESS_DENIED, 1,
                            t.vault().string());
    // The one failure is spent on the vault's own path, so there is nothing to compare a link's
    // target with. containment_checked turns false to tell this listing from one whose links were
    // examined.
    auto listing = zelmpad::load_vault(t.app());
    EXPECT_FALSE(listing.containment_checked);
    EXPECT_EQ(titles(listing), (std::vector<std::string>{"alias", "in", "l"}));
}

TEST(VaultListing, FolderCannotBeRead) {
    TestApp t;
    t.put("a.md", "x");
    zelmpad::load_vault(t.app());
    const auto before = t.index();
    // Failing for an hour rather than once makes every attempt to list the vault during this test
    // fail, not just the first.
    t.sim.files().fail_for(platform::sim::FileOp::ListDir, platform::fs_code::ACCESS_DENIED, std::chrono::hours(1),
                           t.vault().string());
    LogRecorder log;
    auto listing = zelmpad::load_vault(t.app());
    EXPECT_EQ(listing.status, VaultStatus::ReadFailed);
    EXPECT_FALSE(listing.authoritative);
    EXPECT_TRUE(listing.notes.empty());
    // A folder that could not be read is not an empty one: the index keeps its entries, so the
    // notes keep their ids for the next good read.
    EXPECT_EQ(t.index().size(), before.size());
    EXPECT_TRUE(log.has_prefix("zelmpad: could not read the notes folder: "));
    EXPECT_TRUE(log.contains("could not confirm the vault has no .md files"));

    // With no data root there is no folder to look in at all. The status is the same ReadFailed,
    // but containment_checked stays true here.
    t.sim.system().set_local_data_root(std::nullopt);
    auto none = zelmpad::load_vault(t.app());
    EXPECT_EQ(none.status, VaultStatus::ReadFailed);
    EXPECT_TRUE(none.containment_checked);
}

TEST(VaultIndex, IdsFollowFilesAndStrangersGetNewIds) {
    TestApp t;
    t.put("A.md", "a");
    auto first = zelmpad::load_vault(t.app());
    ASSERT_EQ(first.notes.size(), 1u);
    // A file seen for the first time takes its own name as its id. That is why, after the rename
    // below, the id "A.md" belongs to B.md and a new file named A.md cannot have it.
    EXPECT_EQ(first.notes[0].id, "A.md");

    // A save renames A.md to B.md; the id stays.
    auto saved = zelmpad::save_note(t.app(), new_note("A.md", "B", "a"));
    ASSERT_TRUE(saved) << saved.error().message;
    EXPECT_FALSE(fs::exists(t.note("A.md")));
    auto second = zelmpad::load_vault(t.app());
    ASSERT_EQ(second.notes.size(), 1u);
    EXPECT_EQ(second.notes[0].title, "B");
    EXPECT_EQ(second.notes[0].id, "A.md");

    // A new A.md made by another program gets a UUID and one warning.
    t.put("A.md", "stranger");
    LogRecorder log;
    auto third = zelmpad::load_vault(t.app());
    ASSERT_EQ(third.notes.size(), 2u);
    EXPECT_EQ(find_title(third, "B")->id, "A.md");
    const std::string fresh = find_title(third, "A")->id;
    // A UUID's text has 36 characters, and the one at index 14, after 8 digits, a dash, 4 digits
    // and a dash, is its version: 4 means random.
    EXPECT_EQ(fresh.size(), 36u);
    EXPECT_EQ(fresh[14], '4');
    EXPECT_EQ(log.count_containing("belongs to another note; re-identifying this one as"), 1u);
    // And keeps it on the next read.
    auto fourth = zelmpad::load_vault(t.app());
    EXPECT_EQ(find_title(fourth, "A")->id, fresh);
}

TEST(VaultIndex, UnreadableKnownNoteIsUnresolvedAndKeepsItsMarks) {
    TestApp t;
    t.put("a.md", "x");
    t.put("b.md", "y");
    // This first read matters: it puts b.md in the index. Only a note known from before is
    // reported as unresolved when its file can no longer be read.
    zelmpad::load_vault(t.app());
    t.pin("b.md");
    t.owe("b.md");
    t.put("b.md", "\xFF");  // now not text
    auto listing = zelmpad::load_vault(t.app());
    EXPECT_EQ(titles(listing), (std::vector<std::string>{"a"}));
    EXPECT_EQ(listing.unresolved, (std::vector<std::string>{"b.md"}));
    // The file is still there, so its index entry, pin and owed deletion must survive. Dropping
    // them would lose the note's marks once the file became readable again.
    EXPECT_TRUE(t.index().contains("b.md"));
    EXPECT_TRUE(t.pins().contains("b.md"));
    EXPECT_TRUE(t.owed().contains("b.md"));
}

TEST(VaultIndex, PinsAndOwedDeletions) {
    TestApp t;
    t.put("a.md", "x");
    t.put("notes.txt", "y");
    t.pin("a.md");
    t.pin("notes.txt");  // seen, though not a note: kept
    t.pin("gone.md");
    t.owe("a.md");
    t.owe("gone.md");
    t.owe("4b0e1c1a-8d46-4a9e-9c1f-2f7f7b3a9d10");  // an unsaved note's id outlives the read
    // This listing is authoritative, so a mark whose file was not seen can be dropped: gone.md
    // leaves both sets. The UUID is not a file's name, so its absence from the folder proves
    // nothing.
    auto listing = zelmpad::load_vault(t.app());
    ASSERT_EQ(listing.notes.size(), 1u);
    EXPECT_TRUE(listing.notes[0].pinned);
    EXPECT_TRUE(listing.notes[0].delete_failed);
    EXPECT_EQ(t.pins(), (std::set<std::string>{"a.md", "notes.txt"}));
    EXPECT_EQ(t.owed(), (std::set<std::string>{"4b0e1c1a-8d46-4a9e-9c1f-2f7f7b3a9d10", "a.md"}));

    // A listing that is not authoritative touches neither set.
    t.pin("gone.md");
    // Both marks are put back because the read above removed them. This time an unreadable entry
    // leaves the listing unable to prove that gone.md is absent. notes.txt was never a note, so
    // unresolved stays empty.
    t.owe("gone.md");
    t.sim.files().make_unreadable("notes.txt");
    auto partial = zelmpad::load_vault(t.app());
    EXPECT_FALSE(partial.authoritative);
    EXPECT_TRUE(partial.unresolved.empty());
    EXPECT_TRUE(t.pins().contains("gone.md"));
    EXPECT_TRUE(t.owed().contains("gone.md"));
}

TEST(VaultIndex, ReplacedFileIsRefusedThenReidentified) {
    // Run both ways because a file's identity may or may not include a birth time. Without one,
    // the different inode still has to give the replacement away.
    for (bool birth : {true, false}) {
        SCOPED_TRACE(birth ? "with birth times" : "without birth times");
        TestApp t;
        if (!birth) t.sim.files().without_birth_times();
        t.put("a.md", "x");
        zelmpad::load_vault(t.app());
        // Another program replaces the file by a new one under the same name
        // (made while the old one still exists, so it is another inode too).
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        write_bytes(t.vault() / "tmp", "other");
        fs::rename(t.vault() / "tmp", t.note("a.md"));
        // The save still goes by the identity recorded at the load above. The file now under that
        // name is a different one, so the save is refused and the other program's text stays.
        auto refused = zelmpad::save_note(t.app(), new_note("a.md", "a", "mine"));
        ASSERT_FALSE(refused);
        EXPECT_TRUE(
            refused.error().message.starts_with("the file behind this note is not the one it was recorded as (#"));
        EXPECT_EQ(read_file(t.note("a.md")), "other");
        // The next read takes the file as it is.
        auto listing = zelmpad::load_vault(t.app());
        EXPECT_TRUE(find_title(listing, "a"));
        // The id is taken from the new listing rather than assumed, and the save now passes
        // because that read recorded the file that is really there.
        EXPECT_TRUE(zelmpad::save_note(t.app(), new_note(find_title(listing, "a")->id, "a", "mine")));
    }
}

// ---- reading again only what changed ----

// The file's change time, which no program can set back.
int64_t change_time_ns(const fs::path& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0) return -1;
    return int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
}

// Returns once a file written now gets a later change time than `path` has,
// so that a change made after it shows in its stamp (the file system's clock
// moves in ticks of a few milliseconds).
void wait_past_change_time_of(const fs::path& path, const fs::path& scratch) {
    const int64_t was = change_time_ns(path);
    // Each write gives scratch a fresh change time, and the loop ends once that is past the one
    // noted above. It gives up after 2000 rounds of about a millisecond. scratch must be on the
    // same file system as path, or the two clocks could differ.
    for (int i = 0; i < 2000 && change_time_ns(scratch) <= was; ++i) {
        write_bytes(scratch, "tick");
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_GT(change_time_ns(scratch), was);
}

// Sets the access and modification times alike. The call itself moves the change time to now, and
// that is the trace these tests rely on. The function returns void because ASSERT needs it.
void set_modified_time(const fs::path& path, const struct timespec& at) {
    const struct timespec times[2] = {at, at};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

struct timespec modified_time(const fs::path& path) {
    struct stat st{};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    return st.st_mtim;
}

// The files of the test count as settled long ago.
void wall_clock_well_after_now(TestApp& t) {
    // Only the simulated clock moves, while files on the disk keep their real times. To the
    // application, a file written just now therefore looks about 30 seconds old.
    t.sim.clock().set_wall_now(std::chrono::system_clock::now() + std::chrono::seconds(30));
}

// The listing takes the note read before from a file whose stamp has not
// moved, and reads again a file another program changed in any way, even one
// that put the modification time and size back as they were.
TEST(VaultReads, AnUnchangedFileIsNotReadAgainAndAChangedOneIs) {
    struct Case {
        const char* name;
        std::function<void(TestApp&, const fs::path&)> change;
        std::string body;
    } cases[] = {
        {"rewritten in place, same size, its modification time put back",
         [](TestApp&, const fs::path& file) {
             const auto was = modified_time(file);
             // Opening with in and out together does not truncate, so four bytes are overwritten
             // in the same inode. With the size still 4 and the modification time put back, the
             // change time is what differs.
             std::ofstream(file, std::ios::binary | std::ios::in | std::ios::out) << "BBBB";
             set_modified_time(file, was);
         },
         "BBBB"},
        {"replaced by a file of the same size and times",
         [](TestApp& t, const fs::path& file) {
             const auto was = modified_time(file);
             // The replacement is written beside the old file and then renamed over it, so both
             // exist at once and cannot share an inode. Its name does not end in .md.
             write_bytes(t.vault() / "swap.tmp", "CCCC");
             set_modified_time(t.vault() / "swap.tmp", was);
             fs::rename(t.vault() / "swap.tmp", file);
         },
         "CCCC"},
        {"removed and written again with the same times",
         [](TestApp&, const fs::path& file) {
             const auto was = modified_time(file);
             // The new file may be given the inode just freed, so inode, size and modification
             // time can all match the old ones.
             fs::remove(file);
             write_bytes(file, "DDDD");
             set_modified_time(file, was);
         },
         "DDDD"},
        {"grown", [](TestApp&, const fs::path& file) { std::ofstream(file, std::ios::app) << "+"; }, "AAAA+"},
    };
    for (const auto& c : cases) {
        for (bool birth : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (birth ? ", with birth times" : ", without birth times"));
            TestApp t;
            if (!birth) t.sim.files().without_birth_times();
            // Must come before the first load: a note is reused only if its file already counted
            // as settled when it was read.
            wall_clock_well_after_now(t);
            t.put("note.md", "AAAA");
            t.put("other.md", "stays");
            auto first = zelmpad::load_vault(t.app());
            ASSERT_EQ(titles(first), (std::vector<std::string>{"note", "other"}));
            const std::string other_id = find_title(first, "other")->id;

            // Nothing changed: nothing is read, and the marks are the listing's own.
            t.pin("other.md");
            t.sim.files().clear_calls();
            auto again = zelmpad::load_vault(t.app());
            EXPECT_EQ(t.sim.files().count(platform::sim::FileOp::ReadWithMeta), 0u);
            ASSERT_EQ(titles(again), (std::vector<std::string>{"note", "other"}));
            EXPECT_EQ(find_title(again, "note")->body, "AAAA");
            EXPECT_EQ(find_title(again, "other")->id, other_id);
            EXPECT_TRUE(find_title(again, "other")->pinned);
            EXPECT_FALSE(find_title(again, "note")->pinned);

            // Without this wait the change could fall in the same clock tick as the first write
            // and leave the stamp equal. The scratch file lies outside the vault, so it is never
            // listed.
            wait_past_change_time_of(t.note("note.md"), t.root.path() / "scratch");
            c.change(t, t.note("note.md"));
            t.sim.files().clear_calls();
            auto changed = zelmpad::load_vault(t.app());
            ASSERT_TRUE(find_title(changed, "note"));
            EXPECT_EQ(find_title(changed, "note")->body, c.body);
            // Exactly one read, and only of the file that changed: other.md is still served from
            // the earlier load.
            EXPECT_EQ(t.sim.files().count(platform::sim::FileOp::ReadWithMeta, "note.md"), 1u);
            EXPECT_EQ(t.sim.files().count(platform::sim::FileOp::ReadWithMeta, "other.md"), 0u);
            EXPECT_EQ(find_title(changed, "other")->body, "stays");
        }
    }
}

// A file changed just before it was read could change again within the same
// tick of the file system's clock and keep its stamp: it is read again until
// its last change is a while past.
TEST(VaultReads, AFileChangedJustBeforeTheReadIsReadAgainNextTime) {
    TestApp t;
    t.put("fresh.md", "x");
    // With the simulated clock at the real time, fresh.md was changed only a moment ago. Both
    // loads must read it, since an equal stamp does not yet prove equal content.
    t.sim.clock().set_wall_now(std::chrono::system_clock::now());
    for (int read = 0; read < 2; ++read) {
        t.sim.files().clear_calls();
        EXPECT_EQ(zelmpad::load_vault(t.app()).notes.size(), 1u);
        EXPECT_EQ(t.sim.files().count(platform::sim::FileOp::ReadWithMeta, "fresh.md"), 1u) << "read " << read;
    }
    wall_clock_well_after_now(t);
    // This load reads the file once more, now that its last change is 30 seconds past, and that
    // note may be kept. Only the load after it is counted, and it reads nothing.
    zelmpad::load_vault(t.app());
    t.sim.files().clear_calls();
    EXPECT_EQ(zelmpad::load_vault(t.app()).notes.size(), 1u);
    EXPECT_EQ(t.sim.files().count(platform::sim::FileOp::ReadWithMeta, "fresh.md"), 0u);
}

// ---- the older notes file ----

struct Legacy : ::testing::Test {
    TestApp t;
    fs::path legacy() const { return t.data_dir() / "zelmpad.json"; }
    fs::path archive() const { return t.data_dir() / "zelmpad.json.migrated"; }
    // Counts only the lines about the older notes file, since the list may hold others. It is read
    // under its lock.
    std::size_t leftover_lines() {
        auto& l = t.app().get<DiskLeftovers>();
        std::lock_guard lock(l.mu);
        return static_cast<std::size_t>(std::count_if(l.lines.begin(), l.lines.end(), [](const std::string& s) {
            return s.starts_with("legacy notes (app data): ");
        }));
    }
};

TEST_F(Legacy, NotesAreCarriedAndTheFileArchived) {
    write_bytes(legacy(),
                "  [" + note_json("old-1", "First", "one").dump() + "," + note_json("old-2", "First", "two\n\n").dump() +
                    "]\n");
    auto listing = zelmpad::load_vault(t.app());
    // Both records are titled First, so the second gets a number just as a saved note would. The
    // whitespace around the array does no harm, and the body "two\n\n" ends up in its file with a
    // single newline.
    EXPECT_EQ(titles(listing), (std::vector<std::string>{"First", "First (2)"}));
    EXPECT_EQ(read_file(t.note("First (2).md")), "two\n");
    EXPECT_FALSE(fs::exists(legacy()));
    EXPECT_TRUE(fs::exists(archive()));
    // Nothing is migrated twice.
    write_bytes(legacy(), "[" + note_json("x", "Again").dump() + "]");
    // The vault now holds notes, so the new file is neither carried over nor archived: still two
    // notes, and the file stays where it was written.
    EXPECT_EQ(zelmpad::load_vault(t.app()).notes.size(), 2u);
    EXPECT_TRUE(fs::exists(legacy()));
}

TEST_F(Legacy, Cases) {
    struct Case {
        const char* name;
        std::string content;
        bool archived;
        bool leftover;
    } cases[] = {
        {"empty array", " [ ] ", true, false},
        {"an object", "{\"notes\": []}", false, true},
        {"not JSON", "notes!", false, true},
        {"a record without created_ms", "[{\"id\":\"a\",\"title\":\"a\",\"body\":\"\",\"updated_ms\":1}]", false, true},
        {"a member given twice",
         "[{\"id\":\"a\",\"id\":\"b\",\"title\":\"a\",\"body\":\"\",\"created_ms\":1,\"updated_ms\":1}]", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All the cases share the fixture's one application, so an archive left by an earlier case
        // is removed first. Removing a file that is not there is no error.
        fs::remove(archive());
        write_bytes(legacy(), c.content);
        // Leftover lines gather over the cases, so only the difference is compared. No case
        // creates a note, so the vault stays empty and each file is really looked at.
        const auto lines_before = leftover_lines();
        LogRecorder log;
        auto listing = zelmpad::load_vault(t.app());
        EXPECT_TRUE(listing.notes.empty());
        EXPECT_EQ(fs::exists(archive()), c.archived);
        // Exactly one of the two files exists afterwards. An empty array counts as carried and is
        // archived; content that is refused stays byte for byte as it was.
        EXPECT_EQ(fs::exists(legacy()), !c.archived);
        if (!c.archived) {
            EXPECT_EQ(read_file(legacy()), c.content);
        }
        EXPECT_EQ(leftover_lines() - lines_before, c.leftover ? 1u : 0u);
        if (c.leftover) {
            EXPECT_TRUE(log.contains("present but could not be read or parsed; leaving as-is"));
        }
    }
}

TEST_F(Legacy, ANoteInTheVaultStopsIt) {
    t.put("mine.md", "x");
    write_bytes(legacy(), "[" + note_json("x", "Old").dump() + "]");
    LogRecorder log;
    auto listing = zelmpad::load_vault(t.app());
    EXPECT_EQ(titles(listing), (std::vector<std::string>{"mine"}));
    EXPECT_TRUE(fs::exists(legacy()));
    // One note in the vault is enough to leave the older file alone, and nothing is logged about
    // it.
    EXPECT_FALSE(log.contains("legacy"));
}

TEST_F(Legacy, AnEarlierArchiveIsKept) {
    write_bytes(archive(), "earlier backup");
    write_bytes(legacy(), "[" + note_json("x", "Old").dump() + "]");
    LogRecorder log;
    auto listing = zelmpad::load_vault(t.app());
    // The note is carried although the archive's name is taken. The earlier backup is not
    // overwritten and the older file stays, but the vault now holds a note, which keeps a later
    // load from carrying it again.
    EXPECT_EQ(titles(listing), (std::vector<std::string>{"Old"}));
    EXPECT_EQ(read_file(archive()), "earlier backup");
    EXPECT_TRUE(fs::exists(legacy()));
    EXPECT_TRUE(log.contains("could not archive the legacy notes file"));
}

}  // namespace
}  // namespace zelmapp::notes_testing
