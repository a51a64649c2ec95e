// The delivery setting routines the tray and the page commands share.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "base/result.h"
#include "delivery/state.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::commands {

// The mode for a page's word: exactly "paste" or "type". Any other word is
// refused with a sentence and changes nothing.
Result<InjectMethod> parse_inject_mode(std::string_view word);
Status set_inject_mode_inner(App& app, std::string_view word);
void set_trailing_space_inner(App& app, bool enabled);
// The one ordinary copy: takes the clipboard lock, then writes; the
// rejection sentence on failure.
Status copy_text(App& app, const std::string& text);

}  // namespace zelmapp::commands
