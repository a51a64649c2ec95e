/*
 * Builds the program's set of shared objects and connects the parts that call one another through
 * function links. `register_state` creates the objects with default values, passes the update feed
 * to its service, sets the reader used by settings saves, and finishes with `register_links`. The
 * lambdas written here capture nothing: they find their state through the `App` they are given,
 * when they are called. Starting an update and showing the failure window share `StartGate`, which
 * orders them against each other.
 */
#include "app/state_registration.h"

#include <utility>

#include "app/settings_snapshot.h"
#include "app/shortcuts.h"
#include "app/window_events.h"
#include "audio/state.h"
#include "delivery/clipboard_state.h"
#include "delivery/inject.h"
#include "delivery/links.h"
#include "delivery/state.h"
#include "delivery/verdict.h"
#include "dictation/links.h"
#include "dictation/listen.h"
#include "dictation/machine.h"
#include "dictation/state.h"
#include "history/folders.h"
#include "history/links.h"
#include "history/persist.h"
#include "history/state.h"
#include "notes/links.h"
#include "notes/state.h"
#include "notes/state.h"
#include "pill/failure_window.h"
#include "pill/links.h"
#include "pill/pill.h"
#include "pill/route.h"
#include "pill/state.h"
#include "pill/tray.h"
#include "recognition/preview.h"
#include "recognition/sherpa_lib.h"
#include "recognition/state.h"
#include "settings/launch_at_login.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/app.h"
#include "shell/ending.h"
#include "shell/guarded_state.h"
#include "shell/state.h"
#include "shell/surfaces.h"
#include "transforms/state.h"
#include "updater/links.h"
#include "updater/state.h"

