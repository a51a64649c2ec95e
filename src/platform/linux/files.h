// The real files: the shared POSIX implementation, flushes to disk included.
#pragma once

#include "platform/posix_files.h"

namespace zelmapp::platform::lnx {

class LinuxFiles : public platform::PosixFiles {};

}  // namespace zelmapp::platform::lnx
