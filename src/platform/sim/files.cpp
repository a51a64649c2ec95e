/*
 * Runs file operations on the real file system while letting a test make them fail, stall or see
 * changed data. Most methods wrap the matching real_ call in a lambda and hand it to run, which
 * waits for holds, applies the first matching fault or else makes the real call, and records the
 * outcome. Faults, holds, filters and the record share mu_, which is released during the real
 * call. Wrappers that need scripted settings copy them under the lock before run, or adjust the
 * result after it, because run locks mu_ itself.
 */
#include "platform/sim/files.h"

#include <algorithm>

#include <fmt/format.h>

#include "platform/sim/clock.h"

namespace zelmapp::platform::sim {
namespace {

namespace fs = std::filesystem;

// The filter's form picks the comparison. A plain name such as "a.txt" matches that file in any
// directory; one with a slash must equal the whole path after lexical normalising, so "d/a.txt"
// matches "d/./a.txt" but not "x/d/a.txt". An empty filter matches everything.
bool matches(const std::string& filter, const fs::path& path) {
    if (filter.empty()) return true;
    if (path.empty()) return false;
    if (filter.find('/') != std::string::npos) return path.lexically_normal() == fs::path(filter).lexically_normal();
    return path.filename() == filter;
}

// Lets a two-path operation such as a rename be picked by either its source or its target.
// Single-path calls pass an empty target, which is left out.
bool call_matches(const std::string& filter, const fs::path& path, const fs::path& to) {
    return matches(filter, path) || (!to.empty() && matches(filter, to));
}

std::string_view code_text(int code) {
    switch (code) {
        case fs_code::NOT_FOUND: return "the file was not found";
        case fs_code::PATH_NOT_FOUND: return "the path was not found";
        case fs_code::ACCESS_DENIED: return "access is denied";
        case fs_code::SHARING_VIOLATION: return "the file is in use by another process";
        case fs_code::LOCK_VIOLATION: return "another process has locked a portion of the file";
        case fs_code::DISK_FULL: return "there is not enough space on the disk";
        case fs_code::ALREADY_EXISTS: return "the file already exists";
        case fs_code::NOT_A_DIRECTORY: return "the directory name is invalid";
        default: return "the operation failed";
    }
}

}  // namespace

std::string_view file_op_name(FileOp op) {
    switch (op) {
        case FileOp::KindOf: return "kind_of";
        case FileOp::Identity: return "identity";
        case FileOp::ReadFile: return "read";
        case FileOp::WriteFile: return "write";
        case FileOp::CreateNewFile: return "create";
        case FileOp::AppendFile: return "append";
        case FileOp::RenameOver: return "rename";
        case FileOp::RemoveFile: return "remove";
        case FileOp::RemoveDir: return "remove_dir";
        case FileOp::CreateDirs: return "create_dirs";
        case FileOp::ListDir: return "list_dir";
        case FileOp::SyncFile: return "sync";
        case FileOp::SyncDir: return "sync_dir";
        case FileOp::Metadata: return "metadata";
        case FileOp::Canonical: return "canonical";
        case FileOp::ReadWithMeta: return "open";
        case FileOp::Link: return "link";
        case FileOp::RenameNoReplace: return "rename_no_replace";
    }
    // Reached just for a value outside the enumerators, since the switch has no default.
    return "file operation";
}

SimFiles::SimFiles(const SimClock& clock) : clock_(clock) {}

// Common path of the simulated operations: R is the result type, and real makes the actual call.
// It takes mu_ twice, before and after real, so callers must not hold it.
template <class R, class F>
R SimFiles::run(FileOp op, const fs::path& path, const fs::path& to, F&& real) {
    {
        std::unique_lock lock(mu_);
        // A matching hold blocks the call until release() removes it. The limit is 30 seconds of
        // real time, not simulated time; after that the call goes on even though the hold is still
        // there.
        released_.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::none_of(holds_.begin(), holds_.end(),
                                [&](const Hold& h) { return h.op == op && call_matches(h.path_filter, path, to); });
        });
        // Read after the wait, so time that passed on the simulated clock during a hold counts
        // towards a fault's end.
        MonoTime now = clock_.now();
        // Faults whose time is over are gone for good.
        std::erase_if(faults_, [&](const Fault& f) { return f.until && now >= *f.until; });
        // Faults are tried in the order they were added, and one call uses up at most one of them.
        // Two single-use faults for the same file therefore fail two calls in turn.
        for (auto it = faults_.begin(); it != faults_.end(); ++it) {
            if (it->op != op || !call_matches(it->path_filter, path, to)) continue;
            // Copied first, because the erase below invalidates the iterator.
            int code = it->code;
            // With 2 remaining, the first failure leaves 1 and the second reaches 0 and removes
            // the fault. A fault without a count stays until its time is over or it is cleared.
            if (it->remaining && --*it->remaining <= 0) faults_.erase(it);
            // The true marks a simulated failure; the real operation is not run, so the disk stays
            // as it was.
            calls_.push_back(FileCall{op, path, to, code, true});
            return std::unexpected(
                FsError{code, 0, fmt::format("{} failed: {} (simulated)", file_op_name(op), code_text(code))});
        }
    }
    // Runs unlocked, so a slow operation does not block others. Overlapping calls are therefore
    // recorded in the order they finish, not the order they start.
    R result = real();
    std::lock_guard lock(mu_);
    calls_.push_back(FileCall{op, path, to, result ? 0 : result.error().code, false});
    return result;
}

