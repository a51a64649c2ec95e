// Whether the notes window holds edits not yet saved, also while it is
// hidden. The notes window's page sets and clears it; an update install
// waits while it is set, so a restart never loses a note.
#pragma once

#include <atomic>

namespace zelmapp {

struct NotesUnsaved {
    std::atomic<bool> set{false};
};

}  // namespace zelmapp
