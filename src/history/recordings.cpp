#include "history/recordings.h"

#include <chrono>

#include "context/identity.h"
#include "history/file_format.h"
#include "history/state.h"
#include "shell/app.h"
#include "shell/sweep.h"

namespace zelmapp::recordings {
namespace {

namespace fs = std::filesystem;

// How long Clear all waits for clips being written to land before it reports them.
constexpr auto DRAIN_WAIT = std::chrono::seconds(2);

// One pass over the store; answers the failure lines.
std::vector<std::string> empty_store(App& app, const fs::path& dir) {
    auto& files = app.platform.files;
    std::vector<std::string> lines;
    auto entries = files.list_dir(dir);
    if (!entries) {
        if (entries.error().code == platform::fs_code::NOT_FOUND ||
            entries.error().code == platform::fs_code::PATH_NOT_FOUND)
            return lines;
        lines.push_back(std::string(LABEL) + ": " + entries.error().what);
        return lines;
    }
    for (const auto& entry : *entries) {
        auto id = clip_id_of_file(entry.name);
        if (!id) continue;
        if (entry.kind == platform::EntryKind::Directory || entry.kind == platform::EntryKind::Link) continue;
        auto removed = files.remove_file(dir / entry.name);
        if (!removed && removed.error().code != platform::fs_code::NOT_FOUND)
            lines.push_back(clip_line(*id, removed.error().what));
    }
    return lines;
}

}  // namespace

Status check_clip_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return fail("refused", std::string(CLIP_REFUSAL));
    int hyphens = 0;
    for (char c : id) {
        if (c == '-') ++hyphens;
        else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return fail("refused", std::string(CLIP_REFUSAL));
    }
    if (hyphens != 1) return fail("refused", std::string(CLIP_REFUSAL));
    return {};
}

std::optional<std::string> clip_id_of_file(const fs::path& entry) {
    std::string name = entry.filename().string();
    if (name.size() < 5 || !name.ends_with(".wav")) return std::nullopt;
    std::string stem = name.substr(0, name.size() - 4);
    if (!history::valid_utf8(stem) || !check_clip_id(stem)) return std::nullopt;
    return stem;
}

std::optional<fs::path> store_dir(const App& app) {
    auto dir = lib::data_dir(app.platform.system);
    if (!dir) return std::nullopt;
    return *dir / "recordings" / "history";
}

std::string clip_line(std::string_view id, std::string_view error) {
    return std::string(LABEL) + " (" + std::string(id) + ".wav): " + std::string(error);
}

std::vector<std::string> clear_history_recordings(App& app) {
    auto dir = store_dir(app);
    if (!dir) return {std::string(LABEL) + ": " + std::string(UNKNOWN_FOLDER)};
    std::vector<std::string> lines = empty_store(app, *dir);

    // A clip queued or being written now would land after the pass above:
    // wait for it, then empty again.
    auto& rec = app.get<Recordings>();
    bool waited = false, drained = true;
    {
        std::unique_lock lock(rec.clips_mu);
        if (!rec.in_flight.empty()) {
            waited = true;
            drained = app.platform.clock.wait_until(lock, rec.in_flight_changed,
                                                    app.platform.clock.now() + DRAIN_WAIT,
                                                    [&] { return rec.in_flight.empty(); });
        }
    }
    if (waited) {
        lines = empty_store(app, *dir);
        if (!drained) lines.push_back(std::string(LABEL) + ": " + std::string(STILL_SAVING));
    }

    // The staged copies of a clip still being written are live and left alone by the sweep.
    auto swept = lib::sweep_staging_dir(app.platform.files, *dir);
    lines.insert(lines.end(), swept.failures.begin(), swept.failures.end());
    (void)app.platform.files.remove_dir(*dir);
    return lines;
}

}  // namespace zelmapp::recordings