FsResult<EntryKind> SimFiles::kind_of(const fs::path& path) {
    return run<FsResult<EntryKind>>(FileOp::KindOf, path, {}, [&] { return real_.kind_of(path); });
}

FsResult<FileIdentity> SimFiles::identity(const fs::path& path) {
    return run<FsResult<FileIdentity>>(FileOp::Identity, path, {}, [&] { return real_.identity(path); });
}

FsResult<std::string> SimFiles::read_file(const fs::path& path) {
    return run<FsResult<std::string>>(FileOp::ReadFile, path, {}, [&] { return real_.read_file(path); });
}

FsStatus SimFiles::write_file(const fs::path& path, std::string_view bytes, bool flush) {
    return run<FsStatus>(FileOp::WriteFile, path, {}, [&] { return real_.write_file(path, bytes, flush); });
}

FsStatus SimFiles::create_new_file(const fs::path& path, std::string_view bytes) {
    return run<FsStatus>(FileOp::CreateNewFile, path, {}, [&] { return real_.create_new_file(path, bytes); });
}

FsStatus SimFiles::append_file(const fs::path& path, std::string_view bytes) {
    return run<FsStatus>(FileOp::AppendFile, path, {}, [&] { return real_.append_file(path, bytes); });
}

// The real writer, each call passed through the faults and the record.
class SimWriter final : public FileWriter {
public:
    // Keeps a reference to the SimFiles, which must outlive the writer.
    SimWriter(SimFiles& files, fs::path path, std::unique_ptr<FileWriter> real)
        : files_(files), path_(std::move(path)), real_(std::move(real)) {}
    FsStatus append(std::string_view bytes) override {
        // Recorded under the same operation as append_file, so one AppendFile fault can hit either
        // route.
        return files_.run<FsStatus>(FileOp::AppendFile, path_, {}, [&] { return real_->append(bytes); });
    }
    FsStatus flush() override {
        // A flush counts as SyncFile, so faults and holds for sync_file on this path apply here
        // too.
        return files_.run<FsStatus>(FileOp::SyncFile, path_, {}, [&] { return real_->flush(); });
    }
    // Goes straight to the real writer: close can be neither failed nor held by a script, and it
    // leaves no record.
    FsStatus close() override { return real_->close(); }

private:
    SimFiles& files_;
    fs::path path_;
    std::unique_ptr<FileWriter> real_;
};

FsResult<std::unique_ptr<FileWriter>> SimFiles::create_new_writer(const fs::path& path) {
    using Opened = FsResult<std::unique_ptr<FileWriter>>;
    // The opening itself can be held or failed as a CreateNewFile; a simulated failure returns
    // here with no file made.
    auto opened = run<Opened>(FileOp::CreateNewFile, path, {}, [&] { return real_.create_new_writer(path); });
    if (!opened) return opened;
    // Wrapped so that later appends and flushes pass through run under this path.
    return std::make_unique<SimWriter>(*this, path, std::move(*opened));
}

FsResult<std::string> SimFiles::read_file_at_most(const fs::path& path, std::size_t limit) {
    std::optional<std::string> appended;
    {
        // Copied out because run locks mu_ again. If several filters match, the one added last
        // wins.
        std::lock_guard lock(mu_);
        for (const auto& [filter, bytes] : changes_while_reading_)
            if (matches(filter, path)) appended = bytes;
    }
    return run<FsResult<std::string>>(FileOp::ReadFile, path, {}, [&] {
        // Appended before the real read, so the file has already grown when it is read. Being
        // inside the lambda, it is skipped when a fault fails the call, and going through real_
        // keeps it out of the record. The script is not used up: a second matching read appends
        // the bytes again.
        if (appended) (void)real_.append_file(path, *appended);
        return real_.read_file_at_most(path, limit);
    });
}

