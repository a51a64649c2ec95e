/*
 * Keeps the hooks in a function-local static, built empty on first use.
 */
#include "dictation/hooks_seam.h"

namespace zelmapp::seam {

SessionHooks& hooks() {
    static SessionHooks instance;
    return instance;
}

void reset_hooks() { hooks() = SessionHooks{}; }

}  // namespace zelmapp::seam
