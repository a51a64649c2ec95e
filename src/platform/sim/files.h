// Simulated files: the real POSIX file operations (tests use a temporary
// folder) with failures injected on purpose, in the Windows codes the core's
// rules are written against, and a record of every call.
//
// How a test scripts it (test thread, before or while the core works; any
// thread may call every function):
//   - fail_next(FileOp::WriteFile, fs_code::DISK_FULL)            next write fails with 112
//   - fail_next(FileOp::RenameOver, 32, 3, "settings.json")       next 3 renames touching settings.json fail
//   - fail_for(FileOp::RenameOver, 32, 600ms, "settings.json")    every such rename fails until the
//                                                                 SimClock passes now + 600 ms
//   - fail_until(op, code, t, path)                               the same with an absolute deadline
//   A path filter "" matches every path; one holding a '/' must equal the
//   call's path exactly; a bare name matches the file name of the path.
//   For rename_over, rename_no_replace and link_file the filter is tried on
//   both paths.
//   The earliest added fault that matches a call fires; a fault with a count
//   is used up after that many failures. The real operation is not attempted
//   when a fault fires.
//   - make_unreadable("a.wav") marks every listed entry of that name (a bare
//     name, or a full path holding a '/') as one the listing could not examine
//   - without_birth_times() plays a file system that keeps no birth times
//   - change_while_reading("a.md", "more") appends those bytes to the file
//     after read_with_metadata has taken its first metadata, or just before
//     read_file_at_most or read_in_pieces reads (once per call)
//   - reserve_name("CON") makes reserved_name() answer true for that name
//   - hold(FileOp::AppendFile, "") makes every matching call wait, as on a
//     disk that stalls, until release(id) (or, as a bound, 30 s of real time)
//   - calls() / count(op, path) tell what the core did; clear_calls() and
//     clear_faults() start over.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/posix_files.h"

namespace zelmapp::platform::sim {

class SimClock;
class SimWriter;

enum class FileOp {
    KindOf,
    Identity,
    ReadFile,
    WriteFile,
    CreateNewFile,
    AppendFile,
    RenameOver,
    RemoveFile,
    RemoveDir,
    CreateDirs,
    ListDir,
    SyncFile,
    SyncDir,
    Metadata,
    Canonical,
    ReadWithMeta,
    Link,
    RenameNoReplace,
};

std::string_view file_op_name(FileOp op);

struct FileCall {
    FileOp op;
    std::filesystem::path path;
    std::filesystem::path to;  // rename_over's target, empty otherwise
    int code = 0;              // 0 = succeeded, else the fs_code it failed with
    bool injected = false;     // the failure came from a scripted fault
};

class SimFiles final : public Files {
public:
    // Durations of faults are measured on `clock`.
    explicit SimFiles(const SimClock& clock);

    FsResult<EntryKind> kind_of(const std::filesystem::path& path) override;
    FsResult<FileIdentity> identity(const std::filesystem::path& path) override;
    FsResult<std::string> read_file(const std::filesystem::path& path) override;
    FsStatus write_file(const std::filesystem::path& path, std::string_view bytes, bool flush) override;
    FsStatus create_new_file(const std::filesystem::path& path, std::string_view bytes) override;
    FsStatus append_file(const std::filesystem::path& path, std::string_view bytes) override;
    // The real writer; its open is recorded and faulted as CreateNewFile,
    // each piece as AppendFile and its flush as SyncFile, on the file's path.
    FsResult<std::unique_ptr<FileWriter>> create_new_writer(const std::filesystem::path& path) override;
    // Recorded and faulted as ReadFile; change_while_reading's bytes are
    // appended just before the read begins.
    FsResult<std::string> read_file_at_most(const std::filesystem::path& path, std::size_t limit) override;
    // Recorded and faulted as ReadFile.
    FsResult<std::string> read_file_within(const std::filesystem::path& path, std::size_t bound) override;
    // Recorded and faulted as ReadFile, change_while_reading's bytes
    // appended as for read_file_at_most.
    FsResult<uint64_t> read_in_pieces(const std::filesystem::path& path, std::size_t limit,
                                      const std::function<bool(std::string_view)>& piece) override;
    // Recorded and faulted as CreateNewFile on `to`.
    FsStatus copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to) override;
    FsStatus rename_over(const std::filesystem::path& from, const std::filesystem::path& to) override;
    FsStatus link_file(const std::filesystem::path& existing, const std::filesystem::path& new_path) override;
    FsStatus rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) override;
    FsStatus remove_file(const std::filesystem::path& path) override;
    FsStatus remove_dir(const std::filesystem::path& path) override;
    FsStatus create_dirs(const std::filesystem::path& path) override;
    FsResult<std::vector<DirEntry>> list_dir(const std::filesystem::path& path) override;
    // The real fsync of the file; fail_next(FileOp::SyncFile, ...) injects a flush failure.
    FsStatus sync_file(const std::filesystem::path& path) override;
    // The real fsync of the folder; recorded as SyncDir, so a test can check
    // that a rename was followed by a flush of its folder.
    FsStatus sync_dir(const std::filesystem::path& path) override;
    FsResult<FileMeta> metadata(const std::filesystem::path& path) override;
    FsResult<std::filesystem::path> canonical(const std::filesystem::path& path) override;
    FsResult<MetaRead> read_with_metadata(const std::filesystem::path& path, std::size_t limit = SIZE_MAX) override;
    bool reserved_name(std::string_view name) override;

    // ---- test side ----
    // Each answers an id for clear_fault().
    int fail_next(FileOp op, int code, int times = 1, std::string path_filter = {});
    int fail_until(FileOp op, int code, MonoTime until, std::string path_filter = {});
    int fail_for(FileOp op, int code, Duration how_long, std::string path_filter = {});
    void clear_fault(int id);
    void clear_faults();
    void make_unreadable(std::string entry_filter);
    void without_birth_times();
    void change_while_reading(std::string path_filter, std::string appended);
    void reserve_name(std::string name);
    int hold(FileOp op, std::string path_filter = {});
    void release(int id);

    std::vector<FileCall> calls() const;
    // Calls of `op` (whose path or rename target matches `path_filter`, as for faults).
    std::size_t count(FileOp op, const std::string& path_filter = {}) const;
    void clear_calls();

private:
    friend class SimWriter;
    struct Fault {
        int id;
        FileOp op;
        int code;
        std::optional<int> remaining;     // none = no count limit
        std::optional<MonoTime> until;    // none = no time limit
        std::string path_filter;
    };

    // Fires a matching fault or runs `real`, and records the call.
    template <class R, class F>
    R run(FileOp op, const std::filesystem::path& path, const std::filesystem::path& to, F&& real);
    int add_fault(FileOp op, int code, std::optional<int> times, std::optional<MonoTime> until,
                  std::string path_filter);

    const SimClock& clock_;
    PosixFiles real_;
    mutable std::mutex mu_;
    std::vector<Fault> faults_;
    std::vector<std::string> unreadable_entries_;
    bool no_birth_times_ = false;
    std::vector<std::pair<std::string, std::string>> changes_while_reading_;
    std::vector<std::string> reserved_names_;
    struct Hold {
        int id;
        FileOp op;
        std::string path_filter;
    };
    std::vector<Hold> holds_;
    std::condition_variable released_;
    std::vector<FileCall> calls_;
    int next_id_ = 1;
};

}  // namespace zelmapp::platform::sim
