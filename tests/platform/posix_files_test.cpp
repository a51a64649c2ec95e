/*
 * Runs PosixFiles against real temporary folders and checks that POSIX failures surface as the
 * Windows-style fs_code values. The errno table is tested alone first; then a parameterised
 * fixture provokes failures through real calls, one lambda per row performing the failing
 * operation. The remaining tests cover kinds and listings, bounded and whole reads, copies,
 * identity, appends and the long-lived writer. The tests that touch the disk build their own
 * TempDir and PosixFiles, so no state passes from one to another.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>

#include "platform/posix_files.h"
#include "platform/support.h"

namespace zelmapp::platform {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

// The mapping is many to one: EACCES and EPERM share ACCESS_DENIED, EBUSY and ETXTBSY share
// SHARING_VIOLATION. The code therefore cannot tell which errno occurred, which is why err_no is
// checked beside it. EIO has no code of its own and lands on OTHER.
TEST(PosixFilesErrno, MapsOntoWindowsCodesKeepingTheErrno) {
    struct Row {
        int err;
        int code;
    };
    for (Row row : {Row{ENOENT, fs_code::NOT_FOUND}, Row{EACCES, fs_code::ACCESS_DENIED},
                    Row{EPERM, fs_code::ACCESS_DENIED}, Row{EBUSY, fs_code::SHARING_VIOLATION},
                    Row{ETXTBSY, fs_code::SHARING_VIOLATION}, Row{EEXIST, fs_code::ALREADY_EXISTS},
                    Row{ENOSPC, fs_code::DISK_FULL}, Row{ENOTDIR, fs_code::PATH_NOT_FOUND}, Row{EIO, fs_code::OTHER}}) {
        FsError e = fs_error_from_errno(row.err, "write");
        EXPECT_EQ(e.code, row.code) << "errno " << row.err;
        EXPECT_EQ(e.err_no, row.err);
        // The message opens with the operation name passed in, here "write". The text after the
        // colon is left open by this check.
        EXPECT_TRUE(e.what.starts_with("write failed: ")) << e.what;
    }
}

// Each failure as Windows would report it, from a real file system.
struct FailureCase {
    const char* situation;
    // Receives the temporary folder after the test has put file.txt and folder in it. Returning
    // FsStatus lets reads, listings, renames and removals share one table.
    std::function<FsStatus(PosixFiles&, const fs::path&)> act;
    int code;
};

// Drops the value and keeps the error, so calls that return text or entries fit the signature of
// FailureCase::act. The auto parameter makes this a template; a successful result becomes an
// empty, successful FsStatus.
FsStatus status_of(auto result) {
    if (result) return {};
    return std::unexpected(result.error());
}

class PosixFilesFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(PosixFilesFailure, ReportsTheWindowsCodeWithoutThePath) {
    TempDir dir;
    PosixFiles files;
    // The rows build on these two entries: file.txt serves as an existing file or a wrong parent,
    // folder as a target of the wrong kind. The names "none" and "nodir" must stay unused, or the
    // missing-path rows would stop failing.
    ASSERT_TRUE(files.write_file(dir / "file.txt", "x", false));
    ASSERT_TRUE(files.create_dirs(dir / "folder"));

    FsStatus r = GetParam().act(files, dir.path());
    // Has to stop the test on success, because reading error() from an expected that holds a value
    // is undefined behaviour.
    ASSERT_FALSE(r.has_value()) << GetParam().situation;
    EXPECT_EQ(r.error().code, GetParam().code) << GetParam().situation;
    // find gives npos when the folder's path does not occur, so a message quoting the full path
    // fails here.
    EXPECT_EQ(r.error().what.find(dir.path().string()), std::string::npos) << r.error().what;
}

// Several rows need more than the errno. Reading "none" and reading "nodir/x" both give ENOENT
// from the kernel, yet the first must be NOT_FOUND and the second PATH_NOT_FOUND because its
// parent is missing. Likewise ENOTDIR becomes NOT_A_DIRECTORY when a file is listed or removed as
// a folder, but PATH_NOT_FOUND when a file stands in the middle of the path.
INSTANTIATE_TEST_SUITE_P(
    Cases, PosixFilesFailure,
    ::testing::Values(
        FailureCase{"read a missing file", [](PosixFiles& f, const fs::path& d) { return status_of(f.read_file(d / "none")); },
                    fs_code::NOT_FOUND},
        FailureCase{"read in a missing folder",
                    [](PosixFiles& f, const fs::path& d) { return status_of(f.read_file(d / "nodir" / "x")); },
                    fs_code::PATH_NOT_FOUND},
        FailureCase{"read a folder", [](PosixFiles& f, const fs::path& d) { return status_of(f.read_file(d / "folder")); },
                    fs_code::NOT_A_FILE},
        FailureCase{"rename a missing file",
                    [](PosixFiles& f, const fs::path& d) { return f.rename_over(d / "none", d / "target"); },
                    fs_code::NOT_FOUND},
        FailureCase{"rename into a missing folder",
                    [](PosixFiles& f, const fs::path& d) { return f.rename_over(d / "file.txt", d / "nodir" / "x"); },
                    fs_code::PATH_NOT_FOUND},
        FailureCase{"rename over a folder",
                    [](PosixFiles& f, const fs::path& d) { return f.rename_over(d / "file.txt", d / "folder"); },
                    fs_code::ACCESS_DENIED},
        FailureCase{"create a file that exists",
                    [](PosixFiles& f, const fs::path& d) { return f.create_new_file(d / "file.txt", "y"); },
                    fs_code::ALREADY_EXISTS},
        FailureCase{"write below a file",
                    [](PosixFiles& f, const fs::path& d) { return f.write_file(d / "file.txt" / "x", "y", false); },
                    fs_code::PATH_NOT_FOUND},
        FailureCase{"remove a folder as a file",
                    [](PosixFiles& f, const fs::path& d) { return f.remove_file(d / "folder"); }, fs_code::ACCESS_DENIED},
        FailureCase{"remove a missing file", [](PosixFiles& f, const fs::path& d) { return f.remove_file(d / "none"); },
                    fs_code::NOT_FOUND},
        FailureCase{"remove a file as a folder",
                    [](PosixFiles& f, const fs::path& d) { return f.remove_dir(d / "file.txt"); },
                    fs_code::NOT_A_DIRECTORY},
        FailureCase{"list a file", [](PosixFiles& f, const fs::path& d) { return status_of(f.list_dir(d / "file.txt")); },
                    fs_code::NOT_A_DIRECTORY},
        FailureCase{"make folders through a file",
                    [](PosixFiles& f, const fs::path& d) { return f.create_dirs(d / "file.txt" / "sub"); },
                    fs_code::PATH_NOT_FOUND}));

// Absence is an answer here and not an error: a missing name and a name below a missing folder
// both give Missing. value() throws on an error, so a lookup that failed instead would fail the
// test.
TEST(PosixFiles, KindOfDoesNotFollowLinksAndAnswersMissing) {
    TempDir dir;
    PosixFiles files;
    ASSERT_TRUE(files.create_dirs(dir / "real"));
    ASSERT_EQ(::symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
    EXPECT_EQ(files.kind_of(dir / "link").value(), EntryKind::Link);
    EXPECT_EQ(files.kind_of(dir / "real").value(), EntryKind::Directory);
    EXPECT_EQ(files.kind_of(dir / "nothing").value(), EntryKind::Missing);
    EXPECT_EQ(files.kind_of(dir / "nothing" / "below").value(), EntryKind::Missing);

    // These two files sit one level down and must not show up in the listing of dir, which is
    // expected to hold two entries.
    ASSERT_TRUE(files.write_file(dir / "real" / "b", "", false));
    ASSERT_TRUE(files.write_file(dir / "real" / "a", "", false));
    auto listed = files.list_dir(dir.path());
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 2u);
    // The indexes rely on name order: "real" was created first, yet "link" is expected at 0.
    EXPECT_EQ((*listed)[0].name, "link");
    EXPECT_EQ((*listed)[0].kind, EntryKind::Link);
    EXPECT_EQ((*listed)[1].kind, EntryKind::Directory);
}

// The listing without sizes takes kinds from the folder itself: the same
// names and kinds as the full listing, for every kind a folder can hold.
TEST(PosixFiles, TheListingOfKindsAgreesWithTheFullListing) {
    TempDir dir;
    PosixFiles files;
    // The four entries are a file, a folder, a link and a FIFO. They share the .md ending, so a
    // kind guessed from the name would be wrong for three of them.
    ASSERT_TRUE(files.write_file(dir / "note.md", "hello", false));
    ASSERT_TRUE(files.create_dirs(dir / "folder.md"));
    ASSERT_EQ(::symlink((dir / "note.md").c_str(), (dir / "link.md").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe.md").c_str(), 0600), 0);
    auto full = files.list_dir(dir.path());
    auto kinds = files.list_dir_kinds(dir.path());
    ASSERT_TRUE(full && kinds);
    ASSERT_EQ(kinds->size(), 4u);
    ASSERT_EQ(kinds->size(), full->size());
    // Entries are compared index by index, so both listings must also use the same order, not just
    // hold the same names.
    for (size_t i = 0; i < full->size(); ++i) {
        EXPECT_EQ((*kinds)[i].name, (*full)[i].name);
        EXPECT_EQ((*kinds)[i].kind, (*full)[i].kind) << (*full)[i].name;
        EXPECT_FALSE((*kinds)[i].unreadable);
    }
    // By name the order is folder.md, link.md, note.md, pipe.md, which puts the regular file at
    // index 2. Its size, 5 for "hello", is checked on the full listing alone because the other one
    // leaves sizes out.
    EXPECT_EQ((*full)[2].name, "note.md");
    EXPECT_EQ((*full)[2].size, 5u);
}

// The bounded read refuses by size before reading, a FIFO is refused
// without waiting for a writer, and a copy is made whole a piece at a time.
TEST(PosixFiles, ABoundedReadAndACopyTakeOnlyRegularFiles) {
    TempDir dir;
    PosixFiles files;
    std::string bytes(200001, 'x');
    // Byte i holds 'a' + i % 26, so a piece that is lost, doubled or swapped shifts the letters,
    // unless its length is a multiple of 26. A run of one letter would hide a swap.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 26);
    ASSERT_TRUE(files.write_file(dir / "f", bytes, false));
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    struct {
        const char* name;
        std::string path;
        // The bound is inclusive: the 200001-byte file is read whole at 200001 and refused at
        // 200000.
        std::size_t bound;
        int code;  // 0: read whole
    } cases[] = {
        {"at the bound", "f", bytes.size(), 0},
        {"one byte over", "f", bytes.size() - 1, fs_code::FILE_TOO_LARGE},
        {"a FIFO", "pipe", 100, fs_code::NOT_A_FILE},
        {"a folder", ".", 100, fs_code::NOT_A_FILE},
        {"missing", "none", 100, fs_code::NOT_FOUND},
    };
    // The path "." resolves to the temporary folder itself, which gives the folder row its target
    // without creating another entry.
    for (const auto& c : cases) {
        auto read = files.read_file_within(dir / c.path, c.bound);
        if (c.code == 0) {
            ASSERT_TRUE(read) << c.name;
            EXPECT_EQ(*read, bytes) << c.name;
        } else {
            ASSERT_FALSE(read) << c.name;
            EXPECT_EQ(read.error().code, c.code) << c.name;
        }
    }
    // Unlike read_file_within, this call succeeds on a FIFO, with no bytes and kind Other. A
    // caller has to look at before->kind to tell this from an empty file.
    auto meta = files.read_with_metadata(dir / "pipe");
    ASSERT_TRUE(meta);
    EXPECT_TRUE(meta->bytes.empty());
    EXPECT_EQ(meta->before->kind, EntryKind::Other);

    ASSERT_TRUE(files.copy_to_new_file(dir / "f", dir / "copy"));
    EXPECT_EQ(files.read_file(dir / "copy").value(), bytes);
    EXPECT_EQ(files.copy_to_new_file(dir / "f", dir / "copy").error().code, fs_code::ALREADY_EXISTS);
    EXPECT_EQ(files.copy_to_new_file(dir / "pipe", dir / "copy2").error().code, fs_code::NOT_A_FILE);
    // A refused source must not leave an empty target behind, so the source has to be checked
    // before the new file is made, or the file removed again.
    EXPECT_FALSE(fs::exists(dir / "copy2"));
}

// A file is read whole with its metadata on either side, whatever its size
// against the read's own buffer; an empty file reads as nothing.
TEST(PosixFiles, AReadWithMetadataHoldsTheWholeFile) {
    TempDir dir;
    PosixFiles files;
    // The sizes include nothing, a single byte, exact powers of two and an uneven 200001. A read
    // loop that mishandles a piece filled exactly, or a short last piece, loses or repeats bytes
    // at one of them.
    for (size_t size : {size_t{0}, size_t{1}, size_t{1024}, size_t{65536}, size_t{200001}}) {
        std::string bytes(size, 'x');
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>('a' + i % 26);
        ASSERT_TRUE(files.write_file(dir / "f", bytes, false));
        auto read = files.read_with_metadata(dir / "f");
        ASSERT_TRUE(read.has_value()) << size;
        EXPECT_EQ(read->bytes, bytes) << size;
        EXPECT_FALSE(read->read_error) << size;
        // Both must be present before they are dereferenced below. Nothing writes to the file
        // during the read, so the two sizes agree with each other and with the bytes.
        ASSERT_TRUE(read->before && read->after);
        EXPECT_EQ(read->before->size, size);
        EXPECT_EQ(read->after->size, size);
    }
    // A missing file fails the call itself; it does not come back as a result with read_error set.
    EXPECT_FALSE(files.read_with_metadata(dir / "missing").has_value());
}

TEST(PosixFiles, IdentityFollowsTheFileAcrossRenameAndCountsLinks) {
    TempDir dir;
    PosixFiles files;
    ASSERT_TRUE(files.write_file(dir / "a", "hello", true));
    auto before = files.identity(dir / "a");
    ASSERT_TRUE(before.has_value());
    EXPECT_EQ(before->size, 5u);
    EXPECT_EQ(before->link_count, 1u);

    ASSERT_TRUE(files.rename_over(dir / "a", dir / "b"));
    auto after = files.identity(dir / "b");
    ASSERT_TRUE(after.has_value());
    // A rename keeps the inode, so the whole identity compares equal under the new name. The
    // comparison comes before the hard link below, which changes link_count from 1 to 2.
    EXPECT_EQ(*after, *before);

    ASSERT_EQ(::link((dir / "b").c_str(), (dir / "c").c_str()), 0);
    EXPECT_EQ(files.identity(dir / "b")->link_count, 2u);

    ASSERT_TRUE(files.write_file(dir / "d", "other", false));
    // d is created while b and c still hold the first inode. Had they been removed first, the file
    // system could hand the same number out again and this check would be unreliable.
    EXPECT_NE(files.identity(dir / "d")->inode, after->inode);
}

TEST(PosixFiles, AppendExtendsAndCreateDirsAcceptsAnExistingFolder) {
    TempDir dir;
    PosixFiles files;
    // log does not exist yet, so the first append has to create it and the second has to extend
    // it.
    ASSERT_TRUE(files.append_file(dir / "log", "one\n"));
    ASSERT_TRUE(files.append_file(dir / "log", "two\n"));
    EXPECT_EQ(files.read_file(dir / "log").value_or(""), "one\ntwo\n");
    ASSERT_TRUE(files.create_dirs(dir / "x" / "y" / "z"));
    ASSERT_TRUE(files.create_dirs(dir / "x" / "y" / "z"));  // already there is fine
    ASSERT_TRUE(files.remove_dir(dir / "x" / "y" / "z"));
    EXPECT_EQ(files.kind_of(dir / "x" / "y" / "z").value(), EntryKind::Missing);
}

TEST(PosixFiles, WriterKeepsOneOpenFileAndRefusesAnExistingName) {
    TempDir dir;
    PosixFiles files;
    // The file exists as soon as the writer is made, before anything is appended, so its name is
    // taken from then on. A second writer on that name gets ALREADY_EXISTS and must leave the
    // first one working.
    auto writer = files.create_new_writer(dir / "a.part");
    ASSERT_TRUE(writer) << writer.error().what;
    EXPECT_EQ(files.kind_of(dir / "a.part").value(), EntryKind::File);
    auto again = files.create_new_writer(dir / "a.part");
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().code, fs_code::ALREADY_EXISTS);
    ASSERT_TRUE((*writer)->append("abc"));
    // The name moves; the pieces still go to the file that was opened.
    ASSERT_TRUE(files.rename_over(dir / "a.part", dir / "b.part"));
    // The open descriptor follows the file, not its name, so "def" lands behind "abc" in b.part. A
    // writer that reopened a.part for this piece would bring that name back, which the Missing
    // check below would catch.
    ASSERT_TRUE((*writer)->append("def"));
    ASSERT_TRUE((*writer)->flush());
    ASSERT_TRUE((*writer)->close());
    EXPECT_EQ(files.read_file(dir / "b.part").value_or(""), "abcdef");
    EXPECT_EQ(files.kind_of(dir / "a.part").value(), EntryKind::Missing);
    // After close the writer reports failure for further pieces and also for a second close, so
    // closing twice is not a silent no-op.
    EXPECT_FALSE((*writer)->append("x"));
    EXPECT_FALSE((*writer)->close());
}

TEST(PosixFiles, ReadAtMostStopsAtTheLimit) {
    TempDir dir;
    PosixFiles files;
    ASSERT_TRUE(files.write_file(dir / "f", "0123456789", false));
    struct Row {
        std::size_t limit;
        std::string want;
    };
    // The fallback "?" separates a failed read from an empty one: limit 0 must succeed with no
    // bytes. Limit 11 on ten bytes shows that a limit above the size is not an error.
    for (const Row& row : {Row{0, ""}, Row{4, "0123"}, Row{10, "0123456789"}, Row{11, "0123456789"}})
        EXPECT_EQ(files.read_file_at_most(dir / "f", row.limit).value_or("?"), row.want) << row.limit;
    // Past the size the open saw, still never past the limit.
    std::string big(200000, 'x');
    ASSERT_TRUE(files.write_file(dir / "big", big, false));
    EXPECT_EQ(files.read_file_at_most(dir / "big", 70000).value_or("").size(), 70000u);
    EXPECT_EQ(files.read_file_at_most(dir / "missing", 4).error().code, fs_code::NOT_FOUND);
}

}  // namespace
}  // namespace zelmapp::platform
