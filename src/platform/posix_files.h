// The POSIX implementation of Files, shared by the Linux backend (as is) and
// the simulated desktop (wrapped with fault injection). Plain POSIX calls, so
// it lives beside the interfaces rather than inside one backend.
#pragma once

#include <string_view>

#include "platform/files.h"

namespace zelmapp::platform {

// An errno turned into the Windows-numbered code the core's rules expect:
// ENOENT -> NOT_FOUND, EACCES/EPERM/EISDIR -> ACCESS_DENIED (Windows refuses to
// open, delete or rename over a folder with that code), EBUSY/ETXTBSY ->
// SHARING_VIOLATION, EEXIST -> ALREADY_EXISTS, ENOSPC -> DISK_FULL,
// ENOTDIR -> PATH_NOT_FOUND, anything else -> OTHER. `err_no` keeps the errno;
// `what` is "<operation> failed: <system text>", never a path.
// The operations below refine ENOENT and ENOTDIR by looking at the path,
// as Windows does (a missing folder on the way is PATH_NOT_FOUND, a file
// where a folder was asked for is NOT_A_DIRECTORY).
FsError fs_error_from_errno(int err, std::string_view operation);

class PosixFiles : public Files {
public:
    // Any thread; each call is one or a few system calls and may block on the disk.
    FsResult<EntryKind> kind_of(const std::filesystem::path& path) override;
    FsResult<FileIdentity> identity(const std::filesystem::path& path) override;
    FsResult<std::string> read_file(const std::filesystem::path& path) override;
    FsStatus write_file(const std::filesystem::path& path, std::string_view bytes, bool flush) override;
    FsStatus create_new_file(const std::filesystem::path& path, std::string_view bytes) override;
    FsStatus append_file(const std::filesystem::path& path, std::string_view bytes) override;
    // One O_EXCL open kept for the writer's life; flush is fsync.
    FsResult<std::unique_ptr<FileWriter>> create_new_writer(const std::filesystem::path& path) override;
    // Reads through one open file and stops at `limit`.
    FsResult<std::string> read_file_at_most(const std::filesystem::path& path, std::size_t limit) override;
    // Refuses by fstat's size before reading, then reads at most bound + 1.
    FsResult<std::string> read_file_within(const std::filesystem::path& path, std::size_t bound) override;
    // read(2) and write(2) of 64 KiB pieces between two open files.
    FsResult<uint64_t> read_in_pieces(const std::filesystem::path& path, std::size_t limit,
                                      const std::function<bool(std::string_view)>& piece) override;
    FsStatus copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to) override;
    FsStatus rename_over(const std::filesystem::path& from, const std::filesystem::path& to) override;
    FsStatus remove_file(const std::filesystem::path& path) override;
    FsStatus remove_dir(const std::filesystem::path& path) override;
    FsStatus create_dirs(const std::filesystem::path& path) override;
    // link(2), and renameat2 with RENAME_NOREPLACE (Linux).
    FsStatus link_file(const std::filesystem::path& existing, const std::filesystem::path& new_path) override;
    FsStatus rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override;
    // Entries sorted by name, without "." and "..".
    FsResult<std::vector<DirEntry>> list_dir(const std::filesystem::path& path) override;
    FsResult<std::vector<DirEntry>> list_dir_kinds(const std::filesystem::path& path) override;
    // fsync of the file, and of the folder (opened read-only as a directory).
    FsStatus sync_file(const std::filesystem::path& path) override;
    FsStatus sync_dir(const std::filesystem::path& path) override;
    // statx with the birth time where the file system keeps one.
    FsResult<FileMeta> metadata(const std::filesystem::path& path) override;
    FsResult<std::filesystem::path> canonical(const std::filesystem::path& path) override;
    // O_NONBLOCK open; anything but a regular file is described and not read.
    FsResult<MetaRead> read_with_metadata(const std::filesystem::path& path, std::size_t limit = SIZE_MAX) override;
};

}  // namespace zelmapp::platform
