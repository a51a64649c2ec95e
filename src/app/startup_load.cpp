/*
 * Reads the saved settings at start and spreads them over the shared state objects.
 * `load_startup_state` loads the record, decides about registration at sign-in, fills the states,
 * logs a summary, saves if a migration took place and hands the record to its caller. The order
 * matters: the decision feeds the launch-at-login state, and the save builds its record from the
 * filled states. Grouped values are written under their state's mutex, while single flags are
 * stored directly.
 */
#include "app/startup_load.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <fmt/format.h>

#include "audio/state.h"
#include "delivery/state.h"
#include "history/state.h"
#include "history/stats.h"
#include "history/store.h"
#include "notes/state.h"
#include "recognition/language.h"
#include "settings/document.h"
#include "settings/save.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/packaged.h"
#include "pill/pill.h"
#include "transforms/config.h"
#include "transforms/powermode.h"
#include "transforms/prompts.h"
#include "shell/redact.h"
#include "updater/state.h"

namespace zelmapp::lib {
namespace {

constexpr const char* TARGET = "zelmapp_lib";

// Zero is a value of its own and passes through; anything else is brought into 500 to 5000 ms. So
// 0 stays 0, 200 becomes 500, 1200 stays and 9000 becomes 5000.
uint32_t clamp_silence(uint32_t ms) { return ms == 0 ? 0 : std::clamp<uint32_t>(ms, 500, 5000); }

// Only a first run looks at how the program was installed. The packaged test comes before the
// build-folder test, so a packaged copy gives `Unsupported` without the second check. `Other`
// drops out of the switch to `ProfileNotRead`.
FirstRunSignIn decide(settings::ProfileOrigin origin, App& app) {
    switch (origin) {
        case settings::ProfileOrigin::Loaded: return FirstRunSignIn::Stored;
        case settings::ProfileOrigin::FirstRun:
            if (packaged::install_kind(app.platform.system).kind == packaged::InstallKind::Packaged)
                return FirstRunSignIn::Unsupported;
            return runs_from_build_tree(app) ? FirstRunSignIn::BuildTree : FirstRunSignIn::Register;
        case settings::ProfileOrigin::Other: break;
    }
    return FirstRunSignIn::ProfileNotRead;
}

// Runs `write` while holding the state's own `mu`, so the callback should stay short and must not
// lock the same state again. States with one mutex per field are locked by hand below.
template <class T, class F>
void locked(T& state, F&& write) {
    std::lock_guard lock(state.mu);
    write(state);
}

void load_prompts(App& app, const settings::PersistedSettings& s) {
    // Sorting the prompts is done before the lock is taken. The four results are then moved in
    // together, so a reader holding the lock cannot see a new list beside an old default or order.
    prompts::Content content =
        prompts::classify_loaded(s.prompts.custom, s.prompts.set_aside, s.prompts.default_id, s.prompt_order);
    locked(app.get<PromptStore>(), [&](PromptStore& p) {
        p.custom = std::move(content.custom);
        p.set_aside = std::move(content.set_aside);
        p.default_id = std::move(content.default_id);
        p.order = std::move(content.order);
    });
}

void fill_states(App& app, const settings::StartupSettings& loaded, FirstRunSignIn decision) {
    const settings::PersistedSettings& s = loaded.settings;
    // One corrected figure serves the silence state, the last cutoff and the pill's start-up call,
    // so the three cannot disagree.
    const uint32_t silence = clamp_silence(s.silence_ms);

    locked(app.get<SelectedMic>(), [&](SelectedMic& m) { m.name = s.mic; });
    {
        // Method and trailing space have separate mutexes. The inner block releases the first
        // before the second is taken, so the two are never held together here.
        auto& inject = app.get<InjectSettings>();
        {
            std::lock_guard lock(inject.method_mu);
            inject.method = s.inject_mode;
        }
        std::lock_guard lock(inject.trailing_space_mu);
        inject.trailing_space = s.trailing_space;
    }
    locked(app.get<SilenceMs>(), [&](SilenceMs& v) { v.ms = silence; });
    // A stored zero leaves the last cutoff at its default, so this state does not take zero from
    // the settings. With 200 stored, both states receive 500.
    if (silence != 0) locked(app.get<LastSilenceCutoff>(), [&](LastSilenceCutoff& v) { v.ms = silence; });
    {
        auto& pill = app.get<PillPosition>();
        {
            std::lock_guard lock(pill.x_mu);
            pill.x = s.pill_x;
        }
        std::lock_guard lock(pill.y_mu);
        pill.y = s.pill_y;
    }
    // Until the setup step registers it, the stored chord is also the one in use.
    locked(app.get<CurrentShortcut>(), [&](CurrentShortcut& c) {
        c.configured = s.shortcut;
        c.registered = s.shortcut;
    });
    // Only the configured half is filled. `register_startup_shortcuts` sets `registered` once it
    // knows whether the service accepted the chord.
    locked(app.get<OpenWindowShortcut>(), [&](OpenWindowShortcut& o) { o.configured = s.open_window_shortcut; });
    locked(app.get<MainWindowModeState>(), [&](MainWindowModeState& m) { m.mode = s.main_window_mode; });
    {
        // English is always known; only a language chosen for multilingual
        // dictation needs the recogniser's check.
        std::string language = "en";
        // With multilingual dictation off, the stored language is ignored and the state holds
        // "en".
        if (s.multilingual_enabled) {
            // White space around the stored word is not part of it.
            std::string_view stored = s.language;
            while (!stored.empty() && std::isspace(static_cast<unsigned char>(stored.front()))) stored.remove_prefix(1);
            while (!stored.empty() && std::isspace(static_cast<unsigned char>(stored.back()))) stored.remove_suffix(1);
            // A stored word the check does not accept becomes "auto", so an unknown language does
            // not stop the start.
            language = language::validate_stored_language(stored).value_or("auto");
        }
        // The language and the multilingual flag change under one lock, because either one alone
        // could describe a combination the user never chose.
        locked(app.get<LanguageState>(), [&](LanguageState& l) {
            l.language = std::move(language);
            l.multilingual = s.multilingual_enabled;
        });
    }
    locked(app.get<ModelSelection>(), [&](ModelSelection& m) { m.model = s.model; });
    locked(app.get<DictationModeState>(), [&](DictationModeState& d) { d.mode = s.dictation_mode; });
    transforms::load_transform_state(app.get<TransformState>(), loaded);
    {
        // The list is cleaned before locking, then moved in whole.
        auto cleaned = powermode::clamp_app_list(s.no_punctuation_apps);
        locked(app.get<NoPunctuationApps>(), [&](NoPunctuationApps& a) { a.apps = std::move(cleaned); });
    }
    app.get<Punctuation>().enabled.store(s.punctuation);
    auto& history = app.get<History>();
    history::set_unlimited(history, s.history_unlimited);
    history::set_limit(history, s.history_size);
    app.get<PersistHistory>().enabled.store(s.persist_history);
    app.get<OnboardingSeen>().seen.store(s.onboarding_seen);
    app.get<UpdateAutoCheck>().enabled.store(s.update_auto_check);
    // A profile that was not read holds false until a registration succeeds.
    app.get<LaunchAtLogin>().enabled.store(decision == FirstRunSignIn::Stored && s.launch_at_login);
    app.get<SoundsEnabled>().enabled.store(s.sounds_enabled);
    app.get<LongDictationHold>().enabled.store(s.long_dictation_hold);
    app.get<ShowLivePreview>().enabled.store(s.show_live_preview);
    app.get<Recordings>().saving.store(s.save_recordings);
    pill::startup_events(app, s.pill_always_on, s.pill_slot, s.show_shortcut_on_pill,
                               s.shortcut_on_pill_auto_hidden, silence == 0);
    stats::load(app);
    // These two values come from the settings record, not from the statistics, and are written
    // after `stats::load` so that the settings have the last word.
    locked(app.get<StatsState>(), [&](StatsState& st) {
        st.enabled = s.stats_enabled;
        st.typing_baseline_wpm = s.typing_baseline_wpm;
    });
    locked(app.get<NotesDir>(), [&](NotesDir& n) { n.dir = s.notes_dir; });
    locked(app.get<FailedNoteDeletions>(), [&](FailedNoteDeletions& f) {
        // Clearing first makes the set equal to the saved list instead of adding to what it held.
        // The pinned notes below follow the same pattern.
        f.ids.clear();
        f.ids.insert(s.failed_note_deletions.begin(), s.failed_note_deletions.end());
    });
    locked(app.get<PinnedNotes>(), [&](PinnedNotes& p) {
        p.files.clear();
        p.files.insert(s.pinned_notes.begin(), s.pinned_notes.end());
    });
    load_prompts(app, s);
}

// Reports the record as loaded, not the corrected states: a stored silence of 200 is logged as 200
// although the state holds 500.
void log_summary(const settings::PersistedSettings& s) {
    // The microphone's name is the user's; the line carries its tag.
    std::string mic = s.mic ? fmt::format("Some({})", redact::tag(*s.mic)) : std::string("None");
    // A position needs both coordinates; if only one is saved, the line says None.
    std::string pill = s.pill_x && s.pill_y ? fmt::format("Some(({}, {}))", *s.pill_x, *s.pill_y) : std::string("None");
    ZLOG_INFO(TARGET,
              "settings: applied → mic={}, inject_mode={}, trailing_space={}, silence_ms={}, history_size={} "
              "(unlimited={}), persist_history={}, shortcut={}, pill_pos={}",
              mic, s.inject_mode == settings::InjectMode::Type ? "Type" : "Paste", s.trailing_space, s.silence_ms,
              s.history_size, s.history_unlimited, s.persist_history, s.shortcut, pill);
    // Dictionary and snippets appear as counts only, which keeps the user's own words out of the
    // log.
    ZLOG_INFO(TARGET, "settings: transforms → remove_fillers={}, enable_backtrack={}, dictionary={} rules, snippets={}",
              s.transforms.remove_fillers, s.transforms.enable_backtrack, s.transforms.dictionary.size(),
              s.transforms.snippets.size());
}

}  // namespace

// An executable path that cannot be found, or has no parent folder, counts as not being a build
// tree, so a first run then goes on to `Register`. Getting an identity for CMakeCache.txt serves
// as the existence test; its contents are not read.
bool runs_from_build_tree(App& app) {
    auto exe = app.platform.system.executable_path();
    if (!exe || !exe->has_parent_path()) return false;
    return app.platform.files.identity(exe->parent_path() / "CMakeCache.txt").has_value();
}

std::string_view first_run_name(FirstRunSignIn decision) {
    // The views point at string literals, so they stay valid for the whole run. A value outside
    // the listed cases is also named "ProfileNotRead".
    switch (decision) {
        case FirstRunSignIn::Stored: return "Stored";
        case FirstRunSignIn::Register: return "Register";
        case FirstRunSignIn::Unsupported: return "Unsupported";
        case FirstRunSignIn::BuildTree: return "BuildTree";
        case FirstRunSignIn::ProfileNotRead: break;
    }
    return "ProfileNotRead";
}

StartupLoad load_startup_state(App& app) {
    settings::StartupSettings loaded = settings::load_startup_settings(app);
    app.get<SettingsSchema>().version.store(loaded.settings.settings_schema);
    StartupLoad out;
    // Decided before the states are filled, because `fill_states` turns launch at login on only
    // for a `Stored` decision.
    out.decision = decide(loaded.origin, app);
    fill_states(app, loaded, out.decision);
    log_summary(loaded.settings);
    // The one save a start can cause: the migrated record reaches the file,
    // built from the states just filled.
    if (!loaded.migrations.empty()) (void)settings::save_and_notify(app);
    // The record is moved out last, since filling the states and logging both read it.
    // `loaded.settings` must not be used after this line.
    out.settings = std::move(loaded.settings);
    return out;
}

}  // namespace zelmapp::lib
