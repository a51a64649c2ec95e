/*
 * Turns shared state into the tray menu and menu clicks back into commands. A fixed list of rows
 * is laid out first, then build_menu fills in ticks, enabled flags and the two submenus, matching
 * rows by id and submenus by label. The same id strings come back through on_menu_event, so an id
 * changed in one place must change in the others. Microphone listings run on their own threads and
 * share TrayMics under its mutex; each listing carries a generation number, so a late answer from
 * a superseded one is dropped. A stored list that differs from the last leads to a full menu
 * rebuild, done after that mutex is released.
 */
#include "pill/tray.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include <fmt/format.h>

#include "audio/state.h"
#include "base/utf8.h"
#include "delivery/notice.h"
#include "delivery/settings_commands.h"
#include "delivery/verdict.h"
#include "history/state.h"
#include "history/store.h"
#include "pill/commands.h"
#include "pill/links.h"
#include "pill/route.h"
#include "pill/state.h"
#include "pill/summon.h"
#include "settings/listening.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/ending.h"
#include "shell/guarded_state.h"
#include "shell/help_window.h"
#include "shell/tasks.h"
#include "transforms/settings_commands.h"

namespace zelmapp::tray {
namespace {

using namespace std::chrono_literals;
using platform::TrayMenu;
using platform::TrayRow;
using Row = platform::TrayRow::Kind;

TrayRow item(std::string id, std::string label) { return {Row::Item, std::move(id), std::move(label)}; }
TrayRow check(std::string id, std::string label, bool checked) {
    return {Row::Check, std::move(id), std::move(label), true, checked};
}
TrayRow radio(std::string id, std::string label) { return {Row::Radio, std::move(id), std::move(label), true, false}; }
TrayRow separator() { return {Row::Separator}; }
// The kind parameter lets a greyed notice stand among tick rows as a Check row, as the microphone
// submenu does.
TrayRow disabled(std::string id, std::string label, Row kind = Row::Item) {
    return {kind, std::move(id), std::move(label), false, false};
}

// Null when the framework object does not also implement TrayHost; callers test for that before
// they use the result.
platform::TrayHost* host(App& app) { return dynamic_cast<platform::TrayHost*>(&app.platform.framework); }

// Takes a decoded code point, not a UTF-8 byte: 0x85 and 0xA0 also occur as continuation bytes
// inside other characters.
bool is_space(char32_t c) {
    return c == U' ' || (c >= U'\t' && c <= U'\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The tray row shows the guide where it was left: no scrolling.
void show_help_window(App& app) { (void)help::show(app, "show_help_window"); }

// Looks the entry up by id at the time of the click, because the history may have changed since
// the menu was built. The full text is copied, not the shortened label.
void copy_recent(App& app, const std::string& row_id) {
    std::optional<std::string> text;
    for (const auto& row : history::snapshot_rows(app.get<History>())) {
        if (row->type == history::EntryKind::Transcription && row->id == row_id) text = row->text;
    }
    if (!text) {
        ZLOG_WARN(LOG, "copy_recent_transcription: recent transcription no longer in history");
        return;
    }
    // Through the clipboard's lock, on a worker: a paste restoring the user's
    // clipboard meanwhile would otherwise bring older text back over it.
    const bool queued = app.tasks && app.tasks->spawn([&app, copy = std::move(*text)] {
        if (auto done = commands::copy_text(app, copy); !done)
            ZLOG_WARN(LOG, "clipboard write failed: {}", done.error().message);
        else
            ZLOG_INFO(LOG, "copied a recent transcription to the clipboard");
    });
    // Reached both when there is no task runner and when it refuses the job; a copy that ran and
    // failed is logged by the worker itself.
    if (!queued) ZLOG_WARN(LOG, "clipboard write failed: {}", "no worker could take the copy");
}

// The steps run in order: the dictation in progress is cancelled first, then reports are drained,
// then the exit hook runs, and only then is the framework told to quit.
void quit(App& app) {
    ZLOG_INFO(LOG, "quit requested from tray menu");
    auto& links = app.get<PillLinks>();
    if (links.cancel_recording_for_quit(app)) ZLOG_INFO(LOG, "quit: cancelling the dictation still in progress");
    verdict::drain_reports(app);
    links.before_exit(app);
    app.platform.framework.quit(0);
}

}  // namespace

std::string about_label(const std::optional<std::string>& offered) {
    return offered ? fmt::format("About · ZelmApp {} available", *offered) : std::string("About ZelmApp…");
}

// Ticks are all false here and the submenus empty; build_menu sets them afterwards. Both optional
// parts shift the rows below them, so rows must be found by id, never by position.
TrayMenu tray_menu_rows(const std::optional<std::string>& offered, bool recovery_pending) {
    TrayMenu rows;
    rows.push_back(item("open_app", "Open ZelmApp"));
    if (offered) rows.push_back(item("update_available", fmt::format("ZelmApp {} is available…", *offered)));
    rows.push_back(item("quick_note", "Quick note…"));
    rows.push_back(item("view_history", "View History…"));
    // Submenu rows have no id, so build_menu goes by the label: "Microphone" gets the device list
    // and any other Submenu row gets the recent texts. Renaming that label or adding a third
    // submenu needs a change there too.
    rows.push_back({Row::Submenu, "", "Recent transcriptions"});
    rows.push_back(separator());
    rows.push_back(item("help", "Help…"));
    rows.push_back(item("about", about_label(offered)));
    rows.push_back(separator());
    rows.push_back({Row::Submenu, "", "Microphone"});
    rows.push_back(radio("mode_live", "Live"));
    rows.push_back(radio("mode_polished", "Polished"));
    rows.push_back(check("punctuation", "Keep the punctuation the model adds", false));
    rows.push_back(check("spoken_punctuation", "Format as I speak", false));
    rows.push_back(separator());
    rows.push_back(check("pill_always_on", "Always show the dictation bar", false));
    rows.push_back(check("keep_listening", "Keep listening until I stop", false));
    rows.push_back(item("reset_pill_position", "Reset dictation bar position"));
    if (recovery_pending) {
        rows.push_back(separator());
        rows.push_back(item("recover_text", "Recover the text ZelmApp couldn't type"));
    }
    rows.push_back(separator());
    rows.push_back(item("end_dictation", "End dictation"));
    rows.push_back(item("cancel_dictation", "Cancel dictation (discard)"));
    rows.push_back(separator());
    rows.push_back(item("quit", "Quit ZelmApp"));
    return rows;
}

// Works on code points so that the length limit cannot cut a UTF-8 sequence in half. For example,
// "  one \n two " becomes "one two".
std::string recent_label(std::string_view text) {
    std::u32string folded;
    bool gap = false;
    for (char32_t c : utf8::to_u32(text)) {
        if (is_space(c)) {
            // A gap is remembered only once some text has been written, which drops leading white
            // space. The space itself is written just before the next visible character, so
            // trailing white space never appears.
            gap = !folded.empty();
            continue;
        }
        if (gap) folded.push_back(U' ');
        gap = false;
        folded.push_back(c);
    }
    // 48 characters pass unchanged; 49 or more become the first 47 plus the ellipsis, which is 48
    // again.
    if (folded.size() > 48) {
        folded.resize(47);
        folded.push_back(U'…');
    }
    return utf8::from_u32(folded);
}

// Copies ids and texts while holding the history lock and builds the labels after releasing it, so
// the folding work does not hold up other users of the history.
TrayRow build_recent_submenu(App& app) {
    std::vector<std::pair<std::string, std::string>> rows;
    {
        auto& history = app.get<History>();
        std::lock_guard lock(history.mu);
        // Walks from the back of the history. The limit counts accepted rows, so skipped errors
        // and unheard entries do not use up any of the ten places.
        for (auto it = history.rows.rbegin(); it != history.rows.rend() && rows.size() < 10; ++it) {
            const auto& row = **it;
            if (row.type == history::EntryKind::Error || row.unheard) continue;
            rows.emplace_back(row.id, row.text);
        }
    }
    TrayRow menu{Row::Submenu, "", "Recent transcriptions"};
    for (const auto& [id, text] : rows) menu.rows.push_back(item("recent_" + id, recent_label(text)));
    if (rows.empty()) {
        menu.rows.push_back(disabled("recent_empty", "Nothing dictated yet"));
    } else {
        menu.rows.push_back(separator());
        menu.rows.push_back(disabled("recent_hint", "Click one to copy it"));
    }
    return menu;
}

// Tells three cases apart: no list yet (still looking), an empty list (none found) and a list with
// devices. The chosen microphone is kept by name, and no name means the system default.
TrayRow build_mic_submenu(App& app) {
    std::optional<std::vector<audio::InputDeviceEntry>> devices;
    devices = read_state(app, &TrayMics::devices);
    std::optional<std::string> chosen;
    chosen = read_state(app, &SelectedMic::name);
    TrayRow menu{Row::Submenu, "", "Microphone"};
    menu.rows.push_back(check("mic_default", "System default", !chosen));
    if (!devices) menu.rows.push_back(disabled("mic_looking", "Looking for microphones…", Row::Check));
    else if (devices->empty()) menu.rows.push_back(disabled("mic_none", "No microphones found", Row::Check));
    std::optional<std::string> found;
    // Two full passes, so a current name beats an earlier one wherever it stands. With "A" chosen
    // and the list B (earlier name A), then A, the first pass picks A; if only B were listed, the
    // second pass would tick B.
    if (devices && chosen) {
        for (const auto& d : *devices)
            if (!found && d.name == *chosen) found = d.name;
        for (const auto& d : *devices)
            if (!found && d.earlier_name == *chosen) found = d.name;
    }
    if (devices) {
        std::vector<std::string> listed;
        for (const auto& d : *devices) {
            // The name is the row's identity, so a second device with the same name would give two
            // rows with one id; only the first is listed.
            if (std::find(listed.begin(), listed.end(), d.name) != listed.end()) continue;
            listed.push_back(d.name);
            menu.rows.push_back(check("mic_dev:" + d.name, d.is_default ? fmt::format("{} — default", d.name) : d.name,
                                      found == d.name));
        }
    }
    // Keeps the choice visible and ticked when no listed device matches. "(not connected)" is
    // added only once a list exists; before that the device may simply not have been listed yet.
    if (chosen && !found)
        menu.rows.push_back(check("mic_dev:" + *chosen, devices ? fmt::format("{} (not connected)", *chosen) : *chosen, true));
    return menu;
}

Result<TrayMenu> build_menu(App& app) {
    auto& links = app.get<PillLinks>();
    const auto offered = links.offered_update(app);
    bool pinned;
    pinned = read_state<PillController>(app, &PillController::pinned);
    uint32_t silence;
    silence = read_state(app, &SilenceMs::ms);
    DictationMode mode;
    mode = read_state(app, &DictationModeState::mode);
    const bool punctuation = app.get<Punctuation>().enabled.load();
    bool spoken;
    spoken = read_state(app, &TransformState::spoken_punctuation);
    const bool recovery = notice::pending(app).kind == notice::Reading::Kind::Held;
    TrayMenu menu = tray_menu_rows(offered, recovery);
    // The mode rows act as a pair because each is compared with the one mode value. A silence
    // limit of 0 ms stands for listening until stopped, hence the tick on keep_listening at 0.
    for (auto& row : menu) {
        if (row.kind == Row::Submenu) row = row.label == "Microphone" ? build_mic_submenu(app) : build_recent_submenu(app);
        else if (row.id == "mode_live") row.checked = mode == DictationMode::Instant;
        else if (row.id == "mode_polished") row.checked = mode == DictationMode::Flow;
        else if (row.id == "punctuation") row.checked = punctuation;
        else if (row.id == "spoken_punctuation") row.checked = spoken;
        else if (row.id == "pill_always_on") row.checked = pinned;
        else if (row.id == "keep_listening") row.checked = silence == 0;
        else if (row.id == "end_dictation") row.enabled = links.can_stop_dictation(app);
        else if (row.id == "cancel_dictation") row.enabled = links.can_cancel_dictation(app);
    }
    return menu;
}

// Without a tray host this succeeds and creates nothing. Both handlers hold a reference to app, so
// app must outlive the icon.
Status build_icon(App& app) {
    auto* tray = host(app);
    if (!tray) return {};
    auto menu = ZELM_TRY(build_menu(app));
    return tray->create(
        TRAY_ID, TOOLTIP, std::move(menu), [&app](const std::string& id) { on_menu_event(app, id); },
        [&app](const platform::TrayIconEvent& e) { summon::on_tray_icon_event(app, e); });
}

// On any failure the function returns without putting a new menu on the icon. Building takes the
// history lock on the way, so do not call this while holding it.
void refresh_tray_menu(App& app) {
    auto* tray = host(app);
    if (!tray || !tray->exists(TRAY_ID)) {
        ZLOG_WARN(LOG, "refresh_tray_menu: tray '{}' not found", TRAY_ID);
        return;
    }
    auto menu = build_menu(app);
    if (!menu) {
        ZLOG_WARN(LOG, "refresh_tray_menu: build failed: {}", menu.error().code);
        return;
    }
    if (auto set = tray->set_menu(TRAY_ID, std::move(*menu)); !set)
        ZLOG_WARN(LOG, "refresh_tray_menu: set_menu failed: {}", set.error().code);
}

namespace {
// The handles of the enumerations that said they are done; joined outside the lock.
std::vector<std::unique_ptr<platform::ThreadHandle>> take_finished_listers(TrayMics& mics) {
    // The caller must hold mics.mu. Handles are only moved out here, because joining under the
    // lock could block a thread that still needs it.
    std::vector<std::unique_ptr<platform::ThreadHandle>> done;
    for (auto it = mics.listers.begin(); it != mics.listers.end();) {
        if (std::find(mics.finished.begin(), mics.finished.end(), it->first) == mics.finished.end()) {
            ++it;
            continue;
        }
        // Only numbers whose handle was found are removed. A thread can finish before
        // refresh_microphones has stored its handle; its number then stays in finished until a
        // later call finds the pair.
        std::erase(mics.finished, it->first);
        done.push_back(std::move(it->second));
        it = mics.listers.erase(it);
    }
    return done;
}
}  // namespace

// Collects ended threads, decides under the lock whether a new listing may start, marks it as
// started, and spawns it outside the lock. The first lock is released before joining, since a
// finishing thread may still be holding that mutex.
void refresh_microphones(App& app) {
    const auto now = app.platform.clock.now();
    uint64_t generation;
    std::vector<std::unique_ptr<platform::ThreadHandle>> ended;
    {
        auto& mics = app.get<TrayMics>();
        std::lock_guard lock(mics.mu);
        ended = take_finished_listers(mics);
    }
    // Each of them has said it is done, so each join meets a thread at its end.
    for (auto& handle : ended) handle->join();
    {
        auto& mics = app.get<TrayMics>();
        std::lock_guard lock(mics.mu);
        // A listing that has not answered blocks new ones for 30 s, then counts as lost. If one
        // starts at 0 s and hangs, a call at 10 s returns here, while a call at 31 s starts
        // generation 2, and a late answer from generation 1 is then ignored.
        if (mics.in_flight && now - mics.in_flight->second < 30s) return;
        // Measured from the last start, not its end. A failed spawn leaves this time set, so it
        // also delays the next try by 5 s.
        if (mics.last_refresh_started && now - *mics.last_refresh_started < 5s) return;
        if (mics.in_flight)
            ZLOG_WARN(LOG, "tray microphone refresh: the last enumeration never returned — starting another");
        generation = ++mics.generation;
        mics.in_flight = std::pair{generation, now};
        mics.last_refresh_started = now;
        // Counted before the spawn, so the new thread cannot lower the count before it was raised
        // and a waiter does not miss a thread about to start.
        ++mics.running;
    }
    auto spawned = app.platform.threads.spawn("zelmapp-tray-mics", 0, [&app, generation] {
        auto& mics = app.get<TrayMics>();
        // The program's end stops the sound system's queries, so this returns
        // within the end's bound even when the server never answers.
        auto listed = audio::enumerate_input_devices(app.platform.audio);
        bool current = false;
        {
            std::lock_guard lock(mics.mu);
            // False when a newer listing has taken over in_flight; that one's entry must then stay
            // in place and this result is thrown away.
            current = mics.in_flight && mics.in_flight->first == generation;
            if (current) mics.in_flight.reset();
        }
        // A list cut short by the end is no news for a menu that is going.
        if (current && !end_begun(app)) set_microphones(app, std::move(listed));
        // The lock is taken afresh because set_microphones locks the same mutex. Lowering the
        // count only now means that a waiter who sees zero knows the list has been stored and any
        // menu rebuild is over.
        std::lock_guard lock(mics.mu);
        --mics.running;
        mics.finished.push_back(generation);
        mics.cv.notify_all();
    });
    if (spawned) {
        auto& mics = app.get<TrayMics>();
        std::lock_guard lock(mics.mu);
        mics.listers.emplace_back(generation, std::move(*spawned));
        return;
    }
    {
        auto& mics = app.get<TrayMics>();
        std::lock_guard lock(mics.mu);
        // No thread exists to clear this mark, and left in place it would block further refreshes
        // for 30 s. The generation check spares a mark set by a newer call.
        if (mics.in_flight && mics.in_flight->first == generation) mics.in_flight.reset();
        --mics.running;
    }
    ZLOG_WARN(LOG, "could not spawn the tray microphone refresh ({})", spawned.error().code);
}

bool wait_for_microphone_refresh(App& app, std::chrono::milliseconds limit) {
    auto& mics = app.get<TrayMics>();
    std::unique_lock lock(mics.mu);
    // Returns true at once when nothing is running; at the limit the result is whatever the count
    // says then.
    return mics.cv.wait_for(lock, limit, [&] { return mics.running == 0; });
}

bool join_microphone_refreshes(App& app, std::chrono::milliseconds limit) {
    const bool ended = wait_for_microphone_refresh(app, limit);
    std::vector<std::pair<uint64_t, std::unique_ptr<platform::ThreadHandle>>> listers;
    {
        auto& mics = app.get<TrayMics>();
        std::lock_guard lock(mics.mu);
        // The handles are taken out under the lock but joined after it, since each thread needs
        // mics.mu for its last step.
        listers.swap(mics.listers);
        mics.finished.clear();
    }
    for (auto& [generation, handle] : listers) {
        // After a timeout every handle is detached, even those of threads that have ended, because
        // a join on a stalled one would break the limit.
        if (ended) handle->join();
        else handle->detach();
    }
    return ended;
}

void set_microphones(App& app, std::optional<std::vector<audio::InputDeviceEntry>> devices) {
    auto same = [](const audio::InputDeviceEntry& a, const audio::InputDeviceEntry& b) {
        return a.name == b.name && a.earlier_name == b.earlier_name && a.is_default == b.is_default &&
               a.chosen == b.chosen;
    };
    bool changed;
    {
        auto& mics = app.get<TrayMics>();
        std::lock_guard lock(mics.mu);
        // The order of these tests matters: both lists are known to exist before either is
        // dereferenced, and the sizes are equal before std::equal walks the stored list. Order
        // counts too, so the same devices in another order are a change.
        changed = mics.devices.has_value() != devices.has_value() ||
                  (devices && (mics.devices->size() != devices->size() ||
                               !std::equal(devices->begin(), devices->end(), mics.devices->begin(), same)));
        mics.devices = std::move(devices);
    }
    // Called after the lock is released, because the rebuild reads the device list from this same
    // state.
    if (changed) refresh_tray_menu(app);
}

void take_microphones(App& app, const std::vector<std::string>& names) {
    std::vector<audio::InputDeviceEntry> devices;
    for (const auto& n : names) devices.push_back({n});
    set_microphones(app, std::move(devices));
}

// The tray keeps one tooltip; a change of the dictation's state moves what
// End and Cancel can do, so the menu is built again.
void set_tooltip(App& app, std::string_view) {
    auto* tray = host(app);
    // Checked here as well so that a state change before the icon exists passes quietly;
    // refresh_tray_menu would log a warning.
    if (tray && tray->exists(TRAY_ID)) refresh_tray_menu(app);
}

// Toggles start from the state at the time of the click, not from the tick the menu was showing,
// so a menu that is out of date still flips the real value.
void on_menu_event(App& app, const std::string& id) {
    auto& links = app.get<PillLinks>();
    const std::pair<const char*, const char*> routes[] = {{"open_app", "home"},
                                                          {"view_history", "history"},
                                                          {"recover_text", "history"},
                                                          {"about", "about"},
                                                          {"update_available", "about"}};
    for (const auto& [row, page] : routes)
        if (id == row) return route::navigate(app, page);
    if (id == "quick_note") {
        if (auto opened = links.open_notes_window(app); !opened)
            ZLOG_WARN(LOG, "tray: quick note could not be opened — {}", opened.error().code);
    } else if (id == "help") {
        show_help_window(app);
    } else if (id == "mode_live" || id == "mode_polished") {
        links.set_dictation_mode(app, id == "mode_live");
    } else if (id == "punctuation") {
        commands::set_punctuation_inner(app, !app.get<Punctuation>().enabled.load());
    } else if (id == "spoken_punctuation") {
        bool spoken;
        spoken = read_state(app, &TransformState::spoken_punctuation);
        commands::set_spoken_punctuation_inner(app, !spoken);
    } else if (id == "pill_always_on") {
        bool pinned;
        pinned = read_state<PillController>(app, &PillController::pinned);
        (void)commands::set_pill_pinned_inner(app, !pinned);
    } else if (id == "keep_listening") {
        uint32_t silence;
        silence = read_state(app, &SilenceMs::ms);
        // The argument is the new setting: with a 1500 ms limit the row is unticked and a click
        // passes true; with 0 it is ticked and a click passes false.
        commands::set_continuous_listening_inner(app, silence != 0);
    } else if (id == "reset_pill_position") {
        commands::reset_pill_position_inner(app);
    } else if (id == "end_dictation") {
        links.stop_dictation(app);
    } else if (id == "cancel_dictation") {
        links.cancel_dictation(app);
    } else if (id == "mic_default") {
        commands::select_input_device(app, std::nullopt);
    } else if (id.starts_with("mic_dev:")) {
        // Drops the 8 characters of "mic_dev:", so "mic_dev:USB Mic" selects "USB Mic"; colons
        // inside the name are kept.
        commands::select_input_device(app, id.substr(8));
    } else if (id == "mic_looking" || id == "mic_none") {
    } else if (id.starts_with("recent_") && id != "recent_hint" && id != "recent_empty") {
        // "recent_" is 7 characters, so "recent_42" looks up entry "42". The two notice rows share
        // the prefix and are excluded by the test above.
        copy_recent(app, id.substr(7));
    } else if (id == "quit") {
        quit(app);
    } else {
        ZLOG_WARN(LOG, "unhandled tray menu event: {}", id);
    }
}

// A failed send is logged and not reported to the caller.
void announce_quick_setting(App& app) {
    if (auto sent = app.platform.framework.emit("zelmapp://quick-settings-changed", nullptr); !sent)
        ZLOG_WARN("zelmapp_lib::commands", "could not announce a quick-setting change: {}", sent.error().code);
}

}  // namespace zelmapp::tray
