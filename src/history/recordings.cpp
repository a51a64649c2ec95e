/*
 * Saves dictation audio as one WAV file per clip, and lists, measures, opens and deletes those
 * files. submit_clip mints an id and offers the samples to a bounded ClipQueue; writer_thread
 * takes them off, writes the file and emits an event, or takes the clip off its history row when
 * no file was made. Meanwhile the id sits in in_flight under clips_mu, which lets
 * clear_history_recordings wait for late files. writer_mu guards the queue pointer and thread
 * handle, and submit_clip takes it before clips_mu when it needs both. start_writer has to run
 * before a clip can be accepted.
 */
#include "history/recordings.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "base/guarded.h"
#include "base/utf8.h"
#include "context/identity.h"
#include "history/file_format.h"
#include "history/persist.h"
#include "history/state.h"
#include "history/store.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/redact.h"
#include "shell/safe_write.h"
#include "shell/sweep.h"

namespace zelmapp::recordings {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view LOG = "zelmapp_lib::recordings";

bool not_found(const platform::FsError& e) {
    return e.code == platform::fs_code::NOT_FOUND || e.code == platform::fs_code::PATH_NOT_FOUND;
}

void put_u16(std::string& out, uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
}

void put_u32(std::string& out, uint32_t v) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<char>((v >> shift) & 0xff));
}

uint64_t unix_ms(const platform::Clock& clock) {
    auto since = clock.wall_now().time_since_epoch();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

// Called by the writer once a clip's fate is settled. The id is erased under clips_mu, the mutex
// clear_history_recordings holds while it tests in_flight, so the wake-up cannot fall between that
// test and its sleep.
void release(Recordings& rec, const std::string& id) {
    std::lock_guard lock(rec.clips_mu);
    rec.in_flight.erase(id);
    rec.in_flight_changed.notify_all();
}

// How long Clear all waits for clips being written to land before it reports them.
constexpr auto DRAIN_WAIT = std::chrono::seconds(2);

// One pass over the store; answers the failure lines.
std::vector<std::string> empty_store(App& app, const fs::path& dir) {
    auto& files = app.platform.files;
    std::vector<std::string> lines;
    auto entries = files.list_dir(dir);
    if (!entries) {
        if (entries.error().code == platform::fs_code::NOT_FOUND ||
            entries.error().code == platform::fs_code::PATH_NOT_FOUND)
            return lines;
        lines.push_back(std::string(LABEL) + ": " + entries.error().what);
        return lines;
    }
    for (const auto& entry : *entries) {
        if (entry.unreadable) {
            lines.push_back(std::string(LABEL) + ": an entry of the folder could not be read");
            continue;
        }
        auto id = clip_id_of_file(entry.name);
        if (!id) continue;
        if (entry.kind == platform::EntryKind::Directory || entry.kind == platform::EntryKind::Link) continue;
        auto removed = files.remove_file(dir / entry.name);
        // A file that vanished between the listing and this call is already gone, which is the
        // wanted result, so it adds no line.
        if (!removed && removed.error().code != platform::fs_code::NOT_FOUND)
            lines.push_back(clip_line(*id, removed.error().what));
    }
    return lines;
}

}  // namespace

ClipQueue::Offer ClipQueue::offer(ClipJob job) {
    {
        std::lock_guard lock(mu_);
        if (receiving_closed_) return Offer::Gone;
        if (jobs_.size() >= CAPACITY) return Offer::Full;
        jobs_.push_back(std::move(job));
    }
    cv_.notify_one();
    return Offer::Accepted;
}

std::optional<ClipJob> ClipQueue::take(platform::Clock& clock) {
    std::unique_lock lock(mu_);
    // The hour only bounds a single sleep; the loop tests again and goes back to waiting. Jobs are
    // looked at before the closed flag matters, so clips queued before close_sending are still
    // handed out, and none is answered once the queue has run dry.
    while (jobs_.empty() && !sending_closed_)
        clock.wait_until(lock, cv_, clock.now() + std::chrono::hours(1),
                         [&] { return !jobs_.empty() || sending_closed_; });
    if (jobs_.empty()) return std::nullopt;
    ClipJob job = std::move(jobs_.front());
    jobs_.pop_front();
    return job;
}

void ClipQueue::close_sending() {
    {
        std::lock_guard lock(mu_);
        sending_closed_ = true;
    }
    cv_.notify_all();
}

void ClipQueue::close_receiving() {
    // Setting the flag and clearing the jobs share one lock, so no offer can add a job after the
    // queue was emptied.
    std::lock_guard lock(mu_);
    receiving_closed_ = true;
    jobs_.clear();
}

