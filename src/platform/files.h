// The file operations whose failures the core must tell apart. The real
// implementation is POSIX; tests wrap it to inject failures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zelmapp::platform {

// Error codes use the Windows numbering, because the core's retry rules are
// written against it. The POSIX backend maps errno onto these.
namespace fs_code {
inline constexpr int NOT_FOUND = 2;          // ERROR_FILE_NOT_FOUND: the last component is missing
inline constexpr int PATH_NOT_FOUND = 3;     // ERROR_PATH_NOT_FOUND: a folder on the way is missing or is a file
inline constexpr int ACCESS_DENIED = 5;      // ERROR_ACCESS_DENIED
inline constexpr int SHARING_VIOLATION = 32; // ERROR_SHARING_VIOLATION
inline constexpr int LOCK_VIOLATION = 33;    // ERROR_LOCK_VIOLATION
inline constexpr int ALREADY_EXISTS = 183;   // ERROR_ALREADY_EXISTS
inline constexpr int DISK_FULL = 112;        // ERROR_DISK_FULL
inline constexpr int NOT_A_DIRECTORY = 267;  // ERROR_DIRECTORY: a folder was asked for, a file is there
inline constexpr int FILE_TOO_LARGE = 223;   // ERROR_FILE_TOO_LARGE: a bounded read found more than its bound
inline constexpr int NOT_A_FILE = 1920;      // ERROR_CANT_ACCESS_FILE: a read found a folder, pipe, socket or device
inline constexpr int OTHER = 1;              // anything else (the errno is kept beside it)
}  // namespace fs_code

struct FsError {
    int code = fs_code::OTHER;  // see fs_code
    int err_no = 0;             // the POSIX errno when there was one
    std::string what;           // short text without any path, fit for a log line

    bool retryable_by_rename_rule() const {
        return code == fs_code::ACCESS_DENIED || code == fs_code::SHARING_VIOLATION ||
               code == fs_code::LOCK_VIOLATION;
    }
};

template <class T>
using FsResult = std::expected<T, FsError>;
using FsStatus = std::expected<void, FsError>;

// What identifies one file on disk: the same (device, inode, birth) means the
// same file even when its content or name changed.
struct FileIdentity {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t birth_ns = 0;     // birth time when the filesystem keeps one, else 0
    uint64_t size = 0;
    int64_t modified_ns = 0;
    uint64_t link_count = 0;
    bool operator==(const FileIdentity&) const = default;
};

enum class EntryKind { Missing, File, Directory, Link, Other };

// What a path names once links are followed. `birth_ns` is 0 where the file
// system keeps no birth time; (device, inode) then still tell one file from
// another.
struct FileMeta {
    EntryKind kind = EntryKind::Other;  // File, Directory or Other (a FIFO, socket, device)
    uint64_t size = 0;
    int64_t birth_ns = 0;
    bool has_birth = false;
    int64_t modified_ns = 0;
    // When the file's content or metadata last changed, as the system keeps
    // it: no program can set it back, as it can the modification time. 0
    // where the backend does not tell.
    int64_t changed_ns = 0;
    uint64_t link_count = 0;
    uint64_t device = 0;
    uint64_t inode = 0;
};

// A whole read with the file's metadata taken through the open file just
// before and just after the bytes. A metadata query that failed is none.
struct MetaRead {
    std::optional<FileMeta> before;
    std::string bytes;
    std::optional<FsError> read_error;  // the bytes could not be read
    std::optional<FileMeta> after;
};

struct DirEntry {
    std::string name;
    EntryKind kind = EntryKind::Other;
    uint64_t size = 0;        // as the listing reports it (a link's own size)
    bool unreadable = false;  // the listing could not examine this entry
};

// A file written in pieces through one open file: each piece appended in
// turn, then flushed and closed. One writer belongs to one thread at a time.
// Dropping a writer that was not closed closes it without a flush.
class FileWriter {
public:
    virtual ~FileWriter() = default;
    virtual FsStatus append(std::string_view bytes) = 0;
    // Syncs what was written to the disk (content and size).
    virtual FsStatus flush() = 0;
    // Closes the file; an error the system reports only at close is the
    // write's error. The writer takes no more calls after it.
    virtual FsStatus close() = 0;
};

// Whether a read failed because the path names something other than a
// regular file (a folder, pipe, socket or device), once links are followed.
inline bool is_not_a_file(const FsError& error) { return error.code == fs_code::NOT_A_FILE; }
inline bool is_too_large(const FsError& error) { return error.code == fs_code::FILE_TOO_LARGE; }

class Files {
public:
    virtual ~Files() = default;
    // Every function may be called from any thread and may block on the disk.
    // Every read (read_file, read_file_at_most, read_file_within,
    // read_with_metadata, copy_to_new_file) follows links and takes only a
    // regular file: a folder, pipe, socket or device fails with NOT_A_FILE
    // and is never waited on.

    // What is at `path`, without following a link. A Windows junction counts as Link.
    // A missing path (or one below a file) is Missing, not an error.
    virtual FsResult<EntryKind> kind_of(const std::filesystem::path& path) = 0;
    // Identity of the file itself (a link is not followed).
    virtual FsResult<FileIdentity> identity(const std::filesystem::path& path) = 0;

