// The paste mode: save the user's clipboard, publish the dictation as a
// watched paste (or write it the ordinary way), press the chord, and hand
// the rest to the restore guard.
#include <algorithm>
#include <cctype>

#include "base/guarded.h"
#include "base/utf16.h"
#include "delivery/clipboard_lane.h"
#include "delivery/clipboard_state.h"
#include "delivery/inject.h"
#include "delivery/inject_internal.h"
#include "delivery/links.h"
#include "delivery/paste_check.h"
#include "delivery/restore.h"
#include "powermode/focus.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/ending.h"

namespace zelmapp::inject {
namespace {

using clipboard::ClipboardError;
using clipboard::SaveCompleteness;
using platform::MonoTime;

// The read-only style bit (0x800) and the password bit (0x20) together; a control with either one
// set is not checked.
constexpr uint32_t ES_READONLY_OR_PASSWORD = 0x820;
constexpr uint32_t PLAIN_EDIT_CODE = 0x89;

constexpr std::string_view LOSSY_NOTICE =
    "Clipboard held something ZelmApp cannot save and put back — an image, files, or content in a format it could "
    "not read as text. Pasting this dictation replaced it.";
constexpr std::string_view UNKNOWN_NOTICE =
    "ZelmApp could not tell whether your clipboard held something it cannot save and put back, such as an image or "
    "files. If it did, pasting this dictation overwrote that content. To leave the clipboard alone, choose Simulate "
    "keystrokes under Settings → Output → Injection method.";

// Matches the bare file name in any letter case, with no trimming and no path: "Notepad.EXE"
// passes, while a full path or a name with a trailing space fails on its length.
bool is_notepad(std::string_view name) {
    if (name.size() != 11) return false;
    constexpr std::string_view want = "notepad.exe";
    for (std::size_t i = 0; i < 11; ++i) {
        if (std::tolower(static_cast<unsigned char>(name[i])) != want[i]) return false;
    }
    return true;
}

// Reduces a full image path to a comparable name: "C:\Windows\Notepad.EXE" becomes "notepad.exe".
// A path that ends in a separator gives an empty string.
std::string lower_trimmed_base(std::string path) {
    auto slash = path.find_last_of("/\\");
    if (slash != std::string::npos) path = path.substr(slash + 1);
    while (!path.empty() && std::isspace(static_cast<unsigned char>(path.back()))) path.pop_back();
    while (!path.empty() && std::isspace(static_cast<unsigned char>(path.front()))) path.erase(path.begin());
    std::ranges::transform(path, path.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return path;
}

SendOutcome held(App& app, const char* stage) {
    ZLOG_WARN(LOG,
              "inject: the clipboard did not answer while {} — another application is holding it; the text was not "
              "pasted and nothing was typed instead",
              stage);
    // The exchange answers whether the flag was already up, so the first stall reports repeat =
    // false and later ones report true for as long as the flag stays set.
    bool repeat = app.get<ClipboardMachinery>().owner_stalled.exchange(true);
    return SendOutcome{SendOutcome::Kind::ClipboardHeld, repeat};
}

void file_notice(App& app, std::atomic<bool>& shown, std::string_view sentence, uint64_t session) {
    // The flag is raised before anything is filed, so two pastes racing here still file the
    // sentence once.
    if (shown.exchange(true)) return;
    ZLOG_WARN(LOG, "inject: {}", sentence);
    app.get<DeliveryLinks>().file_error_row(app, session, std::string(sentence));
}

// The arming rule of the content check; the checked control when armed.
std::optional<CheckedControl> arm_content_check(App& app, const ContentCheckArm& arm, const std::string& pasted) {
    auto& desktop = app.platform.desktop;
    // The program must match twice: as captured when the session started, and as the window in
    // front now. A dictation begun elsewhere, or a front window that has changed since, leaves the
    // check off.
    if (!is_notepad(arm.target_program)) return std::nullopt;
    platform::WindowId front = desktop.foreground_window();
    auto cls = powermode::classify_window(app, front);
    if (cls.kind.tag != powermode::TargetKindTag::AnotherApp || !is_notepad(cls.kind.exe)) return std::nullopt;
    auto focused = powermode::focused_window(app, front);
    if (focused.state != powermode::GuiState::Read || !focused.focus) return std::nullopt;
    platform::WindowId control = *focused.focus;
    auto pid = desktop.process_id(control);
    if (!pid) return std::nullopt;
    auto image = desktop.image_path(*pid);
    auto control_class = desktop.class_name(control);
    // The focused control is tested apart from the window, by its own process's image and its
    // exact class, since a window can hold controls of other kinds or of another process.
    if (!image || lower_trimmed_base(*image) != "notepad.exe" || !control_class || *control_class != "RichEditD2DPT")
        return std::nullopt;
    auto editing = powermode::editing_control(powermode::is_responsive(app, focused));
    if (!editing) return std::nullopt;
    auto style = desktop.window_style(editing->control);
    if (!style || (*style & ES_READONLY_OR_PASSWORD) != 0) return std::nullopt;
    auto code = editing->dialog_code;
    if (!code) {
        // The dialog code is asked of the control only when the earlier reading did not bring one.
        // A hung control is skipped first, so the paste does not spend the DIALOG_QUERY wait on
        // it.
        if (desktop.is_hung(editing->control)) return std::nullopt;
        auto asked = desktop.dialog_code(editing->control, DIALOG_QUERY);
        if (!asked) return std::nullopt;
        code = *asked;
    }
    // Every bit of the mask must be present: 0x8D passes, 0x81 does not because 0x08 is missing.
    if ((*code & PLAIN_EDIT_CODE) != PLAIN_EDIT_CODE) return std::nullopt;
    if (!focused.active || *focused.active == 0) return std::nullopt;
    auto window_pid = desktop.process_id(front);
    if (!window_pid || *window_pid == 0 || *pid == 0) return std::nullopt;
    // The control's text is read last, once all other conditions hold, and before the chord, so
    // the check has the state from before the paste to compare with.
    auto before = paste_check::read_control_text(app, editing->control, pasted);
    if (!before) return std::nullopt;
    return CheckedControl{editing->control, front, *pid, *window_pid, *before};
}

// Probe A of the first chord: who counts as the target, the focus still on
// the checked control, and the chord instant.
bool focus_on_checked_control(App& app, PasteCheckState& st) {
    auto& m = app.get<ClipboardMachinery>();
    auto& desktop = app.platform.desktop;
    // The two values are copied out under the state's lock, which is then free again while the
    // desktop is queried and the watched slot is locked.
    auto [watched, paste_id] = Guarded(st).with([](auto& s) { return std::pair{s.watched, s.paste_id}; });
    MonoTime now = app.platform.clock.now();
    if (watched) {
        // Any reader counts as the target until the window in front and its process are known. If
        // either lookup fails, the match stays this wide instead of listing nobody.
        clipboard::TargetMatch match{clipboard::TargetMatch::Kind::AnyReader};
        platform::WindowId front = desktop.foreground_window();
        auto pid = front ? desktop.process_id(front) : Result<uint32_t>(std::unexpected(Error{}));
        if (front != 0 && pid && *pid != 0) {
            match.pids.push_back(*pid);
            // A hosted window can have its content in a second process, so that process is listed
            // too and a read from either one matches.
            if (auto core = desktop.hosted_core_process(front)) match.pids.push_back(*core);
            bool ours = false;
            // The window is classified only when its process is this program's, because no other
            // process can own one of our windows.
            if (*pid == desktop.own_process_id()) {
                auto cls = powermode::classify_window(app, front);
                ours = cls.kind.tag == powermode::TargetKindTag::OurWindow;
            }
            auto cls_name = desktop.class_name(front);
            // Our own windows and these two window classes get the lenient match; every other
            // window gets the plain list.
            bool lenient = ours || (cls_name && (*cls_name == "Chrome_WidgetWin_1" || *cls_name == "OpusApp"));
            match.kind = lenient ? clipboard::TargetMatch::Kind::ListedLenient : clipboard::TargetMatch::Kind::Listed;
            match.own_window = ours;
        }
        std::lock_guard lock(m.watched_mu);
        // A newer paste may have taken the slot since the number was copied. Its targets and chord
        // time must not be overwritten with this paste's.
        if (m.watched && m.watched->paste_id == paste_id) {
            m.watched->targets = std::move(match);
            m.watched->chord_at = now;
        }
    }
    auto [armed, checked] = Guarded(st).with([](auto& s) { return std::pair{s.content_armed, s.checked}; });
    // Losing the checked control only switches the content check off; the chord itself still goes
    // out.
    if (armed && !paste_check::same_control(app, checked.control, checked.window)) {
        Guarded(st).with([](auto& s) { s.content_armed = false; });
        ZLOG_INFO(LOG, "inject: the focus moved off the checked control before the chord — the paste check is off");
    }
    // The instant is only pending here, since V has not been pressed yet;
    // record_chord_time_if_checked makes it the chord time once V has gone down and up.
    Guarded(st).with([&](auto& s) { s.pending_chord = now; });
    // This probe never refuses the chord. In a paste through paste_text, a refusal at that point
    // comes from end_begun alone.
    return true;
}

// The second probe of the chord. It runs only after both V events succeeded, so a chord refused or
// broken off earlier records no chord time.
void record_chord_time_if_checked(PasteCheckState& st) {
    std::lock_guard lock(st.mu);
    st.chord_time = st.pending_chord;
    // The window counts from the instant taken just before V: a chord at 10.0 s gives an end at
    // 12.5 s. An unarmed paste gets no window.
    if (st.content_armed && st.chord_time) st.repeat_window_end = *st.chord_time + CHECK_WINDOW;
    else st.repeat_window_end.reset();
}

// The paste's number, and how complete the save it adopted is (Complete
// when it adopted none).
struct Adopted {
    uint64_t serial = 0;
    SaveCompleteness completeness = SaveCompleteness::Complete;
};

// Whether `saved` is the clipboard to put back: not when an earlier paste's
// save is still waiting, nor when it is a text this program wrote. The saved
// clipboard's lock is held.
bool adopts(ClipboardMachinery& m, const clipboard::SavedClipboard& saved) {
    // The earliest save wins. If the user had "A" and a second paste starts before the first is
    // restored, the clipboard now holds the first dictation, and "A" must remain the text to put
    // back.
    if (m.saved_clipboard) return false;
    // A save without text cannot be one of this program's own writes, so there is nothing to
    // compare.
    if (!saved.text) return true;
    // These two locks are taken while saved_mu is held, so code needing several of them must keep
    // the order saved, written, left.
    std::lock_guard w(m.written_mu);
    std::lock_guard l(m.left_mu);
    // Adopting a text this program wrote would later restore an old dictation as if it were the
    // user's clipboard.
    return !(saved.text == m.written_text || saved.text == m.left_on_clipboard);
}

Adopted adopt_saved_clipboard(ClipboardMachinery& m, const clipboard::SavedClipboard& saved) {
    std::lock_guard s(m.saved_mu);
    // Each paste gets a new number, also when it adopts no save, so the serial identifies the
    // paste and not the saved clipboard.
    Adopted adopted{m.paste_serial.fetch_add(1) + 1};
    if (adopts(m, saved)) {
        m.saved_clipboard = saved.text;
        // Completeness is taken over only with the save itself. Otherwise it stays Complete, and
        // no notice is filed about content this paste did not save.
        adopted.completeness = saved.completeness;
    }
    return adopted;
}

void warn_of_unsaveable_content(App& app, SaveCompleteness completeness, uint64_t session) {
    auto& m = app.get<ClipboardMachinery>();
    if (completeness == SaveCompleteness::Lossy) file_notice(app, m.lossy_notice_shown, LOSSY_NOTICE, session);
    if (completeness == SaveCompleteness::Unknown) file_notice(app, m.unknown_notice_shown, UNKNOWN_NOTICE, session);
}

RestoreContext restore_context(App& app, const std::string& text, const PasteContext& paste,
                               std::shared_ptr<PasteCheckState> state, uint64_t serial) {
    RestoreContext ctx;
    ctx.app = &app;
    ctx.row_id = paste.row_id;
    ctx.state = std::move(state);
    ctx.session_id = paste.session_id;
    ctx.serial = serial;
    // The hold sits behind a shared pointer with its own mutex, so copies of the context refer to
    // one hold on the session instead of each needing its own.
    ctx.guard_slot = std::make_shared<std::pair<std::mutex, std::optional<DeliveryHold>>>();
    ctx.guard_slot->second = app.get<DeliveryLinks>().touch_session(app, paste.session_id);
    if (paste.arm) {
        ctx.arm = paste.arm;
        // The text is set on the context's copy of the arm; the caller's PasteContext is const and
        // stays without it.
        ctx.arm->pasted_text = text;
    }
    return ctx;
}

// The dictation on the clipboard: watched (published for delayed rendering)
// or written the ordinary way.
struct PasteWrite {
    bool watched = false;
    uint64_t paste_id = 0;
    std::optional<uint32_t> sequence;
};
// The error is the outcome the paste answers at once.
using WriteOutcome = std::expected<PasteWrite, SendOutcome>;

constexpr std::string_view ORDINARY_INSTEAD = "inject: the watched clipboard write failed ({}) — writing the ordinary way";

// How far a write the clipboard owner did not take got: never to the
// clipboard when refused, perhaps still landing when unanswered; 0 for a
// write that failed otherwise.
uint8_t write_stage_of(ClipboardError::Kind kind) {
    if (kind == ClipboardError::Kind::Busy) return WRITE_NEVER_REACHED;
    if (kind == ClipboardError::Kind::NoAnswer) return WRITE_ABANDONED;
    return WRITE_DONE;
}

// The watched write; none when the paste is to be written the ordinary way.
std::optional<WriteOutcome> publish_watched(App& app, const std::string& text, PasteCheckState& state) {
    auto formats = clipboard::register_format(app);
    // Without the privacy formats nothing is published; the caller falls back to the ordinary
    // write.
    if (!formats) {
        ZLOG_WARN(LOG, ORDINARY_INSTEAD, formats.error().message);
        return std::nullopt;
    }
    clipboard_lane::Job job{clipboard_lane::Job::Kind::Publish};
    job.publish_text = utf16::from_utf8(text);
    // The clipboard's Unicode text ends with a zero unit, which the conversion's result is given
    // here.
    job.publish_text.push_back(0);
    job.privacy_formats = *formats;
    auto out = clipboard_lane::submit(app, std::move(job), CLIPBOARD_WAIT);
    auto asked = clipboard_lane::answered(out, clipboard_lane::Job::Kind::Publish);
    if (!asked) return std::nullopt;
    // A busy or silent owner ends the paste here instead of falling back. An unanswered publish
    // may still land, and a second write could then collide with it.
    if (!*asked && asked->error().kind != ClipboardError::Kind::Failed) {
        Guarded(state).with([&](auto& s) { s.write_stage = write_stage_of(asked->error().kind); });
        return std::unexpected(held(app, "publishing the paste"));
    }
    // Two results must both be good: the lane's answer to the request, and the publish it carried
    // out. Failure of either leads to the ordinary write.
    if (*asked && out.answer->publish) return PasteWrite{true, out.answer->publish->paste_id, out.answer->publish->sequence};
    ZLOG_WARN(LOG, ORDINARY_INSTEAD, *asked ? out.answer->publish.error().message : asked->error().message);
    return std::nullopt;
}

WriteOutcome write_ordinary(App& app, const std::string& text, PasteCheckState& state) {
    auto written = clipboard::write_text(app, text, true);
    // The sequence number is read right after the write, and paste_id 0 goes with an unwatched
    // paste.
    if (written) return PasteWrite{false, 0, clipboard::sequence(app)};
    // The stage is tested as a truth value, so WRITE_DONE has to stay 0 and the other two stages
    // nonzero. Only a stalled owner is reported as held; other errors become a plain failure with
    // their message.
    if (auto stage = write_stage_of(written.error().kind)) {
        Guarded(state).with([&](auto& s) { s.write_stage = stage; });
        return std::unexpected(held(app, "writing the paste"));
    }
    return std::unexpected(SendOutcome::failed(clipboard::busy_message(written.error())));
}

void record_write(ClipboardMachinery& m, PasteCheckState& state, const PasteWrite& written, const std::string& text) {
    Guarded(state).with([&](auto& s) {
        s.watched = written.watched;
        s.paste_id = written.paste_id;
        // An unknown sequence is stored as 0, so sequence_known must be looked at before the
        // number is used.
        s.sequence_known = written.sequence.has_value();
        s.sequence_after_write = written.sequence.value_or(0);
    });
    // The next paste compares the clipboard with this text in adopts, which is how it tells a
    // leftover dictation from the user's own content.
    Guarded(m, m.written_mu).with([&](auto& s) { s.written_text = text; });
}

void arm_if_checkable(App& app, const ContentCheckArm& arm, PasteCheckState& state, const std::string& text) {
    auto checked = arm_content_check(app, arm, text);
    if (!checked) return;
    ZLOG_INFO(LOG, "inject: this paste will be checked");
    // The flag and the control are set under one lock, so no reader sees an armed check without
    // its control.
    Guarded(state).with([&](auto& s) {
        s.content_armed = true;
        s.checked = *checked;
    });
}

}  // namespace

SendOutcome send_paste_chord(App& app, const TargetCheck& check, const Probe& probe_a, const Probe& probe_b) {
    auto& keyboard = app.platform.keyboard;
    auto& clock = app.platform.clock;
    // This comes before any key is pressed, so a failure here leaves nothing to release.
    if (auto ready = keyboard.ready(); !ready)
        return SendOutcome::failed("the keystroke simulator could not be started: " + ready.error().message);
    // The user's hands may still be on the dictation shortcut: a held
    // modifier makes the chord another one, and while the shortcut's own key
    // is down its press may hold the keyboard, so the chord would come back to
    // this program. A modifier still held after the wait is pasted through
    // (the chord pastes with Ctrl down too); the shortcut's key is not.
    bool waited = false;
    switch (wait_for_keys_up(app, check, waited)) {
        case KeysWait::Up: break;
        case KeysWait::TargetChanged:
            ZLOG_WARN(LOG, "inject: target changed after the clipboard write — not pasting");
            return SendOutcome{SendOutcome::Kind::TargetChanged};
        case KeysWait::StillHeld:
            // The keys are read afresh after the wait, so a shortcut key released at the last
            // moment no longer stops the paste.
            if (keyboard.held_keys().shortcut) {
                ZLOG_WARN(LOG, "inject: the dictation shortcut stayed held down — not pasting");
                return SendOutcome{SendOutcome::Kind::KeysHeld};
            }
            ZLOG_INFO(LOG, "inject: modifier keys stayed held down — pasting all the same");
            break;
    }
    if (waited) ZLOG_INFO(LOG, "inject: waited for held keys to be released before pasting");
    if (auto down = keyboard.key_down("Ctrl"); !down) return SendOutcome::failed("modifier down failed: " + down.error().message);
    clock.sleep_for(CHORD_STEP);
    // The end of the program may begin between the two keys: the modifier goes up, V never goes down.
    if (end_begun(app) || !probe_a()) {
        ZLOG_INFO(LOG, "inject: the chord was refused with the modifier down — not pasting");
        // Ctrl must come up on this path as well, or it would stay down for the user's next key.
        // If the release fails, that failure is reported in place of the refusal.
        if (auto up = keyboard.key_up("Ctrl"); !up) return SendOutcome::failed("modifier release failed: " + up.error().message);
        return SendOutcome{SendOutcome::Kind::TargetChanged};
    }
    auto v_down = keyboard.key_down("V");
    // V is released only if it went down. The empty Status counts as success, so the test below
    // then reports the key-down error.
    auto v_up = v_down ? keyboard.key_up("V") : Status{};
    if (!v_down || !v_up) {
        std::string why = !v_down ? v_down.error().message : v_up.error().message;
        // Ctrl is still released after a failed V. The result of that release is ignored because
        // the V error is the one to report.
        clock.sleep_for(CHORD_STEP);
        (void)keyboard.key_up("Ctrl");
        return SendOutcome::failed("V click failed: " + why);
    }
    // This runs before Ctrl is released, so a chord whose Ctrl release then fails has its time
    // recorded although the outcome is Failed.
    probe_b();
    clock.sleep_for(CHORD_STEP);
    if (auto up = keyboard.key_up("Ctrl"); !up) return SendOutcome::failed("modifier release failed: " + up.error().message);
    // The default outcome is Delivered, which here means that the keys went out; whether the text
    // was read is judged later from the clipboard's read record.
    return {};
}

SendOutcome paste_text(App& app, const std::string& text, const TargetCheck& check, const PasteContext& paste) {
    auto& m = app.get<ClipboardMachinery>();
    // Handed to the restore guard below, which passes it on to the restore
    // once the paste is done with the clipboard.
    ClipboardHold paste_hold(m.clipboard_lock);
    // The user's clipboard is read before anything is written. A failure here or just below
    // returns with the clipboard untouched, so no restore is needed yet.
    auto saved = clipboard::read_contents(app, CLIPBOARD_WAIT);
    if (!saved) {
        if (saved.error().kind == ClipboardError::Kind::Busy || saved.error().kind == ClipboardError::Kind::NoAnswer) {
            return held(app, "reading the clipboard");
        }
        return SendOutcome::failed(clipboard::busy_message(saved.error()));
    }
    // Adoption comes before the guard is built because the guard's context carries the serial
    // taken here.
    Adopted adopted = adopt_saved_clipboard(m, *saved);
    warn_of_unsaveable_content(app, adopted.completeness, paste.session_id);

    auto state = std::make_shared<PasteCheckState>();
    // The guard exists before the first write, so each return below passes through its release. It
    // takes over the clipboard hold, and this function must not use paste_hold afterwards.
    RestoreGuard guard(restore_context(app, text, paste, state, adopted.serial), std::move(paste_hold));
    Guarded(m, m.last_paste_mu).with([&](auto& s) { s.last_paste = LastPaste{paste.row_id, state, paste.session_id}; });

    auto published = publish_watched(app, text, *state);
    // The ordinary write runs only when the watched one answered nothing. A watched write that
    // ended in an outcome is taken as it is, even when that outcome is an error.
    WriteOutcome written = published ? std::move(*published) : write_ordinary(app, text, *state);
    if (!written) return written.error();  // the guard's release restores the clipboard
    record_write(m, *state, *written, text);
    // A short pause, 25 ms, between the write and the chord.
    app.platform.clock.sleep_for(AFTER_WRITE);

    // Only a watched paste is armed. One written the ordinary way skips the content check even
    // when the session supplied an arm.
    if (written->watched && guard.context().arm) arm_if_checkable(app, *guard.context().arm, *state, text);
    SendOutcome out = send_paste_chord(
        app, check, [&] { return focus_on_checked_control(app, *state); }, [&] { record_chord_time_if_checked(*state); return true; });
    // Only Failed sets the flag. A chord stopped by a changed target or held keys ends before the
    // probe that records the chord time.
    if (out.kind == SendOutcome::Kind::Failed) Guarded(*state).with([](auto& s) { s.chord_failed = true; });
    return out;
}

std::optional<std::string> explain_clipboard_reader(const std::optional<clipboard::ReadRecord>& read,
                                                    std::optional<MonoTime> chord_at) {
    if (!read) return std::nullopt;
    auto after = [&](MonoTime at) {
        // A missing chord time, or a read before the chord, counts as 0 ms instead of a negative
        // delay. A chord at 1000 ms and a read at 1340 ms give 340.
        if (!chord_at || at < *chord_at) return 0LL;
        return static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(at - *chord_at).count());
    };
    switch (read->kind) {
        case clipboard::ReadRecord::Kind::NotYet: return std::nullopt;
        case clipboard::ReadRecord::Kind::Target:
            return fmt::format("inject: the pasted text was taken {} ms after the chord by a reader counted as the target — counted as delivered",
                               after(read->at));
        case clipboard::ReadRecord::Kind::Other:
            return std::string("inject: a reader not counted as the target took the pasted text first — a later read by the target cannot be seen, counted as delivered");
        case clipboard::ReadRecord::Kind::Unidentified:
            return fmt::format("inject: the pasted text was handed over {} ms after the chord to an unnamed reader, not counted as the paste being read — may not have arrived",
                               after(read->at));
    }
    return std::nullopt;
}

platform::HeldKeys win_key_down(App& app) { return app.platform.keyboard.held_keys(); }

platform::Duration read_bound(App& app, uint64_t paste_id) {
    auto& m = app.get<ClipboardMachinery>();
    // The slot must still hold this very paste; a newer one's own_window says nothing about it.
    // The flag is filled in by the chord's first probe, so the bound should be asked for after the
    // chord.
    bool own = Guarded(m, m.watched_mu).with([&](auto& s) {
        return s.watched && s.watched->paste_id == paste_id && s.watched->targets.own_window;
    });
    return own ? OWN_WINDOW_READ_BOUND : READ_BOUND;
}

void file_paste_check_outcome(App& app, uint64_t session_id, const std::string& row_id,
                              const std::optional<clipboard::ReadRecord>& read, platform::Duration bound) {
    // The read decides only whether this line is logged. The failure below is filed whatever the
    // record says, so the call belongs to a paste already judged unanswered.
    if (!read || read->kind == clipboard::ReadRecord::Kind::NotYet || read->kind == clipboard::ReadRecord::Kind::Unidentified) {
        ZLOG_INFO(LOG, "inject: nothing read the pasted text before it left the clipboard or {} ms passed",
                  std::chrono::duration_cast<std::chrono::milliseconds>(bound).count());
    }
    auto kind = worker::DeliveryFailure::DeliveryUnanswered;
    // An empty row id means the delivery has no History row, and it is passed on as none instead
    // of as an id that matches nothing.
    auto report = app.get<DeliveryLinks>().record_outcome(app, session_id, kind, row_id.empty() ? std::nullopt : std::optional(row_id),
                                         std::string(UNANSWERED_SENTENCE));
    // The outcome is filed at once, not queued with push_report, and before the notice is set.
    app.get<DeliveryLinks>().file_outcome(app, std::move(report));
    // A kind without a recovery card is filed but raises no notice.
    if (auto card = worker::recovery_card(kind)) {
        app.get<DeliveryLinks>().set_pending(app, DeliveryNotice{std::string(UNANSWERED_SENTENCE), card->headline, card->detail,
                                                        card->fault, row_id});
        (void)app.get<DeliveryLinks>().announce(app);
    }
}

std::expected<void, ClipboardError> write_saved_clipboard(App& app, std::optional<MonoTime> deadline,
                                                          const std::optional<std::string>& text, bool check_sequence,
                                                          uint32_t expected) {
    platform::Duration wait = CLIPBOARD_WAIT;
    // The wait is the time left, held between zero and CLIPBOARD_WAIT: 1.2 s left waits 1.2 s, 10
    // s left waits 3 s, and a deadline already past waits 0.
    if (deadline) wait = std::clamp<platform::Duration>(*deadline - app.platform.clock.now(), platform::Duration::zero(), CLIPBOARD_WAIT);
    clipboard_lane::Job job{clipboard_lane::Job::Kind::Write};
    job.text = text;
    job.check_sequence = check_sequence;
    job.expected_sequence = expected;
    auto out = clipboard_lane::submit(app, std::move(job), wait);
    if (auto asked = clipboard_lane::answered(out, clipboard_lane::Job::Kind::Write)) {
        // An error of the request itself is returned first, since only an accepted request has a
        // write result to read below.
        if (!*asked) return *asked;
        return out.answer->write;
    }
    // With no answer from the lane to judge, the same job is run directly from here. No text means
    // the clipboard is to be emptied, which is a job of its own and not a write of an empty
    // string.
    clipboard::WriteResult r = text ? clipboard::run_lane_job(app, *text, check_sequence, expected, {})
                                    : clipboard::run_empty_job(app, check_sequence, expected, {});
    if (r.kind == clipboard::WriteResult::Kind::Ok) return {};
    return std::unexpected(clipboard::from_write_result(r));
}

}  // namespace zelmapp::inject
