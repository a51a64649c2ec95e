// Page commands of audio capture: microphones, the silence cutoff, sounds
// and the microphone test.
#include <algorithm>
#include <mutex>

#include "audio/capture.h"
#include "audio/input_devices.h"
#include "audio/mic_test.h"
#include "audio/state.h"
#include "settings/listening.h"
#include "settings/save.h"
#include "settings/state.h"
#include "shell/command_table.h"
#include "shell/commands.h"
#include "shell/diag.h"
#include "shell/guarded_state.h"
#include "shell/redact.h"
#include "shell/surfaces.h"
#include "shell/tasks.h"

namespace zelmapp::commands {

namespace {

using args::key::boolean;
using args::key::optional_text;
using args::key::u32;

constexpr const char* TARGET = "zelmapp_lib::commands";
constexpr const char* QUICK_SETTINGS_CHANGED = "zelmapp://quick-settings-changed";

// Neither fails: trouble with the microphone reaches the page as a level of -1.
void start_mic_test(App& app, platform::CommandCall call, const args::Values&) {
    audio::start_mic_test(app);
    reply_null(call.reply);
}

void stop_mic_test(App& app, platform::CommandCall call, const args::Values&) {
    audio::stop_mic_test(app);
    reply_null(call.reply);
}

void list_input_devices(App& app, platform::CommandCall call, const args::Values&) {
    auto listed = app.tasks->run_blocking([&app] { return audio::enumerate_input_devices(app.platform.audio); });
    if (!listed) {
        ZLOG_WARN(TARGET, "list_input_devices: blocking task failed: {}", tasks::describe(listed.error()));
        // The page gets an empty list rather than an error, and the surfaces keep the names they
        // were last given.
        return reply_json(call.reply, nlohmann::json::array());
    }
    std::vector<audio::InputDeviceEntry> devices = std::move(*listed);
    std::vector<std::string> names;
    for (const auto& d : devices) names.push_back(d.name);
    app.get<Surfaces>().take_microphones(app, names);
    std::optional<std::string> stored;
    stored = read_state(app, &SelectedMic::name);
    // Marking comes after the enumeration, so the choice is read as it stands when the reply is
    // built, not as it was when listing began.
    mark_chosen(devices, stored);
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    for (const auto& d : devices)
        rows.push_back(nlohmann::ordered_json{{"name", d.name}, {"is_default", d.is_default}, {"chosen", d.chosen}});
    // The replace handler puts a substitute character where a device name is not valid UTF-8; the
    // default handler would throw and the page would get no rows.
    call.reply.resolve_json(rows.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

void set_input_device(App& app, platform::CommandCall call, const args::Values& values) {
    select_input_device(app, values.optional_text("name"));
    reply_null(call.reply);
}

void set_silence_ms(App& app, platform::CommandCall call, const args::Values& values) {
    apply_silence_ms(app, values.u32("ms"));
    reply_null(call.reply);
}

void set_continuous_listening(App& app, platform::CommandCall call, const args::Values& values) {
    set_continuous_listening_inner(app, values.boolean("on"));
    reply_null(call.reply);
}

// The flag is stored before the save, and the save's result is dropped: the new value holds in
// memory and the page gets null either way.
void set_sounds_enabled(App& app, platform::CommandCall call, const args::Values& values) {
    bool enabled = values.boolean("enabled");
    app.get<SoundsEnabled>().enabled.store(enabled);
    (void)settings::save_and_notify(app);
    ZLOG_INFO(TARGET, "settings: sounds enabled = {}", enabled);
    reply_null(call.reply);
}

// The key and type given with an entry must match what its handler reads from the values, as with
// "ms" as u32 for set_silence_ms.
constexpr CommandEntry ENTRIES[] = {
    background_blocking("list_input_devices", list_input_devices),
    immediate("set_input_device", set_input_device, optional_text("name")),
    immediate("set_silence_ms", set_silence_ms, u32("ms")),
    immediate("set_sounds_enabled", set_sounds_enabled, boolean("enabled")),
    immediate("start_mic_test", start_mic_test),
    immediate("stop_mic_test", stop_mic_test),
    immediate("set_continuous_listening", set_continuous_listening, boolean("on")),
};

}  // namespace

// 0 means no cutoff and passes through unclamped; other values are held within 500 to 5000, so 300
// gives 500 and 7000 gives 5000.
uint32_t normalise_silence_ms(uint32_t ms) { return ms == 0 ? 0 : std::clamp<uint32_t>(ms, 500, 5000); }

void apply_silence_ms(App& app, uint32_t ms) {
    const uint32_t value = normalise_silence_ms(ms);
    if (value == 0)
        ZLOG_INFO(TARGET, "settings: continuous listening (no silence auto-stop)");
    else
        ZLOG_INFO(TARGET, "settings: silence cutoff = {} ms", value);
    // Only a real cutoff is remembered. Were 0 stored here as well, switching continuous listening
    // off could not bring back the earlier value.
    if (value != 0) {
        auto& last = app.get<LastSilenceCutoff>();
        std::lock_guard lock(last.mu);
        last.ms = value;
    }
    {
        // Each lock has its own scope, so the two are never held together and both are free again
        // before the surfaces and the save are called.
        auto& current = app.get<SilenceMs>();
        std::lock_guard lock(current.mu);
        current.ms = value;
    }
    app.get<Surfaces>().silence_policy(app, value == 0);
    app.get<Surfaces>().refresh_tray_menu(app);
    (void)settings::save_and_notify(app);
}

// The way back from continuous listening: a last cutoff of 1500 returns as 1500, one of 0 (none
// remembered) as 2000, and one outside the range is clamped.
uint32_t silence_ms_for_continuous(uint32_t last_cutoff, bool on) {
    if (on) return 0;
    return last_cutoff == 0 ? 2000 : std::clamp<uint32_t>(last_cutoff, 500, 5000);
}

void set_continuous_listening_inner(App& app, bool on) {
    uint32_t last;
    last = read_state(app, &LastSilenceCutoff::ms);
    // Goes through apply_silence_ms so that the switch and the cutoff setting share one path for
    // state, surfaces and save. Switching on passes 0, which leaves the remembered cutoff
    // untouched.
    apply_silence_ms(app, silence_ms_for_continuous(last, on));
}

// At most one row ends up chosen, even when two devices share a name, because each search stops at
// its first match. With nothing stored, or a stored name that no device has, no row is chosen.
void mark_chosen(std::vector<audio::InputDeviceEntry>& devices, const std::optional<std::string>& stored) {
    for (auto& d : devices) d.chosen = false;
    if (!stored || devices.empty()) return;
    auto exact = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.name == *stored; });
    // The earlier name counts only when no current name matches, so a device that has the stored
    // name now wins over one that used to have it, wherever they stand in the list.
    if (exact == devices.end())
        exact = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.earlier_name == *stored; });
    if (exact != devices.end()) exact->chosen = true;
}

void select_input_device(App& app, std::optional<std::string> name) {
    // An empty name and no name both mean the system default; folding them here keeps an empty
    // string out of the stored state.
    if (name && name->empty()) name.reset();
    // A device name can name the user or their room: the log carries its tag.
    ZLOG_INFO(TARGET, "settings: selected mic = {}", name ? redact::tag(*name) : std::string("(system default)"));
    {
        auto& mic = app.get<SelectedMic>();
        std::lock_guard lock(mic.mu);
        // The move comes after the log line, which still reads the name.
        mic.name = std::move(name);
    }
    app.get<Surfaces>().refresh_tray_menu(app);
    (void)settings::save_and_notify(app);
    // By now the choice is stored, so a failed announcement is logged and nothing is rolled back.
    if (auto sent = app.platform.framework.emit(QUICK_SETTINGS_CHANGED, nullptr); !sent)
        ZLOG_WARN(TARGET, "could not announce a quick-setting change: {}", sent.error().code);
}

std::span<const CommandEntry> audio_commands() { return ENTRIES; }

}  // namespace zelmapp::commands
