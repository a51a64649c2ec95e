// The staging file of a download, written on a thread of its own so that the
// system's cost of storing the bytes overlaps the transfer instead of adding
// to it. The transfer thread copies each piece into one of a few blocks and
// hands a full block over; when every block waits for the disk, the transfer
// waits too, so a slow disk never makes the queue grow.
//
// One transfer thread calls everything; the writer thread only writes. Where
// no thread can be made, each block is written on the transfer thread when
// it fills: the same bytes and failures, without the overlap.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"
#include "platform/threads.h"

namespace zelmapp::models {

inline constexpr std::string_view STAGING_WRITER_THREAD = "zelmapp-model-write";

class StagingWriter {
public:
    static constexpr std::size_t BLOCK_BYTES = 1u << 20;
    static constexpr std::size_t BLOCKS = 4;

    StagingWriter(platform::Threads& threads, std::unique_ptr<platform::FileWriter> file);
    // Abandons what is still queued and waits for the writer thread.
    ~StagingWriter();
    StagingWriter(const StagingWriter&) = delete;
    StagingWriter& operator=(const StagingWriter&) = delete;

    // Queues a copy of `bytes`. Answers the first write failure seen so far;
    // after one, nothing more is written. May wait for a free block.
    platform::FsStatus append(std::string_view bytes);
    // Writes out everything queued and answers the first write failure.
    platform::FsStatus drain();
    // Drops every block not yet being written and lets the thread end; a
    // write already under way finishes. Does not wait.
    void abandon();
    // The file itself, for its flush and close once drain() succeeded.
    platform::FileWriter& file() { return *file_; }

private:
    void run();
    void hand_over();
    platform::FsStatus first_failure();

    std::unique_ptr<platform::FileWriter> file_;
    std::string filling_;

    std::mutex mu_;
    std::condition_variable changed_;
    std::deque<std::string> queued_;     // full blocks, oldest first
    std::vector<std::string> free_;      // written blocks, kept for reuse
    bool writing_ = false;               // the thread holds a block
    bool stopping_ = false;
    std::optional<platform::FsError> failure_;
    std::unique_ptr<platform::ThreadHandle> thread_;
};

}  // namespace zelmapp::models
