/*
 * Renders records as text lines and keeps them in a file of limited size, written by one
 * background thread. Any thread may call log(), which renders on the caller's side and passes the
 * line to enqueue(): into a waiting list before open(), into a ring buffer after it. The writer
 * takes entries out one at a time and appends them, or rewrites the file without its oldest
 * entries when the limit is reached. mu_ guards the state and both queues and is not held during
 * file work. close() drains the ring and has to come before the files and clock go away.
 */
#include "shell/diag_file.h"

#include <charconv>
#include <chrono>
#include <ctime>
#include <limits>

#include <fmt/format.h>

#include "base/os.h"
#include "base/utf8.h"
#include "platform/files.h"
#include "platform/threads.h"
#include "shell/log_names.h"
#include "shell/redact.h"
#include "shell/safe_write.h"

namespace zelmapp::diag {
namespace {

namespace fs = std::filesystem;

constexpr const char* TARGET = "zelmapp_lib::diag";
constexpr std::string_view EM_DASH = "\xE2\x80\x94";
constexpr std::string_view TESTING_BANNER =
    "*** Written by a TESTING build of ZelmApp from here on. Entries below may name the applications you dictate "
    "into and their window classes, and describe this computer's hardware and power state. They never contain what "
    "you said. ***";

// Set on a writer thread only: what it logs reaches the console, never its
// own queue, so it can never wait on itself.
thread_local bool on_writer_thread = false;

// Stops at the largest value instead of wrapping, so a huge sum cannot look small in the size
// check or the running count.
uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > std::numeric_limits<uint64_t>::max() - b ? std::numeric_limits<uint64_t>::max() : a + b;
}

// The count of an earlier roll's notice at the start of `entry`.
std::optional<uint64_t> earlier_roll_count(std::string_view entry) {
    // For "*** 12 EARLIER ENTRIES REMOVED ..." the prefix goes, two digits are found and 12 is
    // returned. The text compared below stops at "ENTR" so that it fits both the singular and the
    // plural.
    if (!entry.starts_with("*** ")) return std::nullopt;
    entry.remove_prefix(4);
    std::size_t digits = 0;
    while (digits < entry.size() && entry[digits] >= '0' && entry[digits] <= '9') ++digits;
    if (digits == 0) return std::nullopt;
    uint64_t count = 0;
    auto [end, ec] = std::from_chars(entry.data(), entry.data() + digits, count);
    // A number too large for 64 bits lands here as well; the notice is then treated like an
    // ordinary entry.
    if (ec != std::errc() || end != entry.data() + digits) return std::nullopt;
    if (!entry.substr(digits).starts_with(" EARLIER ENTR")) return std::nullopt;
    return count;
}

}  // namespace

// What the writer thread knows about its file. After the start only that thread uses it, so it
// needs no lock. It holds the files and clock by reference and must not outlive them.
struct DiagnosticLog::Writer {
    platform::Files& files;
    platform::Clock& clock;
    fs::path path;
    // The file's length as tracked in memory, so that appending a line does not need a query
    // first. Zero means that the next entry has to bring the header.
    uint64_t size = 0;
    uint64_t size_limit = 0;
    uint64_t roll_target = 0;
    bool testing = false;
    bool banner_owed = false;
    // The kinds of write failure already reported since the file last took a
    // write: a folder that refuses every line is said once, not per line.
    uint8_t reported = 0;
    // True the first time a kind is seen since the last successful write, which clears all the
    // bits.
    bool first_report(uint8_t kind) {
        const bool first = (reported & kind) == 0;
        reported |= kind;
        return first;
    }
};

// Separate bits, so that one byte can remember several kinds of failure at once.
constexpr uint8_t FAILED_ROLL_READ = 1, FAILED_ROLL_WRITE = 2, FAILED_OPEN = 4, FAILED_WRITE = 8;

// The cache belongs to each thread, so it needs no lock. The returned string is a copy and stays
// valid when the cached text changes.
std::string timestamp_at(platform::WallTime wall) {
    // Lines come in bursts within one second; the formatted second is reused.
    thread_local std::time_t cached_second = -1;
    thread_local char cached[24] = {};
    const std::time_t t = std::chrono::system_clock::to_time_t(
        std::chrono::time_point_cast<std::chrono::system_clock::duration>(wall));
    if (t != cached_second) {
        const std::tm tm = os::local_time(t).value_or(std::tm{});
        std::strftime(cached, sizeof cached, "%Y-%m-%d %H:%M:%S", &tm);
        cached_second = t;
    }
    return cached;
}

