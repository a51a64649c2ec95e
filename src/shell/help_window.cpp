/*
 * Turns a help topic into a scroll script and brings the help window forward. A caller that
 * rejects unknown topics must do so between element_for and scroll_script, because the script for
 * no element scrolls to the top. show runs no script itself.
 */
#include "shell/help_window.h"

#include "shell/app.h"
#include "shell/diag.h"
#include "shell/redact.h"

namespace zelmapp::help {
namespace {

constexpr std::string_view LOG = "zelmapp_lib::commands";

std::string tag_of(const Error& e) { return redact::tag(e.message.empty() ? e.code : e.message); }

}  // namespace

std::optional<std::string_view> element_for(std::string_view topic) {
    for (const auto& t : HELP_TOPICS)
        if (t.topic == topic) return t.element_id;
    return std::nullopt;
}

std::string scroll_script(std::optional<std::string_view> element_id) {
    if (!element_id) return "window.scrollTo(0, 0);";
    // The id goes unescaped into a quoted script string, so pass ids from HELP_TOPICS, which hold
    // no quote. With `?.` a missing element does nothing.
    return "document.getElementById('" + std::string(*element_id) + "')?.scrollIntoView({ block: 'start' });";
}

Status show(App& app, std::string_view who) {
    auto& fw = app.platform.framework;
    const std::string label(WINDOW_LABEL);
    if (!fw.has_window(label)) {
        ZLOG_WARN(LOG, "{}: no window labelled '{}'", who, label);
        return fail("not_available", std::string(NOT_AVAILABLE));
    }
    // A failed restore does not end the call, since the last check still catches a window left
    // minimised.
    if (auto restored = fw.unminimize_window(label); !restored)
        ZLOG_WARN(LOG, "{}: unminimize failed {}", who, tag_of(restored.error()));
    if (auto shown = fw.show_window(label); !shown) {
        ZLOG_WARN(LOG, "{}: show failed {}", who, tag_of(shown.error()));
        return fail("not_opened", std::string(COULD_NOT_OPEN));
    }
    if (auto focused = fw.focus_window(label); !focused)
        ZLOG_WARN(LOG, "{}: set_focus failed {}", who, tag_of(focused.error()));
    auto minimised = fw.window_minimized(label);
    // An unanswered query counts as success; only a definite "minimised" fails the call.
    if (!minimised) {
        ZLOG_WARN(LOG, "{}: could not confirm the window is on screen {}", who, tag_of(minimised.error()));
    } else if (*minimised) {
        ZLOG_WARN(LOG, "{}: the help window is still minimized after show", who);
        return fail("not_opened", std::string(COULD_NOT_OPEN));
    }
    return {};
}

}  // namespace zelmapp::help
