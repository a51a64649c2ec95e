/*
 * Pins the contract between the app's windows and its command core: which commands exist, which
 * arguments they take, on which kind of thread they run and the exact JSON they answer. The table
 * tests compare hand-written lists with the registered entries. The fixture tests push calls
 * through lib::dispatch_command on a simulated desktop, where a responder records answers in a
 * ReplyLog that the test then reads. An answer may come from a worker, so tests wait for the first
 * one, and those that guard against a second shut the runtime down before counting again. The last
 * tests call args::read and the reply writers directly, without a dispatcher.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "log_recorder.h"
#include "shell/args.h"
#include "shell/command_table.h"
#include "shell/commands.h"
#include "shell/diag.h"
#include "shell/dispatch.h"
#include "app/state_registration.h"
#include "updater/feed.h"
#include "shell/tasks.h"
#include "app/window_events.h"
#include "shell/reply_log.h"

namespace zelmapp {
namespace {

using commands::CommandKind;
using nlohmann::json;
using platform::Reply;
using testing_support::ReplyLog;
using testing_support::SimApp;
using test_support::LogRecorder;

using Payload = std::variant<json, std::vector<uint8_t>>;

// Stands for a call whose body is raw bytes instead of JSON. No expectation depends on the three
// values, only on the payload being the byte alternative of the variant.
const Payload BYTES = std::vector<uint8_t>{1, 2, 3};

// Replies are compared as serialized JSON, so an expected sentence has to be quoted and escaped
// the same way: json_text("stable") gives the eight characters "stable" with its quotes. The input
// must be valid UTF-8, because dump() throws on anything else.
std::string json_text(std::string_view s) { return json(s).dump(); }
// The JSON form of commands::NOT_READY, ready to compare with Reply::json; the constant of the
// same name in commands is the bare text.
const std::string NOT_READY = json_text(commands::NOT_READY);

// What one dispatched call led to, as a snapshot taken when send returns. An answer arriving later
// shows up only in the log held by keep.
struct Sent {
    // The return value of dispatch_command. It is true for a call that is then rejected as well,
    // and false only when the core leaves the call to the host.
    bool taken = false;
    std::vector<Reply> replies;
};

// Gives each test its own simulated app with state registered and a running task runtime, so that
// immediate and background commands can both be dispatched.
class Dispatch : public ::testing::Test {
protected:
    void SetUp() override {
        // Registration has to come before the first dispatch, since handlers work on the state
        // held in desk. GoogleTest builds a new fixture for each test, so nothing registered here
        // carries over to the next one.
        lib::register_state(desk.registry, updater::Feed::production());
        desk.app.tasks = &runtime;
    }

    // Dispatches one call and waits for its answer when a handler took it.
    Sent send(std::string name, Payload payload = json::object(), std::string window = "main") {
        // The log is shared between this call and keep, and it is stored before dispatching. A
        // worker that answers after send has returned, or after a failed assertion has left the
        // test, therefore still writes to a live log.
        auto log = std::make_shared<ReplyLog>();
        keep.push_back(log);
        platform::CommandCall call{std::move(name), std::move(payload), std::move(window), log->responder()};
        Sent s;
        s.taken = lib::dispatch_command(desk.app, std::move(call));
        // Background commands answer from another thread, so the replies are read only after the
        // first has arrived. A call that was not taken is owed no answer, and waiting for one
        // would be pointless.
        if (s.taken) log->wait_for(1);
        s.replies = log->replies();
        return s;
    }

    // The order of these three members matters. runtime is built from desk.sim.threads(), so desk
    // must come first, and destruction runs backwards: the runtime goes before the logs and the
    // desktop its tasks may still be using.
    SimApp desk;
    std::vector<std::shared_ptr<ReplyLog>> keep;  // outlives the runtime's workers
    tasks::Runtime runtime{desk.sim.threads()};
};

// ---- the table ----

const std::vector<std::string> ALL_NAMES = {
    // shell
    "get_diagnostic_summary", "save_diagnostic_file", "open_help", "open_main_window", "take_pending_route",
    "set_main_window_text_focus",
    // settings
    "get_settings", "get_save_banner", "get_app_version", "get_build_id", "get_build_features", "get_network_hosts",
    "get_disk_leftovers", "get_data_dir", "open_data_dir", "open_notices_folder", "get_open_source_notices",
    "set_onboarding_seen", "get_launch_at_login_state", "set_launch_at_login", "set_open_window_shortcut",
    "set_shortcut", "get_open_window_shortcut_active",
    // audio
    "list_input_devices", "set_input_device", "set_silence_ms", "set_sounds_enabled", "start_mic_test",
    "stop_mic_test", "set_continuous_listening",
    // recognition
    "list_models", "list_model_catalog", "download_model", "model_download_in_progress", "delete_model",
    "open_models_dir", "set_model", "get_model_status", "check_model_memory", "set_language",
    "get_preview_model_state", "download_preview_model", "cancel_preview_model_download", "remove_preview_model",
    // session
    "start_listening", "stop_listening", "cancel_listening", "get_app_state", "set_dictation_mode",
    "set_long_dictation_hold",
    // transforms
    "get_transform_defaults", "set_transform_flags", "set_filler_words", "set_backtrack_triggers", "set_dictionary",
    "set_snippets", "set_vocabulary", "get_app_choices", "pick_app", "set_no_punctuation_apps", "set_punctuation",
    "set_spoken_punctuation", "get_prompts", "set_prompts", "set_prompt_order", "reset_prompts", "render_prompt",
    "render_history_prompt", "open_prompts_page",
    // delivery
    "copy_to_clipboard", "set_inject_mode", "set_trailing_space", "get_pending_notice", "clear_pending_notice",
    "show_notice_row", "get_failure_card", "resize_failure_window", "dismiss_failure_window",
    "get_delivery_activity",
    // pill
    "sync_pill", "pill_rendered", "activate_pill_slot", "set_pill_slot", "set_pill_pinned", "note_pill_gesture",
    "set_pill_hit_rect", "reset_pill_position", "set_pill_position", "set_pill_interacting",
    "set_show_shortcut_on_pill", "set_show_live_preview",
    // history
    "get_history", "get_history_heard", "delete_history_entry", "delete_history_entries", "clear_history",
    "set_history_entry_name", "save_history_as_notes", "set_history_size", "set_history_unlimited",
    "set_persist_history", "reveal_history_file", "get_history_disk_warning", "copy_notice_text",
    "set_save_recordings", "get_recordings_usage", "get_history_recordings", "delete_history_recording",
    "delete_selected_recordings", "preview_recordings_cleanup", "open_recordings_dir", "export_recording",
    "read_recording", "get_stats", "set_stats_enabled", "set_typing_baseline_wpm", "reset_stats",
    "acknowledge_milestone", "save_stats_card",
    // notes
    "get_notes", "save_note", "delete_note", "set_note_pinned", "open_notes_window", "take_pending_note",
    "open_notes_dir", "pick_notes_dir", "set_notes_dir", "set_notes_unsaved",
    // updater
    "check_for_update", "download_update", "install_update", "get_update_state", "get_update_channel",
    "set_update_auto_check",
};

TEST(CommandTable, RegistersExactlyTheCommandsOfTheContractEachOnce) {
    // Checks the list above before it is used as the reference, so a name dropped from it or added
    // to it by accident is reported as a wrong count rather than as a confusing difference between
    // two long sets. Adding a command means changing both the list and this number.
    ASSERT_EQ(ALL_NAMES.size(), 135u);
    auto rows = commands::all_commands();
    // A multiset keeps repeats, where a set would hide them: a command registered twice gives two
    // equal elements against one in ALL_NAMES, and the comparison fails. Order is ignored on both
    // sides.
    std::multiset<std::string> registered;
    for (const auto& e : rows) registered.emplace(e.name);
    EXPECT_EQ(registered, std::multiset<std::string>(ALL_NAMES.begin(), ALL_NAMES.end()));
    // The comparison above reads the table as a list; this loop goes through find_command, the
    // lookup by name, and checks that it lands on the entry of the same name. The ASSERT stops the
    // test on a null entry, because the next lines dereference it.
    for (const auto& name : ALL_NAMES) {
        const auto* e = commands::find_command(name);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(e->name, name);
        EXPECT_NE(e->handler, nullptr) << name;
    }
}

TEST(CommandTable, EveryNameIsEightToThirtyOneBytes) {
    for (const auto& e : commands::all_commands()) {
        // Both limits are inclusive and come from the table's own constants. pick_app, with 8
        // bytes, sits on the lower one and get_open_window_shortcut_active, with 31, on the upper
        // one, so a shorter or longer new command needs the constants changed too.
        EXPECT_GE(e.name.size(), commands::MIN_NAME_BYTES) << e.name;
        EXPECT_LE(e.name.size(), commands::MAX_NAME_BYTES) << e.name;
    }
}

TEST(CommandTable, KindsFollowTheThreadContract) {
    // Only the commands that leave the calling thread are listed, here and in the background set;
    // whatever is in neither is expected to be Immediate. A new command that runs on a worker must
    // therefore be added to one of them or the test fails.
    const std::set<std::string> blocking = {
        "save_stats_card",         "copy_notice_text",      "pick_app",
        "list_input_devices",      "read_recording",        "export_recording",
        "open_models_dir",         "delete_selected_recordings", "delete_history_entries",
        "save_history_as_notes",   "set_history_entry_name", "install_update",
        "pick_notes_dir",          "open_notes_dir",        "save_diagnostic_file",
        "copy_to_clipboard",       "open_data_dir",         "preview_recordings_cleanup",
    };
    // clear_history waits a bounded time for recordings still being written,
    // which must not happen on the main thread.
    const std::set<std::string> background = {"check_for_update", "download_update", "clear_history"};
    // 18 blocking names and 3 background ones. A set silently merges duplicates, so a name typed
    // twice in the same list shows up here as a total below 21.
    ASSERT_EQ(blocking.size() + background.size(), 21u);
    for (const auto& e : commands::all_commands()) {
        std::string name(e.name);
        // The blocking set is asked first, so a name entered in both sets would be expected to be
        // BackgroundBlocking. Keep the two sets disjoint.
        CommandKind want = blocking.contains(name)     ? CommandKind::BackgroundBlocking
                           : background.contains(name) ? CommandKind::Background
                                                       : CommandKind::Immediate;
        EXPECT_EQ(e.kind, want) << name;
    }
}

// Turns an entry's declared arguments into one line that can be compared and read in a failure
// message, in declared order: set_pill_position gives "x: i32, y: i32". A command without
// arguments gives the empty string.
std::string describe_args(const commands::CommandEntry& e) {
    // A type added to ArgType needs a row here as well. names.at below throws std::out_of_range
    // for a missing one, which fails the test instead of printing a blank type.
    static const std::map<args::ArgType, std::string> names = {
        {args::ArgType::Text, "text"},         {args::ArgType::OptionalText, "text?"},
        {args::ArgType::Boolean, "bool"},      {args::ArgType::TextList, "[text]"},
        {args::ArgType::U32, "u32"},           {args::ArgType::I32, "i32"},
        {args::ArgType::U64, "u64"},           {args::ArgType::Number, "number"},
        {args::ArgType::Record, "record"},     {args::ArgType::OptionalRecord, "record?"},
        {args::ArgType::RecordList, "[record]"},
    };
    std::string out;
    for (const auto& a : e.declared_args()) {
        if (!out.empty()) out += ", ";
        out += std::string(a.key) + ": " + names.at(a.type);
    }
    return out;
}

TEST(CommandTable, DeclaresTheArgumentKeysAndTypesOfTheContract) {
    // Every command not listed takes no argument.
    const std::map<std::string, std::string> want = {
        {"open_help", "topic: text?"},
        {"set_main_window_text_focus", "focused: bool"},
        {"set_onboarding_seen", "seen: bool"},
        {"set_launch_at_login", "enabled: bool"},
        {"set_open_window_shortcut", "combo: text?"},
        {"set_shortcut", "combo: text"},
        {"set_input_device", "name: text?"},
        {"set_silence_ms", "ms: u32"},
        {"set_sounds_enabled", "enabled: bool"},
        {"set_continuous_listening", "on: bool"},
        {"download_model", "id: text"},
        {"delete_model", "filename: text"},
        {"set_model", "model: text?"},
        {"check_model_memory", "model: text?"},
        {"set_language", "language: text"},
        {"start_listening", "request: record"},
        {"stop_listening", "request: record"},
        {"cancel_listening", "request: record"},
        {"set_dictation_mode", "mode: text"},
        {"set_long_dictation_hold", "enabled: bool"},
        {"set_transform_flags", "removeFillers: bool, enableBacktrack: bool"},
        {"set_filler_words", "words: [text]"},
        {"set_backtrack_triggers", "triggers: [text]"},
        {"set_dictionary", "rules: [record]"},
        {"set_snippets", "snippets: [record]"},
        {"set_vocabulary", "words: [text]"},
        {"set_no_punctuation_apps", "apps: [text]"},
        {"set_punctuation", "enabled: bool"},
        {"set_spoken_punctuation", "enabled: bool"},
        {"set_prompts", "custom: [record], defaultId: text?"},
        {"set_prompt_order", "order: [text]"},
        {"render_prompt", "promptId: text?, body: text, title: text?"},
        {"render_history_prompt", "ids: [text], promptId: text?"},
        {"copy_to_clipboard", "text: text"},
        {"set_inject_mode", "mode: text"},
        {"set_trailing_space", "enabled: bool"},
        {"clear_pending_notice", "row: text"},
        {"show_notice_row", "row: text"},
        {"resize_failure_window", "height: number"},
        {"sync_pill", "rendererId: text"},
        {"pill_rendered", "rendererId: text, revision: u64"},
        {"activate_pill_slot", "expectedPillRevision: u64"},
        {"set_pill_slot", "action: text?"},
        {"set_pill_pinned", "pinned: bool"},
        {"note_pill_gesture", "kind: text"},
        {"set_pill_hit_rect", "rendererId: text, rects: [record]"},
        {"set_pill_position", "x: i32, y: i32"},
        {"set_pill_interacting", "active: bool"},
        {"set_show_shortcut_on_pill", "shown: bool"},
        {"set_show_live_preview", "enabled: bool"},
        {"delete_history_entry", "id: text"},
        {"delete_history_entries", "ids: [text]"},
        {"set_history_entry_name", "id: text, name: text"},
        {"save_history_as_notes", "ids: [text], together: bool"},
        {"set_history_size", "size: u32"},
        {"set_history_unlimited", "unlimited: bool"},
        {"set_persist_history", "enabled: bool"},
        {"copy_notice_text", "row: text"},
        {"set_save_recordings", "enabled: bool"},
        {"delete_history_recording", "clipId: text"},
        {"delete_selected_recordings", "ids: [text]"},
        {"preview_recordings_cleanup", "scope: record"},
        {"export_recording", "clipId: text"},
        {"read_recording", "clipId: text"},
        {"set_stats_enabled", "enabled: bool"},
        {"set_typing_baseline_wpm", "wpm: u32"},
        {"acknowledge_milestone", "milestone: u64"},
        {"save_stats_card", "pngBase64: text"},
        {"save_note", "note: record"},
        {"delete_note", "id: text"},
        {"set_note_pinned", "id: text, pinned: bool"},
        {"open_notes_window", "open: record?"},
        {"set_notes_dir", "path: text?"},
        {"set_notes_unsaved", "unsaved: bool"},
        {"download_update", "candidateId: u64"},
        {"install_update", "candidateId: u64"},
        {"set_update_auto_check", "enabled: bool"},
    };
    // The loop runs over the table and not over the map, so a command that gains an argument
    // without a row above is compared with the empty string and fails. The text includes key
    // order, which is part of the contract: arguments are read in that order and the first failure
    // is the one reported.
    for (const auto& e : commands::all_commands()) {
        auto it = want.find(std::string(e.name));
        EXPECT_EQ(describe_args(e), it == want.end() ? "" : it->second) << e.name;
    }
}

// ---- matching ----

TEST_F(Dispatch, AnUnknownNameIsRefusedWithoutAnyAnswerFromTheCore) {
    // Near misses of real names, to show that matching is by exact bytes with no trimming, case
    // folding or prefix search. The string built with length 13 is get_settings, 12 bytes, plus an
    // embedded NUL; without the explicit length the constructor would stop at the NUL and produce
    // the valid name.
    const std::string names[] = {
        "getSettings",          // camelCase
        "Get_settings",         // a capital letter
        "GET_SETTINGS",
        "get_settings ",        // trailing space
        " get_settings",
        "get-settings",         // other word separators
        "get_setting",          // a prefix of nothing registered
        "pick_ap",              // 7 bytes: shorter than any name
        "",
        "get_open_window_shortcut_activeX",  // 32 bytes: longer than any name
        std::string("get_settings\0", 13),
        "no_such_command",
    };
    // An unknown name must leave no trace in the log either, which the last line of the test
    // checks after all the names have been tried.
    LogRecorder logged;
    for (const auto& name : names) {
        auto s = send(name, json::object());
        EXPECT_FALSE(s.taken) << name;
        EXPECT_TRUE(s.replies.empty()) << name;  // the host sends "Command {} not found" itself
    }
    // send does not wait for a call that was not taken, so the empty replies seen in the loop
    // could merely be early. Once the workers have stopped, nothing can still answer, and the
    // second look at the logs is final.
    runtime.shutdown();
    for (const auto& log : keep) EXPECT_TRUE(log->replies().empty());
    EXPECT_TRUE(logged.lines().empty());
}

// ---- arguments ----

struct ArgCase {
    std::string name;
    // Either a JSON value or raw bytes. The JSON need not be an object, and several cases send an
    // array on purpose.
    Payload payload;
    // The label of the window the call claims to come from; it matters only to commands that are
    // tied to one window.
    std::string window;
    // How this is read depends on the test. ArgumentErrorsRejectBeforeTheHandlerRuns holds the
    // bare sentence and quotes it with json_text, CommandsForOneWindowRefuseEveryOther holds
    // finished JSON, and WellFormedArgumentsReachTheHandler leaves it empty and does not read it.
    std::string rejection;  // the rejection's text
};

TEST_F(Dispatch, ArgumentErrorsRejectBeforeTheHandlerRuns) {
    // The integer cases lie just outside each type's range: 4294967296 is one past the largest
    // u32, 2147483648 and -2147483649 are one past either end of i32, and -1 is below both
    // unsigned types. A payload that is an array counts as having no keys, so it reports a missing
    // key, while a bytes payload has a sentence of its own. The misspelt clip_id shows that
    // top-level keys are matched in camelCase only.
    const ArgCase cases[] = {
        {"set_shortcut", json::object(), "main", "command set_shortcut missing required key combo"},
        {"set_shortcut", json{{"combo", nullptr}}, "main", "invalid type: null, expected a string"},
        {"set_shortcut", BYTES, "main",
         "command set_shortcut expected a value for key combo but the IPC call used a bytes payload"},
        {"set_shortcut", json::array(), "main", "command set_shortcut missing required key combo"},
        {"read_recording", json{{"clip_id", "0a-1"}}, "main", "command read_recording missing required key clipId"},
        {"set_history_size", json{{"size", -1}}, "main", "invalid value: integer `-1`, expected u32"},
        {"set_history_size", json::parse(R"({"size": 4294967296})"), "main",
         "invalid value: integer `4294967296`, expected u32"},
        {"set_silence_ms", json::parse(R"({"ms": 1.5})"), "main", "invalid type: floating point `1.5`, expected u32"},
        {"set_pill_position", json::parse(R"({"x": 2147483648, "y": 0})"), "main",
         "invalid value: integer `2147483648`, expected i32"},
        {"set_pill_position", json::parse(R"({"x": -2147483649, "y": 0})"), "main",
         "invalid value: integer `-2147483649`, expected i32"},
        {"set_pill_position", json{{"x", 0}}, "main", "command set_pill_position missing required key y"},
        {"acknowledge_milestone", json{{"milestone", -1}}, "main", "invalid value: integer `-1`, expected u64"},
        {"set_sounds_enabled", json{{"enabled", nullptr}}, "main", "invalid type: null, expected a boolean"},
        {"set_sounds_enabled", json{{"enabled", "true"}}, "main", "invalid type: string, expected a boolean"},
        // The first failure in declared order is the one reported.
        {"set_transform_flags", json{{"removeFillers", 1}, {"enableBacktrack", nullptr}}, "main",
         "invalid type: integer `1`, expected a boolean"},
        {"set_transform_flags", json{{"removeFillers", true}}, "main",
         "command set_transform_flags missing required key enableBacktrack"},
        {"set_filler_words", json{{"words", json::array({"um", 3})}}, "main",
         "invalid type: integer `3`, expected a string"},
        {"set_filler_words", json{{"words", "um"}}, "main", "invalid type: string, expected a sequence"},
        {"open_help", json{{"topic", 5}}, "main", "invalid type: integer `5`, expected a string"},
        {"resize_failure_window", json{{"height", "tall"}}, "main", "invalid type: string, expected f64"},
        {"save_note", json{{"note", json::array()}}, "main", "invalid type: sequence, expected a map"},
        {"set_dictionary", json{{"rules", json::array({json{{"from", "a"}, {"to", "b"}}, 1})}}, "main",
         "invalid type: integer `1`, expected a map"},
        {"stop_listening", json{{"request", {{"session_id", "7"}}}}, "main", "invalid type: string, expected u64"},
        {"start_listening", json{{"request", {{"expected_pill_revision", -3}}}}, "main",
         "invalid value: integer `-3`, expected u64"},
        {"open_notes_window", json{{"open", true}}, "main", "invalid type: boolean `true`, expected a map"},
        // Arguments are read before the calling window is looked at.
        {"download_update", json::object(), "notes", "command download_update missing required key candidateId"},
        {"render_history_prompt", json{{"ids", nullptr}}, "notes", "invalid type: null, expected a sequence"},
        {"save_stats_card", BYTES, "main",
         "command save_stats_card expected a value for key pngBase64 but the IPC call used a bytes payload"},
    };
    LogRecorder logged;
    for (const auto& c : cases) {
        auto s = send(c.name, c.payload, c.window);
        // Unlike an unknown name, a known command with bad arguments is taken: the core owes the
        // answer and gives it as a rejection. Had it returned false, the host would report the
        // command as not found.
        ASSERT_TRUE(s.taken) << c.name;
        ASSERT_EQ(s.replies.size(), 1u) << c.name;
        EXPECT_EQ(s.replies[0].kind, Reply::Kind::Rejection) << c.name;
        EXPECT_EQ(s.replies[0].json, json_text(c.rejection)) << c.name;
    }
    EXPECT_TRUE(logged.lines().empty());  // an argument error is not logged
}

TEST_F(Dispatch, WellFormedArgumentsReachTheHandler) {
    // The accepted side of the limits tested above: 4294967295 is the largest u32, -2147483648 and
    // 2147483647 are the two ends of i32, and 18446744073709551615 is the largest u64. Whole
    // numbers are fine where a number is declared, so a height of 120 passes as well as 99.5.
    const ArgCase cases[] = {
        // Optional text: absent and null both mean none.
        {"open_help", json::object(), "main", ""},
        {"open_help", json{{"topic", nullptr}}, "main", ""},
        {"open_help", json{{"topic", "shortcuts"}}, "main", ""},
        // Undeclared keys are ignored.
        {"set_sounds_enabled", json{{"enabled", true}, {"volume", 3}}, "main", ""},
        {"set_history_size", json{{"size", 3}}, "main", ""},
        {"set_history_size", json::parse(R"({"size": 4294967295})"), "main", ""},
        {"set_pill_position", json::parse(R"({"x": -2147483648, "y": 2147483647})"), "main", ""},
        {"acknowledge_milestone", json::parse(R"({"milestone": 18446744073709551615})"), "main", ""},
        {"resize_failure_window", json{{"height", 120}}, "main", ""},
        {"resize_failure_window", json{{"height", 99.5}}, "main", ""},
        // A record's own fields are snake_case; an optional field may be left out.
        {"stop_listening", json{{"request", json::object()}}, "main", ""},
        {"stop_listening", json{{"request", {{"session_id", nullptr}}}}, "main", ""},
        {"cancel_listening", json{{"request", {{"session_id", 7}}}}, "main", ""},
        {"start_listening", json{{"request", {{"expected_pill_revision", 12}}}}, "main", ""},
        {"open_notes_window", json{{"open", nullptr}}, "main", ""},
        {"open_notes_window", json{{"open", {{"note", "new"}}}}, "main", ""},
        {"set_prompts", json{{"custom", json::array()}, {"defaultId", nullptr}}, "main", ""},
        // A command without arguments ignores the payload, bytes included.
        {"get_settings", BYTES, "main", ""},
        {"get_settings", json::array(), "main", ""},
        {"read_recording", json{{"clipId", "0a-1"}}, "main", ""},
    };
    for (const auto& c : cases) {
        auto s = send(c.name, c.payload, c.window);
        ASSERT_TRUE(s.taken) << c.name;
        ASSERT_EQ(s.replies.size(), 1u) << c.name;
        const auto& reply = s.replies[0];
        // What can be expected depends on the handler the table holds. A command still bound to
        // not_ready has one fixed answer; any other runs for real and may succeed or refuse for
        // reasons of its own. Binding a real handler moves a command to the looser check without a
        // change here.
        if (commands::find_command(c.name)->handler == &commands::not_ready) {
            EXPECT_EQ(reply.json, NOT_READY) << c.name << " " << reply.json;
        } else if (reply.kind == Reply::Kind::Rejection) {
            // A real handler ran: whatever it answered, it was not an argument error.
            std::string text = json::parse(reply.json).is_string() ? json::parse(reply.json).get<std::string>() : "";
            // Argument errors are recognised by how their sentences begin. A rejection that is a
            // JSON object leaves text empty and passes, but a real handler whose own sentence
            // starts with "command " or "invalid " would be mistaken for an argument error here.
            EXPECT_FALSE(text.starts_with("command ") || text.starts_with("invalid ")) << c.name << " " << text;
        }
    }
}

// A valid value of each declared type, for the sweep below.
json valid_value(args::ArgType t) {
    // Optional types get null, which also covers the rule that null means none. The three integer
    // types share the value 1 because it lies in the range of each, and empty records and lists
    // are enough to satisfy the declared type.
    switch (t) {
        case args::ArgType::Text: return "x";
        case args::ArgType::OptionalText: return nullptr;
        case args::ArgType::Boolean: return true;
        case args::ArgType::TextList: return json::array({"x"});
        case args::ArgType::U32:
        case args::ArgType::I32:
        case args::ArgType::U64: return 1;
        case args::ArgType::Number: return 1.5;
        case args::ArgType::Record: return json::object();
        case args::ArgType::OptionalRecord: return nullptr;
        case args::ArgType::RecordList: return json::array();
    }
    // Reached only by a type without a case above. The sweep would then send null for it, which a
    // required argument refuses.
    return nullptr;
}

// Commands answered for real without any shared state.
const std::set<std::string> REAL = {"get_app_version", "get_build_id", "get_build_features", "get_update_channel"};

// Sweeps the table with up to two calls per command, one with valid arguments and one with raw
// bytes. Calls are all dispatched first, then waited for, and counted only after the runtime has
// stopped, so a double answer from any of them is caught.
TEST_F(Dispatch, EveryCommandAnswersExactlyOnce) {
    struct Pending {
        // The name is kept instead of a pointer to the entry; the checking loop looks the entry up
        // again with find_command.
        std::string name;
        bool bytes;
        std::shared_ptr<ReplyLog> log;
    };
    std::vector<Pending> pending;
    for (const auto& e : commands::all_commands()) {
        // Built from the declaration rather than written by hand, so a new command is covered
        // without a change here. For set_pill_position this gives {"x":1,"y":1}.
        json good = json::object();
        for (const auto& a : e.declared_args()) good[std::string(a.key)] = valid_value(a.type);
        // With valid arguments only the seams and the stateless commands run
        // here: a subsystem's real handlers are exercised by its own suite.
        const bool runs_here = e.handler == &commands::not_ready || REAL.contains(std::string(e.name));
        for (bool bytes : {false, true}) {
            if (!bytes && !runs_here) continue;
            // With bytes, a command that declares arguments is refused before its handler runs, so
            // even a real handler can be included. A command without arguments ignores the
            // payload, and its real handler would run after all, which is why it is skipped.
            if (bytes && e.arg_count() == 0 && !runs_here) continue;
            auto log = std::make_shared<ReplyLog>();
            platform::CommandCall call{std::string(e.name), bytes ? BYTES : Payload(good), "main", log->responder()};
            ASSERT_TRUE(lib::dispatch_command(desk.app, std::move(call))) << e.name;
            // These logs are held here and not in keep. The vector is still alive when the runtime
            // shuts down below, so a worker finishing late has a log to write to.
            pending.push_back({std::string(e.name), bytes, log});
        }
    }
    // The wait covers the first answer of each call. It is an EXPECT so that one silent command
    // does not hide the others that failed to answer.
    for (const auto& p : pending) EXPECT_TRUE(p.log->wait_for(1)) << p.name;
    runtime.shutdown();  // every task has finished: a second answer would show now
    for (const auto& p : pending) {
        auto replies = p.log->replies();
        ASSERT_EQ(replies.size(), 1u) << p.name;
        const auto* e = commands::find_command(p.name);
        // Arguments are read in declared order and bytes fail on the first, so the message names
        // args[0]: for set_prompts that is custom, not defaultId. Commands without arguments fall
        // through to the branches below even when they were sent bytes.
        if (p.bytes && e->arg_count() > 0) {
            EXPECT_EQ(replies[0].json,
                      json_text("command " + p.name + " expected a value for key " +
                                std::string(e->args[0].key) + " but the IPC call used a bytes payload"))
                << p.name;
        } else if (REAL.contains(p.name)) {
            EXPECT_EQ(replies[0].kind, Reply::Kind::Success) << p.name;
        } else {
            EXPECT_EQ(replies[0].json, NOT_READY) << p.name << (p.bytes ? " (bytes)" : "");
        }
    }
}

// ---- background commands ----

TEST_F(Dispatch, ABackgroundCommandAnswersOnceFromAWorker) {
    // With no folder chosen on the simulated desktop, the save answers its refusal.
    auto s = send("save_diagnostic_file");
    // These two checks must be ASSERTs, since the lines after them index the first reply and the
    // first reply thread.
    ASSERT_TRUE(s.taken);
    ASSERT_EQ(s.replies.size(), 1u);
    EXPECT_EQ(s.replies[0].kind, Reply::Kind::Rejection);
    // save_diagnostic_file is BackgroundBlocking, so its answer must not be given on the thread
    // that dispatched it, which here is the test's own.
    EXPECT_NE(keep.back()->reply_threads()[0], std::this_thread::get_id());
    runtime.shutdown();
    EXPECT_EQ(keep.back()->replies().size(), 1u);
}

// A taken call must be answered even when no task can be started for it, or the page would wait
// for ever. The two passes cover an app with no runtime at all and a runtime whose pool is
// refused.
TEST_F(Dispatch, ABackgroundCommandWithoutARuntimeIsStillAnswered) {
    for (bool no_runtime : {true, false}) {
        // A separate app is used because the fixture's desk already has a working runtime. No
        // state is registered on this one; the answer has to come without the handler having run.
        SimApp other;
        // The refusal is put in place before the Runtime is built on the same threads object; set
        // later, it would miss a pool started during construction.
        if (!no_runtime) testing_support::refuse_pool(other.sim.threads(), "zelmapp-task-");
        tasks::Runtime refused(other.sim.threads());
        other.app.tasks = no_runtime ? nullptr : &refused;
        ReplyLog log;
        platform::CommandCall call{"copy_to_clipboard", json{{"text", "x"}}, "main", log.responder()};
        EXPECT_TRUE(lib::dispatch_command(other.app, std::move(call)));
        // Read without wait_for: with no worker to answer, the reply must already be there when
        // dispatch_command returns. That is also why the log can be a plain local here.
        auto replies = log.replies();
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].json, json_text(tasks::TASK_NOT_STARTED));
    }
}

// ---- commands that come from one window ----

TEST_F(Dispatch, CommandsForOneWindowRefuseEveryOther) {
    // The update commands refuse with an object holding a code and a message, while
    // render_history_prompt refuses with a plain string. The page sees both forms, so both are
    // pinned as exact text.
    const std::string wrong_window =
        R"({"code":"wrong_window","message":"Updates can only be driven from the main window."})";
    // The label is compared exactly, so "Main" is refused although "main" is allowed. The last two
    // rows come from the main window and are rejected further on, for an unknown candidate and for
    // missing dictations, which shows that the window check let them through.
    const ArgCase cases[] = {
        {"check_for_update", json::object(), "overlay", wrong_window},
        {"download_update", json{{"candidateId", 1}}, "notes", wrong_window},
        {"install_update", json{{"candidateId", 1}}, "help", wrong_window},
        {"install_update", json{{"candidateId", 1}}, "Main", wrong_window},
        {"render_history_prompt", json{{"ids", json::array()}}, "notes",
         json_text("This window can't use AI on History.")},
        {"render_history_prompt", json{{"ids", json::array()}, {"promptId", "p"}}, "failure",
         json_text("This window can't use AI on History.")},
        // From the main window the request reaches the updater, which has no such candidate.
        {"download_update", json{{"candidateId", 1}}, "main",
         R"({"code":"stale_candidate","message":"That update is no longer the current one. Check again."})"},
        {"render_history_prompt", json{{"ids", json::array({"a"})}}, "main",
         json_text("Some of those dictations are no longer in History, so nothing was sent. Try again from the list.")},
    };
    for (const auto& c : cases) {
        auto s = send(c.name, c.payload, c.window);
        ASSERT_EQ(s.replies.size(), 1u) << c.name << " from " << c.window;
        EXPECT_EQ(s.replies[0].kind, Reply::Kind::Rejection);
        EXPECT_EQ(s.replies[0].json, c.rejection) << c.name << " from " << c.window;
    }
}

TEST_F(Dispatch, AWindowRefusalIsLoggedAsAWarning) {
    LogRecorder logged;
    // The answers are ignored here, since the test above covers them. Only the first warning names
    // the window it refused; the History one leaves the label out, and the texts below hold to
    // that difference.
    send("check_for_update", json::object(), "overlay");
    send("render_history_prompt", json{{"ids", json::array()}}, "notes");
    EXPECT_TRUE(logged.has("update: refused a request from window 'overlay'"));
    EXPECT_TRUE(logged.has("history ai: refused a request from a window that may not use it"));
}

// ---- the commands answered for real ----

std::string cmake_project_version() {
    std::filesystem::path here(__FILE__);
    // Three steps up from tests/shell/dispatch_test.cpp lead to tests/shell, tests and the project
    // root. Moving this source to another depth means changing the number of steps. The path comes
    // from __FILE__, so the sources must be reachable when the test runs, and a relative path
    // resolves against the working directory.
    std::ifstream in(here.parent_path().parent_path().parent_path() / "CMakeLists.txt");
    std::stringstream text;
    text << in.rdbuf();
    std::smatch m;
    // The text needs a named string: match results refer into it, and std::regex_search does not
    // accept a temporary. m[1] is copied into the returned string while s is still alive.
    std::string s = text.str();
    if (!std::regex_search(s, m, std::regex(R"(project\(zelmapp VERSION ([0-9.]+))"))) return "";
    return m[1];
}

TEST_F(Dispatch, BuildFactsAreAnswered) {
    struct Case {
        std::string name;
        std::string reply;
    };
    // Set by the build. The answer is expected to show it only when it has 7 to 12 characters:
    // abc1234 would give "build abc1234", while a 6-character value or an empty one gives "build
    // unknown".
    std::string commit = ZELMAPP_GIT_COMMIT;
    const Case cases[] = {
        {"get_app_version", json_text("1.0.3")},
        {"get_update_channel", json_text("stable")},
        {"get_build_features", R"({"ai_run":false})"},
        {"get_build_id", json_text(commit.size() < 7 || commit.size() > 12 ? "build unknown" : "build " + commit)},
    };
    for (const auto& c : cases) {
        // Sent as bytes and from the overlay on purpose: these commands take no arguments and
        // belong to no window, so neither may change the answer.
        auto s = send(c.name, BYTES, "overlay");
        ASSERT_EQ(s.replies.size(), 1u) << c.name;
        EXPECT_EQ(s.replies[0].kind, Reply::Kind::Success) << c.name;
        EXPECT_EQ(s.replies[0].json, c.reply) << c.name;
    }
    // A version bump has to change the literal here and in the table above together with the build
    // file; forgetting one of them fails this test.
    EXPECT_EQ(cmake_project_version(), "1.0.3");  // the version answered is the build's
}

// The page's focus reports set the flag delivery reads; a refused report
// leaves the last one standing.
TEST_F(Dispatch, TheMainWindowsTextFocusIsTheLastReportThePageMade) {
    // One report and what must hold right after it. The steps build on each other, so their order
    // matters: flag_after is the value left by the last accepted report, not something the current
    // payload decides alone.
    struct Step {
        json payload;
        Reply::Kind kind;
        bool flag_after;
    };
    // Each refusal follows a report that set the opposite of what a careless conversion would
    // store. The string "false" and the missing key arrive while the flag is true, and the number
    // 1 arrives while it is false, so a handler that converted loosely or fell back to a default
    // would flip the flag and be noticed.
    const Step steps[] = {
        {json{{"focused", true}}, Reply::Kind::Success, true},
        {json{{"focused", "false"}}, Reply::Kind::Rejection, true},
        {json::object(), Reply::Kind::Rejection, true},
        {json{{"focused", false}}, Reply::Kind::Success, false},
        {json{{"focused", 1}}, Reply::Kind::Rejection, false},
    };
    // The flag is global to the process and not part of the fixture, so an earlier test may have
    // left it set. It is cleared here to give the steps a known start.
    lib::MAIN_WINDOW_TEXT_FIELD = false;
    for (const auto& step : steps) {
        auto s = send("set_main_window_text_focus", step.payload);
        ASSERT_EQ(s.replies.size(), 1u) << step.payload;
        EXPECT_EQ(s.replies[0].kind, step.kind) << step.payload;
        if (step.kind == Reply::Kind::Success) {
            // A command with nothing to return still answers with JSON, the literal null and not
            // an empty string.
            EXPECT_EQ(s.replies[0].json, "null");
        }
        EXPECT_EQ(lib::MAIN_WINDOW_TEXT_FIELD.load(), step.flag_after) << step.payload;
    }
}

// ---- the shared reply writers ----

struct WriterCase {
    std::string what;
    // Takes the responder by reference, so the test keeps ownership and decides when it is
    // destroyed.
    std::function<void(platform::Responder&)> write;
    Reply::Kind kind;
    // The exact serialized reply, for rejections too, so spacing and escaping count.
    std::string json;
};

// Every refused argument carries the code of its kind beside the sentence the
// page is sent, so a record check or a handler can tell them apart.
TEST(ArgumentReads, EachRefusalCarriesTheCodeOfItsKind) {
    using namespace args::key;
    // code and message are checked separately because only the sentence reaches the page, while
    // code inside the core can branch on the code.
    struct Case {
        const char* what;
        std::variant<json, std::vector<uint8_t>> payload;
        args::ArgSpec key;
        std::string_view code;
        std::string message;
    };
    // The code says which kind of failure it is: a JSON value of the wrong kind is INVALID_TYPE,
    // and an integer outside the range is INVALID_VALUE. That makes 1.5 for a u32 a type error,
    // while 4294967296 is a value error. An array in place of the object reports the same
    // MISSING_FIELD as an absent key.
    const Case cases[] = {
        {"missing", json::object(), text("combo"), args::code::MISSING_FIELD,
         "command set_x missing required key combo"},
        {"not an object", json::array(), u32("ms"), args::code::MISSING_FIELD, "command set_x missing required key ms"},
        {"wrong kind", json{{"combo", nullptr}}, text("combo"), args::code::INVALID_TYPE,
         "invalid type: null, expected a string"},
        {"fraction", json::parse(R"({"ms": 1.5})"), u32("ms"), args::code::INVALID_TYPE,
         "invalid type: floating point `1.5`, expected u32"},
        {"too large", json{{"ms", 4294967296ull}}, u32("ms"), args::code::INVALID_VALUE,
         "invalid value: integer `4294967296`, expected u32"},
        {"negative", json{{"ms", -1}}, u64("ms"), args::code::INVALID_VALUE,
         "invalid value: integer `-1`, expected u64"},
        {"a list item", json{{"words", json::array({"a", 2})}}, text_list("words"), args::code::INVALID_TYPE,
         "invalid type: integer `2`, expected a string"},
        {"bytes", std::vector<uint8_t>{1, 2}, text("combo"), args::code::BYTES_PAYLOAD,
         "command set_x expected a value for key combo but the IPC call used a bytes payload"},
    };
    for (const auto& c : cases) {
        // args::read takes a list of declarations; a list of one keeps each case to a single
        // possible failure.
        const args::ArgSpec keys[] = {c.key};
        // set_x is not a registered command. The read does not look the name up in the table; it
        // appears only in the messages about missing keys and bytes payloads.
        auto read = args::read("set_x", c.payload, keys);
        // Must stop the test when the read succeeds, because error() on the next line is only
        // valid when there is no value.
        ASSERT_FALSE(read.has_value()) << c.what;
        EXPECT_EQ(read.error(), Error::make(std::string(c.code), c.message)) << c.what;
    }
}

TEST(ReplyWriters, WriteValuesAndPassErrorsOn) {
    using commands::Outcome;
    const std::string bad_utf8 = "caf\xC3";
    // Each writer is tried with a value and, where it can receive a failure, with an error. The
    // error's code is dropped on the way out: fail("io", "could not") is sent as the bare string
    // "could not". An empty optional becomes null and an empty list becomes [], and both are
    // successes.
    const WriterCase cases[] = {
        {"optional text none", [](auto& r) { commands::reply_optional_text(r, std::optional<std::string>{}); },
         Reply::Kind::Success, "null"},
        {"optional text", [](auto& r) { commands::reply_optional_text(r, std::optional<std::string>("route")); },
         Reply::Kind::Success, R"("route")"},
        {"optional text error",
         [](auto& r) { commands::reply_optional_text(r, fail("io", "could not")); },
         Reply::Kind::Rejection, R"("could not")"},
        {"list", [](auto& r) { commands::reply_list(r, std::vector<std::string>{"a", "b"}); }, Reply::Kind::Success,
         R"(["a","b"])"},
        {"empty list", [](auto& r) { commands::reply_list(r, std::vector<std::string>{}); }, Reply::Kind::Success,
         "[]"},
        {"list error",
         [](auto& r) {
             commands::reply_list(r, fail("not_loaded",
                                         "saved transform lists have not been loaded; save refused"));
         },
         Reply::Kind::Rejection, R"("saved transform lists have not been loaded; save refused")"},
        {"text", [](auto& r) { commands::reply_text(r, std::string("line \"one\"\n")); }, Reply::Kind::Success,
         R"("line \"one\"\n")"},
        {"static text", [](auto& r) { commands::reply_static_text(r, "stable"); }, Reply::Kind::Success,
         R"("stable")"},
        {"pill state", [](auto& r) { commands::reply_pill_state(r, Outcome<json>(json{{"revision", 4}})); },
         Reply::Kind::Success, R"({"revision":4})"},
        {"pill state error",
         [](auto& r) {
             commands::reply_pill_state(
                 r, Outcome<json>(
                        fail("invalid", "that is not an action the pill can carry \xE2\x80\x94 nothing was changed")));
         },
         Reply::Kind::Rejection, json_text("that is not an action the pill can carry \xE2\x80\x94 nothing was changed")},
        {"folders", [](auto& r) { commands::reply_folders(r, Outcome<json>(json{{"data_dir", "d"}})); },
         Reply::Kind::Success, R"({"data_dir":"d"})"},
        {"folders error",
         [](auto& r) { commands::reply_folders(r, Outcome<json>(fail("notes_dir_unusable", "notes_dir_unusable"))); },
         Reply::Kind::Rejection, R"("notes_dir_unusable")"},
    };
    for (const auto& c : cases) {
        ReplyLog log;
        {
            // The inner block destroys the responder before the replies are read, so an answer
            // given on destruction would be counted too and break the expected total of one.
            auto r = log.responder();
            c.write(r);
        }
        auto replies = log.replies();
        ASSERT_EQ(replies.size(), 1u) << c.what;
        EXPECT_EQ(replies[0].kind, c.kind) << c.what;
        EXPECT_EQ(replies[0].json, c.json) << c.what;
    }
}

TEST(ReplyWriters, AValueThatIsNotJsonBecomesARejection) {
    // Three ways for text to be invalid UTF-8: a two-byte sequence cut off after \xC3, the byte
    // \xFF that UTF-8 never uses, and \xC3 followed by "(", which is no continuation byte.
    // nlohmann's dump() throws on all of them by default, and the writers must turn that into an
    // answer. In the list, one bad item rejects the whole reply, the good "ok" included.
    for (auto write : std::vector<std::function<void(platform::Responder&)>>{
             [](auto& r) { commands::reply_text(r, std::string("caf\xC3")); },
             [](auto& r) { commands::reply_list(r, std::vector<std::string>{"ok", "\xFF"}); },
             [](auto& r) { commands::reply_optional_text(r, std::optional<std::string>("\xC3(")); },
         }) {
        ReplyLog log;
        {
            auto r = log.responder();
            write(r);
        }
        auto replies = log.replies();
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0].kind, Reply::Kind::Rejection);
        // The rejection has to be valid JSON itself, so it cannot simply repeat the bad bytes.
        // Only the mention of UTF-8 is checked, which leaves the rest of the wording free to
        // change.
        auto value = json::parse(replies[0].json);
        ASSERT_TRUE(value.is_string());
        EXPECT_NE(value.get<std::string>().find("UTF-8"), std::string::npos) << value;
    }
}

}  // namespace
}  // namespace zelmapp
