// The title rule, the id check and how the pad names files.
#include "notes/support.h"

namespace zelmapp::notes_testing {
namespace {

// Each case runs filename_stem_from_title and compares the whole result. Characters a filename
// can't hold turn into spaces, runs of whitespace shrink to one space, and dots and spaces are
// stripped from the end in any mix, so "  My  *note*: plan.  " gives "My note plan" and ". . . .."
// gives an empty stem. Leading dots stay. The wide space is three bytes of UTF-8 and still counts
// as whitespace, while a byte that isn't UTF-8 becomes the replacement character.
TEST(TitleRule, Cases) {
    struct Case {
        const char* title;
        std::string stem;
    } cases[] = {
        {"  My  *note*: plan.  ", "My note plan"},
        {". . . ..", ""},
        {"", ""},
        {"a/b\\c|d?e<f>g\"h", "a b c d e f g h"},
        {"tab\there\nnew line", "tab here new line"},
        {"...leading dots stay", "...leading dots stay"},
        {"dots then space . ", "dots then space"},
        {"caf\xC3\xA9\xE2\x80\x83wide space", "caf\xC3\xA9 wide space"},
        {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        EXPECT_EQ(zelmpad::filename_stem_from_title(c.title), c.stem);
    }
    const std::string hundred(100, 'x');
    EXPECT_EQ(zelmpad::filename_stem_from_title(hundred), std::string(80, 'x'));
    // Cut at 80 characters, then the space the cut leaves at the end goes too.
    EXPECT_EQ(zelmpad::filename_stem_from_title(std::string(79, 'y') + " z"), std::string(79, 'y'));
    // Characters, not bytes: 100 two-byte letters keep 80 letters.
    std::string accents;
    // 200 bytes in all; the cut leaves 80 letters of two bytes each, hence 160.
    for (int i = 0; i < 100; ++i) accents += "\xC3\xA9";
    EXPECT_EQ(zelmpad::filename_stem_from_title(accents).size(), 160u);
}

TEST(NoteIdCheck, Cases) {
    TestApp t;
    // The CON.md case below depends on this call, which must come before the ids are checked.
    t.sim.files().reserve_name("CON.md");
    std::string units255;
    // The cases append one or two ASCII letters to reach 255 and 256 bytes. At 128 and 129 units
    // both are far below 255 units, so only the byte length can decide between them.
    for (int i = 0; i < 127; ++i) units255 += "\xC3\xA9";  // 127 units, 254 bytes
    struct Case {
        std::string id;
        bool accepted;
    } cases[] = {
        {"note.md", true},
        {"My note (2).md", true},
        {"", false},
        {".", false},
        {"..", false},
        {"..\\x.md", false},
        {"C:\\x.md", false},
        {"a/b.md", false},
        {"../x.md", false},
        {"/abs.md", false},
        {"ends in space ", false},
        {"ends in dot.", false},
        {"tab\there.md", false},
        {std::string("nul\0x.md", 8), false},
        {std::string(255, 'a'), true},   // 255 UTF-16 units, 255 bytes
        {std::string(256, 'a'), false},  // 256 units
        {units255 + "a", true},          // 128 units, 255 bytes
        {units255 + "ab", false},        // 129 units, 256 bytes: too long for the file system
        {"CON.md", false},               // a name the system reserves
        {"4b0e1c1a-8d46-4a9e-9c1f-2f7f7b3a9d10", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        auto refusal = zelmpad::check_note_id(t.sim.files(), c.id);
        // An empty answer means the id was accepted; otherwise it holds the refusal text.
        EXPECT_EQ(!refusal, c.accepted);
        if (refusal) {
            EXPECT_TRUE(refusal->starts_with("refusing note id that is not a plain filename: #"));
            // The refusal must not repeat the id it refuses. An empty id is left out because
            // find("") matches at position 0 of any string, and a lone dot is left out too, though
            // ".." is still checked.
            if (!c.id.empty() && c.id != ".") {
                EXPECT_EQ(refusal->find(c.id), std::string::npos);
            }
        }
    }
}

// The extension matches in any letter case but needs at least one character before it: ".md"
// fails, while "..md" passes because its stem is a dot.
TEST(NoteFiles, ExtensionAndNames) {
    struct Case {
        const char* name;
        bool md;
    } cases[] = {{"a.md", true}, {"Note.MD", true}, {"x.Md", true}, {".md", false}, {"a.mdx", false},
                 {"a.txt", false}, {"md", false}, {"..md", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(zelmpad::has_md_extension(c.name), c.md);
    }
    // The two readers differ on a name that isn't UTF-8: file_name_text repairs the bad byte for
    // display, and exact_file_name answers nothing, since repaired text would no longer name the
    // same file.
    EXPECT_EQ(zelmpad::file_name_text("/v/a\xFF.md"), std::optional<std::string>("a\xEF\xBF\xBD.md"));
    EXPECT_EQ(zelmpad::file_name_text("/v/"), std::nullopt);
    EXPECT_EQ(zelmpad::exact_file_name("/v/a\xFF.md"), std::nullopt);
    // The tag depends on the last path component alone, so the folder makes no difference; a path
    // without a file name gets the tag of empty text.
    EXPECT_EQ(zelmpad::file_name_tag("/v/a.md"), zelmpad::file_name_tag("/other/a.md"));
    EXPECT_EQ(zelmpad::file_name_tag("/v/"), redact::tag(""));
}

TEST(VaultFolder, Resolution) {
    TestApp t;
    // Blank: the default folder.
    t.set_notes_dir("   ");
    EXPECT_EQ(zelmpad::resolve_notes_dir(t.app()), t.vault());
    // A configured folder is created with its parents, used exactly as stored.
    const fs::path deep = t.root / "a" / "b" / "c";
    t.set_notes_dir(deep.string());
    EXPECT_EQ(zelmpad::resolve_notes_dir(t.app()), deep);
    EXPECT_TRUE(fs::is_directory(deep));
    // Creation fails: one warning, the folder still answered.
    LogRecorder log;
    const fs::path blocked = t.root / "file-in-the-way" / "notes";
    // A regular file stands where the parent folder would go, so creating the folder below it must
    // fail.
    write_bytes(t.root / "file-in-the-way", "x");
    t.set_notes_dir(blocked.string());
    EXPECT_EQ(zelmpad::resolve_notes_dir(t.app()), blocked);
    EXPECT_EQ(log.count_containing("zelmpad: could not create the notes vault: "), 1u);
    // No setting and no data folder: none.
    t.set_notes_dir(std::nullopt);
    // Clearing the setting alone would fall back to the default folder; the data root has to go as
    // well before there is no answer.
    t.sim.system().set_local_data_root(std::nullopt);
    EXPECT_EQ(zelmpad::resolve_notes_dir(t.app()), std::nullopt);
}

TEST(VaultFolder, LeftoversAppend) {
    TestApp t;
    auto& leftovers = t.app().get<DiskLeftovers>();
    // The generation is compared with its starting value, so the test asks for one step per
    // recorded line, not for a fixed number.
    const auto before = leftovers.generation;
    zelmpad::record_leftover(t.app(), zelmpad::RENAMED_NOTE_LABEL, "one");
    zelmpad::record_leftover(t.app(), zelmpad::RENAMED_NOTE_LABEL, "two");
    // Taken only once both calls have returned; it covers the reads of the shared lines and
    // generation.
    std::lock_guard lock(leftovers.mu);
    EXPECT_EQ(leftovers.generation, before + 2);
    ASSERT_EQ(leftovers.lines.size(), 2u);
    EXPECT_EQ(leftovers.lines[0], "renamed note (notes vault): one");
    EXPECT_EQ(leftovers.lines[1], "renamed note (notes vault): two");
}

TEST(NoteRecord, Reading) {
    auto plain = zelmpad::note_from_json(note_json("a.md", "a"));
    ASSERT_TRUE(plain);
    EXPECT_FALSE(plain->pinned);
    EXPECT_FALSE(plain->delete_failed);
    auto missing = note_json("a.md", "a");
    missing.erase("created_ms");
    EXPECT_FALSE(zelmpad::note_from_json(missing));
    auto negative = note_json("a.md", "a");
    negative["updated_ms"] = -1;
    EXPECT_FALSE(zelmpad::note_from_json(negative));
    auto extra = note_json("a.md", "a");
    extra["colour"] = "blue";
    EXPECT_TRUE(zelmpad::note_from_json(extra));
    // Compares text, so it also fixes the order of the keys and requires both flags to be written
    // when false.
    EXPECT_EQ(zelmpad::to_json(*plain).dump(),
              R"({"id":"a.md","title":"a","body":"text","created_ms":1000,"updated_ms":2000,"delete_failed":false,"pinned":false})");
}

// get_notes writes its answer as text; it must read as the JSON value of the
// same notes would, whatever their text holds.
TEST(NoteRecord, TheListingAnswerIsTheJsonOfItsNotes) {
    auto note = [](std::string id, std::string title, std::string body, bool pinned) {
        Note n;
        n.id = std::move(id);
        n.title = std::move(title);
        n.body = std::move(body);
        n.created_ms = 1700000000123;
        // The largest unsigned value shows up a writer that goes through a signed type, which
        // would print -1.
        n.updated_ms = UINT64_MAX;
        n.pinned = pinned;
        // The opposite of pinned, so a writer that swaps the two flags fails on each note.
        n.delete_failed = !pinned;
        return n;
    };
    VaultListing listing;
    // The texts hold quotes, backslashes, control characters, a line separator and a four-byte
    // character. The last body is built with an explicit length of 6 because a plain literal would
    // end at its NUL.
    listing.notes = {note("a.md", "a", "", false),
                     note("q\"uote\\.md", "caf\xC3\xA9 \xF0\x9F\x93\x9D", "line\nnext\ttab\r\b\f\x01\x1F\x7F \xE2\x80\xA8 end", true),
                     note("7b0c8f4e-1f5a-4c1e-9d7e-2a1b3c4d5e6f", "</script>", std::string("nul\0in", 6), false)};
    listing.skipped = 2;
    listing.authoritative = true;
    listing.unresolved = {"x.md", "y \"z\".md"};
    listing.containment_checked = false;
    listing.status = VaultStatus::Ready;
    for (bool empty : {false, true}) {
        VaultListing shown = listing;
        if (empty) shown = VaultListing{};
        // Keeps keys in the order they are added, so the assignments below set the expected order.
        // A plain json object would sort them and the text comparison would fail.
        nlohmann::ordered_json value;
        value["notes"] = nlohmann::ordered_json::array();
        for (const auto& n : shown.notes) value["notes"].push_back(zelmpad::to_json(n));
        value["skipped"] = shown.skipped;
        value["authoritative"] = shown.authoritative;
        value["unresolved"] = shown.unresolved;
        value["containment_checked"] = shown.containment_checked;
        value["status"] = zelmpad::status_text(shown.status);
        EXPECT_EQ(zelmpad::listing_text(shown), value.dump()) << (empty ? "no notes" : "three notes");
    }
    // A byte that is no UTF-8 still gives valid JSON.
    VaultListing broken;
    // The body ends in the first two bytes of a three-byte character. Each becomes its own
    // replacement character, as the lone \xFF does, which makes three in the expected text.
    broken.notes = {note("b.md", "b", "bad \xFF byte \xE2\x80", false)};
    // Parsed instead of compared with dump(), which by default throws on text that isn't UTF-8.
    auto parsed = nlohmann::json::parse(zelmpad::listing_text(broken));
    EXPECT_EQ(parsed["notes"][0]["body"], "bad \xEF\xBF\xBD byte \xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace zelmapp::notes_testing
