// The least a thread waking 20 times a second costs on this machine: one
// thread that waits on a condition variable with a 50 ms deadline, as the
// pill's hit-test keeper does between passes, and does nothing else. Run
// beside a measured program over the same window, it gives the floor that
// program's keeper is held to. Prints the waiting thread's share of one core
// from the run time the scheduler counts.
//   wake_floor SECONDS
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 10;
    std::mutex mu;
    std::condition_variable_any cv;
    std::atomic<long> tid{0};
    std::atomic<bool> stop{false};
    std::thread waiter([&] {
        tid = static_cast<long>(::syscall(SYS_gettid));
        while (!stop) {
            std::unique_lock lock(mu);
            cv.wait_until(lock, std::chrono::steady_clock::now() + std::chrono::milliseconds(50), [&] { return stop.load(); });
        }
    });
    while (tid == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto run_ns = [&] {
        std::ifstream f("/proc/self/task/" + std::to_string(tid.load()) + "/schedstat");
        long long ns = 0;
        f >> ns;
        return ns;
    };
    const auto t0 = std::chrono::steady_clock::now();
    const long long ns0 = run_ns();
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const long long ns1 = run_ns();
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    {
        std::lock_guard lock(mu);
        stop = true;
    }
    cv.notify_all();
    waiter.join();
    std::printf("%.4f\n", 100.0 * static_cast<double>(ns1 - ns0) / 1e9 / elapsed);
    return 0;
}
