// A private PulseAudio daemon for the Linux tests: its own runtime folder and
// socket, a null output called "feed" and a virtual microphone "mic" that
// hears whatever is played into "feed". The daemon, its clients and the test
// meet on the private socket only, so tests running side by side never hear
// each other. It sets the process's environment to point there, which suits
// tests that run one to a process.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "run_program.h"

namespace zelmapp::test_support {

class PrivatePulseServer {
public:
    PrivatePulseServer() {
        char dir_template[] = "/tmp/zelm-pulse-XXXXXX";
        if (!::mkdtemp(dir_template)) {
            error_ = "no folder for the sound server";
            return;
        }
        dir_ = dir_template;
        ::chmod(dir_.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
        ::setenv("HOME", dir_.c_str(), 1);
        ::setenv("PULSE_SERVER", server().c_str(), 1);
        const std::string log = dir_ + "/daemon.log";
        const int rc = run_program({"pulseaudio", "--daemonize=yes", "--exit-idle-time=-1", "-n", "--disallow-exit",
                                    "--log-target=file:" + log,
                                    "--load=module-native-protocol-unix auth-anonymous=1",
                                    "--load=module-null-sink sink_name=feed",
                                    "--load=module-virtual-source source_name=mic master=feed.monitor"},
                                   daemon_environment());
        if (rc != 0) {
            error_ = rc < 0 ? "pulseaudio could not be run (is it installed? scripts/bootstrap installs it)"
                            : "pulseaudio did not start: " + errors_in(log);
            return;
        }
        started_ = true;
        for (int i = 0; i < 100 && !std::filesystem::exists(dir_ + "/pulse/native"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (!std::filesystem::exists(dir_ + "/pulse/native"))
            error_ = "pulseaudio started but never opened its socket: " + errors_in(log);
        else if (run_program({"pactl", "set-default-source", "mic"}, {"PULSE_SERVER=" + server()}) != 0)
            error_ = "pactl could not make \"mic\" the default input";
        running_ = error_.empty();
    }
    ~PrivatePulseServer() {
        for (pid_t p : players_) {
            ::kill(p, SIGTERM);
            ::waitpid(p, nullptr, 0);
        }
        if (started_) {
            // The daemon is not our child: read its pid to see it gone, or it
            // may still be removing its files while the folder is removed.
            pid_t daemon = 0;
            if (std::ifstream pid_file(dir_ + "/pulse/pid"); pid_file) pid_file >> daemon;
            run_program({"pulseaudio", "--kill"}, daemon_environment());
            for (int i = 0; daemon > 0 && i < 100 && ::kill(daemon, 0) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        std::error_code ec;
        if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
    }
    PrivatePulseServer(const PrivatePulseServer&) = delete;
    PrivatePulseServer& operator=(const PrivatePulseServer&) = delete;

    // The daemon answers and "mic" is the default input.
    bool running() const { return running_; }
    // Why it is not running, with the daemon's own error lines; empty when it is.
    const std::string& error() const { return error_; }

    // The daemon's process, from its pid file; 0 when it cannot be read.
    pid_t daemon_pid() const {
        pid_t daemon = 0;
        if (std::ifstream pid_file(dir_ + "/pulse/pid"); pid_file) pid_file >> daemon;
        return daemon;
    }

    // Starts playing a sound file into the microphone; false if it could not start.
    // The player is stopped, if still playing, when the server goes.
    bool play(const std::filesystem::path& file) {
        const pid_t pid = spawn_program({"paplay", "-d", "feed", file.string()}, {"PULSE_SERVER=" + server()});
        if (pid > 0) players_.push_back(pid);
        return pid > 0;
    }

private:
    std::string server() const { return "unix:" + dir_ + "/pulse/native"; }

    // The daemon's own folders, whatever the test has set since, and no
    // session bus: on a desktop the user's sound server owns its name there,
    // and a second daemon that finds it taken refuses to start. An address
    // that leads nowhere, rather than none, also keeps it from launching a
    // bus of its own on the test's display.
    std::vector<std::string> daemon_environment() const {
        return {"XDG_RUNTIME_DIR=" + dir_, "HOME=" + dir_, "DBUS_SESSION_BUS_ADDRESS=unix:path=" + dir_ + "/no-session-bus",
                "DISPLAY", "WAYLAND_DISPLAY", "PULSE_SERVER"};
    }

    // The error lines ("E: ...") the daemon logged, else its last line.
    static std::string errors_in(const std::string& log) {
        std::ifstream in(log);
        std::string line, errors, last;
        while (std::getline(in, line)) {
            if (line.empty()) continue;
            last = line;
            if (line.starts_with("E: ")) errors += (errors.empty() ? "" : " / ") + line;
        }
        if (!errors.empty()) return errors;
        return last.empty() ? "it logged nothing" : last;
    }

    std::string dir_;
    std::string error_;
    bool started_ = false;
    bool running_ = false;
    std::vector<pid_t> players_;
};

}  // namespace zelmapp::test_support
