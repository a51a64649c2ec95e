// Page commands of dictation session control: starting and ending a
// dictation from the pill, the machine's state and the dictation mode.
#include <nlohmann/json.hpp>

#include "dictation/machine.h"
#include "settings/save.h"
#include "shell/command_table.h"
#include "shell/commands.h"
#include "shell/diag.h"
#include "transforms/unicode.h"
#include "updater/state.h"
#include "pill/pill.h"
#include "pill/tray.h"

namespace zelmapp::commands {
namespace {

using args::key::boolean;
using args::key::record;
using args::key::text;

// StartListeningRequest {expected_pill_revision: u64 or null}.
args::Read<void> check_start_listening_request(const nlohmann::json& request) {
    // Only the form is checked here and the value is thrown away; start_listening reads the same
    // field again and dereferences it without a test, so both must name it alike.
    auto revision = args::field_optional_u64(request, "expected_pill_revision");
    if (!revision) return std::unexpected(std::move(revision).error());
    return {};
}

// EndListeningRequest {session_id: u64 or null}.
args::Read<void> check_end_listening_request(const nlohmann::json& request) {
    // Same arrangement as for the start request: filter_of later takes the value unchecked,
    // relying on this read having succeeded.
    auto id = args::field_optional_u64(request, "session_id");
    if (!id) return std::unexpected(std::move(id).error());
    return {};
}

// A refusal is an ordinary answer rather than an error, for example {"result": "declined",
// "decline": "NotIdle"}, so the page has to look at "result".
nlohmann::json declined(std::string_view why) { return {{"result", "declined"}, {"decline", why}}; }

// Tests the reasons against starting one by one and answers with the first that holds, then tries
// the transition itself. One reply goes out on every path.
void start_listening(App& app, platform::CommandCall call, const args::Values& values) {
    // The checks were made while the request was read; only the value is left to take.
    const auto revision = *args::field_optional_u64(values.record("request"), "expected_pill_revision");
    // Filled in by exactly one branch under the gate and sent after the gate is released, so the
    // reply never runs with the lock held.
    nlohmann::json answer;
    {
        // Held from the first reading to the transition, so that no other holder of this gate can
        // start a session between the checks and the start.
        std::lock_guard gate(app.get<StartGate>().mu);
        const AppState state = machine::current_state(app);
        const bool loaded = machine::model_loaded(app);
        const bool lease = app.get<InstallLease>().held.load();
        const uint64_t current_revision = pill::snapshot_revision(app);
        // The order of the branches decides the reason given: an outdated click during a running
        // session gets StalePill, not NotIdle. A request made at revision 7 is declined once the
        // pill is at 8, while a null revision skips this test.
        if (revision && *revision != current_revision) {
            ZLOG_DEBUG(machine::TARGET, "start_listening ignored — the pill has moved on since that click");
            answer = declined("StalePill");
        } else if (state != AppState::Idle) {
            ZLOG_DEBUG(machine::TARGET, "start_listening ignored — a session is already in progress");
            answer = declined("NotIdle");
        } else if (lease) {
            ZLOG_INFO(machine::TARGET, "start_listening refused — an update is being installed");
            answer = declined("Updating");
        } else if (!loaded) {
            machine::log_without_model(app, "start_listening ignored");
            // The state was read as Idle above, but the transition checks it again and can still
            // fail; the last branch then answers NotIdle as well.
            answer = declined("ModelLoading");
        } else if (machine::try_transition(app, AppState::Idle, AppState::Listening, StopReason::Explicit, 0)) {
            // The id is read after the transition and still under the gate, so it belongs to the
            // session just started.
            answer = {{"result", "started"}, {"session_id", app.get<SessionId>().value.load()}};
        } else {
            ZLOG_DEBUG(machine::TARGET, "start_listening ignored — a session is already in progress");
            answer = declined("NotIdle");
        }
    }
    reply_json(call.reply, std::move(answer));
}

// A null session_id gives the filter that names no session; a number limits the request to that
// one.
machine::SessionFilter filter_of(const args::Values& values) {
    auto id = *args::field_optional_u64(values.record("request"), "session_id");
    return id ? machine::SessionFilter::session(*id) : machine::SessionFilter::none();
}

void stop_listening(App& app, platform::CommandCall call, const args::Values& values) {
    // Nothing comes back from the request, so the page gets null whether or not a session was
    // there to stop.
    machine::request_stop(app, machine::ORIGIN_PILL, filter_of(values));
    reply_null(call.reply);
}

void cancel_listening(App& app, platform::CommandCall call, const args::Values& values) {
    machine::request_cancel(app, machine::ORIGIN_PILL, filter_of(values));
    reply_null(call.reply);
}

void get_app_state(App& app, platform::CommandCall call, const args::Values&) {
    reply_static_text(call.reply, app_state_name(machine::current_state(app)));
}

void set_dictation_mode(App& app, platform::CommandCall call, const args::Values& values) {
    // Case is ignored, and any text other than "instant" selects Flow without an error: "INSTANT"
    // gives Instant, "live" gives Flow.
    set_dictation_mode_inner(app, transforms::uni::to_lower(values.text("mode")) == "instant" ? DictationMode::Instant
                                                                                             : DictationMode::Flow);
    reply_null(call.reply);
}

void set_long_dictation_hold(App& app, platform::CommandCall call, const args::Values& values) {
    const bool enabled = values.boolean("enabled");
    // Stored before saving, because the save is handed only the app and has to find the new value
    // there.
    app.get<LongDictationHold>().enabled.store(enabled);
    (void)settings::save_and_notify(app);
    ZLOG_INFO("zelmapp_lib::commands", "settings: long-dictation hold = {}", enabled);
    reply_null(call.reply);
}

// The check given with a record argument is what lets the handlers dereference its fields, so an
// entry must keep the check that matches its handler.
constexpr CommandEntry ENTRIES[] = {
    immediate("start_listening", start_listening, record("request", check_start_listening_request)),
    immediate("stop_listening", stop_listening, record("request", check_end_listening_request)),
    immediate("cancel_listening", cancel_listening, record("request", check_end_listening_request)),
    immediate("get_app_state", get_app_state),
    immediate("set_dictation_mode", set_dictation_mode, text("mode")),
    immediate("set_long_dictation_hold", set_long_dictation_hold, boolean("enabled")),
};

}  // namespace

// The lock covers only the assignment and ends with its block, so the tray and the save that
// follow are free to take it themselves. They come after it because they are given the app, not
// the mode.
void set_dictation_mode_inner(App& app, DictationMode mode) {
    {
        auto& setting = app.get<DictationModeState>();
        std::lock_guard lock(setting.mu);
        setting.mode = mode;
    }
    tray::refresh_tray_menu(app);
    (void)settings::save_and_notify(app);
    tray::announce_quick_setting(app);
    ZLOG_INFO("zelmapp_lib::commands", "settings: dictation mode = {}",
              mode == DictationMode::Instant ? "Live (instant)" : "Polished (flow)");
}

// The span points at a constant array of static lifetime, so callers may keep it.
std::span<const CommandEntry> session_commands() { return ENTRIES; }

}  // namespace zelmapp::commands
