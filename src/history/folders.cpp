/*
 * Answers the folder record of the storage page from the app's own path resolvers. Without a data
 * folder there is no record; the notes and history paths have fallbacks inside it.
 */
#include "history/folders.h"

#include <filesystem>
#include <mutex>
#include <optional>

#include "base/utf8.h"
#include "context/identity.h"
#include "history/persist.h"
#include "notes/zelmpad.h"
#include "shell/app.h"

namespace zelmapp::commands {
namespace {

// Replaces bytes that are not valid UTF-8, which a file name may hold and which the JSON writer
// would throw on.
std::string display(const std::filesystem::path& path) { return utf8::repair(path.string()); }

}  // namespace

nlohmann::ordered_json to_json(const DataPaths& p) {
    return {{"data_dir", p.data_dir}, {"notes_dir", p.notes_dir}, {"history_file", p.history_file},
            {"models_dir", p.models_dir}};
}

Result<DataPaths> data_paths(App& app) {
    auto data = lib::data_dir(app.platform.system);
    if (!data) return fail("no_data_dir", "could not resolve data dir: the local data folder cannot be named");
    (void)app.platform.files.create_dirs(*data);
    // The same folder every operation of the notes pad uses (a blank setting is the default).
    const std::filesystem::path notes = zelmpad::resolve_notes_dir(app).value_or(*data / "notes");
    auto history = history::file_path(app);
    DataPaths out;
    out.data_dir = display(*data);
    out.notes_dir = display(notes);
    // The fallback names the same file_path would: history.json directly in the data folder.
    out.history_file = display(history ? *history : *data / "history.json");
    out.models_dir = display(*data / "models");
    return out;
}

}  // namespace zelmapp::commands
