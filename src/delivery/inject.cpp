// The delivery entry and the type mode.
#include "delivery/inject.h"
#include "delivery/inject_internal.h"

#include <nlohmann/json.hpp>

#include "base/utf16.h"
#include "base/utf8.h"
#include "delivery/clipboard_state.h"
#include "powermode/focus.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/ending.h"

namespace zelmapp::inject {
namespace {

using platform::MonoTime;

// The three flags are 0x01, 0x08 and 0x80. A control must report all of them to count as a plain
// edit.
constexpr uint32_t PLAIN_EDIT_CODE = 0x89;  // DLGC_WANTARROWS | DLGC_HASSETSEL | DLGC_WANTCHARS
constexpr uint32_t ES_READONLY = 0x0800;

// None gives an empty string, so deliver_text can join lead, text and trailing without asking
// whether there is a break.
std::string_view break_text(BreakKind kind) {
    switch (kind) {
        case BreakKind::Line: return "\n";
        case BreakKind::Paragraph: return "\n\n";
        case BreakKind::None: break;
    }
    return "";
}

// Works by whole code points, so a multi-byte space is removed complete. " hi\n" gives begin 1 and
// end 3, thus "hi". The second loop stops at `begin`, so text that is all white space gives an
// empty string.
std::string trim_white(const std::string& text) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        auto d = utf8::decode_at(text, begin);
        if (!utf8::is_white(d.cp)) break;
        begin += d.len;
    }
    std::size_t end = text.size();
    while (end > begin) {
        auto d = utf8::decode_before(text, end);
        if (!utf8::is_white(d.cp)) break;
        end -= d.len;
    }
    return text.substr(begin, end - begin);
}

long long ms_since(App& app, MonoTime start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(app.platform.clock.now() - start).count();
}

// Whether a control found by the probe is a plain writable edit control.
bool plain_writable_edit(App& app, platform::WindowId control, std::optional<uint32_t> code) {
    auto& desktop = app.platform.desktop;
    // The probe may already have brought the dialog code. Otherwise the control is asked now, but
    // not while it is hung.
    if (!code) {
        if (desktop.is_hung(control)) return false;
        auto asked = desktop.dialog_code(control, DIALOG_QUERY);
        if (!asked) return false;
        code = *asked;
    }
    // The dialog code does not tell whether the control is read-only, so the style is read as
    // well. A style that can't be read counts as not plain, and type_text then posts characters
    // instead.
    auto style = desktop.window_style(control);
    if (!style) return false;
    return (*code & PLAIN_EDIT_CODE) == PLAIN_EDIT_CODE && (*style & ES_READONLY) == 0;
}

// Types through the keyboard simulator, one character at a time. An early stop returns the number
// of characters counted as typed, so the caller can offer the rest.
SendOutcome type_keystrokes(App& app, const std::string& text, const TargetCheck& check, std::size_t chars) {
    auto& keyboard = app.platform.keyboard;
    auto& clock = app.platform.clock;
    if (auto ready = keyboard.ready(); !ready) {
        return SendOutcome::failed("the keystroke simulator could not be started: " + ready.error().message);
    }
    MonoTime start = clock.now();
    // Each character waits for held keys to go up, and one that went out
    // while a modifier came down is not counted as typed: typing stops there
    // and the rest is given back.
    enum class Stop : uint8_t { None, Target, Keys };
    // send_each_character reports only that it stopped. The two lambdas leave the reason here, and
    // it decides between KeysHeld and TargetChanged below.
    Stop stop = Stop::None;
    bool waited = false;
    auto ready_to_send = [&]() -> bool {
        switch (wait_for_keys_up(app, check, waited)) {
            case KeysWait::Up: return true;
            case KeysWait::TargetChanged: stop = Stop::Target; return false;
            case KeysWait::StillHeld: stop = Stop::Keys; return false;
        }
        return false;
    };
    auto sender = [&](const std::string& ch) -> Result<bool> {
        if (auto typed = keyboard.type_text(ch); !typed)
            return fail(std::string(KEYSTROKE_FAILED),
                        "the keystroke simulator's text operation failed: " + typed.error().message);
        // Looked at after the character went out, because a key may come down during the send. If
        // that happens on the 6th character, the count stays at 5.
        if (keyboard.held_keys().any()) {
            stop = Stop::Keys;
            return false;
        }
        return true;
    };
    auto sleeper = [&](platform::Duration d) { clock.sleep_for(d); };
    auto sent = send_each_character(text, sender, sleeper, KEYSTROKE_SETTLE, ready_to_send);
    if (!sent) return SendOutcome::failed(sent.error().message);
    long long took = ms_since(app, start);
    if (sent->stopped) {
        if (stop == Stop::Keys) {
            ZLOG_WARN(LOG,
                      "inject: stopped after {} of {} character(s) in {} ms — keys were held down while typing; the "
                      "rest is not typed",
                      sent->sent, chars, took);
            return SendOutcome{SendOutcome::Kind::KeysHeld, false, {}, sent->sent};
        }
        ZLOG_INFO(LOG, "inject: stopped after {} of {} character(s) in {} ms — the target changed mid-stream", sent->sent,
                  chars, took);
        return SendOutcome{SendOutcome::Kind::TargetChanged, false, {}, sent->sent};
    }
    // There is no pause before the first character, so n characters have n - 1 gaps: 11 characters
    // in 200 ms come to 20 ms each. Asking for at least 2 keeps the divisor above zero.
    std::string achieved = sent->sent >= 2 ? fmt::format(", {} ms achieved", took / static_cast<long long>(sent->sent - 1)) : "";
    ZLOG_INFO(LOG, "inject: typed {} character(s) in {} ms, one SendInput each, settle={} ms asked{}{}", sent->sent, took,
              KEYSTROKE_SETTLE.count(), achieved, waited ? ", waiting for held keys to be released" : "");
    return {};
}

}  // namespace

