// The recordings store: one WAV file per clip id in recordings/history inside
// the data folder. Clip ids from outside are checked before any path is made.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"

namespace zelmapp::platform {
class Clock;
class Files;
}  // namespace zelmapp::platform

namespace zelmapp {
struct App;
}

namespace zelmapp::recordings {

inline constexpr std::string_view CLIP_REFUSAL = "that recording id is not one ZelmApp issued";
inline constexpr std::string_view LABEL = "saved recordings";
inline constexpr std::string_view UNKNOWN_FOLDER =
    "ZelmApp could not work out where it stores your data, so it cannot confirm the recording has been removed";
inline constexpr std::string_view STILL_SAVING = "a recording is still being saved — try again in a moment";
inline constexpr std::string_view RECORDING_GONE = "that recording is no longer on disk";
inline constexpr std::string_view PLAYBACK_TOO_LARGE =
    "That recording is too long to play here. Use Save to download it and open it in a media player.";
inline constexpr std::string_view PLAYBACK_FAILED =
    "That recording could not be played. It may have been moved or removed.";
inline constexpr std::string_view EXPORT_FAILED =
    "That recording could not be saved there. Try again, or pick a different folder.";
inline constexpr std::string_view NO_DATA_FOLDER =
    "ZelmApp could not work out where it stores your data, so it cannot reach your recordings.";
inline constexpr std::string_view RECORDING_SAVED_EVENT = "zelmapp://recording-saved";
inline constexpr const char* WRITER_THREAD = "zelmapp-recordings";

// Playback holds the whole clip in memory; longer clips can still be exported.
inline constexpr uint64_t PLAYBACK_LIMIT = 67'108'864;
inline constexpr uint64_t WAV_HEADER_BYTES = 44;
inline constexpr uint32_t SAMPLE_RATE = 16'000;

// One clip for the writer: its id and the dictation's samples (16 kHz mono).
struct ClipJob {
    std::string id;
    std::vector<int16_t> samples;
};

// The writer's bounded queue. Producers never wait: a full queue refuses the
// job. The writer takes jobs until every sender has gone.
class ClipQueue {
public:
    static constexpr std::size_t CAPACITY = 4;
    enum class Offer { Accepted, Full, Gone };

    Offer offer(ClipJob job);
    // Waits for the next job; none once the sending side closed and nothing is left.
    std::optional<ClipJob> take(platform::Clock& clock);
    void close_sending();
    void close_receiving();  // later offers answer Gone

private:
    std::mutex mu_;
    std::condition_variable_any cv_;
    std::deque<ClipJob> jobs_;
    bool sending_closed_ = false;
    bool receiving_closed_ = false;
};

// The bytes of a clip file: the 44-byte PCM header and the samples, little-endian.
std::string wav_bytes(const std::vector<int16_t>& samples);

// Mints the clip id of a new recording and hands the samples to the writer;
// none when saving is off, there are no samples or the writer could not take
// the clip (a row never names a recording that will not be written). Never
// waits, touches no disk. A clip the writer then fails to write is taken off
// its row by the writer.
std::optional<std::string> submit_clip(App& app, std::vector<int16_t> samples);

// The body of the writer thread: one safe write per clip, then the event.
void writer_thread(App& app, std::shared_ptr<ClipQueue> queue);

// Makes the queue and starts the writer; a refused spawn leaves no sender, so
// every later clip is dropped.
void start_writer(App& app);
// Closes the sending side and waits for the writer (tests and exit).
void stop_writer(App& app);

// One clip found by a listing, in wire order.
struct ClipInfo {
    std::string id;
    uint64_t bytes = 0;
    uint64_t duration_ms = 0;
    uint64_t created_ms = 0;
    bool operator==(const ClipInfo&) const = default;
};
ClipInfo clip_info(std::string id, uint64_t bytes);

struct StoreMissing {};
struct StoreUnreadable {};
using StoreListing = std::variant<std::vector<ClipInfo>, StoreMissing, StoreUnreadable>;

// The clips of a store folder sorted by id; only plain files named like a clip count.
StoreListing list_store(platform::Files& files, const std::filesystem::path& dir);

// {bytes, count}; sums saturate.
struct Usage {
    uint64_t bytes = 0;
    uint64_t count = 0;
    bool operator==(const Usage&) const = default;
};
uint64_t saturating_add(uint64_t a, uint64_t b);

// The older note recordings under recordings/notes; none when they could not be walked.
std::optional<Usage> store_usage(platform::Files& files, const std::filesystem::path& data_dir);

// Deletes one clip and its staged leftovers; the failure lines and how many files went.
struct Removal {
    std::vector<std::string> failures;
    uint64_t removed = 0;
};
Removal remove_clip(platform::Files& files, const std::filesystem::path& dir, std::string_view id);

// The clip's file for playback or export, or the refusal sentence.
Result<std::filesystem::path> clip_path_for_read(const App& app, std::string_view id);

// Whether the clip is queued or being written.
bool in_flight(App& app, const std::string& id);

// Accepted, or the refusal: 1 to 64 bytes of 0-9, a-f and exactly one hyphen.
Status check_clip_id(std::string_view id);

// The clip id of a directory entry named "<clip id>.wav", or none.
std::optional<std::string> clip_id_of_file(const std::filesystem::path& entry);

// recordings/history inside the data folder; none when the folder cannot be named.
std::optional<std::filesystem::path> store_dir(const App& app);

// The failure line of one clip: "saved recordings (<id>.wav): <error>".
std::string clip_line(std::string_view id, std::string_view error);

// Removes every clip file of the store (other entries and recordings/notes
// are left alone), sweeps the folder's staged leftovers and removes it when
// empty. A clip still being written when the store was emptied is waited
// for a bounded time and removed too; otherwise a line says it is still
// being saved. Answers the failure lines.
std::vector<std::string> clear_history_recordings(App& app);

}  // namespace zelmapp::recordings
