// Fixtures of the notes pad's tests: the application on the simulated desktop
// over a temporary data folder, with its vault at data/notes, files written
// straight to the disk, and page calls through the dispatcher.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "log_recorder.h"
#include "test_support.h"

#include "app/state_registration.h"
#include "context/identity.h"
#include "notes/commands.h"
#include "notes/state.h"
#include "notes/vault.h"
#include "notes/zelmpad.h"
#include "platform/sim/platform.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/dispatch.h"
#include "shell/redact.h"
#include "shell/registry.h"
#include "shell/safe_write.h"
#include "shell/state.h"
#include "shell/reply_log.h"
#include "shell/tasks.h"
#include "updater/feed.h"

namespace zelmapp::notes_testing {

namespace fs = std::filesystem;

using test_support::LogRecorder;
using test_support::read_file;
using test_support::TempDir;

// Parent folders are made first, because an ofstream does not create them. Binary mode keeps
// "\r\n" and bytes that are not UTF-8 as given. An existing file is truncated in place, so it
// stays the same inode. The stream is a temporary and closes at the end of its statement, so the
// bytes can be read back once this returns.
inline void write_bytes(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// Member order matters: root comes first because sim is built from its path, registry comes before
// the App made over it, and runtime takes its threads from sim. Destruction runs in reverse, so
// the temporary folder outlives all that uses it.
struct TestApp {
    TempDir root;
    platform::sim::SimPlatform sim{root.path()};
    std::unique_ptr<Registry> registry = std::make_unique<Registry>();
    std::unique_ptr<App> app_;
    tasks::Runtime runtime{sim.threads()};

    TestApp() {
        lib::register_state(*registry, updater::Feed::production());
        // Emplaced only when register_state has not already put one in the registry.
        if (!registry->contains<SettingsSaveState>()) registry->emplace<SettingsSaveState>();
        app_ = std::make_unique<App>(App{sim.platform(), *registry});
        // A plain pointer: the fixture keeps ownership. runtime is declared after app_ and so is
        // destroyed before it, which is why tasks are stopped first, in the destructor.
        app_->tasks = &runtime;
        fs::create_directories(vault());
    }
    // The destructor's body runs before any member is destroyed, so the runtime shuts down while
    // the App, its registry and the simulated platform still exist.
    ~TestApp() { runtime.shutdown(); }

    App& app() { return *app_; }
    fs::path data_dir() const { return root.path() / std::string(APP_IDENTIFIER); }
    fs::path vault() const { return data_dir() / "notes"; }
    fs::path note(const std::string& name) const { return vault() / name; }
    void put(const std::string& name, std::string_view bytes) { write_bytes(note(name), bytes); }

    // Returns a copy made under the lock, so a test can compare it while the application goes on.
    // pin() writes the same set directly, without a page call.
    std::set<std::string> pins() {
        auto& p = app_->get<PinnedNotes>();
        std::lock_guard lock(p.mu);
        return p.files;
    }
    void pin(const std::string& name) {
        auto& p = app_->get<PinnedNotes>();
        std::lock_guard lock(p.mu);
        p.files.insert(name);
    }
    std::set<std::string> owed() {
        auto& f = app_->get<FailedNoteDeletions>();
        std::lock_guard lock(f.mu);
        return f.ids;
    }
    // Marks an id as an owed deletion without a delete having to fail first. The set holds note
    // ids, whereas pins are kept by file name.
    void owe(const std::string& id) {
        auto& f = app_->get<FailedNoteDeletions>();
        std::lock_guard lock(f.mu);
        f.ids.insert(id);
    }
    VaultState vault_state() {
        auto& z = app_->get<Zelmpad>();
        std::lock_guard lock(z.mu);
        return z.state;
    }
    std::map<std::string, NoteFileEntry> index() {
        auto& i = app_->get<NotesIndex>();
        std::lock_guard lock(i.mu);
        return i.by_id;
    }
    void set_notes_dir(std::optional<std::string> dir) {
        auto& n = app_->get<NotesDir>();
        std::lock_guard lock(n.mu);
        n.dir = std::move(dir);
    }

    // A page call through the dispatcher, waited for.
    platform::Reply send(std::string name, nlohmann::json payload = nlohmann::json::object(),
                         std::string window = "main") {
        auto log = std::make_shared<testing_support::ReplyLog>();
        // The log is kept until the fixture goes, so a reply that comes after the wait has given
        // up still finds it alive.
        keep_.push_back(log);
        platform::CommandCall call{std::move(name), std::move(payload), std::move(window), log->responder()};
        EXPECT_TRUE(lib::dispatch_command(*app_, std::move(call)));
        EXPECT_TRUE(log->wait_for(1, std::chrono::seconds(40)));
        auto replies = log->replies();
        return replies.empty() ? platform::Reply{platform::Reply::Kind::Rejection, "\"no reply\"", {}} : replies.front();
    }
    // The success's JSON text as the core wrote it (members in its order).
    std::string raw(std::string name, nlohmann::json payload = nlohmann::json::object()) {
        auto r = send(std::move(name), std::move(payload));
        return r.kind == platform::Reply::Kind::Rejection ? "rejected: " + r.json : r.json;
    }
    // The success's JSON value, or {"rejected": text}.
    nlohmann::json call(std::string name, nlohmann::json payload = nlohmann::json::object(),
                        std::string window = "main") {
        auto r = send(std::move(name), std::move(payload), std::move(window));
        auto value = nlohmann::json::parse(r.json);
        if (r.kind == platform::Reply::Kind::Rejection) return nlohmann::json{{"rejected", value}};
        return value;
    }

private:
    std::vector<std::shared_ptr<testing_support::ReplyLog>> keep_;
};

// The fixed times are what save tests compare with: 1000 must come back where no birth time is
// known, and a saved note's updated time must exceed 2000.
inline Note new_note(std::string id, std::string title, std::string body = "text") {
    Note n;
    n.id = std::move(id);
    n.title = std::move(title);
    n.body = std::move(body);
    n.created_ms = 1000;
    n.updated_ms = 2000;
    return n;
}

inline nlohmann::json note_json(const std::string& id, const std::string& title, const std::string& body = "text") {
    return {{"id", id}, {"title", title}, {"body", body}, {"created_ms", 1000}, {"updated_ms", 2000}};
}

// Sorted, so a comparison does not depend on the order in which the listing gives its notes.
inline std::vector<std::string> titles(const VaultListing& listing) {
    std::vector<std::string> out;
    for (const auto& n : listing.notes) out.push_back(n.title);
    std::sort(out.begin(), out.end());
    return out;
}

// Points into the listing, so the listing must outlive the result; do not pass a temporary. Of
// several equal titles the first is given, and null when there is none.
inline const Note* find_title(const VaultListing& listing, const std::string& title) {
    for (const auto& n : listing.notes)
        if (n.title == title) return &n;
    return nullptr;
}

}  // namespace zelmapp::notes_testing
