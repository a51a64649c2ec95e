// Type mode and the delivery entry on the simulated desktop.
#include "support.h"

namespace zelmapp::delivery_testing {
namespace {

using inject::BreakKind;
using inject::DeliveryPlan;
using inject::SendOutcome;
using Kind = SendOutcome::Kind;

// Passes for the target check in tests that want a run to end for some other reason, or not to end
// early at all.
constexpr auto ALWAYS = [] { return true; };

// Session 7 is the id TestApp stores as the current session, so the plan belongs to it. Every
// other field keeps its default until a test sets it.
DeliveryPlan type_plan() {
    DeliveryPlan plan;
    plan.mode = InjectMethod::Type;
    plan.session_id = 7;
    return plan;
}

// A character the sender could not send ends the run with the sender's own
// error, code and sentence, after the characters that went out before it.
TEST(TypeMode, ACharacterThatCannotBeSentEndsTheRunWithItsError) {
    std::vector<std::string> sent;
    // "c" fails before it is recorded, so `sent` holds just what went out. Had the run carried on
    // past the error, "d" would show up as a third entry.
    auto sender = [&](const std::string& ch) -> Result<bool> {
        if (ch == "c") return fail(std::string(inject::KEYSTROKE_FAILED), "the keystroke simulator's text operation failed: x");
        sent.push_back(ch);
        return true;
    };
    // The pause does nothing and the gap is zero, so the loop runs on this thread with no clock to
    // move.
    auto out = inject::send_each_character("abcd", sender, [](platform::Duration) {}, platform::Duration::zero(), ALWAYS);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), (Error{std::string(inject::KEYSTROKE_FAILED), "the keystroke simulator's text operation failed: x"}));
    EXPECT_EQ(sent, (std::vector<std::string>{"a", "b"}));
}

TEST(DeliveryEntry, NothingToDeliverCountsAsDelivered) {
    struct Row {
        const char* text;
        BreakKind trailing;
    };
    // Type mode drops breaks, so a break-only Live chunk is nothing at all.
    const Row rows[] = {{"", BreakKind::None}, {" \t\u00a0\n ", BreakKind::None}, {"  ", BreakKind::Paragraph}};
    for (const auto& row : rows) {
        TestApp t;
        LogRecorder log;
        DeliveryPlan plan = type_plan();
        // Called without `drive`, so nothing moves the simulated clock meanwhile: empty or blank
        // text, the no-break space included, has to return without waiting on it.
        auto out = inject::deliver_text(t.app(), row.text, plan, BreakKind::None, row.trailing, ALWAYS, {});
        EXPECT_EQ(out, SendOutcome{}) << row.text;
        EXPECT_TRUE(t.keyboard().typed().empty()) << row.text;
    }
}

TEST(DeliveryEntry, TerminalTargetsGetOneFlattenedLineThroughKeystrokes) {
    TestApp t;
    LogRecorder log;
    DeliveryPlan plan = type_plan();
    plan.profile = "Terminals";
    plan.flatten_lines = true;
    plan.trailing_space = true;
    // More than one character is paced on the simulated clock, so the call needs `drive` to move
    // time while it types.
    auto out = t.drive([&] {
        return inject::deliver_text(t.app(), "ls -la\r\n  cd src", plan, BreakKind::Paragraph, BreakKind::Line, ALWAYS, {});
    });
    EXPECT_EQ(out, SendOutcome{});
    auto typed = t.keyboard().typed();
    std::string joined;
    for (auto& s : typed) joined += s;
    // CR LF and the two spaces after it shrink to one space, giving 13 characters; the trailing
    // space makes the 14 that the log line reports. The paragraph and line breaks passed around
    // the text add nothing.
    EXPECT_EQ(joined, "ls -la cd src ");
    // Comparing batches with bytes works only because this text is ASCII, one byte per character.
    EXPECT_EQ(typed.size(), joined.size());  // one batch per character
    EXPECT_TRUE(log.contains("inject: mode=Type, len=14, profile=matched"));
}

TEST(DeliveryEntry, LineBreaksAroundTheTextAndTheTrailingSpace) {
    // A run of breaks and the blanks around it becomes a single space, and a lone CR counts as a
    // break as well. Breaks at the very start, as in the last case, vanish instead of leaving a
    // space.
    EXPECT_EQ(inject::flatten_line_breaks(true, "a  \r\n \n  b\rc"), "a b c");
    EXPECT_EQ(inject::flatten_line_breaks(false, "a\nb"), "a\nb");
    EXPECT_EQ(inject::flatten_line_breaks(true, "\n\nx"), "x");
}

