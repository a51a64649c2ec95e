// The real threads: the shared POSIX implementation as it is.
#pragma once

#include "platform/posix_threads.h"

namespace zelmapp::platform::lnx {

using LinuxThreads = platform::PosixThreads;

}  // namespace zelmapp::platform::lnx
