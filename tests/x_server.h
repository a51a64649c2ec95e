// A private X server (Xvfb) for the Linux tests: it picks a free display
// number itself and writes it to a pipe, so test processes running side by
// side never share or steal a server. `-noreset` keeps it from restarting,
// and refusing clients for a moment, each time its last client leaves.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "run_program.h"

extern char** environ;

namespace zelmapp::test_support {

class PrivateXServer {
public:
    explicit PrivateXServer(const std::string& screen = "800x600x24") {
        int fds[2];
        if (::pipe(fds) != 0) {
            error_ = "Xvfb: no pipe for its display number";
            return;
        }
        // The server's own words go to a file, so a start that fails can say why.
        std::string log = (std::filesystem::temp_directory_path() / "zelmapp-xvfb-XXXXXX").string();
        const int log_fd = ::mkstemp(log.data());
        if (log_fd >= 0) log_ = log;
        const std::string fd = std::to_string(fds[1]);
        pid_ = spawn_program({"Xvfb", "-displayfd", fd, "-nolisten", "tcp", "-noreset", "-screen", "0", screen}, {},
                             log_fd >= 0 ? Output::Descriptor : Output::Discarded, log_fd);
        ::close(fds[1]);
        if (log_fd >= 0) ::close(log_fd);
        if (pid_ < 0) {
            ::close(fds[0]);
            error_ = "Xvfb could not be run (scripts/bootstrap installs it)";
            return;
        }
        // The number comes once the server accepts clients; a starved machine may take a while.
        std::string number;
        bool ended = false;
        const auto started = std::chrono::steady_clock::now();
        const auto deadline = started + std::chrono::seconds(30);
        pollfd p{fds[0], POLLIN, 0};
        while (std::chrono::steady_clock::now() < deadline) {
            if (::poll(&p, 1, 200) <= 0) continue;
            char c;
            if (::read(fds[0], &c, 1) != 1) {
                ended = true;
                break;
            }
            if (c == '\n') break;
            number.push_back(c);
        }
        ::close(fds[0]);
        if (number.empty()) {
            const auto waited =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
            error_ = (ended ? "Xvfb ended before it gave a display number, after "
                            : "Xvfb gave no display number in ") +
                     std::to_string(waited.count()) + " ms";
            stop();
            return;
        }
        name_ = ":" + number;
    }
    ~PrivateXServer() { stop(); }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    bool running() const { return !name_.empty(); }
    // Why the server is not running: what went wrong, then the last lines it wrote.
    const std::string& error() const { return error_; }
    // ":N", for DISPLAY.
    const std::string& name() const { return name_; }
    pid_t pid() const { return pid_; }

private:
    // The X server can miss a SIGTERM that lands just before it goes to sleep,
    // and then sleeps until its screen saver's timeout, ten minutes (seen once
    // in a full run, at the end of a test that had passed). So it is asked
    // again each second it stays, and ended after five.
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            bool gone = false;
            for (int tick = 1; tick <= 100 && !gone; ++tick) {
                gone = ::waitpid(pid_, nullptr, WNOHANG) != 0;  // ended, or not ours to wait for
                if (gone) break;
                ::usleep(50'000);
                if (tick % 20 == 0) ::kill(pid_, tick < 100 ? SIGTERM : SIGKILL);
            }
            if (!gone) ::waitpid(pid_, nullptr, 0);
        }
        pid_ = -1;
        if (!log_.empty()) {
            if (!error_.empty()) error_ += "; it wrote: " + last_lines(log_, 8);
            ::unlink(log_.c_str());
            log_.clear();
        }
    }
    static std::string last_lines(const std::string& path, size_t count) {
        std::ifstream in(path);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);)
            if (!line.empty()) lines.push_back(line);
        if (lines.empty()) return "nothing";
        std::string text;
        for (size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
            text += (text.empty() ? "" : " / ") + lines[i];
        return text;
    }
    pid_t pid_ = -1;
    std::string name_;
    std::string log_;
    std::string error_;
};

// Starts this test binary again with `flag`=1 in its environment, its
// standard output on the returned descriptor (-1 on failure). The binary
// notices the flag before main and plays another program.
inline pid_t spawn_self_as(const std::string& flag, int& out_fd) {
    out_fd = -1;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    std::vector<std::string> env_strings;
    for (char** e = environ; *e; ++e) env_strings.emplace_back(*e);
    env_strings.push_back(flag + "=1");
    std::vector<char*> env;
    for (auto& e : env_strings) env.push_back(e.data());
    env.push_back(nullptr);
    char self[] = "/proc/self/exe";
    char* argv[] = {self, nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    if (spawned != 0) {
        ::close(fds[0]);
        return -1;
    }
    out_fd = fds[0];
    return pid;
}

// Points this process's GTK and WebKitGTK at the private display, on X11, with
// no accessibility bus and no compositing (which Xvfb cannot do).
inline void use_for_web_views(const PrivateXServer& x) {
    ::setenv("DISPLAY", x.name().c_str(), 1);
    ::unsetenv("WAYLAND_DISPLAY");
    ::setenv("GDK_BACKEND", "x11", 1);
    ::setenv("NO_AT_BRIDGE", "1", 1);
    ::setenv("WEBKIT_DISABLE_COMPOSITING_MODE", "1", 1);
}

}  // namespace zelmapp::test_support
