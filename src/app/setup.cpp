// The setup hook: turns the registered, still empty application into the
// running program, in a fixed order. Almost every failure is logged and
// setup goes on; only a window, the tray or the chunk worker that cannot be
// made ends it.
#include "app/facts.h"
#include "app/setup.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "context/identity.h"
#include "delivery/verdict.h"
#include "history/persist.h"
#include "history/stats.h"
#include "notes/state.h"
#include "recognition/download.h"
#include "recognition/models.h"
#include "recognition/system_facts.h"
#include "recognition/transcribe.h"
#include "settings/launch_at_login.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/facts.h"
#include "app/lib.h"
#include "shell/packaged.h"
#include "pill/tray.h"
#include "pill/passthrough.h"
#include "pill/pill.h"
#include "notes/vault.h"
#include "notes/zelmpad.h"
#include "updater/updates.h"
#include "app/shortcuts.h"
#include "app/startup_load.h"
#include "shell/state.h"
#include "shell/sweep.h"
#include "transforms/aim.h"
#include "transforms/injection_gate.h"
#include "shell/redact.h"
#include "updater/state.h"
#include "dictation/chunk_worker.h"

namespace zelmapp::lib {
namespace {

constexpr const char* TARGET = "zelmapp_lib";

std::atomic<bool> MAIN_THREAD_SET{false};
std::thread::id MAIN_THREAD_ID;

constexpr std::string_view MIGRATED_NOTES = "zelmpad.json.migrated";

// Starts `body` as `name`; the handle goes to the test when it keeps them.
Status start_thread(App& app, const SetupOptions& options, const std::string& name, std::function<void()> body) {
    auto spawned = app.platform.threads.spawn(name, 0, std::move(body));
    if (!spawned) return std::unexpected(spawned.error());
    if (options.threads)
        options.threads->push_back(std::move(*spawned));
    else
        (*spawned)->detach();
    return {};
}

std::string error_text(const Error& e) { return e.message.empty() ? e.code : e.message; }

void record_main_thread() {
    bool expected = false;
    if (MAIN_THREAD_SET.compare_exchange_strong(expected, true)) MAIN_THREAD_ID = std::this_thread::get_id();
}

// The watcher belongs to the App (stop_foreground_memory ends it at exit), so
// it is not one of the threads the options collect.
void start_foreground_watcher(App& app) { aim::start_foreground_memory(app); }

Status start_model_load(App& app, const StartupLoad& loaded) {
    auto model = models::resolve_model_path(app, loaded.settings.model);
    // Registered before its load starts: the load's end tells the pill, which
    // reads the transcriber, and may come before this thread runs on.
    auto& transcriber = app.state.put(std::make_unique<transcribe::Transcriber>());
    if (auto started = transcribe::spawn_model_load(app, transcriber, 0, model); !started)
        return fail("model_load", "failed to spawn model-load thread: " + error_text(started.error()));
    return {};
}

void sweep_data_folder(App& app, const std::filesystem::path& data) {
    SweepReport report = sweep_staging_dir(app.platform.files, data);
    auto migrated = data / std::string(MIGRATED_NOTES);
    if (auto kind = app.platform.files.kind_of(migrated); kind && *kind == platform::EntryKind::File)
        report.failures.push_back(fmt::format("{}: {}", MIGRATED_NOTES,
                                              "a pre-1.0 backup of your notes, kept deliberately — delete it "
                                              "yourself if you no longer want that copy"));
    log_lines(report, app.get<DiskLeftovers>(), STARTUP_SWEEP_APP_DATA);
}

Status build_windows(App& app, const StartupLoad& loaded, bool silent) {
    if (!app.context) return fail("no_context", "the application context is missing");
    auto& fw = app.platform.framework;
    for (const WindowRecord& record : app.context->windows) {
        platform::WindowSpec shape = record.to_spec();
        if (record.label == "main") {
            shape.maximized = loaded.settings.main_window_mode != MainWindowMode::Normal;
            if (silent) shape.visible = false;
        }
        if (auto built = fw.build_window(shape); !built) {
            // A desktop that has no windows yet (the Linux backend before its
            // page host) still runs from the tray and the shortcut.
            if (built.error().code == "unavailable") {
                ZLOG_WARN(TARGET, "windows: this desktop cannot show windows yet ({}); going on without them",
                          error_text(built.error()));
                return {};
            }
            return built;
        }
        if (record.label == "notes") fit_notes_window(app);
    }
    return {};
}

}  // namespace


namespace {

void identify_windows(App& app) {
    auto& fw = app.platform.framework;
    // The one record delivery and window classification read.
    auto& record = injection_gate();
    struct Gate {
        const char* label;
        std::atomic<platform::WindowId>* cell;
        const char* missing;
        const char* no_handle;
    };
    const Gate gates[] = {
        {"overlay", &record.pill, "no overlay window to identify for the injection gate",
         "could not identify the pill window for the injection gate: {}"},
        {"notes", &record.notes, "no notes window to identify for the injection gate",
         "could not identify the notes window for the injection gate: {}"},
        {"main", &record.main, "no main window to identify for the injection gate",
         "could not identify the main window for the injection gate: {}"},
    };
    // Every cell is written, so a window this setup could not identify is
    // never taken for one an earlier setup in the same process recorded.
    for (const Gate& g : gates) {
        platform::WindowId handle = 0;
        if (!fw.has_window(g.label))
            ZLOG_WARN(TARGET, "{}", g.missing);
        else if (handle = fw.native_handle(g.label); handle == 0)
            ZLOG_WARN(TARGET, fmt::runtime(g.no_handle), "no native handle");
        g.cell->store(handle);
    }
}

void start_window_workers(App& app, const SetupOptions& options) {
    if (auto s = start_thread(app, options, "zelmapp-pill-topmost", [&app] { pill::keep_topmost(app); }); !s)
        ZLOG_WARN("zelmapp_lib::pill",
                  "could not start the pill's always-on-top keeper ({}) — a pinned pill that loses its position will "
                  "stay behind other windows until the next time it is shown",
                  error_text(s.error()));
    // The announcer belongs to the App and is stopped at exit; it logs its own failure to start.
    verdict::start_activity_announcer(app);
    ZLOG_INFO("zelmapp_lib::passthrough", "the pill hit-test keeper is starting");
    if (auto s = start_thread(app, options, "zelmapp-pill-hittest", [&app] { passthrough::hit_test_loop(app); }); !s)
        ZLOG_WARN("zelmapp_lib::passthrough",
                  "could not start the pill's hit-test keeper ({}) — the pill window will keep blocking clicks across "
                  "its whole rectangle",
                  error_text(s.error()));
}

void start_vault_sweep(App& app, const SetupOptions& options) {
    const auto folder = zelmpad::resolve_notes_dir(app);
    if (!folder) return;
    auto set_pending = [&app](bool pending) {
        auto& pad = app.get<Zelmpad>();
        std::lock_guard lock(pad.mu);
        pad.sweep_pending = pending;
    };
    // get_notes waits for this thread's first read only while it is on its way.
    set_pending(true);
    if (auto s = start_thread(app, options, "zelmapp-vault-sweep",
                              [&app, f = *folder] { startup_sweep(app, f, notes::load_vault); });
        !s) {
        set_pending(false);
        ZLOG_WARN(TARGET, "startup sweep (notes vault): not run — thread spawn failed: {}", error_text(s.error()));
    }
}

Status start_chunk_worker(App& app, const SetupOptions& options) {
    auto channel = audio::make_chunk_channel();
    {
        auto& shared = app.state.emplace<ChunkChannel>();
        std::lock_guard lock(shared.mu);
        shared.sender.emplace(std::move(channel.sender));
    }
    auto receiver = std::make_shared<audio::ChunkReceiver>(std::move(channel.receiver));
    if (auto s = start_thread(app, options, worker::CHUNK_THREAD,
                              [&app, receiver] { worker::run_chunk_worker(app, std::move(*receiver)); });
        !s)
        return fail("chunk_worker", "failed to spawn chunk-stt worker: " + error_text(s.error()));
    return {};
}

void start_update_work(App& app, const SetupOptions& options) {
    auto kind = packaged::install_kind(app.platform.system).kind;
    if (options.launch_update_check && kind != packaged::InstallKind::Packaged && app.get<UpdateAutoCheck>().enabled.load())
        if (auto s = start_thread(app, options, "zelmapp-update-check", [&app] { updater::launch_check_task(app); }); !s)
            ZLOG_WARN("zelmapp_lib::updater", "update check: the launch check did not start ({})", error_text(s.error()));
    if (auto s = start_thread(app, options, "zelmapp-update-cache-tidy", [&app] { updater::update_cache_tidy(app); }); !s)
        ZLOG_WARN("zelmapp_lib::updater", "update cache: the launch tidy did not start ({})", error_text(s.error()));
}

void first_run_sign_in(App& app, const SetupOptions& options, FirstRunSignIn decision) {
    switch (decision) {
        case FirstRunSignIn::Stored: return;
        case FirstRunSignIn::Register:
            if (auto s = start_thread(app, options, "autostart-first-run",
                                      [&app] { settings::launch_at_login_first_run_thread(app); });
                !s) {
                std::string error = error_text(s.error());
                ZLOG_WARN(TARGET, "launch_at_login: could not start the first-run registration ({}); left off", error);
                settings::launch_at_login_first_run(app, "could not start the registration (" + error + ")");
            }
            return;
        case FirstRunSignIn::BuildTree:
            ZLOG_INFO(TARGET, "launch_at_login: new profile, but this copy runs from its build folder — not registered "
                              "at sign-in (an installed copy registers itself)");
            return;
        case FirstRunSignIn::ProfileNotRead:
        case FirstRunSignIn::Unsupported:
            ZLOG_INFO(TARGET, "launch_at_login: profile not stored, left off without registering ({})",
                      first_run_name(decision));
            return;
    }
}

int32_t saturate(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                    std::numeric_limits<int32_t>::max()));
}

}  // namespace

