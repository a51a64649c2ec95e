// The shortcut tests' application: the settings test app on the simulated
// desktop, with what the shortcuts hand on recorded and a start-up that loads a
// settings file the test writes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "log_recorder.h"
#include "settings/document.h"
#include "settings/support.h"
#include "shell/chord.h"
#include "shell/dispatch.h"
#include "shell/reply_log.h"
#include "app/shortcuts.h"
#include "app/shortcuts.h"
#include "pill/pill.h"

namespace zelmapp::shortcut_testing {

using settings::testing::TestApp;
using test_support::LogRecorder;

inline platform::Shortcut chord(const std::string& text) {
    auto parsed = lib::parse_chord(text);
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(platform::Shortcut{});
}

// What the shortcut code handed to the main window and the pill.
struct Seams {
    int home_visits = 0;
    std::vector<pill::ShortcutStatus> statuses;

    Seams() = default;
    // Takes the place of the main window's home page and the pill on `app`.
    void attach(App& app) {
        auto& links = app.get<ShortcutLinks>();
        links.navigate_home = [this](App&) { ++home_visits; };
        links.shortcut_status = [this](App&, const pill::ShortcutStatus& s) { statuses.push_back(s); };
    }
    Seams(const Seams&) = delete;
    Seams& operator=(const Seams&) = delete;

    std::optional<pill::ShortcutStatus> last_status() const {
        return statuses.empty() ? std::nullopt : std::optional(statuses.back());
    }
};

struct ShortcutApp {
    TestApp t;
    LogRecorder log;
    Seams seams;

    ShortcutApp() { seams.attach(t.app()); }

    App& app() { return t.app(); }
    platform::sim::SimFramework& fw() { return t.sim.framework(); }

    // The presses the session machine took: with no model loaded yet, it
    // turns each one away with this line.
    int triggers() const {
        int n = 0;
        for (const auto& l : log.lines()) n += l.message == "trigger ignored — Whisper model still loading";
        return n;
    }

    // Writes settings.json with these chords and loads it as the start-up
    // does: both dictation texts hold the saved chord until registration.
    void load(const std::string& saved, const std::optional<std::string>& show_window = std::nullopt) {
        nlohmann::json file = {{"shortcut", saved}, {"settings_schema", 1}};
        file["open_window_shortcut"] = show_window ? nlohmann::json(*show_window) : nlohmann::json(nullptr);
        t.write_settings(file.dump(2));
        auto loaded = settings::load_startup_settings(app());
        settings::testing::fill_state(app(), loaded.settings);
        app().get<CurrentShortcut>().registered = loaded.settings.shortcut;
    }

    // load, then the start-up registration.
    void start(const std::string& saved, const std::optional<std::string>& show_window = std::nullopt) {
        load(saved, show_window);
        lib::register_startup_shortcuts(app());
    }

    nlohmann::json saved_settings() const { return nlohmann::json::parse(t.read_settings()); }

    std::string configured() { return app().get<CurrentShortcut>().configured; }
    std::string registered() { return app().get<CurrentShortcut>().registered; }

    platform::Reply send(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        auto replies = std::make_shared<testing_support::ReplyLog>();
        platform::CommandCall call{name, std::move(args), "main", replies->responder()};
        EXPECT_TRUE(lib::dispatch_command(app(), std::move(call)));
        EXPECT_TRUE(replies->wait_for(1));
        auto got = replies->replies();
        return got.empty() ? platform::Reply{platform::Reply::Kind::Rejection, "\"no reply\"", {}} : got.front();
    }
};

}  // namespace zelmapp::shortcut_testing
