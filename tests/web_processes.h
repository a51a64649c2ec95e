// The web processes this program started, found through /proc.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "test_support.h"

namespace zelmapp::test_support {

// The fields of a /proc/<pid>/stat line after the command's name (state,
// parent, ...); empty when the process is gone.
inline std::string stat_after_name(const std::filesystem::path& proc_dir) {
    const std::string stat = read_file(proc_dir / "stat");
    const auto close = stat.rfind(')');
    return close == std::string::npos || close + 2 > stat.size() ? std::string() : stat.substr(close + 2);
}

// The /proc folders of the web processes this process started, directly or
// through a helper of the engine's.
inline std::vector<std::filesystem::path> own_web_processes() {
    auto parent_of = [](pid_t pid) {
        std::istringstream fields(stat_after_name("/proc/" + std::to_string(pid)));
        std::string state;
        pid_t ppid = 0;
        fields >> state >> ppid;
        return ppid;
    };
    std::vector<std::filesystem::path> found;
    const pid_t self = ::getpid();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        if (read_file(entry.path() / "comm").rfind("WebKitWebProces", 0) != 0) continue;
        bool ours = false;
        for (pid_t p = static_cast<pid_t>(std::stol(name)), hops = 0; p > 1 && hops < 16 && !ours;
             p = parent_of(p), ++hops)
            ours = p == self;
        if (ours) found.push_back(entry.path());
    }
    return found;
}

}  // namespace zelmapp::test_support
