/*
 * Applies the delivery settings and the plain clipboard copy to the shared state in `App`. A
 * setter stores its value under that value's own lock, lets the lock go and then calls
 * `save_and_notify`; the result of that call is dropped, so the caller is not told of it.
 */
#include "delivery/settings_commands.h"

#include "delivery/clipboard.h"
#include "delivery/clipboard_state.h"
#include "settings/save.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/diag.h"

namespace zelmapp::commands {
namespace {

constexpr std::string_view LOG = "zelmapp_lib::commands";
constexpr std::string_view INJECT_LOG = "zelmapp_lib::inject";

}  // namespace

Result<InjectMethod> parse_inject_mode(std::string_view word) {
    if (word == "paste") return InjectMethod::Paste;
    if (word == "type") return InjectMethod::Type;
    return fail("invalid_args", "the delivery method must be \"paste\" or \"type\"; nothing was changed");
}

Status set_inject_mode_inner(App& app, std::string_view word) {
    auto mode = parse_inject_mode(word);
    if (!mode) {
        // The received word is the page's, not the user's text: it is one of
        // two known words or a programming mistake, so it is logged tagged only.
        ZLOG_WARN(INJECT_LOG, "inject: unknown mode '{}' — keeping the current method", fmt::format("{} bytes", word.size()));
        // Returns before the stored method is touched and before `save_and_notify`, so a refused
        // word has no effect beyond the log line.
        return std::unexpected(mode.error());
    }
    ZLOG_INFO(LOG, "settings: inject mode = {}", *mode == InjectMethod::Type ? "Type" : "Paste");
    {
        auto& s = app.get<InjectSettings>();
        // Ends with this block: `std::mutex` is not recursive, so the save must not run while it
        // is held.
        std::lock_guard lock(s.method_mu);
        s.method = *mode;
    }
    (void)settings::save_and_notify(app);
    return {};
}

void set_trailing_space_inner(App& app, bool enabled) {
    ZLOG_INFO(LOG, "settings: trailing space = {}", enabled);
    {
        auto& s = app.get<InjectSettings>();
        std::lock_guard lock(s.trailing_space_mu);
        s.trailing_space = enabled;
    }
    (void)settings::save_and_notify(app);
}

Status copy_text(App& app, const std::string& text) {
    auto& m = app.get<ClipboardMachinery>();
    // Held until the return, so the write cannot fall between the steps of another holder, such as
    // the restore before exit.
    std::lock_guard lock(m.clipboard_lock);
    auto written = clipboard::write_text(app, text, false);
    if (!written) return fail("busy", clipboard::busy_message(written.error()));
    return {};
}

}  // namespace zelmapp::commands
