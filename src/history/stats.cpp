/*
 * Keeps running totals of dictated words, sessions, time and fixes, and stores them as one JSON
 * file. At start the file is parsed into the shared record. After that each change is made in
 * memory under the record's lock, raises a generation number, and then asks for a save. A save
 * copies the record together with its generation, on the saver thread or in the caller when no
 * saver takes the request, and is dropped if that generation is already on disk. Where both locks
 * are held, the save lock is taken before the record's lock.
 */
#include "history/stats.h"

#include <array>
#include <cmath>
#include <ctime>
#include <limits>

#include "base/guarded.h"
#include "base/os.h"
#include "base/strict_json.h"
#include "base/utf8.h"
#include "context/identity.h"
#include "history/file_format.h"
#include "history/persist.h"
#include "history/text_rules.h"
#include "settings/state.h"
#include "shell/app.h"
#include "shell/diag.h"
#include "shell/safe_write.h"
#include "shell/sweep.h"

namespace zelmapp::stats {
namespace {

constexpr std::string_view LOG = "zelmapp_lib::stats";
using ojson = nlohmann::ordered_json;
constexpr uint64_t U64_MAX = std::numeric_limits<uint64_t>::max();
// The largest value a signed 64-bit integer holds, kept unsigned so that counts can be clamped to
// it before they are cast.
constexpr uint64_t I64_MAX = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// Compares before adding, so the sum cannot wrap: U64_MAX plus 1 stays U64_MAX instead of becoming
// 0.
uint64_t sat_add(uint64_t a, uint64_t b) { return a > U64_MAX - b ? U64_MAX : a + b; }

bool in(char32_t c, char32_t lo, char32_t hi) { return c >= lo && c <= hi; }

// Letters and digits. ASCII exactly; beyond it every character counts except
// the punctuation, symbol, space and private-use blocks, which hold no
// letters or digits except the few numeric ones let through here.
bool alphanumeric(char32_t c) {
    // Setting bit 0x20 folds ASCII capitals onto small letters: 'A' (0x41) becomes 0x61. The
    // neighbours stay outside the range, as '@' becomes 0x60 and '[' becomes 0x7B.
    if (c < 0x80) return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    if (in(c, 0x80, 0xBF)) return c == 0xAA || c == 0xB5 || c == 0xBA || c == 0xB2 || c == 0xB3 || c == 0xB9 ||
                                  in(c, 0xBC, 0xBE);
    // The multiplication and division signs sit in the middle of the accented Latin letters, so
    // they are taken out singly.
    if (c == 0xD7 || c == 0xF7) return false;
    if (in(c, 0x2000, 0x206F)) return false;                         // general punctuation
    if (in(c, 0x2070, 0x209F)) return true;                          // super- and subscripts
    if (in(c, 0x20A0, 0x20FF)) return false;                         // currency, combining marks for symbols
    if (in(c, 0x2100, 0x214F)) return true;                          // letterlike
    if (in(c, 0x2150, 0x218F)) return true;                          // number forms
    if (in(c, 0x2190, 0x245F)) return false;                         // arrows, maths, technical
    if (in(c, 0x2460, 0x24FF)) return true;                          // enclosed alphanumerics
    if (in(c, 0x2500, 0x2BFF)) return false;                         // boxes, shapes, dingbats
    if (in(c, 0x2E00, 0x2E7F)) return false;                         // supplemental punctuation
    // Within the CJK punctuation block, the iteration mark, the closing mark, the ideographic zero
    // and the Hangzhou numerals one to nine still count.
    if (in(c, 0x3000, 0x303F)) return in(c, 0x3005, 0x3007) || in(c, 0x3021, 0x3029);
    if (in(c, 0xE000, 0xF8FF)) return false;                         // private use
    if (in(c, 0xFE10, 0xFE1F) || in(c, 0xFE30, 0xFE6F)) return false;
    // The gaps between these ranges are the fullwidth digits and letters, which fall through to
    // the final return and count.
    if (in(c, 0xFF00, 0xFF0F) || in(c, 0xFF1A, 0xFF20) || in(c, 0xFF3B, 0xFF40) || in(c, 0xFF5B, 0xFF65)) return false;
    if (in(c, 0x1F000, 0x1FAFF)) return false;                       // emoji and pictographs
    // A letter followed by a combining accent still makes a word, because count_words needs just
    // one counting character in a piece.
    if (in(c, 0x300, 0x36F)) return false;                           // combining marks alone are no word
    return true;
}

// The zero-padded year-month-day form makes text order equal date order. record_delivery relies on
// that when it drops the oldest days from the sorted map.
std::string day_key(platform::WallTime now) {
    std::time_t t = std::chrono::system_clock::to_time_t(now);
    const std::tm local = os::local_time(t).value_or(std::tm{});
    char buf[16];
    std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
    return buf;
}

// A clock set before 1970 yields 0, where a plain cast would turn the negative value into a huge
// one.
uint64_t unix_ms(platform::WallTime now) {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

// Takes just numbers held as unsigned integers. A negative, a fraction or a string gives nothing,
// which parse turns into an error.
std::optional<uint64_t> as_u64(const nlohmann::json& v) {
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    return std::nullopt;
}

// Keeps the bytes of a file that did not parse; false when they could not be kept.
bool copy_damaged_aside(App& app, const std::filesystem::path& target, StatsDisk& disk) {
    // The caller holds save_mu, which guards both damaged_bytes and found.
    auto copy = target.parent_path() / DAMAGED_COPY_NAME;
    auto written = lib::atomic_write(app, copy, disk.damaged_bytes);
    if (!written) {
        ZLOG_WARN(LOG, "stats: the damaged {} could not be kept aside ({}); not replacing it", FILE_NAME,
                  written.error().what);
        return false;
    }
    ZLOG_INFO(LOG, "stats: kept the damaged {} as {}", FILE_NAME, DAMAGED_COPY_NAME);
    // Reached once the copy is on disk. Moving to Loaded lets later saves replace the file without
    // copying again; after a failed copy the bytes and the Damaged state remain, so the next save
    // tries once more.
    disk.damaged_bytes.clear();
    disk.found = StatsDisk::Found::Loaded;
    return true;
}

// Saves what is counted when the save begins, so one save covers every
// change asked for before it.
void save_taken(App& app) {
    auto& s = app.get<StatsState>();
    StatsData snapshot;
    uint64_t generation;
    // Data and generation are read in one step, so the number belongs to exactly this copy. Read
    // separately, a change in between could mark old counters as new, and the save that carries
    // the change would then be dropped.
    Guarded(s).with([&](auto& st) { snapshot = st.data; generation = st.disk.generation.load(); });
    save(app, snapshot, generation);
}

// Call this with the record's lock released: when the saver does not take the request, the save
// runs right here and reads the record again.
void request_save(App& app) {
    if (!history::ask_saver(app.get<StatsState>().disk.saver)) save_taken(app);
}

}  // namespace

// Counts the pieces between white space that hold at least one letter or digit. "well-known - yes"
// gives 2: the hyphenated piece counts once and the lone dash not at all. Text that is not valid
// UTF-8 gives 0, which record_delivery ignores.
uint64_t count_words(std::string_view text) {
    if (!utf8::valid(text)) return 0;
    uint64_t words = 0;
    bool in_piece = false, counted = false;
    for (char32_t c : utf8::to_u32(text)) {
        if (utf8::is_white(c)) {
            in_piece = false;
            continue;
        }
        if (!in_piece) {
            in_piece = true;
            counted = false;
        }
        // The flag holds until the next piece begins, so further letters of the same piece add
        // nothing.
        if (!counted && alphanumeric(c)) {
            ++words;
            counted = true;
        }
    }
    return words;
}

std::optional<std::filesystem::path> file_path(const App& app) {
    auto dir = lib::data_dir(app.platform.system);
    if (!dir) return std::nullopt;
    return *dir / FILE_NAME;
}

// Keys are written in the order they are assigned here. The names must match those parse looks
// for, since parse passes over a name it does not know and that counter would come back as zero.
std::string serialize(const StatsData& d) {
    ojson j = ojson::object();
    j["total_words"] = d.total_words;
    j["total_sessions"] = d.total_sessions;
    j["total_dictation_ms"] = d.total_dictation_ms;
    ojson days = ojson::object();
    for (const auto& [k, v] : d.per_day) days[k] = v;
    j["per_day"] = std::move(days);
    j["first_recorded_ms"] = d.first_recorded_ms ? ojson(*d.first_recorded_ms) : ojson(nullptr);
    j["acknowledged_word_milestone"] = d.acknowledged_word_milestone;
    j["total_fixes"] = d.total_fixes;
    j["delivered_sessions"] = d.delivered_sessions;
    return j.dump(2);
}

// Reads either an object with named fields or an array of values by position. One bad value
// rejects the whole text, so a half-filled record is never returned; fields that are absent keep
// their defaults.
Result<StatsData> parse(std::string_view text) {
    auto doc = strict_json::parse(text);
    if (!doc) return fail("invalid", strict_json::located(doc.error()));
    const auto& v = doc->value;
    if (!v.is_object() && !v.is_array())
        return fail("invalid", "invalid type, expected an object or an array");
    StatsData d;
    auto number = [](const nlohmann::json& x, std::string_view key, uint64_t& out) -> std::optional<std::string> {
        auto n = as_u64(x);
        if (!n) return "invalid type for `" + std::string(key) + "`";
        out = *n;
        return std::nullopt;
    };
    // Returns the complaint, or nothing when the value was taken. An unknown key also returns
    // nothing, so a file with extra fields still loads.
    auto field = [&](std::string_view key, const nlohmann::json& x) -> std::optional<std::string> {
        std::optional<std::string> bad;
        if (key == "total_words") bad = number(x, key, d.total_words);
        else if (key == "total_sessions") bad = number(x, key, d.total_sessions);
        else if (key == "total_dictation_ms") bad = number(x, key, d.total_dictation_ms);
        else if (key == "acknowledged_word_milestone") bad = number(x, key, d.acknowledged_word_milestone);
        else if (key == "total_fixes") bad = number(x, key, d.total_fixes);
        else if (key == "delivered_sessions") bad = number(x, key, d.delivered_sessions);
        else if (key == "first_recorded_ms") {
            // Null is what serialize writes when no first date is set, so it leaves the field
            // empty and is no error.
            if (!x.is_null()) {
                auto n = as_u64(x);
                // The field is signed, so a value above I64_MAX is refused before the cast could
                // make it negative.
                if (!n || *n > I64_MAX) bad = "invalid type for `first_recorded_ms`";
                else d.first_recorded_ms = static_cast<int64_t>(*n);
            }
        } else if (key == "per_day") {
            if (!x.is_object()) bad = "invalid type for `per_day`";
            else
                for (auto day = x.begin(); day != x.end() && !bad; ++day) {
                    auto n = as_u64(day.value());
                    if (!n) bad = "invalid type for a day's count";
                    else d.per_day[day.key()] = *n;
                }
        }
        return bad;
    };
    if (v.is_array()) {
        // The seven values in field order; fewer leave the rest at their defaults.
        static constexpr std::string_view ORDER[] = {"total_words", "total_sessions", "total_dictation_ms", "per_day",
                                                     "first_recorded_ms", "acknowledged_word_milestone", "total_fixes"};
        // As an example, [120, 3] loads 120 words and 3 sessions. The array form has no place for
        // delivered_sessions, which therefore stays 0, and an eighth value is refused.
        if (v.size() > std::size(ORDER)) return fail("invalid", "invalid length, expected at most 7 values");
        for (std::size_t i = 0; i < v.size(); ++i)
            if (auto bad = field(ORDER[i], v[i])) return fail("invalid", *bad);
        return d;
    }
    for (auto it = v.begin(); it != v.end(); ++it) {
        auto bad = field(it.key(), it.value());
        if (bad) return fail("invalid", *bad);
    }
    return d;
}

// Call this before anything is counted: a successful load replaces the whole record. It does not
// raise the generation, so loaded counters are not written back until something changes.
void load(App& app) {
    auto& s = app.get<StatsState>();
    auto path = file_path(app);
    if (!path) {
        ZLOG_WARN(LOG, "stats: could not resolve app_local_data_dir; using empty");
        return;
    }
    auto bytes = app.platform.files.read_file_within(*path, MAX_STATS_BYTES);
    std::lock_guard save_lock(s.disk.save_mu);
    if (!bytes) {
        int code = bytes.error().code;
        // A missing file or folder is an ordinary first run, and later saves may create both.
        if (code == platform::fs_code::NOT_FOUND || code == platform::fs_code::PATH_NOT_FOUND) {
            ZLOG_INFO(LOG, "stats: no saved file at {} — first run", FILE_NAME);
            s.disk.found = StatsDisk::Found::Nothing;
        } else if (platform::is_not_a_file(bytes.error())) {
            ZLOG_WARN(LOG,
                      "stats: {} is not a regular file (a folder, pipe, socket or device); counting in memory only "
                      "this run",
                      FILE_NAME);
            // This state makes save return early, so whatever stands at that path is left alone
            // until a reset removes it.
            s.disk.found = StatsDisk::Found::Unreadable;
        } else if (platform::is_too_large(bytes.error())) {
            ZLOG_WARN(LOG,
                      "stats: {} is more than the {} bytes a statistics file may hold; counting in memory only this "
                      "run",
                      FILE_NAME, MAX_STATS_BYTES);
            s.disk.found = StatsDisk::Found::Unreadable;
        } else {
            // Locked or unreadable is not a first run: the counters on disk
            // are kept safe from this run's saves.
            ZLOG_WARN(LOG, "stats: {} could not be read ({}); counting in memory only this run", FILE_NAME,
                      bytes.error().what);
            s.disk.found = StatsDisk::Found::Unreadable;
        }
        return;
    }
    Result<StatsData> parsed = utf8::valid(*bytes) ? parse(*bytes) : fail("invalid", "stream did not contain valid UTF-8");
    if (!parsed) {
        ZLOG_WARN(LOG, "stats: parse failed for {} ({}); starting fresh", FILE_NAME, parsed.error().message);
        s.disk.found = StatsDisk::Found::Damaged;
        // The counters stay at their defaults, and the original bytes are held in memory until the
        // first save or a reset copies them aside.
        s.disk.damaged_bytes = std::move(*bytes);
        return;
    }
    ZLOG_INFO(LOG, "stats: loaded from {}", FILE_NAME);
    // Both locks are held from here. Code that takes save_mu while already holding this lock could
    // deadlock against it.
    std::lock_guard lock(s.mu);
    s.data = std::move(*parsed);
    s.disk.found = StatsDisk::Found::Loaded;
}

void start_saver(App& app) {
    // The callback keeps a reference to the app, so the app must outlive the saver thread.
    history::start_saver_thread(app, std::string(SAVER_THREAD), "stats", app.get<StatsState>().disk.saver,
                                [&app] { save_taken(app); });
}

void stop_saver(App& app) {
    if (app.state.contains<StatsState>()) history::stop_saver_thread(app.get<StatsState>().disk.saver);
}

// Writes on the calling thread, so the attempt is finished on return. If the newest generation is
// already on disk, save returns without writing.
void flush(App& app) { save_taken(app); }

void save(App& app, const StatsData& snapshot, uint64_t generation) {
    auto& disk = app.get<StatsState>().disk;
    auto path = file_path(app);
    if (!path) {
        ZLOG_WARN(LOG, "stats: save skipped — no app_local_data_dir");
        return;
    }
    std::lock_guard lock(disk.save_mu);
    // If a reset raises the generation from 7 to 8 and records 8 as written, a save still waiting
    // here with snapshot 7 is dropped and the old counters do not return. Equal numbers mean the
    // same content. Both start at 0, so an unchanged record is not written.
    if (generation <= disk.written) return;  // something newer is on disk already
    if (disk.found == StatsDisk::Found::Unreadable) {
        ZLOG_DEBUG(LOG, "stats: save skipped — the saved file could not be read at start");
        return;
    }
    if (auto made = app.platform.files.create_dirs(path->parent_path()); !made) {
        ZLOG_WARN(LOG, "stats: mkdir {} failed: {}", lib::DATA_FOLDER_LABEL, made.error().what);
        return;
    }
    // Without the copy the damaged file must stay as it is, so the save is given up.
    if (disk.found == StatsDisk::Found::Damaged && !copy_damaged_aside(app, *path, disk)) return;
    auto written = lib::atomic_write(app, *path, serialize(snapshot));
    if (!written) {
        ZLOG_WARN(LOG, "stats: write {} failed: {}", FILE_NAME, written.error().what);
        return;
    }
    // Raised after a successful write, so a failed save leaves its generation open and a later
    // request or flush can write it.
    disk.written = generation;
    ZLOG_DEBUG(LOG, "stats: wrote {}", FILE_NAME);
}

// Adds words and time on every call but a session just once per id, so one session may be reported
// in several parts. Calls with ids 5, 5 and 6 add two sessions. Zero words or switched-off
// statistics change nothing.
void record_delivery(App& app, uint64_t session_id, uint64_t words, uint64_t dictation_ms, const FixCounts& fixes) {
    auto& s = app.get<StatsState>();
    {
        std::lock_guard lock(s.mu);
        if (words == 0 || !s.enabled) return;
    }
    auto now = app.platform.clock.wall_now();
    std::string day = day_key(now);
    uint64_t now_ms = unix_ms(now);
    uint64_t previous = s.last_counted_session.load();
    // A failed exchange reloads previous, and the loop ends when this call has raised the value or
    // another has reached it. After a win, previous still holds the older, smaller id, so of two
    // threads with the same id just one sees a new session.
    while (previous < session_id && !s.last_counted_session.compare_exchange_weak(previous, session_id)) {
    }
    bool new_session = previous < session_id;

    {
        std::lock_guard lock(s.mu);
        auto& d = s.data;
        d.total_words = sat_add(d.total_words, words);
        d.total_dictation_ms = sat_add(d.total_dictation_ms, dictation_ms);
        if (new_session) d.total_sessions = sat_add(d.total_sessions, 1);
        d.per_day[day] = sat_add(d.per_day[day], words);
        // Set once and then kept until a reset. The trimming below is a loop because a loaded file
        // may hold more than MAX_DAYS days; the map's first key is the oldest date.
        if (!d.first_recorded_ms) d.first_recorded_ms = static_cast<int64_t>(std::min(now_ms, I64_MAX));
        while (d.per_day.size() > MAX_DAYS) d.per_day.erase(d.per_day.begin());
        uint64_t fix_sum =
            sat_add(sat_add(fixes.fillers_removed, fixes.backtracks_applied), sat_add(fixes.replacements, fixes.snippets));
        d.total_fixes = sat_add(d.total_fixes, fix_sum);
        // Raised under the same lock as the change, so no snapshot can hold the new counters with
        // the old number.
        ++s.disk.generation;
    }
    request_save(app);
}

// Call after record_delivery for the same session and before a newer one is counted, otherwise the
// ids differ and nothing is added. Returns the new total. Repeated calls for one session would
// each add one, so the caller makes just one.
std::optional<uint64_t> record_delivered_session(App& app, uint64_t session_id) {
    auto& s = app.get<StatsState>();
    uint64_t delivered;
    {
        std::lock_guard lock(s.mu);
        // Counted at filing means it had words and statistics were on then.
        if (!s.enabled || s.last_counted_session.load() != session_id) return std::nullopt;
        delivered = s.data.delivered_sessions = sat_add(s.data.delivered_sessions, 1);
        ++s.disk.generation;
    }
    request_save(app);
    return delivered;
}

// Returns the highest milestone reached and not yet acknowledged. The list must run downwards:
// 30000 words with nothing acknowledged gives 25000, and once that is acknowledged the smaller
// ones are not offered.
std::optional<uint64_t> pending_milestone(uint64_t total_words, uint64_t acknowledged) {
    static constexpr std::array<uint64_t, 8> MILESTONES = {1000000, 500000, 250000, 100000, 50000, 25000, 10000, 1000};
    for (uint64_t m : MILESTONES)
        if (total_words >= m && acknowledged < m) return m;
    return std::nullopt;
}

// Typing time at the baseline speed minus the time spent dictating. 400 words at 40 words a minute
// are 600000 ms; with 240000 ms of dictation, 360000 ms are saved. The result is negative when
// dictating took longer, and a baseline of 0 counts no typing time.
int64_t time_saved_ms(uint64_t total_words, uint32_t baseline_wpm, uint64_t dictation_ms) {
    uint64_t typing = 0;
    if (baseline_wpm != 0) {
        double ms = std::round(static_cast<double>(total_words) / baseline_wpm * 60000.0);
        // Converting a double outside the target's range is undefined, so both ends are settled
        // before the cast.
        if (ms <= 0) typing = 0;
        else if (ms >= 18446744073709551615.0) typing = U64_MAX;
        else typing = static_cast<uint64_t>(ms);
        typing = std::min(typing, I64_MAX);
    }
    // With both sides between 0 and I64_MAX, the signed subtraction cannot overflow.
    uint64_t spent = std::min(dictation_ms, I64_MAX);
    return static_cast<int64_t>(typing) - static_cast<int64_t>(spent);
}

ojson report(App& app) {
    auto& s = app.get<StatsState>();
    StatsData d;
    bool enabled;
    uint32_t baseline;
    // Everything is copied in one step so the figures agree with each other, and the report is
    // built from the copy.
    Guarded(s).with([&](auto& st) { d = st.data; enabled = st.enabled; baseline = st.typing_baseline_wpm; });
    ojson days = ojson::object();
    for (const auto& [k, v] : d.per_day) days[k] = v;
    auto pending = pending_milestone(d.total_words, d.acknowledged_word_milestone);
    // 300 words in 120000 ms give 150 words a minute; the zero case avoids a division by zero.
    double wpm = d.total_dictation_ms == 0
                     ? 0.0
                     : static_cast<double>(d.total_words) / (static_cast<double>(d.total_dictation_ms) / 60000.0);
    return ojson{{"enabled", enabled},
                 {"total_words", d.total_words},
                 {"total_sessions", d.total_sessions},
                 {"total_dictation_ms", d.total_dictation_ms},
                 {"total_fixes", d.total_fixes},
                 {"per_day", std::move(days)},
                 {"first_recorded_ms", d.first_recorded_ms ? ojson(*d.first_recorded_ms) : ojson(nullptr)},
                 {"typing_baseline_wpm", baseline},
                 {"time_saved_ms", time_saved_ms(d.total_words, baseline, d.total_dictation_ms)},
                 {"dictation_wpm", wpm},
                 {"pending_milestone", pending ? ojson(*pending) : ojson(nullptr)}};
}

void reset(App& app) {
    auto& s = app.get<StatsState>();
    uint64_t generation;
    {
        std::lock_guard lock(s.mu);
        s.data = StatsData{};
        generation = ++s.disk.generation;  // before the deletion: no older snapshot may land after it
    }
    if (auto path = file_path(app)) {
        std::lock_guard lock(s.disk.save_mu);
        // If this copy fails, the bytes stay in memory and the next save tries again before it
        // writes.
        if (s.disk.found == StatsDisk::Found::Damaged) copy_damaged_aside(app, *path, s.disk);
        // Saves still waiting with a snapshot from before the reset now fail the generation check.
        // The maximum keeps the number from going down when a newer save got here first.
        s.disk.written = std::max(s.disk.written, generation);
        auto removed = app.platform.files.remove_file(*path);
        if (removed) {
            ZLOG_INFO(LOG, "stats: deleted {}", FILE_NAME);
            // The file that blocked saving is gone, so saves are allowed again in this run.
            if (s.disk.found == StatsDisk::Found::Unreadable) s.disk.found = StatsDisk::Found::Nothing;
        } else if (removed.error().code == platform::fs_code::NOT_FOUND ||
                   removed.error().code == platform::fs_code::PATH_NOT_FOUND) {
            if (s.disk.found == StatsDisk::Found::Unreadable) s.disk.found = StatsDisk::Found::Nothing;
        } else {
            ZLOG_WARN(LOG, "stats: delete {} failed: {}", FILE_NAME, removed.error().what);
        }
    }
    ZLOG_INFO(LOG, "stats: reset to zero");
}

void acknowledge_milestone(App& app, uint64_t milestone) {
    auto& s = app.get<StatsState>();
    {
        std::lock_guard lock(s.mu);
        // The maximum keeps a late or repeated acknowledgement from lowering the mark: 10000 after
        // 25000 leaves 25000, so no milestone is offered twice.
        s.data.acknowledged_word_milestone = std::max(s.data.acknowledged_word_milestone, milestone);
        ++s.disk.generation;
    }
    request_save(app);
    ZLOG_INFO(LOG, "stats: milestone {} acknowledged", milestone);
}

}  // namespace zelmapp::stats