// The target is checked before the keys, so a changed target wins over a held key. `waited` is
// only ever set to true, so across many calls it tells whether any of them had to wait.
KeysWait wait_for_keys_up(App& app, const TargetCheck& check, bool& waited) {
    auto& keyboard = app.platform.keyboard;
    auto& clock = app.platform.clock;
    if (!check()) return KeysWait::TargetChanged;
    if (!keyboard.held_keys().any()) return KeysWait::Up;
    waited = true;
    const MonoTime until = clock.now() + MODIFIER_WAIT;
    // Both questions are asked again after each sleep, including the last one, so keys released
    // during the final pause still count as up.
    while (clock.now() < until) {
        clock.sleep_for(MODIFIER_POLL);
        if (!check()) return KeysWait::TargetChanged;
        if (!keyboard.held_keys().any()) return KeysWait::Up;
    }
    return KeysWait::StillHeld;
}

// Prepares text for one insertion into an edit control, which breaks lines at CR LF. A lone CR, a
// lone LF and a CR LF pair each become one CR LF: "a\nb" turns into a, CR, LF, b and the closing
// zero.
std::u16string insertion_units(const std::string& text) {
    std::u16string units = utf16::from_utf8(text);
    std::u16string out;
    out.reserve(units.size() + 8);
    for (std::size_t i = 0; i < units.size(); ++i) {
        char16_t u = units[i];
        // A zero inside the text would end it early for a receiver that reads up to the
        // terminator.
        if (u == 0) continue;
        if (u == u'\r') {
            out += u"\r\n";
            // Steps over the LF of a pair, which would otherwise add a second line break.
            if (i + 1 < units.size() && units[i + 1] == u'\n') ++i;
        } else if (u == u'\n') {
            out += u"\r\n";
        } else {
            out.push_back(u);
        }
    }
    out.push_back(0);
    return out;
}

// Sends code point by code point. The pause falls between characters, not before the first, and
// the check comes after the pause, so a target that changed meanwhile gets nothing more. Empty
// text returns a count of 0 without calling the check.
Result<SendCount> send_each_character(const std::string& text, const CharSender& sender,
                                      const std::function<void(platform::Duration)>& sleeper, platform::Duration settle,
                                      const TargetCheck& check) {
    SendCount count;
    for (std::size_t i = 0; i < text.size();) {
        auto d = utf8::decode_at(text, i);
        if (i > 0) sleeper(settle);
        if (!check()) {
            count.stopped = true;
            return count;
        }
        std::string ch;
        utf8::append(ch, d.cp);
        i += d.len;
        // A false answer stops the run without counting this character, even if it went out.
        if (!ZELM_TRY(sender(ch))) {
            count.stopped = true;
            return count;
        }
        ++count.sent;
    }
    return count;
}

