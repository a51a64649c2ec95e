// The staging file's writer thread: every byte in order, a failed write that
// stops the rest, and blocks dropped when the download is abandoned.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "recognition/downloads/support.h"
#include "platform/sim/platform.h"
#include "recognition/staging_writer.h"

namespace zelmapp::downloads_test {
namespace {

using models::StagingWriter;
constexpr std::size_t BLOCK = StagingWriter::BLOCK_BYTES;

// What reached the file, with a gate that can hold every write and a write
// that can be made to fail.
struct FileSide {
    std::mutex mu;
    std::condition_variable changed;
    std::string bytes;
    int writes = 0;   // appends that reached the file, the failed one included
    int entered = 0;  // appends begun
    bool open = true;
    int fail_write = 0;  // the number of the append that fails; 0: none

    void set_open(bool value) {
        std::lock_guard lock(mu);
        open = value;
        changed.notify_all();
    }
    bool wait_entered(int n) {
        std::unique_lock lock(mu);
        return changed.wait_for(lock, std::chrono::seconds(20), [&] { return entered >= n; });
    }
};

class SideFile final : public platform::FileWriter {
public:
    explicit SideFile(std::shared_ptr<FileSide> side) : side_(std::move(side)) {}
    platform::FsStatus append(std::string_view bytes) override {
        std::unique_lock lock(side_->mu);
        ++side_->entered;
        side_->changed.notify_all();
        side_->changed.wait_for(lock, std::chrono::seconds(20), [&] { return side_->open; });
        if (++side_->writes == side_->fail_write)
            return std::unexpected(platform::FsError{platform::fs_code::DISK_FULL, 0, "the disk is full"});
        side_->bytes.append(bytes);
        return {};
    }
    platform::FsStatus flush() override { return {}; }
    platform::FsStatus close() override { return {}; }

private:
    std::shared_ptr<FileSide> side_;
};

struct Rig {
    test_support::TempDir root;
    platform::sim::SimPlatform sim{root.path()};
    std::shared_ptr<FileSide> side = std::make_shared<FileSide>();

    std::unique_ptr<StagingWriter> writer(bool thread) {
        if (!thread) sim.threads().refuse(std::string(models::STAGING_WRITER_THREAD));
        return std::make_unique<StagingWriter>(sim.threads(), std::make_unique<SideFile>(side));
    }
    bool writer_thread_running() {
        for (const auto& name : sim.threads().running())
            if (name == models::STAGING_WRITER_THREAD) return true;
        return false;
    }
};

TEST(StagingWriter, EveryByteReachesTheFileInOrder) {
    // Pieces of sizes that fall across the blocks' edges in every way.
    const std::string bytes = model_bytes(3 * BLOCK + 70001, 40);
    const std::size_t sizes[] = {1, 65536, 16384, 70001, BLOCK, 3, BLOCK - 1};
    for (bool thread : {true, false}) {
        SCOPED_TRACE(thread ? "on the writer thread" : "no thread could be made");
        Rig rig;
        auto writer = rig.writer(thread);
        std::size_t at = 0;
        for (std::size_t i = 0; at < bytes.size(); ++i) {
            const std::size_t n = std::min(sizes[i % std::size(sizes)], bytes.size() - at);
            ASSERT_TRUE(writer->append(std::string_view(bytes).substr(at, n)));
            at += n;
        }
        ASSERT_TRUE(writer->drain());
        writer.reset();
        EXPECT_EQ(rig.side->bytes.size(), bytes.size());
        EXPECT_TRUE(rig.side->bytes == bytes);
        EXPECT_FALSE(rig.writer_thread_running());
    }
}

TEST(StagingWriter, AFailedWriteIsAnsweredAndNothingIsWrittenAfterIt) {
    const std::string piece = model_bytes(65536, 41);
    for (bool thread : {true, false}) {
        SCOPED_TRACE(thread ? "on the writer thread" : "no thread could be made");
        Rig rig;
        rig.side->fail_write = 2;
        auto writer = rig.writer(thread);
        // The transfer runs at most the queued blocks ahead of the disk, so
        // the failure is answered within a few blocks of the one that failed.
        std::size_t appended = 0;
        platform::FsStatus answered;
        while (answered && appended < 64 * BLOCK) {
            answered = writer->append(piece);
            appended += piece.size();
        }
        ASSERT_FALSE(answered);
        EXPECT_EQ(answered.error().what, "the disk is full");
        EXPECT_LE(appended, (2 + StagingWriter::BLOCKS + 1) * BLOCK);
        ASSERT_FALSE(writer->drain());
        writer.reset();
        EXPECT_EQ(rig.side->writes, 2);
        EXPECT_EQ(rig.side->bytes.size(), BLOCK);
    }
}

TEST(StagingWriter, AbandoningDropsTheQueuedBlocks) {
    Rig rig;
    rig.side->set_open(false);
    auto writer = rig.writer(true);
    const std::string bytes = model_bytes(3 * BLOCK, 42);
    ASSERT_TRUE(writer->append(bytes));
    // The first block is being written; the other two wait behind it.
    ASSERT_TRUE(rig.side->wait_entered(1));
    writer->abandon();
    rig.side->set_open(true);
    writer.reset();
    EXPECT_EQ(rig.side->writes, 1);
    EXPECT_TRUE(rig.side->bytes == bytes.substr(0, BLOCK));
    EXPECT_FALSE(rig.writer_thread_running());
}

}  // namespace
}  // namespace zelmapp::downloads_test