// Whole mebibytes are shown as MB, everything else as KB rounded down: 5242880 gives "5 MB" and
// 1572864 gives "1536 KB".
std::string size_limit_text(uint64_t limit) {
    constexpr uint64_t MIB = 1048576;
    if (limit >= MIB && limit % MIB == 0) return fmt::format("{} MB", limit / MIB);
    return fmt::format("{} KB", limit / 1024);
}

// The tests look at the message alone. If one gives a reason, the whole message is replaced by it,
// while time, level and module stay. The result ends with exactly one line feed added here, which
// the file layout builds on.
std::string render_line(Level level, std::optional<std::string_view> module, std::string_view message,
                        std::string_view time, bool salt_ready) {
    std::optional<std::string> reason = redact_reason(message);
    // A tag made before the salt was read is a plain hash of the value,
    // which a reader could match against guesses.
    if (!reason && !salt_ready && redact::holds_tag(message)) reason = "it held a tag made before the log salt was ready";
    const std::string_view mod = module ? *module : std::string_view("(unknown)");
    std::string line;
    line.reserve(40 + mod.size() + (reason ? reason->size() + 15 : message.size()));
    line += '[';
    line += time;
    line += "] ";
    const std::string_view name = level_name(level);
    line += name;
    // Pads the level to five characters, the width to_console() colours; "WARN" gets one space.
    // The comparison keeps the unsigned subtraction from wrapping.
    line.append(name.size() < 5 ? 5 - name.size() : 0, ' ');
    line += ' ';
    line += mod;
    line += ' ';
    line += EM_DASH;
    line += ' ';
    if (reason) {
        line += "LINE WITHHELD, ";
        line += *reason;
    } else {
        line += message;
    }
    line += '\n';
    return line;
}

// Entries are separated by an empty line. "A\n\nB\n" gives "A" and "B\n": the separator takes the
// line feed of every entry but the last. An entry that contains an empty line itself comes back as
// two.
std::vector<std::string> split_entries(std::string_view text) {
    if (text.starts_with(STABLE_HEADER))
        text.remove_prefix(STABLE_HEADER.size());
    else if (text.starts_with(TESTING_HEADER))
        text.remove_prefix(TESTING_HEADER.size());
    std::vector<std::string> entries;
    for (;;) {
        const auto at = text.find("\n\n");
        const auto piece = text.substr(0, at);
        if (!piece.empty()) entries.emplace_back(piece);
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 2);
    }
    return entries;
}

// clock_ is read from the member options_, because the parameter has been moved from by then.
DiagnosticLog::DiagnosticLog(LogOptions options) : options_(std::move(options)), clock_(options_.clock) {}

// The writer thread uses this object, so it must have ended before the members are destroyed. It
// still writes what is in the ring first.
DiagnosticLog::~DiagnosticLog() {
    {
        std::lock_guard lock(mu_);
        closing_ = true;
    }
    wake_writer_.notify_all();
    if (thread_) thread_->join();
}

// Falls back to the system clock while no clock is set, as before open() when the options name
// none.
std::string DiagnosticLog::now_text() const {
    platform::Clock* clock = clock_.load(std::memory_order_acquire);
    return timestamp_at(clock ? clock->wall_now() : std::chrono::system_clock::now());
}

bool DiagnosticLog::salt_ready() const {
    return options_.salt_ready ? options_.salt_ready() : redact::log_salt_ready();
}

SinkState DiagnosticLog::state() const {
    std::lock_guard lock(mu_);
    return state_;
}

// Debug and trace lines are not queued; they are rendered only for a caller that wants the text.
// The line is copied only when both the queue and the caller need it.
std::string DiagnosticLog::log(const Record& record, bool keep_line) {
    std::string line = render_line(record.level, record.module, record.message, now_text(), salt_ready());
    if (record.level > Level::Info) return keep_line ? line : std::string();
    if (!keep_line) {
        enqueue(std::move(line));
        return {};
    }
    enqueue(line);
    return line;
}

