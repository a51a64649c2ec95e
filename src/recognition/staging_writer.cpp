/*
 * Bytes pass from filling_, which the calling thread fills without a lock, to queued_ and then to
 * the file, and emptied blocks come back through free_. mu_ guards the queue, the flags and the
 * first failure. Both sides wait on changed_, so each wake-up re-tests its own condition. A partly
 * filled block reaches the file only through drain().
 */
#include "recognition/staging_writer.h"

#include <algorithm>

namespace zelmapp::models {

StagingWriter::StagingWriter(platform::Threads& threads, std::unique_ptr<platform::FileWriter> file)
    : file_(std::move(file)) {
    filling_.reserve(BLOCK_BYTES);
    if (auto spawned = threads.spawn(std::string(STAGING_WRITER_THREAD), 0, [this] { run(); })) thread_ = std::move(*spawned);
}

StagingWriter::~StagingWriter() {
    abandon();
    if (thread_) thread_->join();
}

platform::FsStatus StagingWriter::append(std::string_view bytes) {
    while (!bytes.empty()) {
        // Room is at least one byte here, because a full block is handed over at once and
        // hand_over() leaves filling_ empty. Appending 2.5 MiB to an empty block hands over two
        // blocks and keeps 0.5 MiB.
        const std::size_t room = BLOCK_BYTES - filling_.size();
        const std::size_t take = std::min(room, bytes.size());
        filling_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        if (filling_.size() == BLOCK_BYTES) hand_over();
    }
    return first_failure();
}

platform::FsStatus StagingWriter::drain() {
    if (!filling_.empty()) hand_over();
    if (thread_) {
        std::unique_lock lock(mu_);
        // An empty queue is not enough: run() takes a block off it before writing, and writing_
        // covers that gap.
        changed_.wait(lock, [this] { return (queued_.empty() && !writing_) || failure_ || stopping_; });
    }
    return first_failure();
}

void StagingWriter::abandon() {
    std::lock_guard lock(mu_);
    stopping_ = true;
    queued_.clear();
    changed_.notify_all();
}

void StagingWriter::hand_over() {
    if (!thread_) {
        std::lock_guard lock(mu_);
        if (!failure_ && !stopping_)
            if (auto written = file_->append(filling_); !written) failure_ = written.error();
        filling_.clear();
        return;
    }
    std::unique_lock lock(mu_);
    changed_.wait(lock, [this] { return queued_.size() < BLOCKS || failure_ || stopping_; });
    if (failure_ || stopping_) {
        filling_.clear();
        return;
    }
    // The move leaves filling_ unspecified, so it is replaced below before append() uses it again.
    queued_.push_back(std::move(filling_));
    changed_.notify_all();
    if (!free_.empty()) {
        filling_ = std::move(free_.back());
        free_.pop_back();
    } else {
        filling_ = std::string();
        filling_.reserve(BLOCK_BYTES);
    }
}

void StagingWriter::run() {
    for (;;) {
        std::string block;
        {
            std::unique_lock lock(mu_);
            changed_.wait(lock, [this] { return !queued_.empty() || stopping_; });
            if (stopping_ || failure_) return;
            block = std::move(queued_.front());
            queued_.pop_front();
            writing_ = true;
        }
        // Written without the lock, so the transfer thread can go on queueing meanwhile.
        auto written = file_->append(block);
        block.clear();
        std::lock_guard lock(mu_);
        writing_ = false;
        if (!written && !failure_) {
            failure_ = written.error();
            queued_.clear();
        }
        free_.push_back(std::move(block));
        changed_.notify_all();
    }
}

platform::FsStatus StagingWriter::first_failure() {
    std::lock_guard lock(mu_);
    if (failure_) return std::unexpected(*failure_);
    return {};
}

}  // namespace zelmapp::models