std::optional<std::thread::id> main_thread() {
    if (!MAIN_THREAD_SET.load()) return std::nullopt;
    return MAIN_THREAD_ID;
}

bool started_silent(const std::vector<std::string>& args) {
    return std::find(args.begin(), args.end(), "--silent") != args.end();
}

void fit_notes_window(App& app) {
    auto& fw = app.platform.framework;
    std::optional<platform::MonitorInfo> monitor;
    if (auto current = fw.current_monitor("notes"); current && *current) monitor = **current;
    if (!monitor)
        if (auto primary = fw.primary_monitor(); primary && *primary) monitor = **primary;
    if (!monitor) {
        ZLOG_WARN(TARGET, "note window: no monitor to fit it to; keeping its configured size");
        return;
    }
    auto size = fw.outer_size("notes");
    if (!size) {
        ZLOG_WARN(TARGET, "note window: could not read its size {}", redact::tag(error_text(size.error())));
        return;
    }
    const platform::PhysicalSize work = monitor->work_size;
    if (work.width == 0 || work.height == 0) return;
    if (size->width <= work.width && size->height <= work.height) return;
    platform::PhysicalSize fitted{std::min(size->width, work.width), std::min(size->height, work.height)};
    if (auto set = fw.set_outer_size("notes", fitted); !set) {
        ZLOG_WARN(TARGET, "note window: could not shrink it to the screen {}", redact::tag(error_text(set.error())));
        return;
    }
    platform::PhysicalPoint centred{
        saturate(int64_t(monitor->position.x) + (int64_t(monitor->size.width) - int64_t(fitted.width)) / 2),
        saturate(int64_t(monitor->position.y) + (int64_t(monitor->size.height) - int64_t(fitted.height)) / 2)};
    if (auto moved = fw.set_outer_position("notes", centred); !moved)
        ZLOG_WARN(TARGET, "note window: could not centre it after fitting {}", redact::tag(error_text(moved.error())));
}

