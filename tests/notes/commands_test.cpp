// The notes pad's page commands: listing, saving, deleting, pinning, the
// notes folder and the notes window.
#include "notes/support.h"

namespace zelmapp::notes_testing {
namespace {

using platform::sim::FileOp;
namespace code = platform::fs_code;

// Sets the flag that says a sweep is still due, without running one. It goes through the same
// mutex as the rest of the notes state. The flag alone does not block get_notes: once the list has
// been loaded, the command reads the folder even while this is still true.
void sweep_pending(TestApp& t, bool pending) {
    auto& z = t.app().get<Zelmpad>();
    std::lock_guard lock(z.mu);
    z.sweep_pending = pending;
}

// ---- get_notes and save_note ----

TEST(GetNotes, WaitsForTheSweepOnlyWhileItRuns) {
    // With the sweep pending and nothing loaded, get_notes must answer from memory. The call
    // record is cleared after a.md is written, so the zero ListDir count speaks for get_notes
    // alone, and the raw text comparison also fixes the order of the keys.
    TestApp t;
    t.put("a.md", "x");
    sweep_pending(t, true);
    t.sim.files().clear_calls();
    EXPECT_EQ(t.raw("get_notes"), R"({"notes":[],"skipped":0,"authoritative":false,"unresolved":[],"containment_checked":true,"status":"not_yet_loaded"})");
    EXPECT_EQ(t.sim.files().count(FileOp::ListDir), 0u);

    // The sweep's read stores the vault; from then on every call reads again.
    notes::load_vault(t.app(), t.vault());
    // The pending flag was never lowered, so it is the Ready status that lets the next get_notes
    // through to the folder.
    EXPECT_EQ(t.vault_state().status, VaultStatus::Ready);
    // b.md arrives after the load, so a count of two can only come from a fresh read. The stored
    // list must then hold both notes as well, because get_notes writes back what it read.
    t.put("b.md", "y");
    auto read = t.call("get_notes");
    EXPECT_EQ(read["status"], "ready");
    EXPECT_EQ(read["notes"].size(), 2u);
    EXPECT_EQ(t.vault_state().notes.size(), 2u);
}

TEST(GetNotes, ReadsAtOnceWhenTheSweepNeverRan) {
    // No flag is set and load_vault is not called, so get_notes has to do the first read itself
    // instead of reporting not_yet_loaded.
    TestApp t;
    t.put("a.md", "x");
    auto read = t.call("get_notes");
    EXPECT_EQ(read["status"], "ready");
    EXPECT_EQ(read["notes"].size(), 1u);
    EXPECT_EQ(read["notes"][0]["id"], "a.md");
}

TEST(SaveNoteCommand, KeepsTheCachedListCurrent) {
    TestApp t;
    // The sweep stays pending for the whole test, so the Ready status seen after the save comes
    // from save_note and not from a sweep.
    sweep_pending(t, true);
    auto saved = t.call("save_note", {{"note", note_json("4b0e1c1a-8d46-4a9e-9c1f-2f7f7b3a9d10", "Idea")}});
    ASSERT_FALSE(saved.contains("rejected")) << saved.dump();
    EXPECT_EQ(saved["note"]["title"], "Idea");
    EXPECT_TRUE(saved["warning"].is_null());
    auto state = t.vault_state();
    EXPECT_EQ(state.status, VaultStatus::Ready);
    ASSERT_EQ(state.notes.size(), 1u);
    // The list is there now, so get_notes reads the folder.
    EXPECT_EQ(t.call("get_notes")["status"], "ready");

    // The same id with a new title must replace its entry in the cached list. If the save appended
    // instead, the size would be 2.
    auto again = t.call("save_note", {{"note", note_json("4b0e1c1a-8d46-4a9e-9c1f-2f7f7b3a9d10", "Idea 2")}});
    EXPECT_EQ(again["note"]["title"], "Idea 2");
    state = t.vault_state();
    ASSERT_EQ(state.notes.size(), 1u);
    EXPECT_EQ(state.notes[0].title, "Idea 2");

    // A slash would make the id a path. Both this and the incomplete note below come back as an
    // answer with a "rejected" text, which is the form the page gets for a refusal.
    auto refused = t.call("save_note", {{"note", note_json("a/b.md", "x")}});
    EXPECT_TRUE(refused["rejected"].get<std::string>().starts_with("refusing note id that is not a plain filename"));
    auto unreadable = t.call("save_note", {{"note", {{"id", "x"}, {"title", "x"}}}});
    EXPECT_TRUE(unreadable.contains("rejected"));
}

// ---- delete_note ----

struct DeleteNote : ::testing::Test {
    TestApp t;
    void SetUp() override {
        // Each test starts with a.md on disk and in the loaded list. The events are cleared last,
        // so deleted_events() counts only what the test's own deletions announce.
        t.put("a.md", "text");
        zelmpad::load_vault(t.app());
        t.sim.framework().clear_events();
    }
    // The answer is null when nothing of the note is left, and a string describing the problem
    // when the removal was refused or left the text somewhere.
    nlohmann::json del(const std::string& id) { return t.call("delete_note", {{"id", id}}); }
    std::size_t deleted_events() { return t.sim.framework().events_named("zelmapp://note-deleted").size(); }
};

TEST_F(DeleteNote, GoneAnswersNullAndAnnounces) {
    // The note is pinned and also owed a deletion beforehand, so the empty sets further down show
    // that a complete delete settles both, along with the index entry.
    t.pin("a.md");
    t.owe("a.md");
    EXPECT_TRUE(del("a.md").is_null());
    EXPECT_FALSE(fs::exists(t.note("a.md")));
    auto events = t.sim.framework().events_named("zelmapp://note-deleted");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].payload.dump(), R"({"id":"a.md"})");
    EXPECT_TRUE(t.pins().empty());
    EXPECT_TRUE(t.owed().empty());
    EXPECT_FALSE(t.index().contains("a.md"));
    // Already gone: null again, and the owed deletion ends.
    t.owe("a.md");
    EXPECT_TRUE(del("a.md").is_null());
    EXPECT_TRUE(t.owed().empty());
    // The repeated delete announces too, which makes two events: one for the real removal and one
    // for the note that was already gone.
    EXPECT_EQ(deleted_events(), 2u);
}

