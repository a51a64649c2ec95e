/*
 * Wraps Win32 calls and their Linux counterparts behind one set of functions, the system being
 * chosen at compile time. Failures come back as an empty optional or an Error, and as null from
 * symbol. A SharedLibrary comes out of open and then serves symbol lookups; its handle is not
 * closed here.
 */
#include "base/os.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#include <sched.h>
#include <unistd.h>
#endif

namespace zelmapp::os {

uint32_t process_id() {
#if defined(_WIN32)
    return static_cast<uint32_t>(GetCurrentProcessId());
#else
    return static_cast<uint32_t>(::getpid());
#endif
}

std::optional<unsigned> usable_processors() {
#if defined(_WIN32)
    DWORD_PTR process_mask = 0, system_mask = 0;
    // A process with threads in several processor groups gets zero masks from a successful call,
    // so a zero mask moves on to the system's count.
    if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0) {
        unsigned n = 0;
        // m & (m - 1) clears the lowest set bit, so the loop runs once per allowed processor:
        // 1011, 1010, 1000, then 0 counts 3.
        for (DWORD_PTR m = process_mask; m != 0; m &= m - 1) ++n;
        return n;
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    if (info.dwNumberOfProcessors > 0) return static_cast<unsigned>(info.dwNumberOfProcessors);
    return std::nullopt;
#else
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        int n = CPU_COUNT(&set);
        if (n > 0) return static_cast<unsigned>(n);
    }
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (online > 0) return static_cast<unsigned>(online);
    return std::nullopt;
#endif
}

std::optional<std::tm> local_time(std::time_t t) {
    std::tm local{};
#if defined(_WIN32)
    if (localtime_s(&local, &t) != 0) return std::nullopt;
#else
    if (::localtime_r(&t, &local) == nullptr) return std::nullopt;
#endif
    return local;
}

Result<SharedLibrary> SharedLibrary::open(const std::filesystem::path& path, Scope scope) {
#if defined(_WIN32)
    (void)scope;
    // With this flag the library's own dependencies are looked for in its folder first, which
    // Windows defines for absolute paths only.
    HMODULE h = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!h) {
        return fail(std::string(NOT_LOADED),
                    "the library could not be loaded (error " + std::to_string(GetLastError()) + ")");
    }
    return SharedLibrary(reinterpret_cast<void*>(h));
#else
    // RTLD_NOW resolves function references at opening, so a missing one fails here and not at its
    // first call.
    const int mode = RTLD_NOW | (scope == Scope::Global ? RTLD_GLOBAL : RTLD_LOCAL);
    void* h = ::dlopen(path.c_str(), mode);
    if (!h) {
        const char* why = ::dlerror();
        return fail(std::string(NOT_LOADED), why ? std::string(why) : std::string("the library could not be loaded"));
    }
    return SharedLibrary(h);
#endif
}

void* SharedLibrary::symbol(const char* name) const {
#if defined(_WIN32)
    return reinterpret_cast<void*>(GetProcAddress(reinterpret_cast<HMODULE>(handle_), name));
#else
    return ::dlsym(handle_, name);
#endif
}

std::vector<std::string> loaded_library_names() {
    std::vector<std::string> names;
#if !defined(_WIN32)
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* out) {
            // The main program is listed with an empty name, which the check below leaves out.
            std::string name = info->dlpi_name ? info->dlpi_name : "";
            if (auto slash = name.rfind('/'); slash != std::string::npos) name.erase(0, slash + 1);
            if (!name.empty()) static_cast<std::vector<std::string>*>(out)->push_back(std::move(name));
            return 0;
        },
        &names);
#endif
    return names;
}

}  // namespace zelmapp::os