std::string wav_bytes(const std::vector<int16_t>& samples) {
    const uint64_t data = static_cast<uint64_t>(samples.size()) * 2;
    // The RIFF size leaves out its own tag and size field, so 44 header bytes count as 36. One
    // second of audio is 16000 samples, which makes data 32000 and riff 32036.
    const uint64_t riff = 36 + data;
    constexpr uint64_t MAX32 = std::numeric_limits<uint32_t>::max();
    std::string out;
    out.reserve(WAV_HEADER_BYTES + data);
    out += "RIFF";
    // The size fields have 32 bits. A longer clip gets the largest value they can hold instead of
    // one that wrapped round to a small number.
    put_u32(out, riff > MAX32 ? static_cast<uint32_t>(MAX32) : static_cast<uint32_t>(riff));
    out += "WAVEfmt ";
    put_u32(out, 16);
    put_u16(out, 1);  // PCM
    put_u16(out, 1);  // mono
    put_u32(out, SAMPLE_RATE);
    // Bytes per second: 16000 samples of 2 bytes make 32000. The two fields after it are the bytes
    // per sample and the bits per sample.
    put_u32(out, SAMPLE_RATE * 2);
    put_u16(out, 2);
    put_u16(out, 16);
    out += "data";
    put_u32(out, data > MAX32 ? static_cast<uint32_t>(MAX32) : static_cast<uint32_t>(data));
    for (int16_t sample : samples) put_u16(out, static_cast<uint16_t>(sample));
    return out;
}

std::optional<std::string> submit_clip(App& app, std::vector<int16_t> samples) {
    auto& rec = app.get<Recordings>();
    if (!rec.saving.load() || samples.empty()) return std::nullopt;
    std::array<uint8_t, 4> random{};
    app.platform.system.random_bytes(random);
    uint32_t bits = uint32_t(random[0]) << 24 | uint32_t(random[1]) << 16 | uint32_t(random[2]) << 8 | random[3];
    // Thirteen zero-padded digits, a hyphen and eight lower-case hex digits make an id that
    // check_clip_id accepts. The padding lets text order follow time order, so list_store's sort
    // by id is also by age; the random half tells apart clips of the same millisecond.
    std::string id = fmt::format("{:013}-{:08x}", unix_ms(app.platform.clock), bits);
    {
        std::lock_guard lock(rec.clips_mu);
        // The id goes in before the queue sees the job. The other way round, a quick writer could
        // release it first and this insert would leave it in flight for good.
        rec.in_flight.insert(id);
    }
    std::lock_guard writer_lock(rec.writer_mu);
    // Undoes the in_flight entry of a clip nobody will write. Left in place, it would hold up
    // every later Clear all until the time limit.
    auto drop = [&] {
        std::lock_guard lock(rec.clips_mu);
        rec.in_flight.erase(id);
        rec.in_flight_changed.notify_all();
        return ++rec.dropped;
    };
    if (!rec.writer) {
        drop();
        rec.writer_dead.store(true);
        return std::nullopt;
    }
    switch (rec.writer->offer(ClipJob{id, std::move(samples)})) {
        case ClipQueue::Offer::Accepted: break;
        case ClipQueue::Offer::Gone:
            rec.writer_dead.store(true);
            [[fallthrough]];
        case ClipQueue::Offer::Full: {
            uint64_t dropped = drop();
            ZLOG_WARN(LOG, "recordings: writer queue full — clip not saved ({} dropped this run)", dropped);
            return std::nullopt;
        }
    }
    return id;
}

void writer_thread(App& app, std::shared_ptr<ClipQueue> queue) {
    auto& rec = app.get<Recordings>();
    while (auto job = queue->take(app.platform.clock)) {
        std::string shown = redact::tag(job->id);
        bool written_out = false;
        if (auto dir = store_dir(app); !dir) {
            ZLOG_WARN(LOG, "recordings: no data directory — nothing written");
        } else if (auto made = app.platform.files.create_dirs(*dir); !made) {
            ZLOG_WARN(LOG, "recordings: could not create the store ({}) — clip {} not saved", made.error().what, shown);
        } else {
            std::string bytes = wav_bytes(job->samples);
            job->samples = {};
            if (auto written = lib::atomic_write(app, *dir / (job->id + ".wav"), bytes); !written) {
                ZLOG_WARN(LOG, "recordings: clip {} could not be written ({})", shown, written.error().what);
            } else {
                written_out = true;
                // The file is already in place by now, so a failed event is logged and does not
                // count as a failed clip.
                if (auto told = app.platform.framework.emit(std::string(RECORDING_SAVED_EVENT), nlohmann::json::object());
                    !told)
                    ZLOG_WARN(LOG,
                              "recordings: clip {} was saved but the UI could not be told ({}) — it will appear the "
                              "next time the list is rebuilt",
                              shown, told.error().code);
            }
        }
        // A row never points at a recording that is not on disk.
        if (!written_out && history::forget_clip(app.get<History>(), job->id)) history::push_history(app);
        // Last step, on success and failure alike: a Clear all waiting on in_flight must not go on
        // before the file has landed or the row has been corrected.
        release(rec, job->id);
    }
    queue->close_receiving();
}