TEST_F(DeleteNote, AnUnsavedNoteHasNothingToSweep) {
    // No file has this id, so the staging folder must not be listed in search of leftover copies.
    // The deletion is still announced once.
    t.sim.files().clear_calls();
    EXPECT_TRUE(del("4b0e1c1a-8d46-4a9e-9c1f-2f7f7b3a9d10").is_null());
    EXPECT_EQ(t.sim.files().count(FileOp::ListDir, (t.vault() / ".zelmapp-tmp").string()), 0u);
    EXPECT_EQ(deleted_events(), 1u);
}

TEST_F(DeleteNote, AbsentNoteDropsOnlyItsOwnPin) {
    // The note's file went behind the program's back; another note is pinned.
    t.put("b.md", "other");
    zelmpad::load_vault(t.app());
    t.pin("a.md");
    t.pin("b.md");
    // This near miss of b.md is pinned to catch loose matching of names. Deleting a.md must leave
    // both of the other pins alone.
    t.pin("b.md.md");
    fs::remove(t.note("a.md"));
    EXPECT_TRUE(del("a.md").is_null());
    EXPECT_EQ(t.pins(), (std::set<std::string>{"b.md", "b.md.md"}));
    // An id that names no note file keys no pin at all.
    EXPECT_TRUE(del("b").is_null());
    EXPECT_EQ(t.pins(), (std::set<std::string>{"b.md", "b.md.md"}));
}

