// The few operating-system facts and services the core asks for outside the
// platform interfaces: the process's own id, the processors it may run on,
// local calendar time, and shared libraries opened at run time. Each has one
// implementation per system here, so no other file of the core calls the
// system for them.
#pragma once

#include <cstdint>
#include <ctime>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace zelmapp::os {

// This process's id.
uint32_t process_id();

// The processors this process may run on (its affinity), else those the
// system has online; none when neither can be told.
std::optional<unsigned> usable_processors();

// `t` in the local time zone; none when the system cannot convert it.
std::optional<std::tm> local_time(std::time_t t);

// A shared library opened at run time; closing is left to the end of the
// process, as the libraries it opens are kept for the program's life.
class SharedLibrary {
public:
    // Global: the library's symbols also serve libraries opened after it
    // (a runtime that another library links against).
    enum class Scope : uint8_t { Local, Global };
    // The code of a library the system would not load; the message is the system's reason.
    static constexpr std::string_view NOT_LOADED = "library_not_loaded";
    static Result<SharedLibrary> open(const std::filesystem::path& path, Scope scope);
    // The named symbol's address; null when the library has none.
    void* symbol(const char* name) const;

private:
    explicit SharedLibrary(void* handle) : handle_(handle) {}
    void* handle_ = nullptr;
};

// The file names (no folder) of the shared libraries loaded in this process.
std::vector<std::string> loaded_library_names();

}  // namespace zelmapp::os
