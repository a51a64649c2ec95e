/*
 * Fills in the notes opener, which unminimizes the window before showing and focusing it, and
 * leaves the other links at their declared defaults.
 */
#include "pill/links.h"

#include "shell/app.h"

namespace zelmapp {

PillLinks PillLinks::real() {
    PillLinks l;
    l.open_notes_window = [](App& app) -> Status {
        auto& fw = app.platform.framework;
        if (!fw.has_window("notes")) return std::unexpected(Error{"no_window", "the notes window does not exist"});
        (void)fw.unminimize_window("notes");
        ZELM_TRY_VOID(fw.show_window("notes"));
        return fw.focus_window("notes");
    };
    return l;
}

}  // namespace zelmapp