TEST_F(DeleteNote, HardLinkLeavesTextOnDisk) {
    t.pin("a.md");
    // The second name lies outside the vault and shares the file's data, so removing a.md from the
    // vault leaves the text readable there.
    fs::create_hard_link(t.note("a.md"), t.root / "second-name");
    auto answer = del("a.md");
    ASSERT_TRUE(answer.is_string());
    // The message identifies the note by a tag made from its path, so the expected text is built
    // with the same function rather than with the plain name.
    EXPECT_EQ(answer.get<std::string>(),
              "note " + zelmpad::file_name_tag(t.note("a.md")) +
                  ": another name on this filesystem still points at the same file, so removing this one did not "
                  "remove the note's text");
    EXPECT_FALSE(fs::exists(t.note("a.md")));
    // The text survived, so the deletion does not count as done: it stays owed, the pin is kept
    // and no page is told that the note is gone.
    EXPECT_TRUE(t.owed().contains("a.md"));
    EXPECT_TRUE(t.pins().contains("a.md"));
    EXPECT_EQ(deleted_events(), 0u);
}

TEST_F(DeleteNote, LinkIntoTheVaultRemovesOnlyTheLink) {
    // l.md is a second entry in the vault that points at a.md. Deleting it may take away the link
    // but must not follow it, so a.md keeps its text while l.md stays owed.
    fs::create_symlink(t.note("a.md"), t.note("l.md"));
    zelmpad::load_vault(t.app());
    auto answer = del("l.md");
    ASSERT_TRUE(answer.is_string());
    EXPECT_TRUE(answer.get<std::string>().ends_with(
        "was a link into your vault, so only the link was removed \xE2\x80\x94 the note's text is still at whatever "
        "the link pointed to"));
    EXPECT_FALSE(fs::exists(t.note("l.md")));
    EXPECT_EQ(read_file(t.note("a.md")), "text");
    EXPECT_TRUE(t.owed().contains("l.md"));
}

TEST_F(DeleteNote, LinkOutOfTheVaultIsRefused) {
    // The target lies outside the vault. Unlike a link that stays inside, this one is refused at
    // the lookup, so even the link itself remains.
    write_bytes(t.root / "outside.md", "x");
    fs::create_symlink(t.root / "outside.md", t.note("out.md"));
    auto answer = del("out.md");
    ASSERT_TRUE(answer.is_string());
    EXPECT_TRUE(answer.get<std::string>().starts_with("a note we could not look up: there is something at #"));
    EXPECT_TRUE(fs::exists(t.note("out.md")));
}

TEST_F(DeleteNote, TwoFailureLines) {
    // A refused removal, and a staged copy of the note that cannot be removed either.
    const fs::path staging = t.vault() / ".zelmapp-tmp";
    fs::create_directories(staging);
    // The staging folder gets the marker text computed for this very path, and the copy's name
    // begins with the note's id, which ties it to a.md.
    write_bytes(staging / ".zelmapp-owned", lib::owned_marker_text(staging));
    write_bytes(staging / "a.md.999999-1.tmp", "old text");
    // Both removals fail once, the note's own and its staged copy's. That gives the two paths
    // counted in the log line and the two messages joined by "; " in the answer.
    t.sim.files().fail_next(FileOp::RemoveFile, code::ACCESS_DENIED, 1, "a.md");
    t.sim.files().fail_next(FileOp::RemoveFile, code::ACCESS_DENIED, 1, "a.md.999999-1.tmp");
    // The recorder keeps only lines logged after it is made, so it must exist before the delete
    // runs.
    LogRecorder log;
    auto answer = del("a.md");
    ASSERT_TRUE(answer.is_string());
    const std::string text = answer.get<std::string>();
    EXPECT_NE(text.find("; "), std::string::npos) << text;
    EXPECT_TRUE(text.starts_with("note #")) << text;
    EXPECT_TRUE(log.contains("zelmpad: delete left text on disk \xE2\x80\x94 disk_removal_failed (2 path(s) left)"));
    EXPECT_TRUE(t.owed().contains("a.md"));
    EXPECT_EQ(deleted_events(), 0u);
}

// ---- set_note_pinned ----

