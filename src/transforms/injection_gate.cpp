/*
 * Hands out a reference to one function-local static, shared by callers.
 */
#include "transforms/injection_gate.h"

namespace zelmapp::lib {

InjectionGateWindows& injection_gate() {
    static InjectionGateWindows gate;
    return gate;
}

}  // namespace zelmapp::lib