void DiagnosticLog::enqueue(std::string entry) {
    if (on_writer_thread) return;
    bool wake = false;
    {
        std::lock_guard lock(mu_);
        switch (state_) {
            case SinkState::Pending:
                // The oldest waiting lines are kept and later ones are only counted, so the start
                // of the run survives a long wait.
                if (pending_.size() < options_.pending_limit)
                    pending_.push_back(std::move(entry));
                else
                    dropped_.fetch_add(1);
                break;
            case SinkState::Open:
                // A full ring refuses the new line and does not overwrite an old one, so the
                // caller neither waits nor disturbs the order.
                if (closing_ || count_ == ring_.size()) {
                    dropped_.fetch_add(1);
                    break;
                }
                // The next free slot, wrapping at the end: with 256 slots, head 250 and 10 entries
                // it is 260 % 256 = 4.
                ring_[(head_ + count_) % ring_.size()] = std::move(entry);
                ++count_;
                queued_.fetch_add(1);
                // Read under the mutex, where the writer also sets it, so a sleeping writer is not
                // missed. A busy writer needs no signal, because it checks the count before it
                // sleeps.
                wake = writer_waiting_;
                break;
            case SinkState::Off:
                break;
        }
    }
    if (wake) wake_writer_.notify_one();
}

void DiagnosticLog::open(const fs::path& data_dir, platform::Files& files, platform::Threads& threads,
                         platform::Clock& clock) {
    // The shared holders make the lambda below copyable, which it would not be with a unique_ptr
    // captured directly.
    auto writer = std::make_shared<std::unique_ptr<Writer>>(std::make_unique<Writer>(Writer{
        files, clock, data_dir / LOG_FILE_NAME, 0, options_.size_limit, options_.roll_target, options_.testing, false}));
    auto pending = std::make_shared<std::vector<std::string>>();
    {
        std::lock_guard lock(mu_);
        // The state leaves Pending once and does not return, so neither a second call nor one
        // after close() starts another writer.
        if (state_ != SinkState::Pending) return;
        *pending = std::move(pending_);
        pending_.clear();
        ring_.assign(options_.queue_slots, std::string());
        head_ = count_ = 0;
        // Opened before the thread exists: lines logged from here on go into the ring and stay
        // behind the waiting ones, which the writer handles first.
        state_ = SinkState::Open;
        clock_.store(&clock, std::memory_order_release);
    }
    auto spawned = threads.spawn("zelm-diagnostic", 0, [this, writer, pending] {
        writer_thread(std::move(*writer), std::move(*pending));
    });
    if (spawned) {
        std::lock_guard lock(mu_);
        thread_ = std::move(*spawned);
        return;
    }
    {
        std::lock_guard lock(mu_);
        // Without a writer nothing would empty the ring. Off makes enqueue() discard lines without
        // counting them.
        state_ = SinkState::Off;
        ring_.clear();
        head_ = count_ = 0;
    }
    // The sink is off by now, so this reaches the console only.
    ZLOG_WARN(TARGET, "diagnostic log: could not start its writer thread; not recording");
}

void DiagnosticLog::close() {
    std::unique_ptr<platform::ThreadHandle> writer;
    {
        std::lock_guard lock(mu_);
        closing_ = true;
        // The handle is moved out so that the join happens without the mutex, which the writer
        // needs to empty the ring. A second call finds no handle and has nothing to join.
        writer = std::move(thread_);
    }
    wake_writer_.notify_all();
    // The writer empties the queue before it ends.
    if (writer) writer->join();
    std::lock_guard lock(mu_);
    state_ = SinkState::Off;
    pending_.clear();
    ring_.clear();
    head_ = count_ = 0;
    // Lets go of the clock given to open(), which may be destroyed after this; now_text() uses the
    // one from the options, or the system clock.
    clock_.store(options_.clock, std::memory_order_release);
    caught_up_.notify_all();
}

bool DiagnosticLog::flush() {
    std::unique_lock lock(mu_);
    if (state_ != SinkState::Open) return false;
    platform::Clock* clock = clock_.load(std::memory_order_acquire);
    // Fixes the goal at this moment, so lines queued later do not prolong the wait. With 10 queued
    // and 7 written it waits for three more.
    const uint64_t target = queued_.load();
    const auto deadline = clock->now() + std::chrono::seconds(2);
    return clock->wait_until(lock, caught_up_, deadline, [&] { return written_.load() >= target; });
}

