// Whether this process runs as a Windows app package. A packaged copy leaves
// updates and starting at sign-in to Windows. Asked once per process.
#pragma once

#include <cstdint>

#include "platform/system.h"

namespace zelmapp::packaged {

// Callers compare with Packaged only: Unknown behaves as Direct everywhere,
// and only the start-up log line tells the two apart.
enum class InstallKind : uint8_t { Packaged, Direct, Unknown };

// The kind, with the probe's raw result kept beside it.
struct InstallAnswer {
    InstallKind kind = InstallKind::Unknown;
    int32_t code = 0;
    bool operator==(const InstallAnswer&) const = default;
};

inline constexpr int32_t PROBE_HAS_PACKAGE = 122;   // the package's full name does not fit a buffer of 0
inline constexpr int32_t PROBE_NO_PACKAGE = 15700;  // the process has no package identity

// The mapping of a probe result, without the cache.
InstallAnswer classify(int32_t probe_result);

// The answer for this process, probed on the first call and kept for the rest
// of the run. Any thread; a caller arriving while the probe runs waits for it
// and reads the same answer; later callers read it without a lock.
InstallAnswer install_kind(const platform::System& system);

// The start-up line for `answer` (target "zelmapp_lib::packaged").
void log_install_kind(const InstallAnswer& answer);
// The same for this process's cached answer.
void log_install_kind(const platform::System& system);

// Tests only: empties the process-wide cell so the next call probes again.
// Must not race with other callers.
void reset_install_kind_for_tests();

}  // namespace zelmapp::packaged
