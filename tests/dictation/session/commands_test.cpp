// The session commands as a page calls them.
#include "dictation/session/support.h"

namespace zelmapp::testing_support {
namespace {

// Runs each command by name with JSON arguments, so the tests cover argument parsing and the shape
// of the answers as well as the effect on the session.
class SessionCommands : public SessionTest {
protected:
    SessionCommands() {
        sim.framework().set_command_handler([this](platform::CommandCall call) {
            return lib::dispatch_command(app, std::move(call));
        });
    }
    // Blocks for the reply, expects success and returns the parsed payload. A command that answers
    // nothing comes back as JSON null, which the tests compare with nullptr. A call meant to be
    // rejected can't go through here, because the success check would fail.
    nlohmann::json call(const std::string& name, nlohmann::json args = nlohmann::json::object()) {
        auto reply = sim.framework().call(name, std::move(args), "overlay").get();
        EXPECT_TRUE(reply);
        // EXPECT_TRUE records a failure but carries on, so this return keeps an absent reply from
        // being dereferenced below.
        if (!reply) return nullptr;
        EXPECT_EQ(reply->kind, platform::Reply::Kind::Success) << name << " " << reply->json;
        return nlohmann::json::parse(reply->json);
    }
    // Without a revision the key is still sent, as an explicit null; the first test shows that
    // such a request starts a session.
    nlohmann::json start(std::optional<uint64_t> revision) {
        nlohmann::json request{{"expected_pill_revision", nullptr}};
        if (revision) request["expected_pill_revision"] = *revision;
        return call("start_listening", {{"request", request}});
    }
    uint64_t revision() { return pill::snapshot_revision(app); }
};

TEST_F(SessionCommands, StartListeningStartsAndAnswersTheIdOfTheStateEvent) {
    auto answer = start(std::nullopt);
    EXPECT_EQ(answer["result"], "started");
    // Must be an ASSERT: back() on an empty list is undefined.
    ASSERT_FALSE(state_events().empty());
    EXPECT_EQ(answer["session_id"], state_events().back()["session_id"]);
    EXPECT_EQ(state_events().back()["state"], "listening");
    EXPECT_FALSE(answer.contains("decline"));
    EXPECT_EQ(call("get_app_state"), "listening");
}

TEST_F(SessionCommands, StartListeningDeclines) {
    struct Row {
        const char* situation;
        AppState state;
        bool model, lease;
        bool stale;
        const char* decline;
    };
    // Rows with two obstacles pin the order of the checks: with the state Thinking and the lease
    // held the answer is NotIdle, not Updating.
    const Row rows[] = {
        {"a stale pill, idle again", AppState::Idle, true, false, true, "StalePill"},
        {"transcribing", AppState::Thinking, true, false, false, "NotIdle"},
        {"transcribing with the lease held", AppState::Thinking, true, true, false, "NotIdle"},
        {"an update installing", AppState::Idle, true, true, false, "Updating"},
        {"no model yet", AppState::Idle, false, false, false, "ModelLoading"},
    };
    // All rows share one app, so each pass sets state, model and lease again and nothing leaks
    // from the row before.
    for (const auto& row : rows) {
        force_state(row.state);
        if (row.model)
            app.get<transcribe::Transcriber>().loaded->value = transcribe::LoadedModel{};
        else
            app.get<transcribe::Transcriber>().loaded->value.reset();
        app.get<InstallLease>().held.store(row.lease);
        // The revision is read after the state is forced, so a row that isn't stale sends the
        // current value and can only be declined for its own reason.
        auto answer = start(row.stale ? revision() + 1 : revision());
        // Comparing the whole object also proves that a declined answer carries no session_id.
        EXPECT_EQ(answer, (nlohmann::json{{"result", "declined"}, {"decline", row.decline}})) << row.situation;
        EXPECT_EQ(state(), row.state) << row.situation;
    }
    EXPECT_TRUE(log.has("start_listening refused — an update is being installed"));
}

TEST_F(SessionCommands, StopAndCancelEndOnlyTheSessionTheyName) {
    start(std::nullopt);
    const uint64_t id = session();
    // A null id matches no session, so the call succeeds and the session keeps listening; the id +
    // 1 below is ignored in the same way.
    EXPECT_EQ(call("stop_listening", {{"request", {{"session_id", nullptr}}}}), nullptr);
    EXPECT_EQ(state(), AppState::Listening);
    EXPECT_EQ(call("cancel_listening", {{"request", {{"session_id", id + 1}}}}), nullptr);
    EXPECT_EQ(state(), AppState::Listening);
    call("cancel_listening", {{"request", {{"session_id", id}}}});
    EXPECT_EQ(state(), AppState::Idle);
    EXPECT_TRUE(machine::is_cancelled(app, id));
    // Calls the framework directly because a rejection is expected: the id is a string where a
    // number belongs.
    auto bad = sim.framework().call("stop_listening", nlohmann::json{{"request", {{"session_id", "one"}}}}).get();
    ASSERT_TRUE(bad);
    EXPECT_EQ(bad->kind, platform::Reply::Kind::Rejection);
}

TEST_F(SessionCommands, SetDictationModeSelectsLiveOnlyForInstant) {
    const std::pair<const char*, DictationMode> rows[] = {
        {"INSTANT", DictationMode::Instant}, {"instant", DictationMode::Instant}, {"flow", DictationMode::Flow},
        {"live", DictationMode::Flow},       {"", DictationMode::Flow},
    };
    for (const auto& [word, mode] : rows) {
        // Cleared on each pass, so the count of one below belongs to this call alone. A row that
        // repeats the current mode, such as "instant" after "INSTANT", must still announce itself.
        sim.framework().clear_events();
        EXPECT_EQ(call("set_dictation_mode", {{"mode", word}}), nullptr);
        auto& m = app.get<DictationModeState>();
        {
            std::lock_guard lock(m.mu);
            EXPECT_EQ(m.mode, mode) << word;
        }
        EXPECT_EQ(sim.framework().events_named("zelmapp://quick-settings-changed").size(), 1u) << word;
    }
    EXPECT_TRUE(log.has("settings: dictation mode = Polished (flow)"));
}

TEST_F(SessionCommands, SetLongDictationHoldStoresIt) {
    call("set_long_dictation_hold", {{"enabled", false}});
    EXPECT_FALSE(app.get<LongDictationHold>().enabled.load());
    EXPECT_TRUE(log.has("settings: long-dictation hold = false"));
}

}  // namespace
}  // namespace zelmapp::testing_support
