// The history's one way into the file manager's "open this folder".
#include "history/seams.h"

#include "shell/app.h"

namespace zelmapp::history {

Status open_folder(App& app, const std::filesystem::path& folder) {
    if (auto opened = app.platform.framework.open_in_file_manager(folder.string()); !opened)
        return fail(opened.error().code, "ZelmApp couldn't open that folder in the file manager.");
    return {};
}

}  // namespace zelmapp::history
