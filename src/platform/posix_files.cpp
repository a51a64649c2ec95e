#include "platform/posix_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <system_error>
#include <vector>

namespace zelmapp::platform {
namespace {

namespace fs = std::filesystem;

FsError make_error(int code, int err_no, std::string_view operation) {
    std::string text(operation);
    text += " failed: ";
    text += std::generic_category().message(err_no);
    return FsError{code, err_no, std::move(text)};
}

std::unexpected<FsError> errno_failure(std::string_view operation, int err = errno) {
    return std::unexpected(fs_error_from_errno(err, operation));
}

bool is_folder(const fs::path& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The folder that holds `path` ("." for a bare name).
fs::path holder_of(const fs::path& path) {
    fs::path parent = path.parent_path();
    return parent.empty() ? fs::path(".") : parent;
}

// ENOENT in Windows terms: the last component missing is NOT_FOUND, a missing
// folder on the way is PATH_NOT_FOUND.
std::unexpected<FsError> missing_failure(std::string_view operation, const fs::path& path) {
    int code = is_folder(holder_of(path)) ? fs_code::NOT_FOUND : fs_code::PATH_NOT_FOUND;
    return std::unexpected(make_error(code, ENOENT, operation));
}

// A failure of a call on `path`, with ENOENT and ENOTDIR refined by the path.
std::unexpected<FsError> path_failure(std::string_view operation, const fs::path& path, int err) {
    if (err == ENOENT) return missing_failure(operation, path);
    return errno_failure(operation, err);
}

// For calls that want `path` to be a folder: a non-folder there is NOT_A_DIRECTORY.
std::unexpected<FsError> folder_failure(std::string_view operation, const fs::path& path, int err) {
    if (err == ENOTDIR) {
        struct stat st{};
        if (::lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            return std::unexpected(make_error(fs_code::NOT_A_DIRECTORY, err, operation));
    }
    return path_failure(operation, path, err);
}

std::string fmt_flush_failure(std::string_view what, std::string_view how) {
    std::string text(what);
    text += ' ';
    text += how;
    return text;
}

class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    // Closes now and answers the errno of a failed close (0 when fine).
    int close_now() {
        int fd = fd_;
        fd_ = -1;
        return ::close(fd) == 0 ? 0 : errno;
    }

private:
    int fd_;
};

int write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    return 0;
}

FsStatus open_and_write(const fs::path& path, int flags, std::string_view bytes, bool flush,
                        std::string_view operation) {
    Fd fd(::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC | O_NOCTTY, 0666));
    if (fd.get() < 0) return path_failure(operation, path, errno);
    if (int err = write_all(fd.get(), bytes)) return errno_failure(operation, err);
    if (flush && ::fsync(fd.get()) != 0) return errno_failure(operation);
    if (int err = fd.close_now()) return errno_failure(operation, err);
    return {};
}

EntryKind kind_from_mode(mode_t mode) {
    if (S_ISLNK(mode)) return EntryKind::Link;
    if (S_ISDIR(mode)) return EntryKind::Directory;
    if (S_ISREG(mode)) return EntryKind::File;
    return EntryKind::Other;
}

int64_t to_ns(int64_t sec, int64_t nsec) { return sec * 1000000000 + nsec; }

}  // namespace

FsError fs_error_from_errno(int err, std::string_view operation) {
    int code = fs_code::OTHER;
    switch (err) {
        case ENOENT: code = fs_code::NOT_FOUND; break;
        case EACCES:
        case EPERM:
        case EISDIR: code = fs_code::ACCESS_DENIED; break;
        case EBUSY:
        case ETXTBSY: code = fs_code::SHARING_VIOLATION; break;
        case EEXIST: code = fs_code::ALREADY_EXISTS; break;
        case ENOSPC: code = fs_code::DISK_FULL; break;
        case ENOTDIR: code = fs_code::PATH_NOT_FOUND; break;
        default: break;
    }
    return make_error(code, err, operation);
}

FsResult<EntryKind> PosixFiles::kind_of(const fs::path& path) {
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return EntryKind::Missing;
        return errno_failure("kind_of");
    }
    return kind_from_mode(st.st_mode);
}