    virtual FsResult<std::string> read_file(const std::filesystem::path& path) = 0;
    // Creates or truncates `path` and writes `bytes`; with `flush`, also syncs it to disk.
    virtual FsStatus write_file(const std::filesystem::path& path, std::string_view bytes, bool flush) = 0;
    // Creates `path` only when it does not exist (ALREADY_EXISTS otherwise).
    virtual FsStatus create_new_file(const std::filesystem::path& path, std::string_view bytes) = 0;
    // Appends to `path`, creating it when missing.
    virtual FsStatus append_file(const std::filesystem::path& path, std::string_view bytes) = 0;
    // Creates `path` only when it does not exist (ALREADY_EXISTS otherwise)
    // and keeps it open for writing in pieces. A backend without its own
    // writer gets one made of create_new_file, append_file and sync_file:
    // the same results, one open per piece.
    virtual FsResult<std::unique_ptr<FileWriter>> create_new_writer(const std::filesystem::path& path);
    // At most `limit` bytes from the start of `path`: a file that grows while
    // it is read never takes more. A backend without its own reads the whole
    // file and cuts it.
    virtual FsResult<std::string> read_file_at_most(const std::filesystem::path& path, std::size_t limit);
    // The whole of `path` when it holds at most `bound` bytes, FILE_TOO_LARGE
    // when it holds more: never more than `bound` + 1 bytes are read, and a
    // backend that knows the size refuses before reading any.
    virtual FsResult<std::string> read_file_within(const std::filesystem::path& path, std::size_t bound);
    // At most `limit` bytes from the start of `path`, handed to `piece` a
    // piece at a time (at most 1 MiB each) in order, so a large file is never
    // held in memory; `piece` answering false stops the read there. Answers
    // the number of bytes handed on. A backend without its own reads the
    // file whole and hands it on as one piece.
    virtual FsResult<uint64_t> read_in_pieces(const std::filesystem::path& path, std::size_t limit,
                                              const std::function<bool(std::string_view)>& piece);
    // Copies the file at `from` into a new file `to` (ALREADY_EXISTS when
    // anything is there, which is never replaced), a piece at a time, so a
    // large file is never held whole in memory. A failed copy may leave a
    // partial `to` behind for the caller to remove. A backend without its
    // own reads the whole file and writes it.
    virtual FsStatus copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to);

    // Moves `from` over `to`, replacing it. One attempt: the retry rule is the core's.
    virtual FsStatus rename_over(const std::filesystem::path& from, const std::filesystem::path& to) = 0;
    virtual FsStatus remove_file(const std::filesystem::path& path) = 0;
    // Removes an empty folder.
    virtual FsStatus remove_dir(const std::filesystem::path& path) = 0;
    virtual FsStatus create_dirs(const std::filesystem::path& path) = 0;
    virtual FsResult<std::vector<DirEntry>> list_dir(const std::filesystem::path& path) = 0;
    // The same listing for a caller that needs only names and kinds: every
    // entry's size may be left 0, which spares a backend a query per entry.
    virtual FsResult<std::vector<DirEntry>> list_dir_kinds(const std::filesystem::path& path) { return list_dir(path); }

    // Gives the file at `existing` a second name, `new_path`; fails with
    // ALREADY_EXISTS when anything is there, which is never replaced. A
    // backend that cannot answers OTHER with "link unavailable".
    virtual FsStatus link_file(const std::filesystem::path& existing, const std::filesystem::path& new_path) {
        (void)existing, (void)new_path;
        return std::unexpected(FsError{fs_code::OTHER, 0, "link unavailable"});
    }
    // Moves `from` to `to` only when nothing is at `to` (ALREADY_EXISTS
    // otherwise, also for an empty folder). A backend that cannot answers
    // OTHER with "no-replace rename unavailable".
    virtual FsStatus rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
        (void)from, (void)to;
        return std::unexpected(FsError{fs_code::OTHER, 0, "no-replace rename unavailable"});
    }

    // Flushes the file at `path` to the disk (its content and size). Any
    // thread; blocks until the disk has it. A backend that cannot answers
    // OTHER with "flush unavailable", and the caller decides what that means.
    virtual FsStatus sync_file(const std::filesystem::path& path) {
        (void)path;
        return std::unexpected(FsError{fs_code::OTHER, 0, "flush unavailable"});
    }
    // Flushes the folder at `path` itself, so that the names in it (a rename
    // just made there) survive a power cut. Same rules as sync_file.
    virtual FsStatus sync_dir(const std::filesystem::path& path) {
        (void)path;
        return std::unexpected(FsError{fs_code::OTHER, 0, "flush unavailable"});
    }

    // The operations below answer OTHER "... unavailable" where a backend
    // leaves them out.
    // Metadata of what `path` names, following links. A missing path is NOT_FOUND.
    virtual FsResult<FileMeta> metadata(const std::filesystem::path& path) {
        (void)path;
        return std::unexpected(FsError{fs_code::OTHER, 0, "metadata unavailable"});
    }
    // The absolute path with every link resolved; the path must exist.
    virtual FsResult<std::filesystem::path> canonical(const std::filesystem::path& path) {
        (void)path;
        return std::unexpected(FsError{fs_code::OTHER, 0, "canonical path unavailable"});
    }
    // Opens `path` for reading without waiting on it (a FIFO never blocks the
    // read), then reads metadata, bytes and metadata again through that one
    // open file. Fails only when the file cannot be opened. A backend may stop
    // at the size `before` gave: bytes added later show in `after`'s size.
    // At most `limit` + 1 bytes are read, and none of a file whose `before`
    // size is over `limit`. Anything but a regular file is described by
    // `before` and `after` and not read.
    virtual FsResult<MetaRead> read_with_metadata(const std::filesystem::path& path, std::size_t limit = SIZE_MAX) {
        (void)path, (void)limit;
        return std::unexpected(FsError{fs_code::OTHER, 0, "read unavailable"});
    }
    // Whether the system refuses `name` as a file name of its own accord
    // (CON, NUL ... on Windows; none on POSIX).
    virtual bool reserved_name(std::string_view name) {
        (void)name;
        return false;
    }
    // The longest file name the system takes, in bytes of its own encoding.
    virtual std::size_t max_name_bytes() const { return 255; }
};

}  // namespace zelmapp::platform
