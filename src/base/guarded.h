// A state object's fields read or changed under the lock that covers them, in
// one expression. A shared state object keeps that lock in a member named
// `mu` (or names it, for an object with more than one); copying a field out by
// hand takes four lines and makes it easy to read a field after the lock is
// gone, or without it.
#pragma once

#include <mutex>
#include <type_traits>
#include <utility>

namespace zelmapp {

template <class State, class Lock>
class Guarded {
public:
    explicit Guarded(State& state)
        requires requires(State& s) { s.mu; }
        : m_state(state), m_lock(state.mu) {}
    Guarded(State& state, Lock& lock) : m_state(state), m_lock(lock) {}

    // A copy of one field, taken while the lock is held.
    template <class Field, class Owner>
        requires std::is_base_of_v<Owner, State>
    Field read(Field Owner::* field) const {
        std::lock_guard lock(m_lock);
        return m_state.*field;
    }

    // `f(state)` run with the lock held for the whole call; answers what `f` answers.
    template <class F>
    decltype(auto) with(F&& f) const {
        std::lock_guard lock(m_lock);
        return std::forward<F>(f)(m_state);
    }

private:
    State& m_state;
    Lock& m_lock;
};

// `Guarded(state)` takes the object's own lock `mu`; `Guarded(state, state.x_mu)` names another.
template <class State>
Guarded(State&) -> Guarded<State, std::remove_reference_t<decltype(std::declval<State&>().mu)>>;
template <class State, class Lock>
Guarded(State&, Lock&) -> Guarded<State, Lock>;

}  // namespace zelmapp