FsResult<std::string> SimFiles::read_file_within(const fs::path& path, std::size_t bound) {
    return run<FsResult<std::string>>(FileOp::ReadFile, path, {}, [&] { return real_.read_file_within(path, bound); });
}

FsResult<uint64_t> SimFiles::read_in_pieces(const fs::path& path, std::size_t limit,
                                            const std::function<bool(std::string_view)>& piece) {
    std::optional<std::string> appended;
    {
        std::lock_guard lock(mu_);
        for (const auto& [filter, bytes] : changes_while_reading_)
            if (matches(filter, path)) appended = bytes;
    }
    return run<FsResult<uint64_t>>(FileOp::ReadFile, path, {}, [&] {
        // As in read_file_at_most, the bytes are added before the first piece is read.
        if (appended) (void)real_.append_file(path, *appended);
        return real_.read_in_pieces(path, limit, piece);
    });
}

FsStatus SimFiles::copy_to_new_file(const fs::path& from, const fs::path& to) {
    // Filed as a creation of the target; the source is not recorded, and a ReadFile fault on it
    // has no effect here.
    return run<FsStatus>(FileOp::CreateNewFile, to, {}, [&] { return real_.copy_to_new_file(from, to); });
}

FsStatus SimFiles::rename_over(const fs::path& from, const fs::path& to) {
    return run<FsStatus>(FileOp::RenameOver, from, to, [&] { return real_.rename_over(from, to); });
}

FsStatus SimFiles::link_file(const fs::path& existing, const fs::path& new_path) {
    return run<FsStatus>(FileOp::Link, existing, new_path, [&] { return real_.link_file(existing, new_path); });
}

FsStatus SimFiles::rename_no_replace(const fs::path& from, const fs::path& to) {
    return run<FsStatus>(FileOp::RenameNoReplace, from, to, [&] { return real_.rename_no_replace(from, to); });
}

FsStatus SimFiles::remove_file(const fs::path& path) {
    return run<FsStatus>(FileOp::RemoveFile, path, {}, [&] { return real_.remove_file(path); });
}

FsStatus SimFiles::remove_dir(const fs::path& path) {
    return run<FsStatus>(FileOp::RemoveDir, path, {}, [&] { return real_.remove_dir(path); });
}

FsStatus SimFiles::create_dirs(const fs::path& path) {
    return run<FsStatus>(FileOp::CreateDirs, path, {}, [&] { return real_.create_dirs(path); });
}

FsResult<std::vector<DirEntry>> SimFiles::list_dir(const fs::path& path) {
    auto listed = run<FsResult<std::vector<DirEntry>>>(FileOp::ListDir, path, {}, [&] { return real_.list_dir(path); });
    if (!listed) return listed;
    // Taken after run has returned, since run locks mu_ itself. Filters see the directory joined
    // with the entry's name, so both a plain name and a full path can pick an entry; the mark is
    // added to the listing, and the file is left alone.
    std::lock_guard lock(mu_);
    for (auto& entry : *listed)
        for (const auto& filter : unreadable_entries_)
            if (call_matches(filter, path / entry.name, {})) entry.unreadable = true;
    return listed;
}

void SimFiles::make_unreadable(std::string entry_filter) {
    std::lock_guard lock(mu_);
    unreadable_entries_.push_back(std::move(entry_filter));
}

int SimFiles::add_fault(FileOp op, int code, std::optional<int> times, std::optional<MonoTime> until,
                        std::string path_filter) {
    std::lock_guard lock(mu_);
    // Faults and holds draw from the same counter, so their ids never coincide.
    int id = next_id_++;
    faults_.push_back(Fault{id, op, code, times, until, std::move(path_filter)});
    return id;
}

int SimFiles::fail_next(FileOp op, int code, int times, std::string path_filter) {
    // A count of zero or less still gives one failure.
    return add_fault(op, code, std::max(times, 1), std::nullopt, std::move(path_filter));
}

int SimFiles::fail_until(FileOp op, int code, MonoTime until, std::string path_filter) {
    // The end is exclusive: with until at 500, a call at 499 fails and one at 500 goes through.
    return add_fault(op, code, std::nullopt, until, std::move(path_filter));
}

int SimFiles::fail_for(FileOp op, int code, Duration how_long, std::string path_filter) {
    // The end is worked out now, so the period runs from this call and not from the first failure.
    return fail_until(op, code, clock_.now() + how_long, std::move(path_filter));
}

void SimFiles::clear_fault(int id) {
    std::lock_guard lock(mu_);
    std::erase_if(faults_, [&](const Fault& f) { return f.id == id; });
}

