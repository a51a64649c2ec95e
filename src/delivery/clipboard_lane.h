// The job lane to the clipboard owner thread `zelmapp-clipboard-owner`: a
// caller queues a job, posts one message to the owner window and waits a
// bounded time for the answer. Jobs run one at a time in queue order; a job
// whose caller gave up before it started never runs.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "delivery/clipboard.h"

namespace zelmapp::clipboard_lane {

inline constexpr auto STUCK_AFTER = std::chrono::seconds(2);
// The code of a publication the paste gave up on before it was complete.
inline constexpr std::string_view PUBLISH_ABANDONED = "clipboard_publish_abandoned";

struct Job {
    enum class Kind : uint8_t { Read, Publish, Write, PutBack, Forget };
    Kind kind = Kind::Read;
    std::u16string publish_text;            // Publish: ends with one 0 unit
    std::vector<uint32_t> privacy_formats;  // Publish
    std::optional<std::string> text;        // Write, PutBack: none empties the clipboard
    bool check_sequence = false;            // Write
    uint32_t expected_sequence = 0;         // Write
    bool paste_write = false;               // Write
};

struct PublishReceipt {
    std::optional<uint32_t> sequence;
    uint64_t paste_id = 0;
};

struct Answer {
    Job::Kind kind = Job::Kind::Read;  // Read, Publish or Write (PutBack and Forget answer Write)
    clipboard::SavedClipboard saved;
    Result<PublishReceipt> publish = std::unexpected(Error{});
    std::expected<void, clipboard::ClipboardError> write;
};

struct SubmitOutcome {
    enum class Kind : uint8_t { NoOwner, Refused, NoAnswer, PostFailed, Answered };
    Kind kind = Kind::NoOwner;
    std::optional<Answer> answer;
};

SubmitOutcome submit(App& app, Job job, platform::Duration timeout);
// What became of a submitted job of kind `kind`: none when there was no owner
// to ask (the caller does the job on its own thread); an error when the owner
// refused it, did not answer in time or answered another job; otherwise its
// answer is in `out.answer`.
std::optional<std::expected<void, clipboard::ClipboardError>> answered(const SubmitOutcome& out, Job::Kind kind);
bool queue_detached(App& app, Job job);
// Whether the owner window exists (starts it on first use).
bool has_owner(App& app);

}  // namespace zelmapp::clipboard_lane
