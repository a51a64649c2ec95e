// The diagnostic file: the sink that holds finished lines before the file is
// open and queues them after, and the writer thread that alone touches the
// file (header, entries separated by an empty line, the roll at 4 MiB down to
// 2 MiB, the notices about lost lines). One instance serves the process
// (shell/diag.h); tests make their own.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "shell/diag.h"

namespace zelmapp::platform {
class Files;
class Threads;
class ThreadHandle;
}  // namespace zelmapp::platform

namespace zelmapp::diag {

extern const std::string_view STABLE_HEADER;
extern const std::string_view TESTING_HEADER;
// Marks a text written by a testing build.
inline constexpr std::string_view TESTING_PHRASE = "*** Written by a TESTING build of ZelmApp";
// The notice with which earlier versions ended a full file (410 bytes); the
// writer cuts it off when it finds it at the end.
extern const std::string_view OLD_STOP_NOTICE;

// The entries of a log file's text: the header dropped, the rest split at
// every empty line, pieces untrimmed, empty pieces dropped.
std::vector<std::string> split_entries(std::string_view text);

// "[time] LEVEL module — message\n", or the withheld form "… — LINE WITHHELD,
// <reason>\n" when the message fails the redaction test, or holds a tag while
// the log salt is not ready yet (such a tag would be unsalted).
std::string render_line(Level level, std::optional<std::string_view> module, std::string_view message,
                        std::string_view time, bool salt_ready);

std::string timestamp_at(platform::WallTime wall);
// "4 MB", or "{n} KB" for a limit below 1 MiB or not a whole number of MiB.
std::string size_limit_text(uint64_t limit);

enum class SinkState { Pending, Open, Off };

struct LogOptions {
    std::size_t queue_slots = 256;
    std::size_t pending_limit = 512;
    uint64_t size_limit = 4194304;   // 4 MiB
    uint64_t roll_target = 2097152;  // 2 MiB
    bool testing = false;            // a testing build writes the testing header
    // Clock of the line time stamps; none: the system clock until open().
    platform::Clock* clock = nullptr;
    // Whether the log salt is set; none: the process salt.
    std::function<bool()> salt_ready;
};

class DiagnosticLog {
public:
    explicit DiagnosticLog(LogOptions options = {});
    // Ends and joins the writer after it has drained its queue. The process
    // instance is never destroyed.
    ~DiagnosticLog();
    DiagnosticLog(const DiagnosticLog&) = delete;
    DiagnosticLog& operator=(const DiagnosticLog&) = delete;

    // The line for `record` at the present time; enqueued when it is an
    // error, warning or information record. Answers the line when asked to
    // keep it (for the console), else nothing.
    std::string log(const Record& record, bool keep_line = true);
    void enqueue(std::string entry);
    void open(const std::filesystem::path& data_dir, platform::Files& files, platform::Threads& threads,
              platform::Clock& clock);
    bool flush();
    // Drains the queue into the file and joins the writer; the log is then
    // off for good and holds no reference to the files or clock of open().
    void close();

    std::string now_text() const;
    bool salt_ready() const;
    SinkState state() const;
    uint64_t queued() const { return queued_.load(); }
    uint64_t written() const { return written_.load(); }
    uint64_t dropped() const { return dropped_.load(); }

private:
    struct Writer;

    LogOptions options_;
    std::atomic<platform::Clock*> clock_;

    mutable std::mutex mu_;
    std::condition_variable wake_writer_;
    std::condition_variable_any caught_up_;
    SinkState state_ = SinkState::Pending;
    std::vector<std::string> pending_;
    std::vector<std::string> ring_;
    std::size_t head_ = 0, count_ = 0;
    bool writer_waiting_ = false;
    bool closing_ = false;

    std::atomic<uint64_t> queued_{0}, written_{0}, dropped_{0};
    std::unique_ptr<platform::ThreadHandle> thread_;

    void writer_thread(std::unique_ptr<Writer> writer, std::vector<std::string> pending);
    void writer_step(Writer& writer, const std::string& entry);
    bool write_entry(Writer& writer, const std::string& entry);
    bool roll(Writer& writer, const std::string& entry);
    bool append_bytes(Writer& writer, std::string_view bytes);
};

// The process's log.
DiagnosticLog& process_log();

}  // namespace zelmapp::diag
