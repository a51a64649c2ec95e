/*
 * Calls the app's setup commands by name through the simulated framework and compares the JSON
 * reply, the state held by the app and the settings.json on disk. A call travels from the
 * framework's handler into lib::dispatch_command and comes back through a pending reply that the
 * fixture waits for. Failures are set up in the simulated files, system or framework ahead of the
 * call they should hit. A few tests run a function directly, such as the first-run registration,
 * which has then finished by the time it returns.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "audio/input_devices.h"
#include "audio/state.h"
#include "pill/state.h"
#include "app/info_commands.h"
#include "settings/launch_at_login.h"
#include "settings/listening.h"
#include "shell/dispatch.h"
#include "history/folders.h"
#include "shell/folders.h"
#include "app/window_events.h"
#include "support.h"

namespace zelmapp::setup_testing {
namespace {

using platform::Reply;

// GoogleTest builds a new fixture for each test, so every test starts with its own TestApp and no
// settings left from another.
class Commands : public ::testing::Test {
protected:
    void SetUp() override {
        fw().set_command_handler([this](platform::CommandCall call) {
            return lib::dispatch_command(t.app(), std::move(call));
        });
    }
    platform::sim::SimFramework& fw() { return t.sim.framework(); }
    // Waits for the answer, so state can be checked as soon as this returns. A missing reply is
    // recorded under the command's name and replaced by a default Reply; an ASSERT cannot be used
    // in a function that returns a value.
    Reply call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        auto pending = fw().call(name, std::move(args));
        auto reply = pending.wait();
        EXPECT_TRUE(reply.has_value()) << name;
        return reply.value_or(Reply{});
    }
    uint32_t silence() {
        auto& s = t.app().get<SilenceMs>();
        std::lock_guard lock(s.mu);
        return s.ms;
    }
    // The cutoff kept apart from the one in force: it still holds the last non-zero value while
    // silence() is 0.
    uint32_t last_cutoff() {
        auto& s = t.app().get<LastSilenceCutoff>();
        std::lock_guard lock(s.mu);
        return s.ms;
    }

    TestApp t;
};

TEST_F(Commands, SetSilenceMsTable) {
    // Non-zero values are clamped to 500 through 5000, so 499 is stored as 500 and 60000 as 5000,
    // and the remembered cutoff takes the clamped value too.
    const std::pair<uint32_t, uint32_t> cases[] = {{1, 500},     {499, 500},   {500, 500},   {501, 501},
                                                   {4999, 4999}, {5000, 5000}, {60000, 5000}};
    for (auto [given, stored] : cases) {
        EXPECT_EQ(call("set_silence_ms", {{"ms", given}}).json, "null");
        EXPECT_EQ(silence(), stored) << given;
        EXPECT_EQ(last_cutoff(), stored) << given;
    }
    // Zero is stored as it is, not raised to 500, and leaves the remembered cutoff at the 5000
    // from the table's last row.
    EXPECT_EQ(call("set_silence_ms", {{"ms", 0}}).json, "null");
    EXPECT_EQ(silence(), 0u);
    EXPECT_EQ(last_cutoff(), 5000u);
    // A negative number or a string is rejected rather than clamped or converted, and the 0 stored
    // just before stays.
    for (nlohmann::json bad : {nlohmann::json(-1), nlohmann::json("3000")}) {
        EXPECT_EQ(call("set_silence_ms", {{"ms", bad}}).kind, Reply::Kind::Rejection);
        EXPECT_EQ(silence(), 0u);
    }
}

TEST_F(Commands, ContinuousListeningRestoresTheUsersOwnCutoff) {
    call("set_silence_ms", {{"ms", 3500}});
    call("set_continuous_listening", {{"on", true}});
    // Continuous listening puts 0 in force, so the 3500 has to survive elsewhere for the switch
    // back to restore it.
    EXPECT_EQ(silence(), 0u);
    EXPECT_TRUE(t.app().get<PillController>().keep_listening);
    call("set_continuous_listening", {{"on", false}});
    EXPECT_EQ(silence(), 3500u);
    EXPECT_FALSE(t.app().get<PillController>().keep_listening);
    auto saved = nlohmann::json::parse(read_file(t.settings_file()));
    EXPECT_EQ(saved["silence_ms"], 3500);
}

TEST_F(Commands, ContinuousListeningOffOnAFreshProfileStoresTwoSeconds) {
    // The first argument is the remembered cutoff: 0 means there is none and gives 2000, while
    // 9000 is brought down to 5000.
    EXPECT_EQ(commands::silence_ms_for_continuous(0, false), 2000u);
    EXPECT_EQ(commands::silence_ms_for_continuous(9000, false), 5000u);
    call("set_continuous_listening", {{"on", false}});
    EXPECT_EQ(silence(), 2000u);
    // A save ends by renaming a file over settings.json, so renames count saves. The count is
    // taken after the first command's own save; switching on twice must add two, as a repeated
    // value is saved again.
    auto saves = t.sim.files().count(platform::sim::FileOp::RenameOver, "settings.json");
    call("set_continuous_listening", {{"on", true}});
    call("set_continuous_listening", {{"on", true}});
    EXPECT_EQ(silence(), 0u);
    EXPECT_EQ(t.sim.files().count(platform::sim::FileOp::RenameOver, "settings.json"), saves + 2);
}

audio::InputDeviceEntry device(std::string name, std::optional<std::string> earlier = std::nullopt) {
    audio::InputDeviceEntry d;
    d.name = std::move(name);
    d.earlier_name = std::move(earlier);
    return d;
}

// An exact name wins even when an earlier row carries it as its earlier name: for "Desk", row 1 is
// chosen and not row 0. Among equal earlier names the first row wins.
TEST_F(Commands, ChosenRowCases) {
    struct Case {
        const char* what;
        std::vector<audio::InputDeviceEntry> devices;
        std::optional<std::string> stored;
        int chosen;  // -1 none
    } cases[] = {
        {"exact name beats an earlier name", {device("Mic", "Desk"), device("Desk")}, "Desk", 1},
        {"first of two earlier names", {device("A (USB)", "A"), device("A (HDMI)", "A")}, "A", 0},
        {"nothing matches", {device("One"), device("Two")}, "Three", -1},
        {"nothing stored", {device("One")}, std::nullopt, -1},
        {"no devices", {}, "One", -1},
    };
    // Taken by reference because mark_chosen writes the flags into the rows. With -1 no index can
    // match, so every row must be unmarked; the empty list only has to be accepted.
    for (auto& c : cases) {
        commands::mark_chosen(c.devices, c.stored);
        for (std::size_t i = 0; i < c.devices.size(); ++i)
            EXPECT_EQ(c.devices[i].chosen, static_cast<int>(i) == c.chosen) << c.what;
    }
}

TEST_F(Commands, ListInputDevicesMarksTheStoredChoice) {
    platform::sim::SimMic a, b;
    a.key = "a";
    a.name = "Headset";
    b.key = "b";
    b.name = "Desk";
    b.interface_name = "USB Audio";
    t.sim.audio().set_mics({a, b});
    {
        // The block releases the mutex before the command runs, since the command needs the stored
        // name to mark its row.
        auto& mic = t.app().get<SelectedMic>();
        std::lock_guard lock(mic.mu);
        mic.name = "Desk";
    }
    auto reply = call("list_input_devices");
    auto rows = nlohmann::json::parse(reply.json);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1]["chosen"], true);
    EXPECT_EQ(rows[0]["chosen"], false);
    // Position 2 comes right after the opening bracket and brace, so name is the first field. The
    // raw text is searched because parsing into nlohmann::json sorts the keys.
    EXPECT_EQ(reply.json.find("\"name\""), 2u);  // fields in their written order
}

TEST_F(Commands, SetInputDeviceLogsATagAndAnnounces) {
    LogRecorder log;
    // An empty name selects the system default.
    call("set_input_device", {{"name", ""}});
    EXPECT_TRUE(log.has("settings: selected mic = (system default)"));
    call("set_input_device", {{"name", "Bob's room mic"}});
    // The log must not carry the device's name, which can identify its owner; the state below
    // keeps it in full.
    EXPECT_FALSE(log.contains("Bob"));
    // One announcement for each of the two changes, the return to the default included.
    EXPECT_EQ(fw().events_named("zelmapp://quick-settings-changed").size(), 2u);
    auto& mic = t.app().get<SelectedMic>();
    std::lock_guard lock(mic.mu);
    EXPECT_EQ(mic.name, "Bob's room mic");
}

TEST_F(Commands, SoundsSettingIsSavedAndAFailedSaveStillAnswersNull) {
    EXPECT_EQ(call("set_sounds_enabled", {{"enabled", true}}).json, "null");
    EXPECT_EQ(nlohmann::json::parse(read_file(t.settings_file()))["sounds_enabled"], true);
    // The rename that ends the save fails, yet the reply is still null and the new value is in
    // force in memory.
    t.sim.files().fail_next(platform::sim::FileOp::RenameOver, platform::fs_code::DISK_FULL, 20, "settings.json");
    EXPECT_EQ(call("set_sounds_enabled", {{"enabled", false}}).json, "null");
    EXPECT_FALSE(t.app().get<SoundsEnabled>().enabled.load());
}

// Tried at both edges: 6 and 13 characters give the unknown text, 7 and 12 are shown.
TEST_F(Commands, BuildIdNeedsSevenToTwelveCharacters) {
    EXPECT_EQ(commands::build_id_text(""), "build unknown");
    EXPECT_EQ(commands::build_id_text("4334bc"), "build unknown");
    EXPECT_EQ(commands::build_id_text("4334bcc"), "build 4334bcc");
    EXPECT_EQ(commands::build_id_text("4334bcc01234"), "build 4334bcc01234");
    EXPECT_EQ(commands::build_id_text("4334bcc012345"), "build unknown");
}

TEST_F(Commands, NoticeRowsAndHosts) {
    auto row = commands::build_notice_entry("x", "y", {2, 0});
    EXPECT_EQ(row.licences, (std::vector<std::string>{"Apache 2.0", "MIT"}));
    auto notices = nlohmann::json::parse(call("get_open_source_notices").json);
    EXPECT_EQ(notices[0]["name"], "Whisper speech model");
    auto hosts = call("get_network_hosts").json;
    // Only the start of the raw text is compared, which fixes the order of the first two fields
    // and leaves the backup's value open.
    EXPECT_EQ(hosts.find("{\"model\":\"models.zelmapp.app\",\"model_backup\":"), 0u);
}

TEST_F(Commands, DataPathsAndOpeningTheDataFolder) {
    auto paths = nlohmann::json::parse(call("get_data_dir").json);
    EXPECT_EQ(paths["data_dir"], t.data_dir().string());
    EXPECT_EQ(paths["notes_dir"], (t.data_dir() / "notes").string());
    EXPECT_EQ(paths["history_file"], (t.data_dir() / "history.json").string());
    EXPECT_EQ(paths["models_dir"], (t.data_dir() / "models").string());

    // Deleted meanwhile: made again and opened.
    fs::remove_all(t.data_dir());
    LogRecorder log;
    EXPECT_EQ(call("open_data_dir").json, "null");
    EXPECT_TRUE(fs::is_directory(t.data_dir()));
    ASSERT_EQ(fw().opened_folders().size(), 1u);
    // The folder's full path must stay out of the log.
    EXPECT_FALSE(log.contains(t.root.path().string()));

    // A file where the folder should be.
    fs::remove_all(t.data_dir());
    // A plain file in the way is reported, not replaced. The reply is JSON text, so the message
    // arrives inside quotes.
    write_file(t.data_dir(), "x");
    EXPECT_EQ(call("open_data_dir").json, "\"the folder is not there\"");

    // With the file gone the folder can be made again, so the command gets as far as opening it
    // and meets the failure set here. Only the error's message reaches the reply, not its code.
    fs::remove(t.data_dir());
    fw().fail_op("open_folder", Error::make("launch", "no handler"));
    EXPECT_EQ(call("open_data_dir").json, "\"could not open file manager: no handler\"");
}

TEST_F(Commands, NoticesFolderMustExist) {
    // The notices folder is looked for beside the executable. Unlike the data folder it is not
    // created when absent, so the first call fails and the second succeeds.
    t.sim.system().set_executable_path(t.root.path() / "app" / "zelmapp");
    EXPECT_EQ(call("open_notices_folder").json, "\"the folder is not there\"");
    fs::create_directories(t.root.path() / "app" / "notices");
    EXPECT_EQ(call("open_notices_folder").json, "null");
}

TEST_F(Commands, OnboardingSeenIsStored) {
    call("set_onboarding_seen", {{"seen", true}});
    EXPECT_TRUE(t.app().get<OnboardingSeen>().seen.load());
    call("set_onboarding_seen", {{"seen", false}});
    EXPECT_EQ(nlohmann::json::parse(read_file(t.settings_file()))["onboarding_seen"], false);
}

// ---- launch at sign-in ----

TEST_F(Commands, AToggleBeforeTheFirstRunMakesItSkip) {
    // Even switching off counts as a choice, so the first run must register nothing and leave no
    // outcome behind.
    call("set_launch_at_login", {{"enabled", false}});
    LogRecorder log;
    settings::launch_at_login_first_run_thread(t.app());
    EXPECT_TRUE(log.has("launch_at_login: first-run registration skipped; the setting was already chosen"));
    EXPECT_FALSE(t.sim.system().launch_at_login_state());
    EXPECT_EQ(nlohmann::json::parse(call("get_launch_at_login_state").json)["first_run"], nullptr);
}

TEST_F(Commands, AToggleDuringTheFirstRunWaitsAndWins) {
    // The first run holds the gate through its registration: hold it here to play that.
    auto& gate = t.app().get<FirstRunGate>();
    std::unique_lock held(gate.mu);
    // invoke returns without waiting, and a second thread pumps the framework, because the handler
    // will block on the gate this thread holds.
    auto pending = fw().invoke("set_launch_at_login", nlohmann::json{{"enabled", false}});
    std::thread main([&] { fw().pump_until_idle(); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(pending.ready());
    // The first run's work, done while the toggle waits.
    gate.started = true;
    ASSERT_TRUE(t.sim.system().set_launch_at_login(true));
    t.app().get<LaunchAtLogin>().enabled.store(true);
    {
        auto& slot = t.app().get<FirstRunOutcome>();
        std::lock_guard lock(slot.mu);
        // A default outcome stands for a first run without errors; the toggle has to clear it, so
        // first_run reads null at the end.
        slot.outcome = settings::LaunchAtLoginOutcome{};
    }
    // Released before the join: the pumping thread is waiting for the gate and could not finish
    // otherwise.
    held.unlock();
    main.join();
    ASSERT_TRUE(pending.wait());
    EXPECT_FALSE(t.sim.system().launch_at_login_state());
    auto state = nlohmann::json::parse(call("get_launch_at_login_state").json);
    EXPECT_EQ(state["enabled"], false);
    EXPECT_EQ(state["first_run"], nullptr);
}

TEST_F(Commands, AFirstRunWhoseSaveFailsTakesTheEntryBack) {
    // Registration succeeds and only the save fails, so the entry and the flag both have to be
    // taken back, and the outcome reports both texts.
    t.sim.files().fail_next(platform::sim::FileOp::RenameOver, platform::fs_code::DISK_FULL, 20, "settings.json");
    settings::launch_at_login_first_run_thread(t.app());
    EXPECT_FALSE(t.sim.system().launch_at_login_state());
    EXPECT_FALSE(t.app().get<LaunchAtLogin>().enabled.load());
    auto state = nlohmann::json::parse(call("get_launch_at_login_state").json);
    EXPECT_EQ(state["first_run"]["registration_error"], "settings could not be saved, so ZelmApp was left off");
    EXPECT_TRUE(state["first_run"]["setting_not_saved"].is_string());
    // The settled event is sent once even when the first run fails.
    EXPECT_EQ(fw().events_named("zelmapp://launch-at-login-settled").size(), 1u);
}

TEST_F(Commands, AFirstRunThatRegistersSavesTheSetting) {
    settings::launch_at_login_first_run_thread(t.app());
    EXPECT_TRUE(t.sim.system().launch_at_login_state());
    EXPECT_EQ(nlohmann::json::parse(read_file(t.settings_file()))["launch_at_login"], true);
    auto state = call("get_launch_at_login_state").json;
    // The whole text is compared, which fixes the field order and shows that absent errors are
    // written as null, not left out.
    EXPECT_EQ(state, R"({"enabled":true,"first_run":{"unsupported":false,"registration_error":null,"setting_not_saved":null}})");
}

TEST_F(Commands, ThePackagedCopyCannotRegister) {
    t.sim.system().set_package_probe(122);
    // Switching off is answered as unsupported as well, not just switching on.
    for (bool enabled : {true, false}) {
        auto outcome = nlohmann::json::parse(call("set_launch_at_login", {{"enabled", enabled}}).json);
        EXPECT_EQ(outcome["unsupported"], true);
    }
    EXPECT_FALSE(t.sim.system().launch_at_login_state());
}

TEST_F(Commands, ARefusedRegistrationLeavesTheSettingAlone) {
    t.sim.system().fail_launch_at_login_write(Error::make("io", "the store is locked"));
    auto outcome = nlohmann::json::parse(call("set_launch_at_login", {{"enabled", true}}).json);
    EXPECT_EQ(outcome["registration_error"], "could not register at sign-in: the store is locked");
    // Clears the failure set above, so that switching off can go through.
    t.sim.system().fail_launch_at_login_write(std::nullopt);
    auto off = nlohmann::json::parse(call("set_launch_at_login", {{"enabled", false}}).json);
    EXPECT_EQ(off["registration_error"], nullptr);
}

TEST_F(Commands, PersistHistoryOutcomeKeepsItsFieldOrder) {
    // The file has to exist, or there would be nothing to remove and no failure to report.
    write_file(t.data_dir() / "history.json", "[]");
    t.sim.files().fail_next(platform::sim::FileOp::RemoveFile, 5, 20, "history.json");
    auto reply = call("set_persist_history", {{"enabled", false}});
    // The two failures are reported separately: the setting was saved although the file stayed.
    // The match stops at the opening quote, leaving the reason's wording free.
    EXPECT_EQ(reply.json.find("{\"setting_not_saved\":null,\"file_not_removed\":\""), 0u) << reply.json;
    EXPECT_FALSE(t.app().get<PersistHistory>().enabled.load());
}

TEST_F(Commands, DismissingTheFailureCardHidesIt) {
    // Built and shown first, so the last check sees a change; the window is hidden but still
    // exists.
    ASSERT_TRUE(fw().build_window(t.context.window("failure")->to_spec()));
    ASSERT_TRUE(fw().show_window("failure"));
    lib::dismiss_failure_window(t.app());
    EXPECT_FALSE(fw().window("failure")->visible);
}

}  // namespace
}  // namespace zelmapp::setup_testing
