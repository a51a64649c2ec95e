// What the updater reaches above itself: the dictation machine's idle test
// under StartGate and the main window's mode. The real ones are handed over
// when the state is registered; a test hands over its own.
#pragma once

#include <functional>

namespace zelmapp {

struct App;

struct UpdaterLinks {
    // True: no dictation runs, and InstallLease was set in the same hold of
    // StartGate. False: a dictation runs; the lease is untouched.
    std::function<bool(App&)> take_lease_if_idle = [](App&) { return true; };
    // Records the main window's mode for the next start.
    std::function<void(App&)> record_window_mode = [](App&) {};
};

}  // namespace zelmapp