FsResult<FileIdentity> PosixFiles::identity(const fs::path& path) {
    FileIdentity id;
    struct statx stx{};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BASIC_STATS | STATX_BTIME, &stx) == 0) {
        id.device = (static_cast<uint64_t>(stx.stx_dev_major) << 32) | stx.stx_dev_minor;
        id.inode = stx.stx_ino;
        id.birth_ns = (stx.stx_mask & STATX_BTIME) ? to_ns(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec) : 0;
        id.size = stx.stx_size;
        id.modified_ns = to_ns(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
        id.link_count = stx.stx_nlink;
        return id;
    }
    if (errno != ENOSYS) return path_failure("identity", path, errno);
    struct stat st{};
    if (::lstat(path.c_str(), &st) != 0) return path_failure("identity", path, errno);
    id.device = st.st_dev;
    id.inode = st.st_ino;
    id.size = static_cast<uint64_t>(st.st_size);
    id.modified_ns = to_ns(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    id.link_count = st.st_nlink;
    return id;
}

FsResult<std::string> PosixFiles::read_file(const fs::path& path) { return read_file_at_most(path, SIZE_MAX); }

FsStatus PosixFiles::write_file(const fs::path& path, std::string_view bytes, bool flush) {
    return open_and_write(path, O_CREAT | O_TRUNC, bytes, flush, "write");
}

FsStatus PosixFiles::create_new_file(const fs::path& path, std::string_view bytes) {
    return open_and_write(path, O_CREAT | O_EXCL, bytes, false, "create");
}

FsStatus PosixFiles::append_file(const fs::path& path, std::string_view bytes) {
    return open_and_write(path, O_CREAT | O_APPEND, bytes, false, "append");
}

namespace {

class PosixWriter final : public FileWriter {
public:
    explicit PosixWriter(int fd) : fd_(fd) {}
    FsStatus append(std::string_view bytes) override {
        if (fd_.get() < 0) return errno_failure("append", EBADF);
        if (int err = write_all(fd_.get(), bytes)) return errno_failure("append", err);
        return {};
    }
    FsStatus flush() override {
        if (fd_.get() < 0) return errno_failure("flush", EBADF);
        if (::fsync(fd_.get()) != 0) return errno_failure("flush");
        return {};
    }
    FsStatus close() override {
        if (fd_.get() < 0) return errno_failure("close", EBADF);
        if (int err = fd_.close_now()) return errno_failure("close", err);
        return {};
    }

private:
    Fd fd_;
};

}  // namespace

FsResult<std::unique_ptr<FileWriter>> PosixFiles::create_new_writer(const fs::path& path) {
    int fd = ::open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOCTTY, 0666);
    if (fd < 0) return path_failure("create", path, errno);
    return std::make_unique<PosixWriter>(fd);
}

namespace {

std::unexpected<FsError> not_a_file(std::string_view operation) {
    std::string text(operation);
    text += " refused: not a regular file (a folder, pipe, socket or device)";
    return std::unexpected(FsError{fs_code::NOT_A_FILE, 0, std::move(text)});
}

// Opens `path` for reading only when it is a regular file once links are
// followed. The path is looked at before the open, so a device is never
// opened at all, and the open file is looked at again, so whatever was put
// there in between is refused too; the open never waits (a FIFO put there
// in between opens at once and is then refused).
FsResult<int> open_regular(const fs::path& path, std::string_view operation, struct stat& st) {
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return not_a_file(operation);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        const int err = errno;
        // A socket cannot be opened at all.
        if (err == ENXIO || err == ENODEV || err == EOPNOTSUPP) return not_a_file(operation);
        return path_failure(operation, path, err);
    }
    if (::fstat(fd, &st) != 0) {
        const int err = errno;
        ::close(fd);
        return errno_failure(operation, err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        return not_a_file(operation);
    }
    return fd;
}

// Reads from `fd` until its end or `limit` bytes. The size fstat gave is
// read straight into the string, then a small buffer looks for bytes written
// since, still never past the limit: a file that grew meanwhile is read
// whole, and a large file is neither zero-filled twice nor moved to a bigger
// block.
FsResult<std::string> read_open_file(int fd, const struct stat& st, std::size_t limit) {
    std::string out;
    const size_t seen = st.st_size > 0 ? static_cast<size_t>(st.st_size) : 0;
    out.resize(std::min(seen, limit));
    size_t got = 0;
    char more[65536];
    while (got < limit) {
        char* into = got < out.size() ? out.data() + got : more;
        size_t room = got < out.size() ? out.size() - got : std::min(sizeof more, limit - got);
        ssize_t n = ::read(fd, into, room);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_failure("read");
        }
        if (n == 0) break;
        if (into == more) out.append(more, static_cast<size_t>(n));
        got += static_cast<size_t>(n);
    }
    out.resize(got);
    return out;
}

}  // namespace