TEST(SetNotePinned, Cases) {
    TestApp t;
    t.put("a.md", "x");
    zelmpad::load_vault(t.app());
    // The answer is the pin's new state, not whether something changed: pinning a second time
    // gives true again and leaves a single pin.
    EXPECT_EQ(t.call("set_note_pinned", {{"id", "a.md"}, {"pinned", true}}), true);
    EXPECT_EQ(t.pins(), (std::set<std::string>{"a.md"}));
    EXPECT_EQ(t.call("set_note_pinned", {{"id", "a.md"}, {"pinned", true}}), true);
    EXPECT_EQ(t.call("set_note_pinned", {{"id", "a.md"}, {"pinned", false}}), false);
    EXPECT_TRUE(t.pins().empty());
    // The pin was removed just before, so the empty set at the end proves that neither refused
    // call added one. The file goes without a reload by the test, and the pin is still refused.
    fs::remove(t.note("a.md"));
    auto gone = t.call("set_note_pinned", {{"id", "a.md"}, {"pinned", true}});
    EXPECT_EQ(gone["rejected"], "ZelmApp couldn't pin that note \xE2\x80\x94 it's no longer in your notes folder.");
    auto bad = t.call("set_note_pinned", {{"id", "../a.md"}, {"pinned", true}});
    EXPECT_TRUE(bad["rejected"].get<std::string>().starts_with("refusing note id"));
    EXPECT_TRUE(t.pins().empty());
}

// ---- set_notes_unsaved ----

bool unsaved(TestApp& t) { return t.app().get<NotesUnsaved>().unsaved.load(); }

TEST(SetNotesUnsaved, OnlyTheNotesWindowReports) {
    TestApp t;
    EXPECT_FALSE(unsaved(t));
    // The last argument names the window the call comes from, and the command decides by it
    // whether to accept the report.
    EXPECT_TRUE(t.call("set_notes_unsaved", {{"unsaved", true}}, "notes").is_null());
    EXPECT_TRUE(unsaved(t));
    // Another page can neither clear nor set the report.
    for (const char* window : {"main", "help", "overlay", "failure"}) {
        // The flag is true here, and each foreign window tries to clear it. A call wrongly
        // accepted would show at once as false.
        auto refused = t.call("set_notes_unsaved", {{"unsaved", false}}, window);
        EXPECT_EQ(refused["rejected"], "Only the notes window reports unsaved notes.") << window;
        EXPECT_TRUE(unsaved(t)) << window;
    }
    EXPECT_TRUE(t.call("set_notes_unsaved", {{"unsaved", false}}, "notes").is_null());
    EXPECT_FALSE(unsaved(t));
    // The right window with a wrong type: the string "yes" is rejected and not read as true, so
    // the flag keeps its value.
    EXPECT_TRUE(t.call("set_notes_unsaved", {{"unsaved", "yes"}}, "notes").contains("rejected"));
    EXPECT_FALSE(unsaved(t));
}

// ---- the notes folder ----

struct NotesFolder : ::testing::Test {
    TestApp t;
    // Without a path the key is still sent, as an explicit null, which asks for the default
    // folder.
    nlohmann::json set(std::optional<std::string> path) {
        return t.call("set_notes_dir", path ? nlohmann::json{{"path", *path}} : nlohmann::json{{"path", nullptr}});
    }
    // Saves notes id-1 to id-n titled N1 to Nn. The files take their names from the titles, so
    // later checks look for N1.md and not id-1.md. A failed assertion here ends only this helper,
    // not the test that called it.
    void have_notes(int n) {
        for (int i = 1; i <= n; ++i) ASSERT_TRUE(commands::save_note_inner(t.app(), new_note("id-" + std::to_string(i), "N" + std::to_string(i))));
    }
    // The stored setting, read under its lock. An empty value means the default folder, not that
    // there is no folder.
    std::optional<std::string> notes_dir() {
        auto& n = t.app().get<NotesDir>();
        std::lock_guard lock(n.mu);
        return n.dir;
    }
};