// Body of the writer thread: brings an existing file into shape, writes the lines that waited for
// the file, then serves the ring until it is closed and empty.
void DiagnosticLog::writer_thread(std::unique_ptr<Writer> w, std::vector<std::string> pending) {
    on_writer_thread = true;

    auto length = w->files.identity(w->path);
    // A file whose length cannot be read counts as empty, so the first entry will carry a header.
    uint64_t size = length ? length->size : 0;
    // Earlier versions stopped at a limit and ended the file with a notice;
    // this version keeps recording, so the notice would be a lie.
    if (size >= OLD_STOP_NOTICE.size()) {
        // The whole file is read only if it is long enough to hold the notice. The size changes
        // only when the shortened file was really written.
        if (auto text = w->files.read_file(w->path); text && text->ends_with(OLD_STOP_NOTICE)) {
            const std::string_view kept = std::string_view(*text).substr(0, text->size() - OLD_STOP_NOTICE.size());
            if (lib::atomic_write(w->files, w->clock, w->path, kept)) size = kept.size();
        }
    }
    w->size = size;

    for (const auto& line : pending) writer_step(*w, line);
    pending.clear();
    pending.shrink_to_fit();

    for (;;) {
        std::string entry;
        {
            std::unique_lock lock(mu_);
            writer_waiting_ = true;
            wake_writer_.wait(lock, [&] { return count_ > 0 || closing_; });
            writer_waiting_ = false;
            // An empty ring after waking means that closing was asked for. Testing the count and
            // not closing_ is what lets the remaining entries be written first.
            if (count_ == 0) return;
            entry = std::move(ring_[head_]);
            head_ = (head_ + 1) % ring_.size();
            --count_;
        }
        // Done without the mutex, so a slow disk does not hold up the threads that log.
        writer_step(*w, entry);
        {
            std::lock_guard lock(mu_);
            // Counts entries handled, including those that could not be recorded, so flush() does
            // not wait for a line that failed. The mutex keeps the change from slipping between
            // flush() testing the count and going to sleep.
            written_.fetch_add(1);
        }
        caught_up_.notify_all();
    }
}

void DiagnosticLog::writer_step(Writer& w, const std::string& entry) {
    // Takes the count and resets it in one step, so lines lost meanwhile are kept for the next
    // notice. If 3 were lost and the notice fails, the 3 go back; if the entry fails too, 4 are
    // owed.
    if (const uint64_t lost = dropped_.exchange(0); lost != 0) {
        const std::string notice = fmt::format(
            "[{}] {} diagnostic line(s) were dropped {} the writer could not record them at the time\n",
            timestamp_at(w.clock.wall_now()), lost, EM_DASH);
        if (!write_entry(w, notice)) dropped_.fetch_add(lost);
    }
    if (w.banner_owed) {
        const std::string banner = fmt::format("[{}] {}\n", timestamp_at(w.clock.wall_now()), TESTING_BANNER);
        if (write_entry(w, banner)) w.banner_owed = false;
    }
    if (!write_entry(w, entry)) dropped_.fetch_add(1);
}

bool DiagnosticLog::write_entry(Writer& w, const std::string& entry) {
    // An empty or new file gets the header and the first entry in a single append. This first
    // entry is not measured against the limit.
    if (w.size == 0) {
        w.banner_owed = false;
        const std::string_view header = w.testing ? TESTING_HEADER : STABLE_HEADER;
        std::string text;
        text.reserve(header.size() + entry.size());
        text += header;
        text += entry;
        return append_bytes(w, text);
    }
    std::string text;
    text.reserve(entry.size() + 1);
    // The line feed in front, after the one that ends the previous entry, forms the empty line by
    // which split_entries() tells entries apart.
    text += '\n';
    text += entry;
    if (saturating_add(w.size, text.size()) <= w.size_limit) return append_bytes(w, text);
    return roll(w, entry);
}

