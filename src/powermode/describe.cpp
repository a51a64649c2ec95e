/*
 * Builds the log text for a window from its relation to this program: a fixed phrase, then, when
 * there is a window to speak of, a bracketed part with class and handles in which a foreign
 * window's class is withheld even if the description carries one.
 */
#include "powermode/describe.h"

#include <fmt/format.h>

namespace zelmapp::powermode {

std::string_view relation_text(WindowRelation relation) {
    switch (relation) {
        case WindowRelation::PillTopLevel: return "the pill's own top-level window";
        case WindowRelation::InsidePill: return "a child window INSIDE the pill (WebView2's browser view)";
        case WindowRelation::OurOtherWindow: return "another ZelmApp window (main, help or a note)";
        case WindowRelation::AnotherApplication: return "a window belonging to another application";
        case WindowRelation::NoForeground: return "nothing — no window had the foreground";
        case WindowRelation::NotRecorded: break;
    }
    return "not recorded";
}

std::string describe_window_for_log(const WindowDescription& w) {
    std::string out(relation_text(w.relation));
    if (w.relation == WindowRelation::NoForeground || w.relation == WindowRelation::NotRecorded) return out;
    if (w.relation == WindowRelation::AnotherApplication) out += " [class withheld — not ours";
    else if (w.window_class) out += fmt::format(" [class {}", *w.window_class);
    else out += " [class unavailable";
    // The width of ten counts the 0x, so handle 0x1a2b prints as 0x00001a2b, and a longer value
    // widens the field instead of being cut.
    out += fmt::format(", hwnd {:#010x}", w.window);
    if (w.root != w.window) out += fmt::format(", top-level {:#010x}", w.root);
    out += "]";
    return out;
}

}  // namespace zelmapp::powermode