FsResult<std::string> PosixFiles::read_file_at_most(const fs::path& path, std::size_t limit) {
    struct stat st{};
    auto opened = open_regular(path, "read", st);
    if (!opened) return std::unexpected(opened.error());
    Fd fd(*opened);
    return read_open_file(fd.get(), st, limit);
}

FsResult<std::string> PosixFiles::read_file_within(const fs::path& path, std::size_t bound) {
    struct stat st{};
    auto opened = open_regular(path, "read", st);
    if (!opened) return std::unexpected(opened.error());
    Fd fd(*opened);
    auto too_large = [] {
        return std::unexpected(FsError{fs_code::FILE_TOO_LARGE, EFBIG, "read refused: the file is larger than its bound"});
    };
    if (st.st_size > 0 && static_cast<uint64_t>(st.st_size) > bound) return too_large();
    auto bytes = read_open_file(fd.get(), st, bound < SIZE_MAX ? bound + 1 : SIZE_MAX);
    if (bytes && bytes->size() > bound) return too_large();
    return bytes;
}

FsResult<uint64_t> PosixFiles::read_in_pieces(const fs::path& path, std::size_t limit,
                                              const std::function<bool(std::string_view)>& piece) {
    struct stat st{};
    auto opened = open_regular(path, "read", st);
    if (!opened) return std::unexpected(opened.error());
    Fd fd(*opened);
    constexpr std::size_t PIECE = std::size_t(1) << 20;
    std::vector<char> buffer(PIECE);
    uint64_t handed = 0;
    while (handed < limit) {
        const std::size_t want = std::min<uint64_t>(PIECE, limit - handed);
        ssize_t n = ::read(fd.get(), buffer.data(), want);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_failure("read");
        }
        if (n == 0) break;
        handed += static_cast<uint64_t>(n);
        if (!piece(std::string_view(buffer.data(), static_cast<std::size_t>(n)))) break;
    }
    return handed;
}

FsStatus PosixFiles::copy_to_new_file(const fs::path& from, const fs::path& to) {
    struct stat st{};
    auto opened = open_regular(from, "copy", st);
    if (!opened) return std::unexpected(opened.error());
    Fd in(*opened);
    Fd out(::open(to.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC | O_NOCTTY, 0666));
    if (out.get() < 0) return path_failure("copy", to, errno);
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno_failure("copy");
        }
        if (n == 0) break;
        if (int err = write_all(out.get(), std::string_view(buffer, static_cast<size_t>(n))))
            return errno_failure("copy", err);
    }
    if (int err = out.close_now()) return errno_failure("copy", err);
    return {};
}

// A failed call that moves or links `from`: a missing `from` is NOT_FOUND,
// a missing folder on the way to the target PATH_NOT_FOUND.
static std::unexpected<FsError> two_path_failure(std::string_view operation, const fs::path& from, int err) {
    if (err == ENOENT) {
        struct stat st{};
        if (::lstat(from.c_str(), &st) != 0) return missing_failure(operation, from);
        return std::unexpected(make_error(fs_code::PATH_NOT_FOUND, err, operation));
    }
    return errno_failure(operation, err);
}

FsStatus PosixFiles::rename_over(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    return two_path_failure("rename", from, errno);
}

