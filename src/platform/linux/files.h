// The real files: the shared POSIX implementation, with the flush to disk.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/posix_files.h"

namespace zelmapp::platform::lnx {

class LinuxFiles : public platform::PosixFiles {
public:
    FsStatus sync_file(const std::filesystem::path& path) override {
        int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) {
            int e = errno;
            return std::unexpected(
                FsError{e == ENOENT ? fs_code::NOT_FOUND : fs_code::OTHER, e, "the file could not be opened to flush it"});
        }
        int rc = ::fsync(fd);
        int e = errno;
        ::close(fd);
        if (rc != 0) return std::unexpected(FsError{fs_code::OTHER, e, "the file could not be flushed to the disk"});
        return {};
    }
};

}  // namespace zelmapp::platform::lnx