TEST_F(NotesFolder, CarriesIntoAnEmptyFolder) {
    have_notes(2);
    t.owe("id-1");
    const fs::path chosen = t.root / "elsewhere";
    // The spaces around the path must be trimmed: both the answer and the stored setting are
    // compared with the bare path.
    auto answer = set("  " + chosen.string() + " ");
    ASSERT_FALSE(answer.contains("rejected")) << answer.dump();
    EXPECT_EQ(answer["notes_dir"], chosen.string());
    EXPECT_EQ(notes_dir(), chosen.string());
    EXPECT_TRUE(fs::exists(chosen / "N1.md"));
    EXPECT_TRUE(fs::exists(chosen / "N2.md"));
    EXPECT_TRUE(fs::exists(t.note("N1.md")));  // the previous folder is left as it was
    EXPECT_TRUE(t.owed().empty());
    EXPECT_EQ(t.vault_state().notes.size(), 2u);
}

TEST_F(NotesFolder, Refusals) {
    write_bytes(t.root / "a-file", "x");
    // A regular file stands where the parent folder should be, so "sub" can be neither found nor
    // made.
    EXPECT_EQ(set((t.root / "a-file" / "sub").string())["rejected"], "notes_dir_unusable");
    EXPECT_EQ(set(t.data_dir().string())["rejected"], "notes_dir_is_app_data");
    // Neither refusal may touch the setting, so it is still unset after both.
    EXPECT_EQ(notes_dir(), std::nullopt);
    // A folder inside the data folder is fine.
    auto inside = set(t.vault().string());
    EXPECT_FALSE(inside.contains("rejected")) << inside.dump();
    // Blank: the default folder, nothing created or compared.
    auto blank = set("   ");
    EXPECT_FALSE(blank.contains("rejected"));
    EXPECT_EQ(notes_dir(), std::nullopt);
    // The setting is empty, yet the answer carries the resolved path of the default folder, so the
    // page has something to show.
    EXPECT_EQ(blank["notes_dir"], t.vault().string());
}

TEST_F(NotesFolder, TheCurrentFolderAgainCarriesNothing) {
    have_notes(2);
    t.owe("id-2");
    // Cleared after the two saves, whose own renames would otherwise be counted. A null path
    // resolves to the folder already in use, so no note may be moved or rewritten, though the owed
    // deletion is still dropped.
    t.sim.files().clear_calls();
    auto answer = set(std::nullopt);
    ASSERT_FALSE(answer.contains("rejected"));
    EXPECT_EQ(t.sim.files().count(FileOp::RenameOver, "N1.md"), 0u);
    EXPECT_EQ(t.sim.files().count(FileOp::RenameNoReplace), 0u);
    EXPECT_EQ(t.vault_state().notes.size(), 2u);
    EXPECT_TRUE(t.owed().empty());
}

TEST_F(NotesFolder, AFolderWithNotesIsListedNotFilled) {
    have_notes(1);
    const fs::path chosen = t.root / "theirs";
    // One note already there is enough to stop the carrying over. The switch still succeeds, and
    // the list then shows only that folder's note, titled after its file.
    write_bytes(chosen / "Theirs.md", "x");
    auto answer = set(chosen.string());
    ASSERT_FALSE(answer.contains("rejected"));
    EXPECT_FALSE(fs::exists(chosen / "N1.md"));
    auto state = t.vault_state();
    ASSERT_EQ(state.notes.size(), 1u);
    EXPECT_EQ(state.notes[0].title, "Theirs");
}