FsStatus PosixFiles::link_file(const fs::path& existing, const fs::path& new_path) {
    if (::link(existing.c_str(), new_path.c_str()) == 0) return {};
    return two_path_failure("link", existing, errno);
}

FsStatus PosixFiles::rename_no_replace(const fs::path& from, const fs::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    return two_path_failure("rename", from, errno);
}

FsStatus PosixFiles::remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) == 0) return {};
    return path_failure("remove", path, errno);
}

FsStatus PosixFiles::remove_dir(const fs::path& path) {
    if (::rmdir(path.c_str()) == 0) return {};
    int err = errno;
    // Linux may say EEXIST for a folder that is not empty; that is not "already exists".
    if (err == EEXIST) err = ENOTEMPTY;
    return folder_failure("remove_dir", path, err);
}

FsStatus PosixFiles::create_dirs(const fs::path& path) {
    if (path.empty() || is_folder(path)) return {};
    fs::path parent = path.parent_path();
    if (!parent.empty() && parent != path) {
        struct stat st{};
        // Something other than a folder on the way: the path cannot exist.
        if (::stat(parent.c_str(), &st) == 0 && !S_ISDIR(st.st_mode))
            return std::unexpected(make_error(fs_code::PATH_NOT_FOUND, ENOTDIR, "create_dirs"));
        if (auto made = create_dirs(parent); !made) return made;
    }
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    int err = errno;
    if (err == EEXIST && is_folder(path)) return {};
    return path_failure("create_dirs", path, err);
}

namespace {

EntryKind kind_from_dirent(unsigned char type) {
    switch (type) {
        case DT_REG: return EntryKind::File;
        case DT_DIR: return EntryKind::Directory;
        case DT_LNK: return EntryKind::Link;
        default: return EntryKind::Other;
    }
}

// One pass over the open folder. A caller that wants sizes, or an entry whose
// kind the folder does not record, pays for an fstatat on it.
FsResult<std::vector<DirEntry>> list_folder(const fs::path& path, bool sizes) {
    DIR* dir = ::opendir(path.c_str());
    if (dir == nullptr) return folder_failure("list_dir", path, errno);
    std::vector<DirEntry> entries;
    for (;;) {
        errno = 0;
        struct dirent* ent = ::readdir(dir);
        if (ent == nullptr) {
            int err = errno;
            ::closedir(dir);
            if (err != 0) return errno_failure("list_dir", err);
            break;
        }
        std::string_view name(ent->d_name);
        if (name == "." || name == "..") continue;
        DirEntry entry{std::string(name), EntryKind::Other, 0, false};
        if (!sizes && ent->d_type != DT_UNKNOWN) {
            entry.kind = kind_from_dirent(ent->d_type);
        } else {
            struct stat st{};
            if (::fstatat(::dirfd(dir), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                entry.kind = kind_from_mode(st.st_mode);
                entry.size = static_cast<uint64_t>(st.st_size);
            } else if (errno == ENOENT) {
                continue;  // gone since readdir named it
            } else {
                entry.unreadable = true;
            }
        }
        entries.push_back(std::move(entry));
    }
    std::sort(entries.begin(), entries.end(), [](const DirEntry& a, const DirEntry& b) { return a.name < b.name; });
    return entries;
}

}  // namespace

FsResult<std::vector<DirEntry>> PosixFiles::list_dir(const fs::path& path) { return list_folder(path, true); }

FsResult<std::vector<DirEntry>> PosixFiles::list_dir_kinds(const fs::path& path) { return list_folder(path, false); }

namespace {

FsStatus sync_path(const fs::path& path, int flags, std::string_view what) {
    Fd fd(::open(path.c_str(), flags | O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        const int e = errno;
        return std::unexpected(FsError{e == ENOENT ? fs_code::NOT_FOUND : fs_code::OTHER, e,
                                       fmt_flush_failure(what, "could not be opened to flush it")});
    }
    if (::fsync(fd.get()) != 0)
        return std::unexpected(FsError{fs_code::OTHER, errno, fmt_flush_failure(what, "could not be flushed to the disk")});
    return {};
}

FileMeta meta_from_statx(const struct statx& stx) {
    FileMeta meta;
    const mode_t mode = stx.stx_mode;
    meta.kind = S_ISREG(mode) ? EntryKind::File : S_ISDIR(mode) ? EntryKind::Directory
                : S_ISLNK(mode) ? EntryKind::Link : EntryKind::Other;
    meta.size = stx.stx_size;
    // Some file systems set the mask and answer a birth time of zero: none.
    meta.has_birth = (stx.stx_mask & STATX_BTIME) != 0 && (stx.stx_btime.tv_sec != 0 || stx.stx_btime.tv_nsec != 0);
    meta.birth_ns = meta.has_birth ? to_ns(stx.stx_btime.tv_sec, stx.stx_btime.tv_nsec) : 0;
    meta.modified_ns = to_ns(stx.stx_mtime.tv_sec, stx.stx_mtime.tv_nsec);
    meta.changed_ns = to_ns(stx.stx_ctime.tv_sec, stx.stx_ctime.tv_nsec);
    meta.link_count = stx.stx_nlink;
    meta.device = (static_cast<uint64_t>(stx.stx_dev_major) << 32) | stx.stx_dev_minor;
    meta.inode = stx.stx_ino;
    return meta;
}

std::optional<FileMeta> meta_of_fd(int fd) {
    struct statx stx{};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0) return std::nullopt;
    return meta_from_statx(stx);
}

}  // namespace

FsStatus PosixFiles::sync_file(const fs::path& path) { return sync_path(path, 0, "the file"); }

FsStatus PosixFiles::sync_dir(const fs::path& path) { return sync_path(path, O_DIRECTORY, "the folder"); }

FsResult<FileMeta> PosixFiles::metadata(const fs::path& path) {
    struct statx stx{};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &stx) != 0)
        return path_failure("metadata", path, errno);
    return meta_from_statx(stx);
}