void start_writer(App& app) {
    auto& rec = app.get<Recordings>();
    auto queue = std::make_shared<ClipQueue>();
    // The lambda holds its own reference to the queue, so the queue lives as long as the thread
    // does. app is captured by reference and has to outlive the thread, hence the join in
    // stop_writer.
    auto spawned = app.platform.threads.spawn(WRITER_THREAD, 0, [&app, queue] { writer_thread(app, queue); });
    std::lock_guard lock(rec.writer_mu);
    if (!spawned) {
        ZLOG_ERROR(LOG, "recordings: no writer thread ({}) — dictation audio will not be saved this run",
                   spawned.error().code);
        rec.writer.reset();
        return;
    }
    rec.writer = queue;
    rec.writer_thread = std::shared_ptr<platform::ThreadHandle>(std::move(*spawned));
}

void stop_writer(App& app) {
    auto& rec = app.get<Recordings>();
    std::shared_ptr<platform::ThreadHandle> thread;
    {
        std::lock_guard lock(rec.writer_mu);
        if (rec.writer) rec.writer->close_sending();
        // The handle is moved out so that the join runs without writer_mu; with the lock held,
        // submit_clip would stall until the remaining clips were written. A second call finds no
        // handle and returns without waiting.
        thread = std::move(rec.writer_thread);
    }
    if (thread) thread->join();
}

uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

ClipInfo clip_info(std::string id, uint64_t bytes) {
    ClipInfo info{std::move(id), bytes, 0, 0};
    // A file shorter than the header counts as no samples instead of wrapping below zero. 32044
    // bytes give (32044 - 44) / 2 = 16000 samples, and so 1000 ms.
    uint64_t samples = bytes < WAV_HEADER_BYTES ? 0 : (bytes - WAV_HEADER_BYTES) / 2;
    info.duration_ms = static_cast<uint64_t>(static_cast<unsigned __int128>(samples) * 1000 / SAMPLE_RATE);
    // The part before the hyphen is the creation time: 0000000001500-0000abcd gives 1500. Without
    // a hyphen, find answers npos and the whole id is tried.
    std::string_view head = std::string_view(info.id).substr(0, info.id.find('-'));
    uint64_t ms = 0;
    bool ok = !head.empty();
    for (char c : head) {
        // Letters a to f are legal in an id but not in a time, and the division test stops a
        // number that would pass 64 bits. Both end with created_ms at 0, as does an empty part.
        if (c < '0' || c > '9' || ms > (std::numeric_limits<uint64_t>::max() - uint64_t(c - '0')) / 10) {
            ok = false;
            break;
        }
        ms = ms * 10 + uint64_t(c - '0');
    }
    info.created_ms = ok ? ms : 0;
    return info;
}

StoreListing list_store(platform::Files& files, const fs::path& dir) {
    auto entries = files.list_dir(dir);
    if (!entries) {
        if (not_found(entries.error())) return StoreMissing{};
        ZLOG_WARN(LOG, "recordings: a store directory could not be listed ({})", entries.error().what);
        return StoreUnreadable{};
    }
    std::vector<ClipInfo> clips;
    for (const auto& entry : *entries) {
        if (entry.unreadable) {
            ZLOG_WARN(LOG, "recordings: a store entry could not be read — the listing is incomplete");
            // One unreadable entry voids the whole listing, so a caller cannot take a partial list
            // for the full one.
            return StoreUnreadable{};
        }
        if (entry.kind != platform::EntryKind::File) continue;
        if (auto id = clip_id_of_file(entry.name)) clips.push_back(clip_info(std::move(*id), entry.size));
    }
    std::stable_sort(clips.begin(), clips.end(), [](const ClipInfo& a, const ClipInfo& b) { return a.id < b.id; });
    return clips;
}

std::optional<Usage> store_usage(platform::Files& files, const fs::path& data_dir) {
    fs::path notes = data_dir / "recordings" / "notes";
    auto entries = files.list_dir(notes);
    if (!entries) {
        // A missing notes folder holds no recordings, so the total is zero. Other errors answer
        // none, which keeps a failed walk apart from a measured zero.
        if (not_found(entries.error())) return Usage{};
        return std::nullopt;
    }
    Usage total;
    for (const auto& entry : *entries) {
        if (entry.unreadable) return std::nullopt;
        if (entry.kind != platform::EntryKind::Directory) continue;
        auto listed = list_store(files, notes / entry.name);
        if (std::holds_alternative<StoreUnreadable>(listed)) return std::nullopt;
        if (auto* clips = std::get_if<std::vector<ClipInfo>>(&listed)) {
            for (const auto& clip : *clips) total.bytes = saturating_add(total.bytes, clip.bytes);
            total.count = saturating_add(total.count, clips->size());
        }
    }
    return total;
}

