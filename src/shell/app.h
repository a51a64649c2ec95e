// The application handle that the core passes around: the platform, the
// registry of shared state, the application context and the task runtime.
#pragma once

#include "platform/platform.h"
#include "shell/registry.h"

namespace zelmapp {

struct AppContext;
namespace tasks {
class Runtime;
}

struct App {
    platform::Platform& platform;
    Registry& state;
    const AppContext* context = nullptr;  // set once the context thread has built it
    tasks::Runtime* tasks = nullptr;      // background-command runtime

    template <class T>
    T& get() const {
        return state.get<T>();
    }
};

}  // namespace zelmapp
