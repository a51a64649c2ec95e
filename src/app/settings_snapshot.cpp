/*
 * Gathers the running program's settings into one record and turns that record into the JSON
 * answer for a page. The record is filled by copying from each subsystem's state in turn, through
 * short locked visits or atomic loads. No lock spans the whole pass, so a change made meanwhile
 * can show in one group and not in another. The page request first sets a flag in shared state,
 * then takes the same snapshot that a settings save reads.
 */
#include "app/settings_snapshot.h"

#include <algorithm>
#include <mutex>

#include "audio/state.h"
#include "delivery/state.h"
#include "history/state.h"
#include "notes/state.h"
#include "pill/state.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/guarded_state.h"
#include "transforms/state.h"
#include "updater/state.h"

namespace zelmapp::settings {
namespace {

// Copies the set into a vector and orders that copy by byte value, so "b", "a", "B" comes out as
// "B", "a", "b". An empty set gives an empty vector.
template <class Set>
std::vector<std::string> sorted(const Set& set) {
    std::vector<std::string> out(set.begin(), set.end());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

PersistedSettings snapshot_from_state(const App& app) {
    // A field that gets no assignment below keeps the record's default, and a save would then
    // write that default over the user's choice.
    PersistedSettings s;
    s.mic = read_state(app, &SelectedMic::name);
    // This state guards its fields with separate mutexes, so each read names the one that belongs
    // to its field.
    s.inject_mode = read_state(app, &InjectSettings::method, &InjectSettings::method_mu);
    s.trailing_space = read_state(app, &InjectSettings::trailing_space, &InjectSettings::trailing_space_mu);
    s.silence_ms = read_state(app, &SilenceMs::ms);
    // Limit and switch are copied in one visit, so they belong to the same moment.
    with_state<History>(app, [&](auto& history) {
        s.history_size = history.limit;
        s.history_unlimited = history.unlimited;
    });
    s.persist_history = app.get<PersistHistory>().enabled.load();
    s.pill_x = read_state(app, &PillPosition::x, &PillPosition::x_mu);
    s.pill_y = read_state(app, &PillPosition::y, &PillPosition::y_mu);
    s.shortcut = read_state(app, &CurrentShortcut::configured);
    // The vocabulary and the spoken-punctuation switch live with the
    // transforms but are stored as keys of their own.
    with_state<TransformState>(app, [&](auto& t) {
        s.transforms.remove_fillers = t.remove_fillers;
        s.transforms.enable_backtrack = t.enable_backtrack;
        s.transforms.filler_words = t.filler_words;
        s.transforms.backtrack_triggers = t.backtrack_triggers;
        s.transforms.dictionary = t.dictionary;
        s.transforms.snippets = t.snippets;
        s.vocabulary = t.vocabulary;
        s.spoken_punctuation = t.spoken_punctuation;
    });
    with_state<StatsState>(app, [&](auto& stats) {
        s.stats_enabled = stats.enabled;
        s.typing_baseline_wpm = stats.typing_baseline_wpm;
    });
    with_state<LanguageState>(app, [&](auto& language) {
        s.language = language.language;
        s.multilingual_enabled = language.multilingual;
    });
    s.model = read_state(app, &ModelSelection::model);
    s.dictation_mode = read_state(app, &DictationModeState::mode);
    s.onboarding_seen = app.get<OnboardingSeen>().seen.load();
    s.update_auto_check = app.get<UpdateAutoCheck>().enabled.load();
    s.sounds_enabled = app.get<SoundsEnabled>().enabled.load();
    s.notes_dir = read_state(app, &NotesDir::dir);
    // Sorted so that the file does not depend on how a set holds them.
    s.failed_note_deletions = sorted(read_state(app, &FailedNoteDeletions::ids));
    s.pinned_notes = sorted(read_state(app, &PinnedNotes::files));
    s.no_punctuation_apps = read_state(app, &NoPunctuationApps::apps);
    s.punctuation = app.get<Punctuation>().enabled.load();
    s.save_recordings = app.get<Recordings>().saving.load();
    s.launch_at_login = app.get<LaunchAtLogin>().enabled.load();
    with_state<PillController>(app, [&](auto& pill) {
        s.pill_always_on = pill.pinned;
        s.pill_slot = pill.slot;
        // Stored in the opposite sense: keycaps_hidden false becomes show_shortcut_on_pill true.
        s.show_shortcut_on_pill = !pill.keycaps_hidden;
        s.shortcut_on_pill_auto_hidden = pill.keycaps_auto_hidden;
    });
    s.main_window_mode = read_state(app, &MainWindowModeState::mode);
    s.open_window_shortcut = read_state(app, &OpenWindowShortcut::configured);
    s.long_dictation_hold = app.get<LongDictationHold>().enabled.load();
    s.show_live_preview = app.get<ShowLivePreview>().enabled.load();
    with_state<PromptStore>(app, [&](auto& store) {
        s.prompts.custom = store.custom;
        s.prompts.default_id = store.default_id;
        s.prompts.set_aside = store.set_aside;
        s.prompt_order = store.order;
    });
    s.settings_schema = app.get<SettingsSchema>().version.load();
    return s;
}

std::string get_settings(App& app) {
    {
        // A page that has read the lists may replace them from now on.
        auto& token = app.get<WholeListTokenStore>();
        // The inner block releases this lock before the snapshot starts, so it is not held while
        // other states are locked.
        std::lock_guard lock(token.mu);
        token.loaded = true;
    }
    // Invalid UTF-8, such as a stray 0xFF byte in a folder name, becomes U+FFFD; the default
    // handler would throw and leave the page without an answer.
    return to_ordered_json(snapshot_from_state(app)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zelmapp::settings