// The id must already have passed check_clip_id, because it becomes part of the path as it is. A
// clip that is already gone is no failure, and the sweep of its staged copies runs whatever the
// deletion gave.
Removal remove_clip(platform::Files& files, const fs::path& dir, std::string_view id) {
    Removal out;
    std::string name = std::string(id) + ".wav";
    if (auto removed = files.remove_file(dir / name); removed) {
        out.removed = 1;
    } else if (!not_found(removed.error())) {
        out.failures.push_back(clip_line(id, removed.error().what));
    }
    auto swept = lib::sweep_staging_dir(files, dir, std::string_view(name));
    out.failures.insert(out.failures.end(), swept.failures.begin(), swept.failures.end());
    out.removed = saturating_add(out.removed, swept.removed);
    return out;
}

Result<fs::path> clip_path_for_read(const App& app, std::string_view id) {
    // Checked before any path is built: an id of 0-9, a-f and one hyphen has no separator or dot,
    // so it cannot lead out of the store folder.
    if (auto checked = check_clip_id(id); !checked) return std::unexpected(checked.error());
    auto dir = store_dir(app);
    if (!dir) return fail("no_data_dir", std::string(NO_DATA_FOLDER));
    fs::path path = *dir / (std::string(id) + ".wav");
    auto kind = app.platform.files.kind_of(path);
    if (!kind || *kind != platform::EntryKind::File) return fail("gone", std::string(RECORDING_GONE));
    return path;
}

bool in_flight(App& app, const std::string& id) {
    auto& rec = app.get<Recordings>();
    return Guarded(rec, rec.clips_mu).with([&](auto& r) { return r.in_flight.contains(id); });
}

Status check_clip_id(std::string_view id) {
    if (id.empty() || id.size() > 64) return fail("refused", std::string(CLIP_REFUSAL));
    int hyphens = 0;
    for (char c : id) {
        if (c == '-') ++hyphens;
        else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return fail("refused", std::string(CLIP_REFUSAL));
    }
    if (hyphens != 1) return fail("refused", std::string(CLIP_REFUSAL));
    return {};
}

std::optional<std::string> clip_id_of_file(const fs::path& entry) {
    std::string name = entry.filename().string();
    if (name.size() < 5 || !name.ends_with(".wav")) return std::nullopt;
    std::string stem = name.substr(0, name.size() - 4);
    if (!utf8::valid(stem) || !check_clip_id(stem)) return std::nullopt;
    return stem;
}

std::optional<fs::path> store_dir(const App& app) {
    auto dir = lib::data_dir(app.platform.system);
    if (!dir) return std::nullopt;
    return *dir / "recordings" / "history";
}

std::string clip_line(std::string_view id, std::string_view error) {
    return std::string(LABEL) + " (" + std::string(id) + ".wav): " + std::string(error);
}

std::vector<std::string> clear_history_recordings(App& app) {
    auto dir = store_dir(app);
    if (!dir) return {std::string(LABEL) + ": " + std::string(UNKNOWN_FOLDER)};
    std::vector<std::string> lines = empty_store(app, *dir);

    // A clip queued or being written now would land after the pass above:
    // wait for it, then empty again.
    auto& rec = app.get<Recordings>();
    bool waited = false, drained = true;
    {
        std::unique_lock lock(rec.clips_mu);
        if (!rec.in_flight.empty()) {
            waited = true;
            // The wait lets go of clips_mu while it sleeps, which the writer needs to erase its
            // ids. drained is false when two seconds pass with ids still left.
            drained = app.platform.clock.wait_until(lock, rec.in_flight_changed,
                                                    app.platform.clock.now() + DRAIN_WAIT,
                                                    [&] { return rec.in_flight.empty(); });
        }
    }
    if (waited) {
        // The new lines replace those of the first pass. A file that still cannot be removed fails
        // again here, so keeping both would report it twice.
        lines = empty_store(app, *dir);
        if (!drained) lines.push_back(std::string(LABEL) + ": " + std::string(STILL_SAVING));
    }

    // The staged copies of a clip still being written are live and left alone by the sweep.
    auto swept = lib::sweep_staging_dir(app.platform.files, *dir);
    lines.insert(lines.end(), swept.failures.begin(), swept.failures.end());
    (void)app.platform.files.remove_dir(*dir);
    return lines;
}

}  // namespace zelmapp::recordings
