// A fully populated settings record and the state objects filled from a
// record as stored: shared by the settings tests and the settings benchmark.
#pragma once

#include <string>
#include <vector>

#include "audio/state.h"
#include "delivery/state.h"
#include "history/state.h"
#include "notes/state.h"
#include "pill/state.h"
#include "settings/record.h"
#include "settings/state.h"
#include "shell/app.h"
#include "transforms/state.h"
#include "updater/state.h"

namespace zelmapp::settings::testing {

// Every key away from its default; texts that need escaping.
inline PersistedSettings full_record() {
    // A field added to the record needs a line here and another in fill_state below; without them
    // it keeps its starting value, and a key dropped on the way to or from the file goes
    // unnoticed.
    PersistedSettings s;
    // In JSON the inner quotes become \" and the single backslash becomes \\.
    s.mic = "USB Mic \"Pro\" \\ 2";
    s.inject_mode = InjectMode::Type;
    s.trailing_space = false;
    s.silence_ms = 1500;
    s.history_size = 75;
    s.history_unlimited = true;
    s.persist_history = false;
    s.pill_x = -1920;
    // The largest signed 32-bit value, next to a negative x: a position read through a narrower or
    // unsigned type comes back changed.
    s.pill_y = 2147483647;
    s.shortcut = "Alt+Space";
    s.transforms.remove_fillers = true;
    s.transforms.enable_backtrack = true;
    s.transforms.filler_words = std::vector<std::string>{"um", "uh"};
    // An explicit empty list beside the filled filler_words, so that both shapes go through the
    // record.
    s.transforms.backtrack_triggers = std::vector<std::string>{};
    // The tab and the line break are control characters, which JSON text may hold only in escaped
    // form.
    s.transforms.dictionary = {DictionaryRule{"zelm pad", "ZelmPad"}, DictionaryRule{"tab\there", "line\nbreak"}};
    s.transforms.snippets = {Snippet{"my address", "1 Main St\r\nSpringfield"}};
    s.stats_enabled = false;
    // The largest unsigned 32-bit value; passing through a signed 32-bit integer it would turn
    // negative.
    s.typing_baseline_wpm = 4294967295u;
    s.language = "hi";
    s.multilingual_enabled = true;
    s.model = "ggml-small.bin";
    s.dictation_mode = DictationMode::Instant;
    s.onboarding_seen = true;
    s.update_auto_check = false;
    s.sounds_enabled = true;
    // Raw UTF-8 bytes. A hex escape runs on for as long as hex digits follow, so the letter t ends
    // the first pair here; a letter from a to f in its place would be swallowed by the escape.
    s.notes_dir = "/home/user/Notes \xC3\xA9t\xC3\xA9";
    s.failed_note_deletions = {"a-note", "b-note"};
    s.pinned_notes = {"pinned one.md"};
    s.vocabulary = {"Kubernetes", "\xE0\xA4\xA8\xE0\xA4\xAE\xE0\xA4\xB8\xE0\xA5\x8D\xE0\xA4\xA4\xE0\xA5\x87"};
    s.spoken_punctuation = true;
    s.no_punctuation_apps = {"slack.exe"};
    s.punctuation = false;
    s.launch_at_login = false;
    s.pill_always_on = true;
    s.pill_slot.reset();
    s.show_shortcut_on_pill = false;
    s.shortcut_on_pill_auto_hidden = true;
    s.main_window_mode = MainWindowMode::Maximized;
    s.open_window_shortcut = "CmdOrCtrl+Shift+Z";
    s.long_dictation_hold = false;
    s.show_live_preview = false;
    s.save_recordings = false;
    // The id p1 ties three fields together: this prompt, default_id and the first entry of
    // prompt_order. Rename it in all three.
    s.prompts.custom = {Prompt{"p1", "Email", "Write this as an email:\n{{text}}"}};
    s.prompts.default_id = "p1";
    s.prompts.set_aside = {Prompt{"p0", "Old \x01", "body"}};
    s.prompt_order = {"p1", "builtin-summary"};
    s.settings_schema = 1;
    return s;
}

// Puts each key into its state object as stored, the way the start-up
// loader does before its bounds.
inline void fill_state(App& app, const PersistedSettings& s) {
    // Values go in unchanged, with no clamping, so a test that puts an extreme number in the
    // record finds the same number in the state.
    app.get<SelectedMic>().name = s.mic;
    app.get<InjectSettings>().method = s.inject_mode;
    app.get<InjectSettings>().trailing_space = s.trailing_space;
    app.get<SilenceMs>().ms = s.silence_ms;
    app.get<History>().limit = s.history_size;
    app.get<History>().unlimited = s.history_unlimited;
    app.get<PersistHistory>().enabled = s.persist_history;
    app.get<PillPosition>().x = s.pill_x;
    app.get<PillPosition>().y = s.pill_y;
    app.get<CurrentShortcut>().configured = s.shortcut;
    // Has to be a reference: a plain auto would fill a copy and leave the app's own state
    // untouched.
    auto& t = app.get<TransformState>();
    t.remove_fillers = s.transforms.remove_fillers;
    t.enable_backtrack = s.transforms.enable_backtrack;
    t.filler_words = s.transforms.filler_words;
    t.backtrack_triggers = s.transforms.backtrack_triggers;
    t.dictionary = s.transforms.dictionary;
    t.snippets = s.transforms.snippets;
    // The vocabulary and spoken punctuation sit at the top level of the record, not under its
    // transforms, yet share the transform state.
    t.vocabulary = s.vocabulary;
    t.spoken_punctuation = s.spoken_punctuation;
    app.get<StatsState>().enabled = s.stats_enabled;
    app.get<StatsState>().typing_baseline_wpm = s.typing_baseline_wpm;
    app.get<LanguageState>().language = s.language;
    app.get<LanguageState>().multilingual = s.multilingual_enabled;
    app.get<ModelSelection>().model = s.model;
    app.get<DictationModeState>().mode = s.dictation_mode;
    app.get<OnboardingSeen>().seen = s.onboarding_seen;
    app.get<UpdateAutoCheck>().enabled = s.update_auto_check;
    app.get<SoundsEnabled>().enabled = s.sounds_enabled;
    app.get<NotesDir>().dir = s.notes_dir;
    // Built from an iterator range, so the state's container need not be the record's vector type.
    app.get<FailedNoteDeletions>().ids = {s.failed_note_deletions.begin(), s.failed_note_deletions.end()};
    app.get<PinnedNotes>().files = {s.pinned_notes.begin(), s.pinned_notes.end()};
    app.get<NoPunctuationApps>().apps = s.no_punctuation_apps;
    app.get<Punctuation>().enabled = s.punctuation;
    app.get<LaunchAtLogin>().enabled = s.launch_at_login;
    app.get<PillController>().pinned = s.pill_always_on;
    // The sense flips here: the record says show, the state says hidden. The full record's false
    // becomes true, and code that builds a record from the state has to flip it back.
    app.get<PillController>().keycaps_hidden = !s.show_shortcut_on_pill;
    app.get<PillController>().slot = s.pill_slot;
    app.get<PillController>().keycaps_auto_hidden = s.shortcut_on_pill_auto_hidden;
    app.get<MainWindowModeState>().mode = s.main_window_mode;
    app.get<OpenWindowShortcut>().configured = s.open_window_shortcut;
    app.get<LongDictationHold>().enabled = s.long_dictation_hold;
    app.get<ShowLivePreview>().enabled = s.show_live_preview;
    app.get<Recordings>().saving = s.save_recordings;
    auto& p = app.get<PromptStore>();
    p.custom = s.prompts.custom;
    p.default_id = s.prompts.default_id;
    p.set_aside = s.prompts.set_aside;
    // The order is a top-level key of the record, while the other three prompt fields come from
    // its nested prompts.
    p.order = s.prompt_order;
    app.get<SettingsSchema>().version = s.settings_schema;
}

}  // namespace zelmapp::settings::testing
