// The registry of shared state objects: one value per type, registered once
// at start-up, never removed, at a fixed address for the life of the process.
// The program's end destroys it only once every thread that uses it has ended
// (app/program_end.h).
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>
#include <vector>

namespace zelmapp {

class Registry {
public:
    Registry() { entries_.reserve(96); }
    // The values go in the reverse order of their registration, so one that
    // waits at its end for something registered before it still finds it.
    ~Registry() {
        for (auto it = order_.rbegin(); it != order_.rend(); ++it) entries_.erase(*it);
    }
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    // Registers `value` under its type. A second registration of the same type
    // is a programming error and stops the process.
    template <class T>
    T& put(std::unique_ptr<T> value) {
        std::lock_guard lock(mu_);
        auto key = std::type_index(typeid(T));
        if (entries_.contains(key)) stop("state type registered twice: ", typeid(T).name());
        T* raw = value.get();
        entries_.emplace(key, Entry{std::shared_ptr<void>(std::move(value))});
        order_.push_back(key);
        return *raw;
    }
    template <class T, class... Args>
    T& emplace(Args&&... args) {
        return put(std::make_unique<T>(std::forward<Args>(args)...));
    }

    // The value of type T. A type never registered is a programming error and stops the process.
    template <class T>
    T& get() const {
        std::lock_guard lock(mu_);
        auto it = entries_.find(std::type_index(typeid(T)));
        if (it == entries_.end()) stop("state type looked up before registration: ", typeid(T).name());
        return *static_cast<T*>(it->second.value.get());
    }

    template <class T>
    bool contains() const {
        std::lock_guard lock(mu_);
        return entries_.contains(std::type_index(typeid(T)));
    }

    std::size_t size() const {
        std::lock_guard lock(mu_);
        return entries_.size();
    }

private:
    struct Entry {
        std::shared_ptr<void> value;
    };

    [[noreturn]] static void stop(const char* what, const char* type) {
        std::fprintf(stderr, "%s%s\n", what, type);
        std::abort();
    }

    mutable std::mutex mu_;
    std::unordered_map<std::type_index, Entry> entries_;
    std::vector<std::type_index> order_;
};

}  // namespace zelmapp
