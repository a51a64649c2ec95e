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
#include "transforms/state.h"
#include "updater/state.h"

namespace zelmapp::settings {
namespace {

template <class Set>
std::vector<std::string> sorted(const Set& set) {
    std::vector<std::string> out(set.begin(), set.end());
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

PersistedSettings snapshot_from_state(const App& app) {
    PersistedSettings s;
    {
        auto& mic = app.get<SelectedMic>();
        std::lock_guard lock(mic.mu);
        s.mic = mic.name;
    }
    {
        auto& inject = app.get<InjectSettings>();
        {
            std::lock_guard lock(inject.method_mu);
            s.inject_mode = inject.method;
        }
        std::lock_guard lock(inject.trailing_space_mu);
        s.trailing_space = inject.trailing_space;
    }
    {
        auto& silence = app.get<SilenceMs>();
        std::lock_guard lock(silence.mu);
        s.silence_ms = silence.ms;
    }
    {
        auto& history = app.get<History>();
        std::lock_guard lock(history.mu);
        s.history_size = history.limit;
        s.history_unlimited = history.unlimited;
    }
    s.persist_history = app.get<PersistHistory>().enabled.load();
    {
        auto& pill = app.get<PillPosition>();
        {
            std::lock_guard lock(pill.x_mu);
            s.pill_x = pill.x;
        }
        std::lock_guard lock(pill.y_mu);
        s.pill_y = pill.y;
    }
    {
        auto& shortcut = app.get<CurrentShortcut>();
        std::lock_guard lock(shortcut.mu);
        s.shortcut = shortcut.configured;
    }
    {
        // The vocabulary and the spoken-punctuation switch live with the
        // transforms but are stored as keys of their own.
        auto& t = app.get<TransformState>();
        std::lock_guard lock(t.mu);
        s.transforms.remove_fillers = t.remove_fillers;
        s.transforms.enable_backtrack = t.enable_backtrack;
        s.transforms.filler_words = t.filler_words;
        s.transforms.backtrack_triggers = t.backtrack_triggers;
        s.transforms.dictionary = t.dictionary;
        s.transforms.snippets = t.snippets;
        s.vocabulary = t.vocabulary;
        s.spoken_punctuation = t.spoken_punctuation;
    }
    {
        auto& stats = app.get<StatsState>();
        std::lock_guard lock(stats.mu);
        s.stats_enabled = stats.enabled;
        s.typing_baseline_wpm = stats.typing_baseline_wpm;
    }
    {
        auto& language = app.get<LanguageState>();
        std::lock_guard lock(language.mu);
        s.language = language.language;
        s.multilingual_enabled = language.multilingual;
    }
    {
        auto& model = app.get<ModelSelection>();
        std::lock_guard lock(model.mu);
        s.model = model.model;
    }
    {
        auto& mode = app.get<DictationModeState>();
        std::lock_guard lock(mode.mu);
        s.dictation_mode = mode.mode;
    }
    s.onboarding_seen = app.get<OnboardingSeen>().seen.load();
    s.update_auto_check = app.get<UpdateAutoCheck>().enabled.load();
    s.sounds_enabled = app.get<SoundsEnabled>().enabled.load();
    {
        auto& notes = app.get<NotesDir>();
        std::lock_guard lock(notes.mu);
        s.notes_dir = notes.dir;
    }
    {
        // Sorted so that the file does not depend on how a set holds them.
        auto& failed = app.get<FailedNoteDeletions>();
        std::lock_guard lock(failed.mu);
        s.failed_note_deletions = sorted(failed.ids);
    }
    {
        auto& pinned = app.get<PinnedNotes>();
        std::lock_guard lock(pinned.mu);
        s.pinned_notes = sorted(pinned.files);
    }
    {
        auto& apps = app.get<NoPunctuationApps>();
        std::lock_guard lock(apps.mu);
        s.no_punctuation_apps = apps.apps;
        s.punctuation = app.get<Punctuation>().enabled.load();
        s.save_recordings = app.get<Recordings>().saving.load();
    }
    s.launch_at_login = app.get<LaunchAtLogin>().enabled.load();
    {
        auto& pill = app.get<PillController>();
        std::lock_guard lock(pill.mu);
        s.pill_always_on = pill.pinned;
        s.pill_slot = pill.slot;
        s.show_shortcut_on_pill = !pill.keycaps_hidden;
        s.shortcut_on_pill_auto_hidden = pill.keycaps_auto_hidden;
    }
    {
        auto& mode = app.get<MainWindowModeState>();
        std::lock_guard lock(mode.mu);
        s.main_window_mode = mode.mode;
    }
    {
        auto& shortcut = app.get<OpenWindowShortcut>();
        std::lock_guard lock(shortcut.mu);
        s.open_window_shortcut = shortcut.configured;
    }
    s.long_dictation_hold = app.get<LongDictationHold>().enabled.load();
    s.show_live_preview = app.get<ShowLivePreview>().enabled.load();
    {
        auto& store = app.get<PromptStore>();
        std::lock_guard lock(store.mu);
        s.prompts.custom = store.custom;
        s.prompts.default_id = store.default_id;
        s.prompts.set_aside = store.set_aside;
        s.prompt_order = store.order;
    }
    s.settings_schema = app.get<SettingsSchema>().version.load();
    return s;
}

std::string get_settings(App& app) {
    {
        // A page that has read the lists may replace them from now on.
        auto& token = app.get<WholeListTokenStore>();
        std::lock_guard lock(token.mu);
        token.loaded = true;
    }
    return to_ordered_json(snapshot_from_state(app)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace zelmapp::settings