FsResult<fs::path> PosixFiles::canonical(const fs::path& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return path_failure("canonical", path, errno);
    fs::path out(resolved);
    std::free(resolved);
    return out;
}

FsResult<MetaRead> PosixFiles::read_with_metadata(const fs::path& path, std::size_t limit) {
    MetaRead out;
    // Something other than a regular file is described, never opened or read
    // (a device could give bytes without end).
    if (struct statx stx{}; ::statx(AT_FDCWD, path.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &stx) == 0 &&
                            !S_ISREG(stx.stx_mode)) {
        out.before = out.after = meta_from_statx(stx);
        return out;
    }
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (fd.get() < 0) {
        if (errno == ENXIO) return not_a_file("open");
        return path_failure("open", path, errno);
    }
    out.before = meta_of_fd(fd.get());
    if (out.before && out.before->kind != EntryKind::File) {
        out.after = out.before;
        return out;
    }
    // A regular file is read up to the size it had: one read for a small
    // note, where reading on to the end would cost a second. Bytes written
    // meanwhile change the size `after` reports. A file that says it is empty
    // (as some system files do) is read to its end, or to one byte past the limit.
    // Never more than one byte past `limit`, and nothing of a file that says it is larger.
    if (out.before && out.before->size > limit) {
        out.after = meta_of_fd(fd.get());
        return out;
    }
    const size_t most = limit < SIZE_MAX ? limit + 1 : SIZE_MAX;
    const bool sized = out.before && out.before->kind == EntryKind::File && out.before->size > 0 &&
                       out.before->size < (uint64_t{1} << 31);
    const size_t want = sized ? static_cast<size_t>(out.before->size) : most;
    if (sized) out.bytes.reserve(want);
    char buffer[65536];
    while (out.bytes.size() < want) {
        const size_t ask = std::min(sizeof buffer, want - out.bytes.size());
        ssize_t n = ::read(fd.get(), buffer, ask);
        if (n < 0) {
            if (errno == EINTR) continue;
            out.read_error = fs_error_from_errno(errno, "read");
            break;
        }
        if (n == 0) break;
        out.bytes.append(buffer, static_cast<size_t>(n));
    }
    out.after = meta_of_fd(fd.get());
    return out;
}


}  // namespace zelmapp::platform
