// The real files: the shared POSIX implementation as it is.
#pragma once

#include "platform/posix_files.h"

namespace zelmapp::platform::lnx {

using LinuxFiles = platform::PosixFiles;

}  // namespace zelmapp::platform::lnx
