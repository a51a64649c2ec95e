// Running other programs from the tests, with this process's environment
// or a changed copy of it.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace zelmapp::test_support {

// Where a spawned program's standard output and error go. A server a test
// leaves running must not hold the test's output open, or the runner waits on it:
// it writes to /dev/null, or to a file of the test's own (`Descriptor`).
enum class Output { Inherited, Discarded, Descriptor };

// Runs a program found on PATH with this process's environment, changed by
// `changes` ("NAME=value" sets a variable, a bare "NAME" leaves it out); its
// pid, or -1.
inline pid_t spawn_program(const std::vector<std::string>& argv, const std::vector<std::string>& changes = {},
                           Output output = Output::Inherited, int descriptor = -1) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> kept;
    for (char** e = environ; *e; ++e) {
        const std::string_view entry(*e);
        const std::string_view name = entry.substr(0, entry.find('='));
        bool changed = false;
        for (const auto& c : changes) changed = changed || std::string_view(c).substr(0, c.find('=')) == name;
        if (!changed) kept.emplace_back(entry);
    }
    for (const auto& c : changes)
        if (c.find('=') != std::string::npos) kept.push_back(c);
    std::vector<char*> env;
    for (auto& e : kept) env.push_back(e.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (output == Output::Discarded) {
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    } else if (output == Output::Descriptor) {
        posix_spawn_file_actions_adddup2(&actions, descriptor, STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, descriptor, STDERR_FILENO);
    }
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    return spawned == 0 ? pid : -1;
}

// Runs a program to its end; its exit status, or -1.
inline int run_program(const std::vector<std::string>& argv, const std::vector<std::string>& changes = {}) {
    const pid_t pid = spawn_program(argv, changes);
    if (pid < 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace zelmapp::test_support