// Makes room by rewriting the file as header, removal notice, newest old entries and the new
// entry. On failure it returns false, and writer_step() counts the entry as dropped.
bool DiagnosticLog::roll(Writer& w, const std::string& entry) {
    auto bytes = w.files.read_file(w.path);
    if (!bytes) {
        if (w.first_report(FAILED_ROLL_READ))
            ZLOG_WARN(TARGET, "diagnostic log: could not read {} to roll it ({}) {} one entry dropped",
                      lib::file_name_for_log(w.path), bytes.error().what, EM_DASH);
        return false;
    }
    // One stray byte that is not UTF-8 must not stop the rolling for good: it
    // becomes U+FFFD and the rest is kept as it was.
    const std::string text = utf8::repair(*bytes);
    std::vector<std::string> entries = split_entries(text);
    // The file's last entry still ends with its own line feed, which the
    // rewrite adds to every entry; dropped here so it does not become an
    // extra empty line.
    if (!entries.empty() && entries.back().ends_with('\n')) entries.back().pop_back();

    uint64_t earlier = 0;
    std::size_t first = 0;
    if (!entries.empty()) {
        if (auto count = earlier_roll_count(entries.front())) {
            earlier = *count;
            // The old notice is skipped here because a fresh one with the new total replaces it;
            // it neither takes up budget nor counts as a removed entry.
            first = 1;
        }
    }

    // A file that already carries the testing phrase keeps the testing header, even when the
    // current build is not a testing one, as older entries may remain in it.
    const bool testing = w.testing || text.find(TESTING_PHRASE) != std::string::npos;
    const std::string_view header = testing ? TESTING_HEADER : STABLE_HEADER;

    const uint64_t reserved = header.size() + entry.size() + 201;
    // If header and new entry alone use up the target, the budget is 0 and no old entry is kept;
    // the test prevents an unsigned wrap.
    uint64_t budget = w.roll_target > reserved ? w.roll_target - reserved : 0;
    std::size_t kept_from = entries.size();
    // Walks back from the newest entry and stops at the first that does not fit, so the kept ones
    // have no gap. With a budget of 100 and sizes 50, 40, 30 from oldest to newest, 32 and 42 are
    // spent, 26 is left and the oldest goes.
    while (kept_from > first) {
        // The 2 stands for the line feeds written before and after each kept entry below.
        const uint64_t cost = entries[kept_from - 1].size() + 2;
        if (budget < cost) break;
        budget -= cost;
        --kept_from;
    }
    const uint64_t removed = kept_from - first;
    const uint64_t count = saturating_add(earlier, removed);

    std::string content;
    content.reserve(w.roll_target + entry.size() + 1024);
    content += header;
    // The notice must come right after the header and begin this way, because the next roll looks
    // for it as the first entry to carry the total on.
    content += fmt::format(
        "*** {} EARLIER ENTR{} REMOVED to keep this file under {} {} the oldest go first and the newest are kept. "
        "Most recent removal: {}. ***\n",
        count, count == 1 ? "Y" : "IES", size_limit_text(w.size_limit), EM_DASH, timestamp_at(w.clock.wall_now()));
    for (std::size_t i = kept_from; i < entries.size(); ++i) {
        content += '\n';
        content += entries[i];
        content += '\n';
    }
    content += '\n';
    content += entry;

    if (auto replaced = lib::atomic_write(w.files, w.clock, w.path, content); !replaced) {
        if (w.first_report(FAILED_ROLL_WRITE))
            ZLOG_WARN(TARGET, "diagnostic log: could not roll {} ({}) {} the file is unchanged and one entry was dropped",
                      lib::file_name_for_log(w.path), replaced.error().what, EM_DASH);
        return false;
    }
    // Only a completed replacement updates the size; after a failure the old figure still
    // describes the file.
    w.size = content.size();
    w.reported = 0;
    return true;
}

bool DiagnosticLog::append_bytes(Writer& w, std::string_view bytes) {
    auto appended = w.files.append_file(w.path, bytes);
    if (appended) {
        w.size += bytes.size();
        w.reported = 0;
        return true;
    }
    const auto& e = appended.error();
    // These codes are taken as failing to open the file, all others as failing to write. Each
    // group has its own bit, so one does not hide the first report of the other.
    const bool open_failed = e.code == platform::fs_code::NOT_FOUND || e.code == platform::fs_code::PATH_NOT_FOUND ||
                             e.code == platform::fs_code::ACCESS_DENIED ||
                             e.code == platform::fs_code::SHARING_VIOLATION;
    if (w.first_report(open_failed ? FAILED_OPEN : FAILED_WRITE)) {
        if (open_failed)
            ZLOG_WARN(TARGET, "diagnostic log: could not open {} {} not recorded ({})", lib::file_name_for_log(w.path),
                      EM_DASH, e.what);
        else
            ZLOG_WARN(TARGET, "diagnostic log: could not write {} ({})", lib::file_name_for_log(w.path), e.what);
    }
    // A partial write still counts towards the size.
    if (auto length = w.files.identity(w.path)) w.size = length->size;
    return false;
}

DiagnosticLog& process_log() {
    static DiagnosticLog* log = new DiagnosticLog();  // never destroyed: any thread may log until the process ends
    return *log;
}

}  // namespace zelmapp::diag
