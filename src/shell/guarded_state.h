// Reading and changing a registered state object under its lock in one
// expression: `read_state(app, &SilenceMs::ms)`, or
// `with_state<History>(app, [&](auto& h) { ... })`.
#pragma once

#include <type_traits>
#include <utility>

#include "base/guarded.h"
#include "shell/app.h"

namespace zelmapp {

// One field of a registered state object, copied under the object's lock `mu`.
// A field the object inherits names its object:
// `read_state<PillController>(app, &PillController::pinned)`.
template <class State = void, class Field, class Owner>
Field read_state(const App& app, Field Owner::* field) {
    using Object = std::conditional_t<std::is_void_v<State>, Owner, State>;
    return Guarded(app.get<Object>()).read(field);
}

// The same for a field the object guards with a lock of its own:
// `read_state(app, &InjectSettings::method, &InjectSettings::method_mu)`.
template <class State = void, class Field, class Owner, class Lock, class LockOwner>
Field read_state(const App& app, Field Owner::* field, Lock LockOwner::* lock) {
    using Object = std::conditional_t<std::is_void_v<State>, Owner, State>;
    auto& object = app.get<Object>();
    return Guarded(object, object.*lock).read(field);
}

// `f(state)` run under the lock `mu` of the registered state object of type State.
template <class State, class F>
decltype(auto) with_state(const App& app, F&& f) {
    return Guarded(app.get<State>()).with(std::forward<F>(f));
}

}  // namespace zelmapp