namespace zelmapp::lib {
namespace {

// The links by which a room reaches the rooms above it, each handed the real
// calls here. A test replaces single members on its own registry.
void register_links(Registry& registry) {
    // `emplace` hands back a reference to the stored object, so the members are filled in place.
    auto& surfaces = registry.emplace<Surfaces>();
    surfaces.refresh_tray_menu = tray::refresh_tray_menu;
    surfaces.take_microphones = tray::take_microphones;
    surfaces.silence_policy = pill::silence_policy;
    surfaces.refresh_start_availability = pill::refresh_start_availability;
    surfaces.announce_quick_setting = tray::announce_quick_setting;
    surfaces.hide_failure_window = failwin::hide;
    surfaces.present_failure_window = failwin::present;
    surfaces.navigate = route::navigate;

    auto& failure = registry.emplace<failwin::FailureWindowLinks>();
    failure.machine_idle = [](App& app) {
        // Idle is read from `StateHolder` at the moment of the call, so the answer can be out of
        // date once it returns. A caller that needs it to hold must also use the gate below.
        return read_state(app, &StateHolder::state) == AppState::Idle;
    };
    // `show` runs while `StartGate` is held, so `take_lease_if_idle`, which takes the same gate,
    // cannot grant a lease until `show` has returned. The lock guard frees the gate even if `show`
    // throws.
    failure.under_start_gate = [](App& app, const std::function<void()>& show) {
        std::lock_guard gate(app.get<StartGate>().mu);
        show();
    };

    // `own` supplies the starting set, and `link_delivery` then works on the stored object, not on
    // a copy.
    auto& delivery = registry.emplace<DeliveryLinks>(DeliveryLinks::own());
    link_delivery(delivery);
    registry.emplace<DictationLinks>(DictationLinks::real());
    // This reference is used again after later `emplace` calls, so the registry must keep an
    // object at the same address while others are added.
    auto& pill_links = registry.emplace<PillLinks>(PillLinks::real());
    // Any state but Idle counts as busy, including the work that follows once listening has ended.
    pill_links.dictation_busy = [](App& app) { return machine::current_state(app) != AppState::Idle; };
    pill_links.offered_update = [](App& app) { return app.get<UpdaterService>().offered_version(); };
    auto& updater_links = registry.emplace<UpdaterLinks>();
    // The idle test and the setting of the lease happen under one gate, so nothing else that takes
    // the gate can come between them. If a dictation is under way, the answer is false and the
    // lease is left as it was.
    updater_links.take_lease_if_idle = [](App& app) {
        std::lock_guard gate(app.get<StartGate>().mu);
        if (machine::current_state(app) != AppState::Idle) return false;
        app.get<InstallLease>().held.store(true);
        return true;
    };
    updater_links.record_window_mode = [](App& app) { record_window_mode(app); };
    // The pill's two-way choice maps to the stored mode: true gives `Instant`, false gives `Flow`.
    pill_links.set_dictation_mode = [](App& app, bool live) {
        commands::set_dictation_mode_inner(app, live ? DictationMode::Instant : DictationMode::Flow);
    };
    // The filter accepts any session, so the request is aimed at whatever is running when it
    // arrives, not at the one that was shown when the menu opened.
    pill_links.stop_dictation = [](App& app) {
        machine::request_stop(app, machine::ORIGIN_TRAY, machine::SessionFilter::any());
    };
    pill_links.cancel_dictation = [](App& app) {
        machine::request_cancel(app, machine::ORIGIN_TRAY, machine::SessionFilter::any());
    };
    // Narrower than the busy test: once listening is over there is nothing left to stop.
    pill_links.can_stop_dictation = [](App& app) { return machine::current_state(app) == AppState::Listening; };
    // Cancelling is possible in one more case than stopping. After listening has ended, a
    // dictation waiting in the queue is enough: with one queued the answer is true, with an empty
    // queue false.
    pill_links.can_cancel_dictation = [](App& app) {
        if (machine::current_state(app) == AppState::Listening) return true;
        auto& queue = app.get<QueuedDictation>();
        // `queued` is read under its own lock, taken only after the state check has failed to
        // settle the answer.
        std::lock_guard lock(queue.mu);
        return queue.queued != nullptr;
    };
    pill_links.cancel_recording_for_quit = [](App& app) {
        std::shared_ptr<audio::ListenSession> session;
        // Moving the pointer out leaves the slot empty, so this call alone ends the session, and a
        // second call finds nothing and returns false.
        session = with_state<AudioSession>(app, [](auto& slot) { return std::move(slot.session); });
        if (!session) return false;
        (void)audio::cancel_listen_session(std::move(*session));
        // The cancelled recording leaves an error row under the current session id, so the user
        // can see why no text came of it. True tells the caller that a recording was cut short.
        verdict::file_error_row(app, app.get<SessionId>().value.load(),
                                "ZelmApp was quit while this dictation was still recording, so it was never transcribed.");
        return true;
    };
    // The last work before the program ends: note the window mode, give back the clipboard, save
    // the history. The result of the history save is dropped, so a failed save does not hold up
    // the exit.
    pill_links.before_exit = [](App& app) {
        record_window_mode(app);
        inject::restore_clipboard_before_exit(app);
        (void)history::save(app);
    };
    registry.emplace<HistoryLinks>();
    registry.emplace<ShortcutLinks>(ShortcutLinks::real());
    // An error from `data_paths` is passed on unchanged; success is turned into JSON.
    // `ordered_json` keeps the keys in the order they were added.
    registry.emplace<NotesLinks>().data_paths = [](App& app) -> Result<nlohmann::ordered_json> {
        auto paths = commands::data_paths(app);
        if (!paths) return std::unexpected(paths.error());
        return commands::to_json(*paths);
    };
}

}  // namespace

// Takes the feed by value because it is moved into the updater service below. Anything looked up
// through `App` must be registered here before its first use.
void register_state(Registry& registry, updater::Feed feed) {
    // Every object's initial value is its type's default; the start-up loader
    // overwrites the settings-backed ones from the settings file later.
    // First, so it goes last: every thread the end waits for may ask it.
    registry.emplace<ProgramEnd>();
    registry.emplace<StateHolder>();
    // An empty `session` means no recording is running, which is the state after registration and
    // after the quit link has taken the session out.
    registry.emplace<AudioSession>();
    registry.emplace<SelectedMic>();
    registry.emplace<InjectSettings>();
    registry.emplace<SilenceMs>();
    // Kept apart from `SilenceMs` because that one may be zero. The loader writes this one only
    // for a cutoff other than zero.
    registry.emplace<LastSilenceCutoff>();
    // Holds default texts until the start-up load copies the saved chord into both halves;
    // shortcut registration has to come after that load.
    registry.emplace<CurrentShortcut>();
    registry.emplace<OpenWindowShortcut>();
    registry.emplace<MainWindowModeState>();
    registry.emplace<LastWindowShape>();
    registry.emplace<PendingRoute>();
    registry.emplace<PendingNotice>();
    registry.emplace<Presented>();
    registry.emplace<PendingNote>();
    registry.emplace<NotesUnsaved>();
    registry.emplace<LanguageState>();
    registry.emplace<KeptLanguage>();
    registry.emplace<SessionDictationMode>();
    registry.emplace<SessionId>();
    registry.emplace<SessionRoutingState>();
    registry.emplace<SessionEnd>();
    registry.emplace<SessionTrailingSilenceMs>();
    registry.emplace<SessionGate>();
    registry.emplace<CaptureApp>();
    registry.emplace<NoPunctuationApps>();
    registry.emplace<Punctuation>();
    registry.emplace<RecentApps>();
    registry.emplace<LastForegroundSlot>();
    registry.emplace<SessionHandover>();
    registry.emplace<ContinuationState>();
    registry.emplace<SeamSilence>();
    registry.emplace<TrailingBreak>();
    registry.emplace<ModelSelection>();
    registry.emplace<DictationModeState>();
    registry.emplace<TransformState>();
    registry.emplace<WholeListTokenStore>();
    registry.emplace<StatsState>();
    registry.emplace<PillPosition>();
    registry.emplace<PillInteraction>();
    registry.emplace<MicTest>();
    registry.emplace<LastStopReason>();
    registry.emplace<CancelledSessions>();
    registry.emplace<DeliveryVerdict>();
    registry.emplace<PendingReports>();
    registry.emplace<ClipboardMachinery>();
    registry.emplace<History>();
    registry.emplace<PersistHistory>();
    registry.emplace<HistoryOnDisk>();
    registry.emplace<HistoryUnreadable>();
    registry.emplace<DiskLeftovers>();
    registry.emplace<Recordings>();
    registry.emplace<OnboardingSeen>();
    registry.emplace<Zelmpad>();
    registry.emplace<NoteReadCache>();
    registry.emplace<NotesDir>();
    registry.emplace<NotesIndex>();
    registry.emplace<FailedNoteDeletions>();
    registry.emplace<PinnedNotes>();
    registry.emplace<PromptStore>();
    registry.emplace<UpdateAutoCheck>();
    registry.emplace<SettingsSchema>();
    // The loader turns this on only when a stored profile was read and its saved setting is on.
    registry.emplace<LaunchAtLogin>();
    registry.emplace<SoundsEnabled>();
    registry.emplace<LongDictationHold>();
    registry.emplace<ShowLivePreview>();
    registry.emplace<PreviewDownload>();
    // The engine gets its loader at registration, so it is in place before anything can ask for a
    // preview.
    registry.emplace<preview::PreviewEngine>().loader = sherpa::make_loader();
    registry.emplace<PillController>();
    registry.emplace<PillHitRegion>();
    registry.emplace<failwin::RequestedHeight>();
    registry.emplace<failwin::AwaitedDraw>();
    registry.emplace<HoverWatch>();
    registry.emplace<TrayClickState>();
    registry.emplace<TrayMics>();
    registry.emplace<PillKeepers>();
    // The mutex shared by the failure window's link and the install lease. Code that must not
    // overlap with either has to take this same one.
    registry.emplace<StartGate>();
    registry.emplace<QueuedDictation>();
    registry.emplace<TypingLinger>();
    registry.emplace<SegmentHandoff>();

    registry.emplace<UpdaterService>(std::move(feed));
    // `held` is set by `take_lease_if_idle` while `StartGate` is locked, so a reader that needs a
    // firm answer should hold that gate too.
    registry.emplace<InstallLease>();
    // Not a row of its own: the guarded settings save's lock, provenance and
    // banner, and the reader that gathers the record from the state above.
    registry.emplace<SettingsSaveState>().read_record = settings::snapshot_from_state;
    // Nor these: the first-run registration at sign-in and its outcome.
    registry.emplace<FirstRunGate>();
    registry.emplace<FirstRunOutcome>();
    // Links come after the state they reach. `register_links` itself looks up none of the objects
    // above; the lookups happen when a link is called.
    register_links(registry);
}

}  // namespace zelmapp::lib