// The result kind tells the caller whether typing the text again is all right. NotSent means the
// control did not take it, so another route may be tried. Failed leaves open whether it arrived,
// and sending it again could put the text in twice.
ReplaceResult replace_selection(App& app, platform::WindowId control, std::u16string text) {
    // The text must end in a zero. insertion_units already adds one; this covers callers that
    // don't, and empty text.
    if (text.empty() || text.back() != 0) text.push_back(0);
    auto& desktop = app.platform.desktop;
    MonoTime start = app.platform.clock.now();
    if (desktop.is_hung(control)) return ReplaceResult{ReplaceResult::Kind::NotSent, "hung"};
    auto sent = desktop.replace_selection(control, text, REPLACE_SEND);
    platform::Duration took = app.platform.clock.now() - start;
    if (sent) return ReplaceResult{ReplaceResult::Kind::Inserted, {}, took};
    const std::string& code = sent.error().code;
    if (code == platform::DESKTOP_INVALID_WINDOW) return ReplaceResult{ReplaceResult::Kind::NotSent, "invalid window", took};
    if (code == platform::DESKTOP_ACCESS_DENIED) return ReplaceResult{ReplaceResult::Kind::NotSent, "access denied", took};
    return ReplaceResult{ReplaceResult::Kind::Failed, code, took};
}

// Stricter than the caller's check: the same control must still have the focus in the front
// window. A focus that can't be read counts as changed, while a missing caret is accepted; only a
// caret in another control refuses.
bool target_unchanged(App& app, const TargetCheck& check, platform::WindowId control) {
    if (!check()) return false;
    auto front = app.platform.desktop.foreground_window();
    if (front == 0) return false;
    auto f = powermode::focused_window(app, front);
    if (f.state != powermode::GuiState::Read) return false;
    if (f.focus.value_or(0) != control) return false;
    return f.caret.value_or(control) == control;
}

// Picks one of three routes: a single insertion into a plain edit, posted characters into another
// editing control, or simulated keystrokes when the probe is off or finds no control. The first
// two are bound to the control found here, so they use target_unchanged as their check.
SendOutcome type_text(App& app, const std::string& text, const TargetCheck& check, bool probe_focused_control) {
    const std::size_t chars = utf8::count_chars(text);
    if (!probe_focused_control) return type_keystrokes(app, text, check, chars);
    auto& desktop = app.platform.desktop;
    auto focused = powermode::focused_window(app, desktop.foreground_window());
    auto control = powermode::editing_control(powermode::is_responsive(app, focused));
    if (!control) return type_keystrokes(app, text, check, chars);
    MonoTime chosen = app.platform.clock.now();
    platform::WindowId target = control->control;
    auto focus_check = [&] { return target_unchanged(app, check, target); };

    if (plain_writable_edit(app, target, control->dialog_code)) {
        std::u16string units = insertion_units(text);
        // The units are built beforehand, so the check sits right before the send.
        if (!focus_check()) {
            ZLOG_INFO(LOG, "inject: stopped before the one EM_REPLACESEL in {} ms — the target changed", ms_since(app, chosen));
            return SendOutcome{SendOutcome::Kind::TargetChanged};
        }
        ReplaceResult r = replace_selection(app, target, std::move(units));
        switch (r.kind) {
            case ReplaceResult::Kind::Inserted:
                ZLOG_INFO(LOG, "inject: inserted {} character(s) in {} ms as one EM_REPLACESEL to the focused editing control",
                          chars, std::chrono::duration_cast<std::chrono::milliseconds>(r.took).count());
                return {};
            // Nothing was inserted, so the whole text can still go out as keystrokes without
            // doubling.
            case ReplaceResult::Kind::NotSent: return type_keystrokes(app, text, check, chars);
            case ReplaceResult::Kind::Failed: return SendOutcome{SendOutcome::Kind::Unanswered};
        }
    }

    auto sender = [&](const std::string& ch) -> Result<bool> {
        // A character above U+FFFF takes two messages, one for each surrogate: U+1F600 is posted
        // as D83D and then DE00.
        for (char16_t unit : utf16::from_utf8(ch)) {
            if (auto posted = desktop.post_char(target, unit); !posted)
                return fail(std::string(CHAR_POST_REFUSED), "PostMessage(WM_CHAR) refused: " + posted.error().message);
        }
        return true;
    };
    // Posting runs without a settle time, but the focus is still checked before each character, so
    // a change part way keeps an exact count.
    auto sent = send_each_character(text, sender, [](platform::Duration) {}, platform::Duration::zero(), focus_check);
    if (!sent) return SendOutcome::failed(sent.error().message);
    if (sent->stopped) {
        ZLOG_INFO(LOG, "inject: stopped after {} of {} character(s) in {} ms — the target changed mid-stream", sent->sent,
                  chars, ms_since(app, chosen));
        return SendOutcome{SendOutcome::Kind::TargetChanged, false, {}, sent->sent};
    }
    ZLOG_INFO(LOG, "inject: posted {} character(s) in {} ms as WM_CHAR to the focused editing control", sent->sent,
              ms_since(app, chosen));
    return {};
}