Status setup(App& app, const std::vector<std::string>& args, const SetupOptions& options) {
    auto& p = app.platform;
    // 1-2. The main thread, then the salt before anything is logged with a
    // tag, then the diagnostic file.
    record_main_thread();
    const auto data = data_dir(p.system);
    if (data) {
        redact::establish_log_salt(p.files, p.system, p.clock, data);
        if (options.open_log_file) diag::open_log(app, *data);
    }
    ZLOG_INFO(TARGET, "platform: os={} arch={}", "linux", "x86_64");
    start_foreground_watcher(app);

    // 5. The tray.
    ZELM_TRY_VOID(tray::build_menu(app));
    // A desktop with no place for an icon (no session bus, no panel) still
    // dictates: the program goes on without one.
    if (auto icon = tray::build_icon(app); !icon) {
        if (icon.error().code != "unavailable") return std::unexpected(icon.error());
        ZLOG_WARN(TARGET, "tray: no icon on this desktop ({}); going on without it", icon.error().message);
    }
    tray::refresh_microphones(app);

    // 6-7. Persisted state, then the model it names.
    StartupLoad loaded = load_startup_state(app);
    ZELM_TRY_VOID(start_model_load(app, loaded));

    // 8-9. Facts and the data folder's leftovers.
    diag::log_system_facts(app, transcribe::model_facts(app));
    if (data) sweep_data_folder(app, *data);
    models::sweep_download_leftovers(app);

    // 10-12. Recordings, the history saver and the history itself.
    history::start(app);
    tray::refresh_tray_menu(app);

    // 13-15. The five windows, then the injection gate's handles.
    ZELM_TRY_VOID(build_windows(app, loaded, started_silent(args)));
    pill::set_overlay_ready_once(app);
    identify_windows(app);

    // 16-20. Workers.
    start_window_workers(app, options);
    start_vault_sweep(app, options);
    ZELM_TRY_VOID(start_chunk_worker(app, options));

    // 21-25.
    register_startup_shortcuts(app);
    packaged::log_install_kind(p.system);
    start_update_work(app, options);
    first_run_sign_in(app, options, loaded.decision);
    return {};
}

