// A child process for the crash loops: this same test binary started again
// with a filter that runs only one disabled child test, or a fork of this
// process. The child says on a pipe when it starts its work and after each
// step, so the parent can kill it at a chosen moment.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <string>
#include <vector>

extern char** environ;

namespace zelmapp::crash_testing {

// The child's end of the pipe on which it says that it starts, and after every step.
inline constexpr int READY_FD = 3;

struct Child {
    pid_t pid = -1;
    int ready = -1;  // the read end of the child's ready pipe
};

// Starts the disabled test `test` (Suite.DISABLED_Name) in a child, with
// `env` ("NAME=value") added to this process's environment.
inline Child spawn_child(const std::string& test, const std::vector<std::string>& env) {
    std::vector<std::string> env_strings;
    for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
    env_strings.insert(env_strings.end(), env.begin(), env.end());
    std::vector<char*> envp;
    for (auto& s : env_strings) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=" + test;
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
    int pipe_fds[2];
    Child child;
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return child;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], READY_FD);
    if (posix_spawn(&child.pid, self.c_str(), &actions, nullptr, argv, envp.data()) != 0) child.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    child.ready = pipe_fds[0];
    return child;
}

// Runs `body` in a forked copy of this process, which keeps its memory but
// none of its other threads: cheaper than starting the binary again, for a
// child that builds everything it uses itself. `body` writes its words to
// the descriptor it is given and never returns; the fork ends if it does.
inline Child fork_child(const std::function<void(int ready_fd)>& body) {
    int pipe_fds[2];
    Child child;
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return child;
    child.pid = ::fork();
    if (child.pid == 0) {
        ::close(pipe_fds[0]);
        body(pipe_fds[1]);
        ::_exit(0);
    }
    ::close(pipe_fds[1]);
    child.ready = pipe_fds[0];
    return child;
}

// Waits for the child's next word on its pipe: that it starts, or that one
// more step is done (false when it ended or 20 s passed).
inline bool next_word(const Child& child) {
    pollfd p{child.ready, POLLIN, 0};
    if (::poll(&p, 1, 20000) != 1) return false;
    char c = 0;
    return ::read(child.ready, &c, 1) == 1;
}

// How a child ended under kill_after.
struct Killed {
    bool started = false;   // it said that it started
    bool signalled = false; // the kill ended it, not its own end
};

// Lets the child start, do `steps` whole steps and go `into_next` into the
// next, then kills it and waits for it: every moment of every step is hit
// this way, whatever the speed of the disk.
inline Killed kill_after(Child& child, int steps, std::chrono::microseconds into_next) {
    Killed out;
    bool ready = next_word(child);
    out.started = ready;
    for (; ready && steps > 0; --steps) ready = next_word(child);
    if (ready) std::this_thread::sleep_for(into_next);
    ::kill(child.pid, SIGKILL);
    int status = 0;
    if (::waitpid(child.pid, &status, 0) == child.pid) out.signalled = WIFSIGNALED(status);
    ::close(child.ready);
    child.ready = -1;
    return out;
}

}  // namespace zelmapp::crash_testing