SendOutcome deliver_text(App& app, const std::string& text, const DeliveryPlan& plan, BreakKind lead,
                         BreakKind trailing, const TargetCheck& check, const PasteContext& paste) {
    // Added breaks belong to pasting without a matched profile; in every other case both are
    // dropped before the text is put together.
    if (plan.mode == InjectMode::Type || plan.profile) lead = trailing = BreakKind::None;
    std::string trimmed = trim_white(text);
    // Blank text normally sends nothing, but a requested trailing break is still delivered, so a
    // pause that only asks for a new paragraph works.
    const bool break_only = trailing != BreakKind::None && trimmed.empty();
    if (text.empty() && !break_only) {
        ZLOG_DEBUG(LOG, "inject: empty text — skipping");
        return {};
    }
    if (trimmed.empty() && !break_only) {
        ZLOG_DEBUG(LOG, "inject: nothing but whitespace after trim — skipping");
        return {};
    }
    // Breaks are joined after the trim, which would otherwise remove them. Flattening comes later
    // and does remove them: "\nhi\n\n" becomes "hi".
    std::string prepared = std::string(break_text(lead)) + trimmed + std::string(break_text(trailing));
    prepared = flatten_line_breaks(plan.flatten_lines, prepared);
    // Added last so that neither the trim nor the flattening can touch it. A trailing break
    // already separates this text from the next, so it gets no space as well.
    if (plan.trailing_space && trailing == BreakKind::None) prepared.push_back(' ');
    ZLOG_INFO(LOG, "inject: mode={}, len={}, profile={}", plan.mode == InjectMode::Type ? "Type" : "Paste",
              prepared.size(), plan.profile ? "matched" : "none");
    // Once the program's end has begun not one more character goes out: the
    // check before each one (and before the chord) says the target is gone.
    const TargetCheck until_the_end = [&app, &check] { return !end_begun(app) && check(); };
    if (plan.mode == InjectMode::Paste) return paste_text(app, prepared, until_the_end, paste);
    // A matched profile turns off the probe for a focused control, so its text goes out as
    // keystrokes.
    return type_text(app, prepared, until_the_end, !plan.profile.has_value());
}

void emit_inject_error(App& app, uint64_t session_id, const std::string& error) {
    nlohmann::json payload{{"session_id", session_id}, {"error", error}};
    (void)app.platform.framework.emit(std::string(INJECT_ERROR_EVENT), payload);
}

// Each run of line breaks, with the white space around it, becomes one space: "one  \n\n  two"
// gives "one two". Breaks at the very start or end leave nothing behind, and spaces away from a
// break stay as they are.
std::string flatten_line_breaks(bool flatten, const std::string& text) {
    if (!flatten) return text;
    std::string out;
    bool after_break = false;
    for (std::size_t i = 0; i < text.size();) {
        auto d = utf8::decode_at(text, i);
        std::string_view piece(text.data() + i, d.len);
        i += d.len;
        if (d.cp == '\r' || d.cp == '\n') {
            // Takes back white space already copied before the break, so that only the single
            // joining space remains.
            while (!out.empty()) {
                auto last = utf8::decode_before(out, out.size());
                if (!utf8::is_white(last.cp)) break;
                out.resize(out.size() - last.len);
            }
            after_break = true;
            continue;
        }
        // The space is written only when the next visible character arrives, which is why a break
        // at the end adds none.
        if (after_break) {
            if (utf8::is_white(d.cp)) continue;
            if (!out.empty() && out.back() != ' ') out.push_back(' ');
            after_break = false;
        }
        out.append(piece);
    }
    return out;
}

}  // namespace zelmapp::inject