TEST_F(NotesFolder, TwoOfFiveRefused) {
    have_notes(5);
    const fs::path chosen = t.root / "new";
    // Two of the new names cannot even be looked at.
    t.sim.files().fail_next(FileOp::KindOf, code::ACCESS_DENIED, 1, (chosen / "N2.md").string());
    // The whole path is given so that the failure is tied to the name in the new folder and not to
    // the N4.md in the old one.
    t.sim.files().fail_next(FileOp::KindOf, code::ACCESS_DENIED, 1, (chosen / "N4.md").string());
    LogRecorder log;
    auto answer = set(chosen.string());
    // The number counts the notes that did not make it: 5 saved, 2 blocked, 3 carried. Despite the
    // "rejected" key the new folder stays chosen, as the next check shows.
    EXPECT_EQ(answer["rejected"], "notes_dir_partial_copy:2");
    EXPECT_EQ(notes_dir(), chosen.string());
    EXPECT_TRUE(log.has("notes: carried 3 of 5 note(s) into the new folder"));
    EXPECT_EQ(std::distance(fs::directory_iterator(chosen), {}), 4);  // three notes and the staging folder
    EXPECT_EQ(t.vault_state().notes.size(), 3u);
}

TEST_F(NotesFolder, AFolderThatCannotBeReadWholeGetsNothing) {
    have_notes(3);
    const fs::path chosen = t.root / "partial";
    write_bytes(chosen / "hidden.txt", "x");
    // The unreadable entry is not a note, but it keeps the folder from being read whole. None of
    // the 3 notes is carried, so the code ends in 3, and the folder is chosen all the same.
    t.sim.files().make_unreadable((chosen / "hidden.txt").string());
    auto answer = set(chosen.string());
    EXPECT_EQ(answer["rejected"], "notes_dir_partial_copy:3");
    EXPECT_EQ(notes_dir(), chosen.string());
    EXPECT_FALSE(fs::exists(chosen / "N1.md"));
}

TEST_F(NotesFolder, Picker) {
    using Choice = platform::Framework::FolderChoice;
    // With nothing scripted the simulated picker acts as if cancelled, which gives null and not a
    // refusal. Each later script serves the one call that follows it.
    EXPECT_TRUE(t.call("pick_notes_dir").is_null());  // cancelled
    EXPECT_EQ(notes_dir(), std::nullopt);
    t.sim.framework().script_pick_folder(Choice{Choice::Kind::NotAPath, {}});
    EXPECT_EQ(t.call("pick_notes_dir")["rejected"], "notes_dir_unusable");
    t.sim.framework().script_pick_folder(std::unexpected(Error::make("unavailable", "no picker")));
    EXPECT_EQ(t.call("pick_notes_dir")["rejected"], "notes_dir_picker_failed");
    const fs::path chosen = t.root / "picked";
    t.sim.framework().script_pick_folder(Choice{Choice::Kind::Path, chosen.string()});
    auto answer = t.call("pick_notes_dir");
    EXPECT_EQ(answer["notes_dir"], chosen.string());
    // One picker for each call: cancelled, not a path, failed and chosen.
    EXPECT_EQ(t.sim.framework().folder_pickers_shown(), 4u);
}

TEST_F(NotesFolder, OpenTheFolder) {
    // A configured folder that went is not recreated.
    const fs::path gone = t.root / "gone";
    t.set_notes_dir(gone.string());
    EXPECT_EQ(t.call("open_notes_dir")["rejected"], "the folder is not there");
    EXPECT_FALSE(fs::exists(gone));
    // The default folder is made and opened.
    t.set_notes_dir(std::nullopt);
    // The default folder is deleted first, so finding it afterwards shows that the command made
    // it. A configured folder gets no such help.
    fs::remove_all(t.vault());
    EXPECT_TRUE(t.call("open_notes_dir").is_null());
    EXPECT_TRUE(fs::is_directory(t.vault()));
    auto opened = t.sim.framework().opened_folders();
    // Exactly one folder was opened, so the refused call for the missing folder opened nothing.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], t.vault());
    // No data folder for the default.
    t.sim.system().set_local_data_root(std::nullopt);
    EXPECT_EQ(t.call("open_notes_dir")["rejected"], "could not resolve notes dir");
}

// ---- the notes window ----

