#include "app/state_registration.h"

#include <utility>

#include "app/settings_snapshot.h"
#include "audio/state.h"
#include "delivery/clipboard_state.h"
#include "delivery/state.h"
#include "history/state.h"
#include "notes/state.h"
#include "pill/state.h"
#include "recognition/state.h"
#include "dictation/state.h"
#include "settings/launch_at_login.h"
#include "settings/state.h"
#include "shell/state.h"
#include "transforms/state.h"
#include "updater/state.h"

namespace zelmapp::lib {

void register_state(Registry& registry, updater::Feed feed) {
    // Every object's initial value is its type's default; the start-up loader
    // overwrites the settings-backed ones from the settings file later.
    registry.emplace<StateHolder>();
    registry.emplace<AudioSession>();
    registry.emplace<SelectedMic>();
    registry.emplace<InjectSettings>();
    registry.emplace<SilenceMs>();
    registry.emplace<LastSilenceCutoff>();
    registry.emplace<CurrentShortcut>();
    registry.emplace<OpenWindowShortcut>();
    registry.emplace<MainWindowModeState>();
    registry.emplace<LastWindowShape>();
    registry.emplace<PendingRoute>();
    registry.emplace<PendingNotice>();
    registry.emplace<Presented>();
    registry.emplace<PendingNote>();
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
    registry.emplace<NotesDir>();
    registry.emplace<NotesIndex>();
    registry.emplace<FailedNoteDeletions>();
    registry.emplace<PinnedNotes>();
    registry.emplace<PromptStore>();
    registry.emplace<UpdateAutoCheck>();
    registry.emplace<SettingsSchema>();
    registry.emplace<LaunchAtLogin>();
    registry.emplace<SoundsEnabled>();
    registry.emplace<LongDictationHold>();
    registry.emplace<ShowLivePreview>();
    registry.emplace<PreviewDownload>();
    registry.emplace<PillController>();
    registry.emplace<PillHitRegion>();
    registry.emplace<HoverWatch>();
    registry.emplace<TrayClickState>();
    registry.emplace<TrayMics>();
    registry.emplace<StartGate>();
    registry.emplace<QueuedDictation>();
    registry.emplace<TypingLinger>();
    registry.emplace<SegmentHandoff>();

    registry.emplace<UpdaterService>(std::move(feed));
    registry.emplace<InstallLease>();
    // Not a row of its own: the guarded settings save's lock, provenance and
    // banner, and the reader that gathers the record from the state above.
    registry.emplace<SettingsSaveState>().read_record = settings::snapshot_from_state;
    // Nor these: the first-run registration at sign-in and its outcome.
    registry.emplace<FirstRunGate>();
    registry.emplace<FirstRunOutcome>();
}

}  // namespace zelmapp::lib
