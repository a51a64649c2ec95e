// Shared state objects that hold the user's settings, one per concern. Each
// holds one part of the settings record behind its own lock or as an atomic;
// the start-up loader fills them from settings.json and each setter changes
// its object and then saves. A caller releases its object's lock before it
// saves the settings.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/dictation_mode.h"
#include "settings/provenance.h"
#include "settings/values.h"

namespace zelmapp {

struct App;

namespace settings {

struct PersistedSettings;
struct KnownFile;

// Defaults of the settings record that the registry's initial values share
// with the default record, so the two cannot drift apart.
inline constexpr uint32_t DEFAULT_SILENCE_MS = 0;  // 0: keep listening until stopped
inline constexpr bool DEFAULT_SHOW_LIVE_PREVIEW = true;

}  // namespace settings

// How the main window opens; Auto means the user never expressed a preference.
enum class MainWindowMode : uint8_t { Auto, Normal, Maximized };

constexpr std::string_view main_window_mode_name(MainWindowMode mode) {
    switch (mode) {
        case MainWindowMode::Normal: return "normal";
        case MainWindowMode::Maximized: return "maximized";
        case MainWindowMode::Auto: break;
    }
    return "auto";
}

// Silence cutoff in milliseconds (settings key silence_ms); 0 keeps listening.
struct SilenceMs {
    std::mutex mu;
    uint32_t ms = settings::DEFAULT_SILENCE_MS;
};

// The last non-zero cutoff, restored when keep-listening is turned off.
struct LastSilenceCutoff {
    std::mutex mu;
    uint32_t ms = 2000;
};

// The dictation chord (settings key shortcut): the chord the user stored
// (`configured`: what saves, the settings page and set_shortcut's same-text
// test see) and the chord in force for it (`registered`: what presses are
// matched against, what the pill shows and what set_shortcut releases and
// restores). They differ only while the fallback stands in for a chord the
// system refused at start. When no chord could be registered at all,
// `registered` still names the last one tried.
struct CurrentShortcut {
    std::mutex mu;
    std::string configured = "CmdOrCtrl+Shift+U";
    std::string registered = "CmdOrCtrl+Shift+U";
};

// The show-window chord the user stored, and the chord registered with the
// system for it now (absent when registration failed or nothing is stored).
struct OpenWindowShortcut {
    std::mutex mu;
    std::optional<std::string> configured;
    std::optional<std::string> registered;
};

struct MainWindowModeState {
    std::mutex mu;
    MainWindowMode mode = MainWindowMode::Auto;
};

// Whether the main window was last seen maximized; none until first seen.
struct LastWindowShape {
    std::mutex mu;
    std::optional<bool> maximized;
};

// Dictation language code (or "auto") and the multilingual switch, under one lock.
struct LanguageState {
    std::mutex mu;
    std::string language = "en";
    bool multilingual = false;
};

// Program file names of applications that get no automatic punctuation.
struct NoPunctuationApps {
    std::mutex mu;
    std::vector<std::string> apps;
};

// Keep the punctuation the model adds.
struct Punctuation {
    std::atomic<bool> enabled{true};
};

// The chosen speech model's identifier; none means the built-in model. Readers
// copy the value under the lock and release it before using it.
struct ModelSelection {
    std::mutex mu;
    std::optional<std::string> model;
};

struct DictationModeState {
    std::mutex mu;
    DictationMode mode = DictationMode::Flow;
};

// The transform switches and lists, under one lock. An own list that is
// absent means the built-in one; an empty own list means exactly no words.
struct TransformState {
    std::mutex mu;
    std::vector<DictionaryRule> dictionary;
    std::vector<Snippet> snippets;
    std::vector<std::string> vocabulary;
    std::optional<std::vector<std::string>> filler_words;
    std::optional<std::vector<std::string>> backtrack_triggers;
    bool remove_fillers = false;
    bool enable_backtrack = false;
    bool spoken_punctuation = false;
};

// The saved pill spot (settings keys pill_x, pill_y), each part behind its
// own lock. Read one after the other, never both locks at once.
struct PillPosition {
    std::mutex x_mu;
    std::optional<int32_t> x;
    std::mutex y_mu;
    std::optional<int32_t> y;
};

// The first-run tour was seen.
struct OnboardingSeen {
    std::atomic<bool> seen{false};
};

// The settings file's schema version.
struct SettingsSchema {
    std::atomic<uint32_t> version{1};
};

struct LaunchAtLogin {
    std::atomic<bool> enabled{true};
};

// The start and done sound cues.
struct SoundsEnabled {
    std::atomic<bool> enabled{false};
};

struct LongDictationHold {
    std::atomic<bool> enabled{true};
};

// Show the live caption while the user speaks.
struct ShowLivePreview {
    std::atomic<bool> enabled{settings::DEFAULT_SHOW_LIVE_PREVIEW};
};

// Assembles the settings record from the state objects that hold it while
// the program runs, each under its own lock. Most of those objects belong to
// the subsystems above settings, so the wiring that registers them hands the
// reader over.
using SettingsReader = settings::PersistedSettings (*)(const App& app);

// What the settings saves share: the save lock held for the whole of every
// save, the provenance of the file this run loaded or last wrote, the banner
// sentence of the last failed save still showing, and whether this run has
// made its backup. The provenance and banner locks are each held only to copy
// a value in or out, never together, and never with a state object's lock.
struct SettingsSaveState {
    // Set once, when the state is registered and before any thread runs; a
    // save without one stops the program rather than write defaults over the
    // user's file.
    SettingsReader read_record = nullptr;

    std::mutex save_mu;

    std::mutex provenance_mu;
    settings::SettingsProvenance provenance;  // unreadable until the start-up load records one

    std::mutex banner_mu;
    std::optional<std::string> banner;

    std::atomic<bool> routine_backup_done{false};
    // The unreadable file the start-up load already copied aside (under
    // provenance_mu): a save that finds those same bytes needs no second copy.
    std::optional<settings::SettingsProvenance> preserved_at_load;

    // What this run last read from settings.json or wrote to it, with the
    // reading of those bytes; a save that finds the very same bytes there
    // takes that reading instead of parsing the file again. Under save_mu.
    std::shared_ptr<const settings::KnownFile> known_file;
};

}  // namespace zelmapp
