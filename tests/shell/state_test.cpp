/*
 * Checks what lib::register_state leaves in a Registry: how many objects it holds, the value each
 * listed object starts with, and the feed kept by the updater. The fixture registers everything
 * again for each of its tests. Most of the checking is one table whose rows turn an object's
 * fields into text, under that object's own mutexes or through its atomics, and a single loop
 * compares the texts. The remaining tests cover a second registration of a type, which must end
 * the process, and two threads that must reach the same object.
 */
#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "audio/state.h"
#include "delivery/state.h"
#include "history/state.h"
#include "notes/state.h"
#include "pill/state.h"
#include "recognition/state.h"
#include "dictation/state.h"
#include "settings/state.h"
#include "shell/registry.h"
#include "shell/state.h"
#include "app/state_registration.h"
#include "transforms/state.h"
#include "updater/state.h"

namespace zelmapp {
namespace {

// Rows with several flags join these words with slashes, so Recordings reads "off/off/on" for no
// writer, no clips in flight and saving turned on.
std::string on_off(bool v) { return v ? "on" : "off"; }

// Runs `read` while T's mutex is held and hands back a string by value, so no reference into the
// object outlives the lock. T must be named by the caller and must have a mutex called `mu`;
// objects with atomics or differently named mutexes are read directly in their rows.
template <class T, class F>
std::string locked(Registry& r, F read) {
    auto& s = r.get<T>();
    std::lock_guard lock(s.mu);
    return read(s);
}

// One row of the table. std::function gives the lambdas, each of its own type, a common type so
// that they fit in one array. `what` appears in the failure message and takes no part in the
// comparison.
struct InitialValue {
    const char* what;
    std::function<std::string(Registry&)> read;
    std::string expected;
};

class RegisteredState : public ::testing::Test {
protected:
    // Runs before each TEST_F on a new fixture object, so a test that changes a value, as the
    // two-thread test does with the shortcut, leaves nothing behind for the next.
    void SetUp() override { lib::register_state(registry, updater::Feed{}); }
    Registry registry;
};

// The 75 objects of the table, and beside them the settings save state, the
// first-run registration's gate and outcome, the recovery card's wait for the
// pill's drawing, the notes listing's cache of files it has read, and the
// five tables of links by which a room reaches the rooms above it.
TEST_F(RegisteredState, RegistersEveryObject) { EXPECT_EQ(registry.size(), 94u); }

// A starting value changed on purpose must be changed here too, in the exact text the row builds.
// Rows that fold several fields into one word show that the group differs, without telling which
// field did.
TEST_F(RegisteredState, ObjectsStartWithTheirInitialValues) {
    const InitialValue rows[] = {
        {"StateHolder", [](Registry& r) { return locked<StateHolder>(r, [](auto& s) { return std::string(app_state_name(s.state)); }); }, "idle"},
        {"AudioSession", [](Registry& r) { return locked<AudioSession>(r, [](auto& s) { return on_off(s.session != nullptr); }); }, "off"},
        {"SelectedMic", [](Registry& r) { return locked<SelectedMic>(r, [](auto& s) { return s.name.value_or("default"); }); }, "default"},
        {"InjectSettings.method", [](Registry& r) {
             // This object has a mutex for each of the two settings read here, so each gets its
             // own row and its own lock instead of going through locked().
             auto& s = r.get<InjectSettings>();
             std::lock_guard lock(s.method_mu);
             return std::string(inject_method_name(s.method));
         }, "paste"},
        {"InjectSettings.trailing_space", [](Registry& r) {
             auto& s = r.get<InjectSettings>();
             std::lock_guard lock(s.trailing_space_mu);
             return on_off(s.trailing_space);
         }, "on"},
        {"SilenceMs", [](Registry& r) { return locked<SilenceMs>(r, [](auto& s) { return std::to_string(s.ms); }); }, "0"},
        {"LastSilenceCutoff", [](Registry& r) { return locked<LastSilenceCutoff>(r, [](auto& s) { return std::to_string(s.ms); }); }, "2000"},
        {"CurrentShortcut", [](Registry& r) { return locked<CurrentShortcut>(r, [](auto& s) { return s.configured; }); }, "CmdOrCtrl+Shift+U"},
        {"OpenWindowShortcut", [](Registry& r) {
             // Folding with "or" makes "off" the strict answer: it appears when neither part is
             // set, while either one alone would give "on".
             return locked<OpenWindowShortcut>(r, [](auto& s) { return on_off(s.configured || s.registered); });
         }, "off"},
        {"MainWindowModeState", [](Registry& r) {
             return locked<MainWindowModeState>(r, [](auto& s) { return std::string(main_window_mode_name(s.mode)); });
         }, "auto"},
        {"LastWindowShape", [](Registry& r) { return locked<LastWindowShape>(r, [](auto& s) { return on_off(s.maximized.has_value()); }); }, "off"},
        {"PendingRoute", [](Registry& r) { return locked<PendingRoute>(r, [](auto& s) { return std::to_string(s.code); }); }, "254"},
        {"PendingNotice", [](Registry& r) { return locked<PendingNotice>(r, [](auto& s) { return on_off(s.notice.has_value()); }); }, "off"},
        {"LanguageState", [](Registry& r) {
             return locked<LanguageState>(r, [](auto& s) { return s.language + "/" + on_off(s.multilingual); });
         }, "en/off"},
        {"SessionDictationMode", [](Registry& r) { return locked<SessionDictationMode>(r, [](auto& s) { return on_off(s.mode.has_value()); }); }, "off"},
        {"SessionId", [](Registry& r) { return std::to_string(r.get<SessionId>().value.load()); }, "0"},
        {"Punctuation", [](Registry& r) { return on_off(r.get<Punctuation>().enabled.load()); }, "on"},
        {"ModelSelection", [](Registry& r) { return locked<ModelSelection>(r, [](auto& s) { return s.model.value_or("built-in"); }); }, "built-in"},
        {"DictationModeState", [](Registry& r) {
             return locked<DictationModeState>(r, [](auto& s) { return std::string(dictation_mode_name(s.mode)); });
         }, "flow"},
        {"TransformState", [](Registry& r) {
             return locked<TransformState>(r, [](auto& s) {
                 // The first word is "on" when the five sources of replacements hold nothing, the
                 // second when at least one switch is set. The expected "on/off" therefore means
                 // no data and no switch; a single snippet would give "off/off".
                 bool empty = s.dictionary.empty() && s.snippets.empty() && s.vocabulary.empty() && !s.filler_words &&
                              !s.backtrack_triggers;
                 bool any_switch = s.remove_fillers || s.enable_backtrack || s.spoken_punctuation;
                 return on_off(empty) + "/" + on_off(any_switch);
             });
         }, "on/off"},
        {"WholeListTokenStore", [](Registry& r) { return locked<WholeListTokenStore>(r, [](auto& s) { return on_off(s.loaded); }); }, "off"},
        {"StatsState", [](Registry& r) {
             return locked<StatsState>(r, [](auto& s) {
                 // Words and sessions are added so that one zero covers both counts. The expected
                 // "on/40/0" reads as enabled, a typing baseline of 40 and nothing counted yet.
                 return on_off(s.enabled) + "/" + std::to_string(s.typing_baseline_wpm) + "/" +
                        std::to_string(s.data.total_words + s.data.total_sessions);
             });
         }, "on/40/0"},
        {"PillInteraction", [](Registry& r) { return on_off(r.get<PillInteraction>().active->load()); }, "off"},
        {"LastStopReason", [](Registry& r) {
             return locked<LastStopReason>(r, [](auto& s) { return std::string(stop_reason_name(s.reason)); });
         }, "explicit"},
        {"DeliveryVerdict", [](Registry& r) {
             return locked<DeliveryVerdict>(r, [](auto& s) {
                 // The four flags share the last word, so one of them starting as true turns
                 // "0/0/Delivered/off" into "0/0/Delivered/on".
                 return std::to_string(s.session_id) + "/" + std::to_string(s.pending) + "/" +
                        std::string(session_outcome_debug(s.severity)) + "/" +
                        on_off(s.settled || s.transcribed || s.cleanup_emptied || s.audio_lost);
             });
         }, "0/0/Delivered/off"},
        {"PendingReports", [](Registry& r) { return locked<PendingReports>(r, [](auto& s) { return std::to_string(s.reports.size()); }); }, "0"},
        {"History", [](Registry& r) {
             return locked<History>(r, [](auto& s) {
                 return std::to_string(s.rows.size()) + "/" + std::to_string(s.limit) + "/" + on_off(s.unlimited);
             });
         }, "0/200/off"},
        {"PersistHistory", [](Registry& r) { return on_off(r.get<PersistHistory>().enabled.load()); }, "off"},
        {"HistoryUnreadable", [](Registry& r) { return on_off(r.get<HistoryUnreadable>().unreadable.load()); }, "off"},
        {"DiskLeftovers", [](Registry& r) {
             return locked<DiskLeftovers>(r, [](auto& s) { return std::to_string(s.lines.size()) + "/" + std::to_string(s.generation); });
         }, "0/0"},
        {"Recordings", [](Registry& r) {
             // The writer and the clips have separate mutexes, taken one after the other in scopes
             // of their own, so this row never holds both and sets no lock order. The results are
             // declared outside those scopes to outlive the locks. The three parts are read at
             // different moments and do not form one snapshot.
             auto& s = r.get<Recordings>();
             bool writer;
             {
                 std::lock_guard lock(s.writer_mu);
                 writer = s.writer != nullptr;
             }
             bool clips;
             {
                 std::lock_guard lock(s.clips_mu);
                 clips = !s.in_flight.empty();
             }
             return on_off(writer) + "/" + on_off(clips) + "/" + on_off(s.saving.load());
         }, "off/off/on"},
        {"Zelmpad", [](Registry& r) {
             // The word answers whether the status is NotYetLoaded, so "on" here means that no
             // load has happened, not that something is enabled.
             return locked<Zelmpad>(r, [](auto& s) { return on_off(s.state.status == VaultStatus::NotYetLoaded); });
         }, "on"},
        {"NotesDir", [](Registry& r) { return locked<NotesDir>(r, [](auto& s) { return s.dir.value_or("default"); }); }, "default"},
        {"PromptStore", [](Registry& r) {
             return locked<PromptStore>(r, [](auto& s) {
                 // "on" stands for an empty store: no custom prompts, no order, nothing set aside
                 // and no default chosen.
                 return on_off(s.custom.empty() && s.order.empty() && s.set_aside.empty() && !s.default_id);
             });
         }, "on"},
        {"UpdateAutoCheck", [](Registry& r) { return on_off(r.get<UpdateAutoCheck>().enabled.load()); }, "on"},
        {"SettingsSchema", [](Registry& r) { return std::to_string(r.get<SettingsSchema>().version.load()); }, "1"},
        {"LaunchAtLogin", [](Registry& r) { return on_off(r.get<LaunchAtLogin>().enabled.load()); }, "on"},
        {"SoundsEnabled", [](Registry& r) { return on_off(r.get<SoundsEnabled>().enabled.load()); }, "off"},
        {"LongDictationHold", [](Registry& r) { return on_off(r.get<LongDictationHold>().enabled.load()); }, "on"},
        {"ShowLivePreview", [](Registry& r) { return on_off(r.get<ShowLivePreview>().enabled.load()); }, "on"},
        {"PillController", [](Registry& r) {
             return locked<PillController>(r, [](auto& s) {
                 // The labels inside the text tell the three trailing flags apart in a failure
                 // message, where bare on/off words would look alike.
                 return std::to_string(s.revision) + "/" + on_off(s.face == PillFaceKind::Rest) + "/pinned " +
                        on_off(s.pinned) + "/keycaps hidden " + on_off(s.keycaps_hidden) + "/keep listening " +
                        on_off(s.keep_listening);
             });
         }, "0/on/pinned off/keycaps hidden off/keep listening on"},
        {"InstallLease", [](Registry& r) { return on_off(r.get<InstallLease>().held.load()); }, "off"},
        {"UpdaterService", [](Registry& r) {
             return locked<UpdaterService>(r, [](auto& s) {
                 // get_if gives null when the snapshot holds another alternative, so the kept
                 // version is looked at only behind the `idle &&` test. A snapshot that is not
                 // Idle then shows as "0/off/off/1/1" and fails the comparison instead of
                 // dereferencing null. Both id counters start at 1, while the revision starts at
                 // 0.
                 const auto* idle = std::get_if<updater::snapshot::Idle>(&s.snapshot);
                 return std::to_string(s.revision) + "/" + on_off(idle != nullptr) + "/" +
                        on_off(idle && idle->kept_version.has_value()) + "/" + std::to_string(s.next_candidate_id) +
                        "/" + std::to_string(s.next_operation_id);
             });
         }, "0/on/off/1/1"},
    };
    // EXPECT lets the loop go on after a mismatch, so one run reports each row that differs, by
    // its name.
    for (const auto& row : rows) EXPECT_EQ(row.read(registry), row.expected) << row.what;
}

// Ties two objects to the settings constants, where the table has literal texts for the same
// objects. A changed default therefore needs its row changed as well: "0" for SilenceMs, "on" for
// ShowLivePreview. The test starts no thread of its own and reads `ms` without the mutex.
TEST_F(RegisteredState, SettingsBackedValuesFollowTheSettingsDefaults) {
    EXPECT_EQ(registry.get<SilenceMs>().ms, settings::DEFAULT_SILENCE_MS);
    EXPECT_EQ(registry.get<ShowLivePreview>().enabled.load(), settings::DEFAULT_SHOW_LIVE_PREVIEW);
}

// A plain TEST with its own registry, because the fixture has already registered its state with an
// empty Feed and a second registration of a type ends the process.
TEST(StateRegistration, UpdaterServiceHoldsTheFeedItWasGiven) {
    updater::Feed feed;
    feed.manifest_url.host = "updates.example.test";
    feed.size_cap = 4096;
    Registry registry;
    lib::register_state(registry, feed);
    const auto& held = registry.get<UpdaterService>().feed;
    EXPECT_EQ(held.manifest_url.host, "updates.example.test");
    EXPECT_EQ(held.size_cap, 4096u);
}

// GoogleTest runs suites whose names end in DeathTest ahead of the others, so keep the suffix.
TEST(StateRegistrationDeathTest, SecondRegistrationOfATypeStopsTheProcess) {
    // In this style the child process starts the test binary again and runs this test up to the
    // death statement, instead of carrying on from a bare fork, which copies just the calling
    // thread.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child, so the registry is built and lost there. To pass, the child
    // must die with a failing status and its stderr must match the pattern.
    EXPECT_DEATH(
        {
            Registry registry;
            lib::register_state(registry, updater::Feed{});
            registry.emplace<CurrentShortcut>();
        },
        "registered twice");
}

// The promise carries the writer's pointer to the reader, which fixes the order: the reader looks
// the object up only after the write. Equal addresses show one shared object, and the chord shows
// that the write is seen through it.
TEST_F(RegisteredState, LookupsOnTwoThreadsShareOneObject) {
    std::promise<CurrentShortcut*> written;
    std::thread writer([&] {
        auto& s = registry.get<CurrentShortcut>();
        {
            // The lock ends with this inner scope, before the pointer is handed over, so the
            // reader woken by it does not find the writer still holding the mutex.
            std::lock_guard lock(s.mu);
            s.configured = "Ctrl+Alt+D";
        }
        written.set_value(&s);
    });
    std::promise<std::pair<CurrentShortcut*, std::string>> seen;
    // The future can be moved but not copied, hence the init-capture, and get() changes it, hence
    // `mutable`. It makes no difference whether the writer has already set the value by then.
    std::thread reader([&, done = written.get_future()]() mutable {
        CurrentShortcut* from_writer = done.get();
        auto& s = registry.get<CurrentShortcut>();
        EXPECT_EQ(&s, from_writer);
        // Held until the lambda ends, so the chord is copied into the pair under the mutex.
        std::lock_guard lock(s.mu);
        seen.set_value({&s, s.configured});
    });
    writer.join();
    reader.join();
    auto [object, chord] = seen.get_future().get();
    EXPECT_EQ(object, &registry.get<CurrentShortcut>());
    EXPECT_EQ(chord, "Ctrl+Alt+D");
}

}  // namespace
}  // namespace zelmapp
