// Every reader of a data file against what a user's own disk may hold in the
// file's place: a FIFO, a socket, a link to /dev/zero, a link to a folder,
// and a regular file one byte over the reader's bound. Each answers at once
// with its own sentence, holds less than twice its bound in memory, and
// leaves the thing where it found it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <variant>

#include "history/file_format.h"
#include "history/persist.h"
#include "history/stats.h"
#include "platform/localfiles/memory_peak.h"
#include "log_recorder.h"
#include "notes/zelmpad.h"
#include "recognition/models.h"
#include "settings/document.h"
#include "settings/save.h"
#include "settings/support.h"
#include "shell/log_names.h"
#include "shell/redact.h"
#include "updater/kept.h"

namespace zelmapp {
namespace {

// The sanitizer run unwinds the whole stack at every allocation, so that its
// suppressions can name the library that allocated: the settings reader's
// refusal of a file over its bound took 350–530 ms there, against 7–9 ms in
// the same build unwinding the quick way.
#if defined(__SANITIZE_ADDRESS__)
constexpr auto AT_ONCE = std::chrono::milliseconds(1000);
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr auto AT_ONCE = std::chrono::milliseconds(1000);
#else
constexpr auto AT_ONCE = std::chrono::milliseconds(100);
#endif
#else
constexpr auto AT_ONCE = std::chrono::milliseconds(100);
#endif

namespace fs = std::filesystem;
using local_files_testing::heap_peak;
using local_files_testing::reset_heap_peak;
using settings::testing::TestApp;
using test_support::LogRecorder;

constexpr std::size_t WORKING_MEMORY = 64 << 10;

enum class Hostile { Fifo, Socket, LinkToDevZero, LinkToFolder, OverTheBound };

const char* name_of(Hostile h) {
    switch (h) {
        case Hostile::Fifo: return "a FIFO";
        case Hostile::Socket: return "a socket";
        case Hostile::LinkToDevZero: return "a link to /dev/zero";
        case Hostile::LinkToFolder: return "a link to a folder";
        case Hostile::OverTheBound: break;
    }
    return "a file one byte over the bound";
}

// Puts `h` at `path`; a file over the bound is sparse, so it costs no disk.
void put(Hostile h, const fs::path& path, std::size_t bound) {
    fs::create_directories(path.parent_path());
    switch (h) {
        case Hostile::Fifo: ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); return;
        case Hostile::Socket: {
            int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            ASSERT_GE(fd, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            ASSERT_LT(path.native().size(), sizeof address.sun_path);
            std::strcpy(address.sun_path, path.c_str());
            ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            ::close(fd);
            return;
        }
        case Hostile::LinkToDevZero: fs::create_symlink("/dev/zero", path); return;
        case Hostile::LinkToFolder: {
            const fs::path folder = path.parent_path() / "some folder";
            fs::create_directories(folder);
            fs::create_symlink(folder, path);
            return;
        }
        case Hostile::OverTheBound: {
            std::ofstream(path, std::ios::binary).put('{');
            fs::resize_file(path, bound + 1);
            return;
        }
    }
}

fs::file_type type_at(const fs::path& path) { return fs::symlink_status(path).type(); }

struct Reader {
    const char* name;
    std::size_t bound;
    // Where the reader's file is in the test's data folder.
    std::function<fs::path(TestApp&)> file;
    // Reads it the way the program does, and answers the reader's sentence.
    std::function<std::string(TestApp&)> read;
    // The sentence for something that is not a regular file, and for a file over the bound.
    std::string not_a_file;
    std::string too_large;
    // What the program does next with it, untimed; answers a problem or nothing.
    std::function<std::string(TestApp&, Hostile)> then = [](TestApp&, Hostile) { return std::string(); };
};

std::string logged_containing(const LogRecorder& log, const std::string& part) {
    for (const auto& m : log.messages())
        if (m.find(part) != std::string::npos) return m;
    return {};
}

TEST(HostileFiles, EveryReaderAnswersAtOnceWithItsSentenceAndLeavesTheThingAlone) {
    const std::string settings_shown = lib::file_name_for_log(fs::path("settings.json"));
    const Reader readers[] = {
        {"settings", settings::MAX_SETTINGS_BYTES, [](TestApp& t) { return t.settings_file(); },
         [](TestApp& t) {
             LogRecorder log;
             auto loaded = settings::load_startup_settings(t.app());
             settings::testing::fill_state(t.app(), loaded.settings);
             std::string line = logged_containing(log, "is not a regular file");
             return line.empty() ? logged_containing(log, "bytes, more than the 4194304 bytes") : line;
         },
         "settings: " + settings_shown +
             " is not a regular file (a folder, pipe, socket or device); using defaults, and no save will replace it",
         "settings: " + settings_shown + " is 4194305 bytes, more than the 4194304 bytes a settings file may hold; not read",
         // A save never replaces it: refused unread, or (over the bound) copied aside whole first.
         [](TestApp& t, Hostile kind) {
             auto saved = settings::save_and_notify(t.app());
             if (kind != Hostile::OverTheBound) return saved ? std::string("saved over it") : std::string();
             auto backups = t.backups();
             if (!saved || backups.size() != 1 ||
                 fs::file_size(t.data_dir() / backups[0]) != settings::MAX_SETTINGS_BYTES + 1)
                 return std::string("not copied aside whole");
             return std::string();
         }},
        {"History", history::MAX_HISTORY_BYTES,
         [](TestApp& t) { return t.data_dir() / std::string(history::FILE_NAME); },
         [](TestApp& t) {
             LogRecorder log;
             auto loaded = history::load_saved(t.app().platform.files, t.app().platform.system,
                                               t.data_dir() / std::string(history::FILE_NAME));
             if (loaded.kind != history::LoadOutcome::Kind::Unreadable) return std::string("not unreadable");
             return logged_containing(log, "history: ");
         },
         "history: history.json is not a regular file (a folder, pipe, socket or device); leaving it alone",
         "history: history.json is more than the 268435456 bytes a history file may hold; leaving it alone"},
        {"stats", stats::MAX_STATS_BYTES, [](TestApp& t) { return t.data_dir() / std::string(stats::FILE_NAME); },
         [](TestApp& t) {
             LogRecorder log;
             stats::load(t.app());
             if (t.app().get<StatsState>().disk.found != StatsDisk::Found::Unreadable) return std::string("not unreadable");
             return logged_containing(log, "stats: ");
         },
         "stats: stats.json is not a regular file (a folder, pipe, socket or device); counting in memory only this run",
         "stats: stats.json is more than the 1048576 bytes a statistics file may hold; counting in memory only this run"},
        {"a note", zelmpad::MAX_NOTE_BYTES, [](TestApp& t) { return t.data_dir() / "notes" / "Plan.md"; },
         [](TestApp& t) {
             LogRecorder log;
             auto listing = zelmpad::load_vault(t.app());
             if (!listing.notes.empty()) return std::string("listed as a note");
             std::string line = logged_containing(log, "zelmpad: skipping ");
             return line.empty() ? std::string("passed over like a folder") : line;
         },
         // Not a note at all, as a folder named like one is not: passed over without a word.
         "passed over like a folder", "it is larger than the 16777216 bytes a note may hold"},
        {"the update record", updater::RECORD_SIZE_LIMIT,
         [](TestApp& t) { return t.data_dir() / "updates" / std::string(updater::RECORD_FILE); },
         [](TestApp& t) {
             auto read = updater::read_pending_record(t.app().platform.files, t.data_dir() / "updates");
             auto* refused = std::get_if<updater::RecordRefused>(&read);
             return refused ? refused->reason : std::string("not refused");
         },
         "the record is not a file", "the record is too large"},
        {"models.json", std::size_t{1} << 20, [](TestApp& t) { return t.data_dir() / "models.json"; },
         [](TestApp& t) {
             LogRecorder log;
             // The built-in list, whatever that holds in this build.
             auto catalogue = models::load_catalogue(t.app().platform.files, t.data_dir());
             if (catalogue.size() != models::load_catalogue(t.app().platform.files, std::nullopt).size())
                 return std::string("not the built-in list");
             return logged_containing(log, "models: ");
         },
         "models: override manifest models.json is not a regular file (a folder, pipe, socket or device); using "
         "embedded default",
         "models: override manifest models.json is more than the 1048576 bytes a manifest may hold; using embedded "
         "default"},
        // A salt file longer than a salt is someone else's, passed over without a word.
        {"the log salt", 16, [](TestApp& t) { return t.data_dir() / std::string(redact::LOG_SALT_FILE); },
         [](TestApp& t) {
             LogRecorder log;
             auto salt = redact::choose_log_salt(t.app().platform.files, t.app().platform.system,
                                                 t.app().platform.clock, t.data_dir());
             if (!salt) return std::string("no salt");
             std::string line = logged_containing(log, "redact: ");
             return line.empty() ? std::string("a salt for this run only, unlogged") : line;
         },
         "it is not a regular file (a folder, pipe, socket or device), and it is left alone",
         "a salt for this run only, unlogged"},
    };
    const Hostile kinds[] = {Hostile::Fifo, Hostile::Socket, Hostile::LinkToDevZero, Hostile::LinkToFolder,
                             Hostile::OverTheBound};
    for (const auto& reader : readers) {
        for (Hostile kind : kinds) {
            SCOPED_TRACE(std::string(reader.name) + " as " + name_of(kind));
            TestApp t;
            const fs::path path = reader.file(t);
            put(kind, path, reader.bound);
            if (HasFatalFailure()) return;
            const fs::file_type before = type_at(path);

            reset_heap_peak();
            const std::size_t base = local_files_testing::heap_live();
            const auto started = std::chrono::steady_clock::now();
            const std::string said = reader.read(t);
            const auto took = std::chrono::steady_clock::now() - started;
            EXPECT_EQ(reader.then(t, kind), "");
            const std::size_t held = heap_peak() - base;

            const std::string& want = kind == Hostile::OverTheBound ? reader.too_large : reader.not_a_file;
            EXPECT_NE(said.find(want), std::string::npos) << "said: " << said;
            EXPECT_LT(took, AT_ONCE);
            // Under twice the bound, besides the few kilobytes any reader
            // needs for its paths and log lines (more than a salt's bound).
            EXPECT_LT(held, 2 * reader.bound + WORKING_MEMORY) << held << " bytes held";
            if (kind != Hostile::OverTheBound) {
                EXPECT_EQ(type_at(path), before) << "replaced";
            } else if (std::string_view(reader.name) != "settings") {
                // Only the settings save replaces a file over the bound, once it is copied aside.
                EXPECT_EQ(fs::file_size(path), reader.bound + 1);
            }
            std::printf("%-18s %-32s %6.2f ms %10zu bytes held\n", reader.name, name_of(kind),
                        std::chrono::duration<double, std::milli>(took).count(), held);
        }
    }
}

}  // namespace
}  // namespace zelmapp
