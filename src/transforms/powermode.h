// The programs that get their text without punctuation: how a list of names
// the user or a settings file gave is cleaned before it is kept.
#pragma once

#include <string>
#include <vector>

namespace zelmapp::powermode {

// Most names kept, and the longest name kept, in characters.
inline constexpr std::size_t MAX_APPS = 50;
inline constexpr std::size_t MAX_APP_NAME_CHARS = 128;

// The cleaned list, in input order: each entry trimmed, cut to its part after
// the last slash or backslash, trimmed again and lower-cased; an entry that is
// then empty, longer than MAX_APP_NAME_CHARS or holds a control character is
// dropped, and so is a repeat of an earlier kept entry; at most MAX_APPS are
// kept, later ones discarded.
std::vector<std::string> clamp_app_list(const std::vector<std::string>& apps);

}  // namespace zelmapp::powermode