void end_setup(App& app, std::vector<std::unique_ptr<platform::ThreadHandle>>& threads) {
    // Stops, latest start first. The update tidy, the first-run registration
    // and the vault sweep end by themselves; the chunk worker ends once the
    // last sending end of its channel is gone.
    if (app.state.contains<ChunkChannel>()) {
        auto& channel = app.get<ChunkChannel>();
        std::lock_guard lock(channel.mu);
        channel.sender.reset();
    }
    verdict::stop_activity_announcer(app);
    pill::stop_keepers(app);
    updater::stop_launch_check();
    for (auto it = threads.rbegin(); it != threads.rend(); ++it) (*it)->join();
    threads.clear();
    // The load thread is detached and fills the transcriber's cells; the App must outlive it.
    if (app.state.contains<transcribe::Transcriber>()) {
        auto& t = app.get<transcribe::Transcriber>();
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!transcribe::model_status(t) && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // A microphone enumeration runs on a thread of its own that uses the App.
    if (app.state.contains<TrayMics>() && !tray::join_microphone_refreshes(app, std::chrono::seconds(2)))
        ZLOG_WARN(TARGET, "the tray's microphone enumeration did not end within 2 s of the end");
    history::stop_saver(app);
    aim::stop_foreground_memory(app);
}

}  // namespace zelmapp::lib
