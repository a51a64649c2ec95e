// A private PulseAudio daemon for the Linux tests: its own runtime folder and
// socket, a null output called "feed" and a virtual microphone "mic" that
// hears whatever is played into "feed". The daemon, its clients and the test
// meet on the private socket only, so tests running side by side never hear
// each other. It sets the process's environment to point there, which suits
// tests that run one to a process.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace zelmapp::test_support {

// Runs a program found on PATH with this process's environment; its pid, or -1.
inline pid_t spawn_program(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (::posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    return pid;
}

// Runs a program to its end; its exit status, or -1.
inline int run_program(const std::vector<std::string>& argv) {
    const pid_t pid = spawn_program(argv);
    if (pid < 0) return -1;
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class PrivatePulseServer {
public:
    PrivatePulseServer() {
        char dir_template[] = "/tmp/zelm-pulse-XXXXXX";
        if (!::mkdtemp(dir_template)) return;
        dir_ = dir_template;
        ::chmod(dir_.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        ::setenv("HOME", dir_.c_str(), 1);
        ::setenv("PULSE_SERVER", ("unix:" + dir_ + "/pulse/native").c_str(), 1);
        const int rc = run_program({"pulseaudio", "--daemonize=yes", "--exit-idle-time=-1", "-n", "--disallow-exit",
                                    "--load=module-native-protocol-unix auth-anonymous=1",
                                    "--load=module-null-sink sink_name=feed",
                                    "--load=module-virtual-source source_name=mic master=feed.monitor"});
        if (rc != 0) return;
        started_ = true;
        for (int i = 0; i < 100 && !std::filesystem::exists(dir_ + "/pulse/native"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        running_ = std::filesystem::exists(dir_ + "/pulse/native") && run_program({"pactl", "set-default-source", "mic"}) == 0;
    }
    ~PrivatePulseServer() {
        for (pid_t p : players_) {
            ::kill(p, SIGTERM);
            ::waitpid(p, nullptr, 0);
        }
        if (started_) run_program({"pulseaudio", "--kill"});
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    // The daemon answers and "mic" is the default input.
    bool running() const { return running_; }

    // Starts playing a sound file into the microphone; false if it could not start.
    // The player is stopped, if still playing, when the server goes.
    bool play(const std::filesystem::path& file) {
        const pid_t pid = spawn_program({"paplay", "-d", "feed", file.string()});
        if (pid > 0) players_.push_back(pid);
        return pid > 0;
    }

private:
    std::string dir_;
    bool started_ = false;
    bool running_ = false;
    std::vector<pid_t> players_;
};

}  // namespace zelmapp::test_support
