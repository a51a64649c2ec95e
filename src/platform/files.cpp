/*
 * Builds the piecewise, bounded and copying file operations out of a backend's whole-file calls.
 * The bounded reads stack: read_file_within and read_in_pieces go through read_file_at_most, which
 * goes through read_file, so overriding a lower one changes those above it. Piecewise writing
 * starts with an exclusive create, after which PieceWriter calls the same backend for each piece.
 */
#include "platform/files.h"

#include <cstdint>

namespace zelmapp::platform {
namespace {

// A writer made of the backend's whole-file calls, for a backend (or a
// test's wrapper) that has no writer of its own: every piece goes through
// append_file, so whatever that backend does per call still happens.
class PieceWriter final : public FileWriter {
public:
    PieceWriter(Files& files, std::filesystem::path path) : files_(files), path_(std::move(path)) {}
    FsStatus append(std::string_view bytes) override { return files_.append_file(path_, bytes); }
    FsStatus flush() override { return files_.sync_file(path_); }
    FsStatus close() override { return {}; }

private:
    // Held by reference, so the backend must outlive the writer.
    Files& files_;
    std::filesystem::path path_;
};

}  // namespace

FsResult<std::unique_ptr<FileWriter>> Files::create_new_writer(const std::filesystem::path& path) {
    if (auto created = create_new_file(path, {}); !created) return std::unexpected(created.error());
    return std::make_unique<PieceWriter>(*this, path);
}

FsResult<std::string> Files::read_file_at_most(const std::filesystem::path& path, std::size_t limit) {
    auto bytes = read_file(path);
    if (bytes && bytes->size() > limit) bytes->resize(limit);
    return bytes;
}

FsResult<std::string> Files::read_file_within(const std::filesystem::path& path, std::size_t bound) {
    // One extra byte is enough to tell: with bound 10, 11 bytes coming back mean too large. At
    // SIZE_MAX the addition would wrap to 0.
    auto bytes = read_file_at_most(path, bound < SIZE_MAX ? bound + 1 : SIZE_MAX);
    if (bytes && bytes->size() > bound)
        return std::unexpected(FsError{fs_code::FILE_TOO_LARGE, 0, "read refused: the file is larger than its bound"});
    return bytes;
}

FsResult<uint64_t> Files::read_in_pieces(const std::filesystem::path& path, std::size_t limit,
                                         const std::function<bool(std::string_view)>& piece) {
    auto bytes = read_file_at_most(path, limit);
    if (!bytes) return std::unexpected(bytes.error());
    // An empty file never reaches `piece`. With a single piece, a false answer has nothing left to
    // stop.
    if (!bytes->empty()) piece(*bytes);
    return bytes->size();
}

FsStatus Files::copy_to_new_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    auto bytes = read_file(from);
    if (!bytes) return std::unexpected(bytes.error());
    return create_new_file(to, *bytes);
}

}  // namespace zelmapp::platform