void SimFiles::clear_faults() {
    std::lock_guard lock(mu_);
    faults_.clear();
}

std::vector<FileCall> SimFiles::calls() const {
    std::lock_guard lock(mu_);
    return calls_;
}

std::size_t SimFiles::count(FileOp op, const std::string& path_filter) const {
    std::lock_guard lock(mu_);
    // Simulated failures are counted along with real calls, and a rename counts if either of its
    // paths matches.
    return static_cast<std::size_t>(std::count_if(calls_.begin(), calls_.end(), [&](const FileCall& c) {
        return c.op == op && call_matches(path_filter, c.path, c.to);
    }));
}

void SimFiles::clear_calls() {
    std::lock_guard lock(mu_);
    // Empties the record alone; faults and holds stay in force.
    calls_.clear();
}

}  // namespace zelmapp::platform::sim

namespace zelmapp::platform::sim {

FsStatus SimFiles::sync_file(const std::filesystem::path& path) {
    return run<FsStatus>(FileOp::SyncFile, path, {}, [&] { return real_.sync_file(path); });
}

FsStatus SimFiles::sync_dir(const std::filesystem::path& path) {
    return run<FsStatus>(FileOp::SyncDir, path, {}, [&] { return real_.sync_dir(path); });
}

}  // namespace zelmapp::platform::sim

namespace zelmapp::platform::sim {

FsResult<FileMeta> SimFiles::metadata(const std::filesystem::path& path) {
    auto meta = run<FsResult<FileMeta>>(FileOp::Metadata, path, {}, [&] { return real_.metadata(path); });
    std::lock_guard lock(mu_);
    // Applied to a successful result after the real call, which hides the birth time without
    // touching the file.
    if (meta && no_birth_times_) {
        meta->has_birth = false;
        meta->birth_ns = 0;
    }
    return meta;
}

FsResult<std::filesystem::path> SimFiles::canonical(const std::filesystem::path& path) {
    return run<FsResult<std::filesystem::path>>(FileOp::Canonical, path, {}, [&] { return real_.canonical(path); });
}

FsResult<MetaRead> SimFiles::read_with_metadata(const std::filesystem::path& path, std::size_t limit) {
    std::optional<std::string> appended;
    bool no_birth = false;
    {
        // Both settings are taken before the read, so a change made while the call is held does
        // not affect it.
        std::lock_guard lock(mu_);
        no_birth = no_birth_times_;
        for (const auto& [filter, bytes] : changes_while_reading_)
            if (matches(filter, path)) appended = bytes;
    }
    auto read = run<FsResult<MetaRead>>(FileOp::ReadWithMeta, path, {}, [&] { return real_.read_with_metadata(path, limit); });
    if (read && appended) {
        // Another program wrote between our first look and the end of the read.
        (void)real_.append_file(path, *appended);
        if (auto after = real_.metadata(path)) read->after = *after;
    }
    if (read && no_birth) {
        // Must follow the step above, which can put a fresh birth time into after by asking real_
        // directly. Either value may be absent, hence the test.
        for (auto* meta : {&read->before, &read->after})
            if (*meta) {
                (*meta)->has_birth = false;
                (*meta)->birth_ns = 0;
            }
    }
    return read;
}


bool SimFiles::reserved_name(std::string_view name) {
    std::lock_guard lock(mu_);
    // An exact, case-sensitive comparison with the names given to reserve_name.
    return std::find(reserved_names_.begin(), reserved_names_.end(), name) != reserved_names_.end();
}

void SimFiles::without_birth_times() {
    std::lock_guard lock(mu_);
    no_birth_times_ = true;
}

void SimFiles::change_while_reading(std::string path_filter, std::string appended) {
    std::lock_guard lock(mu_);
    // Stays in force for later matching reads, and a newer entry for the same path overrides it.
    changes_while_reading_.emplace_back(std::move(path_filter), std::move(appended));
}

void SimFiles::reserve_name(std::string name) {
    std::lock_guard lock(mu_);
    reserved_names_.push_back(std::move(name));
}

int SimFiles::hold(FileOp op, std::string path_filter) {
    std::lock_guard lock(mu_);
    // The id is used here and advanced in the return, both under the lock. A call that has already
    // passed its wait in run is not stopped by a new hold.
    holds_.push_back(Hold{next_id_, op, std::move(path_filter)});
    return next_id_++;
}

void SimFiles::release(int id) {
    std::lock_guard lock(mu_);
    std::erase_if(holds_, [&](const Hold& h) { return h.id == id; });
    // Wakes the waiting calls so they check again; one that still matches another hold goes on
    // waiting.
    released_.notify_all();
}

}  // namespace zelmapp::platform::sim