// The user presses modifiers while the text is typed keystroke by keystroke:
// typing waits for them to go up (up to 2 s) and goes on; keys held longer
// stop it, and the outcome says how many characters went out.
TEST(TypeMode, HeldModifiersAreWaitedForOrStopTheTyping) {
    const std::string text = "one two three four five six seven eight";  // 39 characters
    struct Row {
        const char* name;
        platform::Duration held;
        bool whole;
    };
    const Row rows[] = {
        {"held half a second", 500ms, true},
        {"held 1.9 s", 1900ms, true},
        {"held past the wait", 5s, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TestApp t;
        LogRecorder log;
        std::optional<platform::MonoTime> pressed;
        std::atomic<bool> done{false};
        SendOutcome out;
        // The typing runs on its own thread because the keys must change while text is going out;
        // the loop below plays the user and moves the clock.
        std::thread worker([&] {
            out = inject::type_text(t.app(), text, ALWAYS, false);
            done = true;
        });
        while (!done) {
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            // Ten of 39 characters puts the press in the middle of the run. `pressed` is set once,
            // so the keys go down a single time.
            if (!pressed && t.keyboard().typed().size() >= 10) {
                t.keyboard().hold(platform::HeldKeys{true, true, false, false});
                pressed = t.clock().now();
            }
            // The hold is measured on the simulated clock. In the 5 s row the typing is expected
            // to give up about 2 s after the press, which ends the loop before this release is
            // due.
            if (pressed && t.clock().now() - *pressed >= row.held) t.keyboard().hold({});
            // Time moves only while a thread is waiting on the clock; otherwise it could run on
            // while the worker is still busy between two waits.
            if (t.clock().sleepers() >= 1) t.clock().advance(1ms);
        }
        // `out` is a plain variable written by the worker, so it is read only after the join.
        worker.join();
        std::string typed;
        for (const auto& piece : t.keyboard().typed()) typed += piece;
        if (row.whole) {
            EXPECT_EQ(out, SendOutcome{});
            EXPECT_EQ(typed, text);
            EXPECT_TRUE(log.contains("inject: typed 39 character(s)"));
            EXPECT_TRUE(log.contains("waiting for held keys to be released"));
        } else {
            EXPECT_EQ(out.kind, Kind::KeysHeld);
            // The outcome counts characters and `typed` counts bytes; they agree, and `substr`
            // cuts at the right place, because the text is ASCII.
            EXPECT_EQ(out.typed, typed.size());
            EXPECT_EQ(typed, text.substr(0, out.typed));
            EXPECT_LT(out.typed, text.size());
            EXPECT_FALSE(log.contains("inject: typed "));
            EXPECT_TRUE(log.contains(fmt::format("inject: stopped after {} of 39 character(s)", out.typed)));
        }
    }
}

// A plain edit control: the whole text as one EM_REPLACESEL with CR LF pairs.
TEST(TypeMode, PlainEditControlGetsOneInsertionWithCrLfPairs) {
    TestApp t;
    LogRecorder log;
    t.add_app(OTHER, OTHER_EDIT, OTHER_PID, OTHER_THREAD, "C:\\Apps\\editor.exe", "Edit");
    t.desktop().set_foreground(OTHER);
    auto out = inject::type_text(t.app(), "a\rb\nc\r\nd", ALWAYS, true);
    EXPECT_EQ(out, SendOutcome{});
    auto sent = t.desktop().replaced(OTHER_EDIT);
    ASSERT_EQ(sent.size(), 1u);
    // Lone CR, lone LF and an existing CR LF each end up as one pair, so the existing pair is not
    // doubled. The recorded text includes its terminating NUL.
    EXPECT_EQ(sent[0], std::u16string(u"a\r\nb\r\nc\r\nd") + u'\0');
    EXPECT_TRUE(t.desktop().posted(OTHER_EDIT).empty());
    // The count is that of the text handed in, 8 characters, not the 10 units it grows to once the
    // breaks are pairs.
    EXPECT_TRUE(log.contains("inject: inserted 8 character(s) in 0 ms as one EM_REPLACESEL to the focused editing control"));
}

TEST(TypeMode, WhichPathAControlGets) {
    // Insertion is one EM_REPLACESEL with the whole text, Posts is a WM_CHAR per UTF-16 unit, and
    // Keystrokes goes through the simulated keyboard.
    enum class Path { Insertion, Posts, Keystrokes };
    struct Row {
        const char* what;
        SimEditControl edit;
        bool caret;
        bool hung_at_query;
        Path path;
        Kind outcome;
    };
    auto edit = [](auto change) {
        SimEditControl e;
        change(e);
        return e;
    };
    // Each row departs from a plain edit control. Dialog code 0x88 lacks the 0x01 bit and 0x81
    // lacks the 0x08 bit. A refused insertion (5, 1400) falls back to keystrokes, but a timed-out
    // one (1460) may still have reached the control, so sending the text again could double it:
    // the outcome is Unanswered and nothing else is sent.
    const Row rows[] = {
        {"read-only", edit([](auto& e) { e.style = 0x0800; }), true, false, Path::Posts, Kind::Delivered},
        {"no DLGC_WANTARROWS", edit([](auto& e) { e.dialog_code = 0x88; }), true, false, Path::Posts, Kind::Delivered},
        {"hung when its dialog code is asked", SimEditControl{}, true, true, Path::Posts, Kind::Delivered},
        {"style cannot be read", edit([](auto& e) { e.style_fails = true; }), true, false, Path::Posts, Kind::Delivered},
        {"access denied", edit([](auto& e) { e.replace_error = "5"; }), true, false, Path::Keystrokes, Kind::Delivered},
        {"window gone", edit([](auto& e) { e.replace_error = "1400"; }), true, false, Path::Keystrokes, Kind::Delivered},
        {"insertion timed out", edit([](auto& e) { e.replace_error = "1460"; }), true, false, Path::Insertion, Kind::Unanswered},
        {"no caret, no DLGC_HASSETSEL", edit([](auto& e) { e.dialog_code = 0x81; }), false, false, Path::Keystrokes, Kind::Delivered},
        {"no caret, plain edit", SimEditControl{}, false, false, Path::Insertion, Kind::Delivered},
    };
    for (const auto& row : rows) {
        TestApp t;
        t.add_app(OTHER, OTHER_EDIT, OTHER_PID, OTHER_THREAD, "C:\\Apps\\editor.exe", "Edit", row.edit, row.caret);
        t.desktop().set_foreground(OTHER);
        if (row.hung_at_query) t.desktop().set_hung(OTHER_EDIT, true);
        auto out = t.drive([&] { return inject::type_text(t.app(), "hey", ALWAYS, true); });
        EXPECT_EQ(out.kind, row.outcome) << row.what;
        bool inserted = !t.desktop().replaced(OTHER_EDIT).empty();
        bool posted = !t.desktop().posted(OTHER_EDIT).empty();
        bool typed = !t.keyboard().typed().empty();
        // Posts and keystrokes are checked in every row, so text sent by two routes fails the
        // test. Insertion is left unchecked for the Keystrokes rows.
        EXPECT_EQ(posted, row.path == Path::Posts) << row.what;
        EXPECT_EQ(typed, row.path == Path::Keystrokes) << row.what;
        if (row.path == Path::Insertion) { EXPECT_TRUE(inserted) << row.what; }
        if (row.path == Path::Posts) { EXPECT_FALSE(inserted) << row.what; }
    }
}

TEST(TypeMode, AnAstralCharacterIsOneCharacterTwoPostsOneBatch) {
    TestApp t;
    LogRecorder log;
    SimEditControl ro;
    ro.style = 0x0800;
    t.add_app(OTHER, OTHER_EDIT, OTHER_PID, OTHER_THREAD, "C:\\Apps\\editor.exe", "Edit", ro);
    t.desktop().set_foreground(OTHER);
    EXPECT_EQ(inject::type_text(t.app(), "😀", ALWAYS, true), SendOutcome{});
    // U+1F600 lies outside the BMP and takes two UTF-16 units, hence two posts, while the log
    // counts one character.
    EXPECT_EQ(t.desktop().posted(OTHER_EDIT), (std::vector<char16_t>{0xD83D, 0xDE00}));
    EXPECT_TRUE(log.contains("inject: posted 1 character(s) in 0 ms as WM_CHAR"));

    // The same control still has the focus, but with the last argument false the text goes to the
    // keyboard instead of being posted.
    EXPECT_EQ(inject::type_text(t.app(), "😀", ALWAYS, false), SendOutcome{});
    EXPECT_EQ(t.keyboard().typed(), std::vector<std::string>{"😀"});
    // One character typed: no achieved part.
    EXPECT_TRUE(log.contains("inject: typed 1 character(s) in 0 ms, one SendInput each, settle=10 ms asked"));
    EXPECT_FALSE(log.contains("ms achieved"));
}

TEST(TypeMode, SwitchingWindowsAfterTheThirdOfTenCharactersStopsTheKeystrokes) {
    TestApp t;
    LogRecorder log;
    t.desktop().add_window(OTHER, {0, OTHER_PID, "MainWindow"});
    t.desktop().add_window(NOTEPAD, {0, NOTEPAD_PID, "MainWindow"});
    t.desktop().set_foreground(OTHER);
    // The foreground changes at the third character, so "2" still goes out and the check before
    // "3" is the first to fail. Three characters at 10 ms each give the 30 ms in the log line.
    t.desktop().switch_foreground_at_char(3, NOTEPAD);
    auto check = [&] { return t.desktop().foreground_window() == OTHER; };
    auto out = t.drive([&] { return inject::type_text(t.app(), "0123456789", check, false); });
    EXPECT_EQ(out.kind, Kind::TargetChanged);
    EXPECT_EQ(t.keyboard().typed(), (std::vector<std::string>{"0", "1", "2"}));
    EXPECT_TRUE(log.contains("inject: stopped after 3 of 10 character(s) in 30 ms — the target changed mid-stream"));
}

TEST(TypeMode, PostsAreCheckedAgainstTheFocusBeforeEachCharacter) {
    TestApp t;
    SimEditControl ro;
    ro.style = 0x0800;
    t.add_app(OTHER, OTHER_EDIT, OTHER_PID, OTHER_THREAD, "C:\\Apps\\editor.exe", "Edit", ro);
    t.desktop().add_window(NOTEPAD, {0, NOTEPAD_PID, "MainWindow"});
    t.desktop().set_foreground(OTHER);
    t.desktop().switch_foreground_at_char(2, NOTEPAD);
    // The caller's check passes each time, so TargetChanged can come only from the posting path's
    // own look at the focus.
    auto out = inject::type_text(t.app(), "abcd", ALWAYS, true);
    EXPECT_EQ(out.kind, Kind::TargetChanged);
    EXPECT_EQ(t.desktop().posted(OTHER_EDIT), (std::vector<char16_t>{u'a', u'b'}));
}

TEST(TypeMode, FailuresAreSentences) {
    TestApp t;
    t.keyboard().fail_ready("no input desktop");
    auto out = inject::type_text(t.app(), "x", ALWAYS, false);
    EXPECT_EQ(out.kind, Kind::Failed);
    EXPECT_EQ(out.failure, "the keystroke simulator could not be started: no input desktop");

    SimEditControl refusing;
    refusing.style = 0x0800;
    refusing.post_refused = true;
    t.add_app(OTHER, OTHER_EDIT, OTHER_PID, OTHER_THREAD, "C:\\Apps\\editor.exe", "Edit", refusing);
    t.desktop().set_foreground(OTHER);
    // The keyboard still refuses to start here, so a fallback to keystrokes would fail with the
    // earlier sentence; the PostMessage sentence shows that a refused post ends the run itself.
    out = inject::type_text(t.app(), "x", ALWAYS, true);
    EXPECT_EQ(out.kind, Kind::Failed);
    EXPECT_TRUE(out.failure.starts_with("PostMessage(WM_CHAR) refused: ")) << out.failure;
}

TEST(TypeMode, TheInjectErrorEventCarriesTheSessionAndTheSentence) {
    TestApp t;
    // Session 9 differs from the app's current session 7, so the payload must take its id from the
    // argument.
    inject::emit_inject_error(t.app(), 9, "could not type");
    auto events = t.sim.framework().events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().event, "zelmapp://inject-error");
    EXPECT_EQ(events.back().payload, (nlohmann::json{{"session_id", 9}, {"error", "could not type"}}));
}

}  // namespace
}  // namespace zelmapp::delivery_testing
