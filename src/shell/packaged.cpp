/*
 * Finds out once whether the process runs as an app package, keeps the answer in a process-wide
 * cell and writes the start-up line for it. install_kind fills the cell through classify; the
 * logging overload that takes a System goes through the same cell, so it may be the call that
 * probes.
 */
#include "shell/packaged.h"

#include <atomic>
#include <mutex>

#include "shell/diag.h"

namespace zelmapp::packaged {
namespace {

constexpr const char* TARGET = "zelmapp_lib::packaged";

// Filled once under `mu`; `ready` publishes it to readers that take no lock.
struct Cell {
    std::atomic<bool> ready{false};
    std::mutex mu;
    InstallAnswer answer;
};

Cell& cell() {
    static Cell c;
    return c;
}

}  // namespace

// The raw code is kept in each case, and the Unknown warning prints it.
InstallAnswer classify(int32_t probe_result) {
    switch (probe_result) {
        case PROBE_HAS_PACKAGE: return {InstallKind::Packaged, probe_result};
        case PROBE_NO_PACKAGE: return {InstallKind::Direct, probe_result};
        default: return {InstallKind::Unknown, probe_result};
    }
}

InstallAnswer install_kind(const platform::System& system) {
    auto& c = cell();
    // Pairs with the release store below: a reader that sees true also sees the finished answer.
    if (c.ready.load(std::memory_order_acquire)) return c.answer;
    std::lock_guard lock(c.mu);
    // Tested again because another caller may have filled the cell while this one waited for the
    // lock. An Unknown answer is kept too, not probed again.
    if (!c.ready.load(std::memory_order_relaxed)) {
        c.answer = classify(system.package_identity_probe());
        c.ready.store(true, std::memory_order_release);
    }
    return c.answer;
}

void log_install_kind(const InstallAnswer& answer) {
    switch (answer.kind) {
        case InstallKind::Packaged:
            ZLOG_INFO(TARGET, "install: app package; updates and launch at sign-in are left to Windows");
            return;
        case InstallKind::Direct:
            ZLOG_INFO(TARGET, "install: direct");
            return;
        case InstallKind::Unknown:
            ZLOG_WARN(TARGET, "install: Windows did not say whether this is an app package (code {}); treated as direct",
                      answer.code);
            return;
    }
}

void log_install_kind(const platform::System& system) { log_install_kind(install_kind(system)); }

void reset_install_kind_for_tests() {
    auto& c = cell();
    std::lock_guard lock(c.mu);
    c.ready.store(false, std::memory_order_release);
}

}  // namespace zelmapp::packaged
