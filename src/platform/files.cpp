#include "platform/files.h"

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

}  // namespace zelmapp::platform