struct NotesWindow : ::testing::Test {
    TestApp t;
    // The window starts hidden, as a test of the command needs: being visible afterwards is then
    // the command's doing.
    void build() {
        platform::WindowSpec shape;
        shape.label = "notes";
        shape.page = "notes.html";
        shape.visible = false;
        ASSERT_TRUE(t.sim.framework().build_window(shape));
    }
    // Counts the events that tell the page a request is waiting. They carry no request themselves;
    // the page fetches it with take_pending_note.
    std::size_t pokes() { return t.sim.framework().events_named("zelmapp://open-note").size(); }
};

TEST_F(NotesWindow, NoWindowQueuesNothing) {
    // build() was not called, so there is no window to take the request. It must not be kept for a
    // window that might appear later.
    auto answer = t.call("open_notes_window", {{"open", {{"note", "new"}}}});
    EXPECT_EQ(answer["rejected"], "The note window isn't available.");
    EXPECT_TRUE(t.call("take_pending_note").is_null());
    EXPECT_EQ(pokes(), 0u);
}

TEST_F(NotesWindow, TheLaterRequestWinsAndIsTakenOnce) {
    build();
    EXPECT_TRUE(t.call("open_notes_window", {{"open", {{"note", "existing"}, {"id", "a.md"}}}}).is_null());
    EXPECT_TRUE(t.call("open_notes_window", {{"open", {{"note", "existing"}, {"id", "b.md"}}}}).is_null());
    EXPECT_EQ(pokes(), 2u);
    EXPECT_TRUE(t.sim.framework().events_named("zelmapp://open-note")[0].payload.is_null());
    // There is one slot, not a queue: two requests caused two events, but only b.md is left, and
    // taking it empties the slot.
    EXPECT_EQ(t.raw("take_pending_note"), R"({"note":"existing","id":"b.md"})");
    EXPECT_TRUE(t.call("take_pending_note").is_null());
}

TEST_F(NotesWindow, NoRequestLeavesTheSlotAndRestoresTheWindow) {
    build();
    ASSERT_TRUE(t.sim.framework().set_minimised("notes", true));
    EXPECT_TRUE(t.call("open_notes_window", {{"open", {{"note", "new"}}}}).is_null());
    // A call without "open" only brings the window forward. It sends no second event and leaves
    // the earlier request for a new note in the slot.
    EXPECT_TRUE(t.call("open_notes_window", nlohmann::json::object()).is_null());
    EXPECT_EQ(pokes(), 1u);
    auto w = t.sim.framework().window("notes");
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->visible);
    EXPECT_FALSE(w->minimised);
    EXPECT_TRUE(w->focused);
    EXPECT_EQ(t.raw("take_pending_note"), R"({"note":"new"})");
}

TEST_F(NotesWindow, WindowStepFailures) {
    build();
    auto& fw = t.sim.framework();
    const auto failure = Error::make("window_failed", "simulated");
    struct Case {
        const char* op;
        bool rejected;
    } cases[] = {{"unminimize", false}, {"focus", false}, {"window_minimized", false}, {"show", true}};
    // Only a failed show makes the command fail, since the window then stays out of sight. The
    // other steps are logged and passed over. The recorder is made anew in each round, so an
    // earlier case's line cannot satisfy the check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.op);
        fw.fail_op(c.op, failure);
        LogRecorder log;
        auto answer = t.call("open_notes_window", {{"open", {{"note", "new"}}}});
        if (c.rejected) {
            EXPECT_EQ(answer["rejected"], "The note window couldn't be opened.");
        } else {
            EXPECT_TRUE(answer.is_null());
        }
        EXPECT_TRUE(log.contains("open_notes_window: "));
        // The simulated failure lasts until it is cleared. Left in place, it would carry over into
        // the next case and blur which step was being tested.
        fw.fail_op(c.op, std::nullopt);
    }
    // A request that met a failed show stays queued.
    EXPECT_EQ(t.raw("take_pending_note"), R"({"note":"new"})");
    // A request for an existing note must say which one, so leaving out the id is rejected.
    auto bad = t.call("open_notes_window", {{"open", {{"note", "existing"}}}});
    EXPECT_TRUE(bad.contains("rejected"));
}

}  // namespace
}  // namespace zelmapp::notes_testing
