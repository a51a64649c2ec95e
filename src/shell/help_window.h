// The help window: the guide's topics, and the one routine that brings the
// window forward, shared by the help command and the tray's help row.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::help {

inline constexpr std::string_view WINDOW_LABEL = "help";

struct Topic {
    std::string_view topic;       // what the page passes
    std::string_view element_id;  // the section of help.html it scrolls to
};

// In the guide's order. Matched exactly: case and length.
inline constexpr Topic HELP_TOPICS[] = {
    {"whats-new", "help-whats-new"},   {"shortcuts", "help-shortcuts"}, {"microphone", "help-microphone"},
    {"languages", "help-languages"},   {"support", "help-support"},
};

// The element id of `topic`, none when the table does not hold it.
std::optional<std::string_view> element_for(std::string_view topic);

// The rejection sentences of the help command.
inline constexpr std::string_view UNKNOWN_TOPIC = "unknown help topic";
inline constexpr std::string_view NOT_AVAILABLE = "the help window is not available";
inline constexpr std::string_view COULD_NOT_OPEN = "the help window could not be opened";

// The script that scrolls the guide to `element_id`, or to its top.
std::string scroll_script(std::optional<std::string_view> element_id);

// Main thread. Restores, shows and focuses the help window and checks that it
// is not left minimised; answers one of the sentences above when it cannot
// be put on screen, with the code "not_available" (no help window was made) or
// "not_opened" (it would not show, or stayed minimised). Warnings begin with `who` ("open_help") and carry the
// window operations' errors only as redaction tags.
Status show(App& app, std::string_view who);

}  // namespace zelmapp::help
