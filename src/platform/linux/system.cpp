/*
 * Answers questions about the running Linux machine and carries out process-level jobs: CPU
 * features, memory, disk space, folders, login autostart, spawning and random bytes. CPU features
 * are probed once at construction into a bit mask; the other facts are looked up again on each
 * call, so a changed environment or file shows at the next call. The folder lookups share helpers
 * that take absolute environment paths and fall back to the home folder. Querying and changing
 * autostart go through one path function, so both act on the same file, and the entry's text is
 * built by a separate function that may refuse the program's path.
 */
#include "platform/linux/system.h"

#include <malloc.h>
#include <pwd.h>
#include <sched.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/statvfs.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "base/os.h"
#include "platform/linux/clock.h"
#include "platform/posix_files.h"

// POSIX leaves this declaration to the program. spawn_process passes it on, so the child starts
// with our current environment.
extern char** environ;

namespace zelmapp::platform::lnx {
namespace {

namespace fs = std::filesystem;

// Querying, writing and removing all find the entry by this name; after a change, entries already
// written under the old name would no longer be found.
constexpr const char* kAutostartName = "in.qerv.zelmapp.desktop";

// Bits of our own mask, unrelated to the cpuid bit positions. A new feature needs a bit here, a
// row in kFeatureNames and a test in detect_features.
enum Feature : uint32_t {
    kSse42 = 1u << 0,
    kAvx = 1u << 1,
    kAvx2 = 1u << 2,
    kBmi2 = 1u << 3,
    kFma = 1u << 4,
    kF16c = 1u << 5,
};

struct FeatureName {
    std::string_view name;
    Feature bit;
};

constexpr std::array<FeatureName, 6> kFeatureNames = {{
    {"sse4.2", kSse42},
    {"avx", kAvx},
    {"avx2", kAvx2},
    {"bmi2", kBmi2},
    {"fma", kFma},
    {"f16c", kF16c},
}};

// Returns the mask that cpu_has tests. On processors other than x86 the probe is compiled out and
// the mask stays 0, so every feature reads as absent.
uint32_t detect_features() {
    uint32_t found = 0;
#if defined(__x86_64__) || defined(__i386__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return 0;
    const bool sse42 = ecx & (1u << 20);
    const bool fma = ecx & (1u << 12);
    const bool osxsave = ecx & (1u << 27);
    const bool avx = ecx & (1u << 28);
    const bool f16c = ecx & (1u << 29);
    // The YMM registers are usable only when the OS saves them on a context
    // switch: XCR0 must have the SSE (bit 1) and AVX (bit 2) state enabled.
    bool ymm = false;
    // xgetbv is an invalid instruction unless the OS has set OSXSAVE, so this check must come
    // first.
    if (osxsave) {
        uint32_t xcr0_lo = 0, xcr0_hi = 0;
        __asm__ volatile("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
        // Both bits are required: a low half of 0x7 gives 0x6 and passes, while 0x3 (no AVX state)
        // gives 0x2 and fails.
        ymm = (xcr0_lo & 0x6u) == 0x6u;
    }
    // SSE4.2 here and BMI2 below do not use the YMM registers, so they count without the ymm test.
    if (sse42) found |= kSse42;
    if (avx && ymm) found |= kAvx;
    if (fma && ymm) found |= kFma;
    if (f16c && ymm) found |= kF16c;
    unsigned max_leaf = __get_cpuid_max(0, nullptr);
    // Leaf 7 holds AVX2 and BMI2. Asking for a leaf above the CPU's maximum can return another
    // leaf's data, so the maximum is checked first.
    if (max_leaf >= 7) {
        __cpuid_count(7, 0, eax, ebx, ecx, edx);
        if ((ebx & (1u << 5)) && ymm) found |= kAvx2;
        if (ebx & (1u << 8)) found |= kBmi2;
    }
#endif
    return found;
}

// Keeps unset (none) apart from set but empty (an empty string); env() passes that difference on
// to its callers.
std::optional<std::string> getenv_str(const char* name) {
    const char* v = std::getenv(name);
    if (v == nullptr) return std::nullopt;
    return std::string(v);
}

// An absolute, non-empty environment path, else none.
std::optional<fs::path> env_dir(const char* name) {
    auto v = getenv_str(name);
    if (!v || v->empty() || (*v)[0] != '/') return std::nullopt;
    return fs::path(*v);
}

// An unset, empty or relative HOME falls through to the password database.
std::optional<fs::path> home_dir() {
    if (auto home = env_dir("HOME")) return home;
    struct passwd pw{};
    struct passwd* found = nullptr;
    std::array<char, 4096> buf{};
    // getpwuid_r returns 0 even when the user has no entry, so `found` is tested too. The strings
    // in `pw` point into `buf`, so the path is copied out before returning.
    if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && pw.pw_dir &&
        pw.pw_dir[0] == '/')
        return fs::path(pw.pw_dir);
    return std::nullopt;
}

// The value of KEY in an os-release file, unquoted.
std::optional<std::string> os_release_value(const std::string& key) {
    for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
        std::ifstream in(file);
        if (!in) continue;
        std::string line;
        while (std::getline(in, line)) {
            // The match is anchored at the line's start and includes the equals sign, so a search
            // for NAME does not stop at PRETTY_NAME=.
            if (line.rfind(key + "=", 0) != 0) continue;
            std::string raw = line.substr(key.size() + 1);
            if (raw.size() >= 2 && (raw.front() == '"' || raw.front() == '\'') && raw.back() == raw.front()) {
                char quote = raw.front();
                std::string out;
                for (size_t i = 1; i + 1 < raw.size(); ++i) {
                    // In double quotes a backslash is dropped and the next character kept. The
                    // bound leaves out the closing quote: for "a\" the size is 4 and the backslash
                    // is at 2, so 2 + 2 < 4 fails and the backslash stays as text.
                    if (quote == '"' && raw[i] == '\\' && i + 2 < raw.size()) ++i;
                    out += raw[i];
                }
                return out;
            }
            return raw;
        }
        // The first file that opens settles the answer, even without the key; the second is tried
        // when the first cannot be opened.
        return std::nullopt;
    }
    return std::nullopt;
}

// One argument of a desktop entry's Exec key, always in double quotes, with
// the quoting rule's escapes (" ` $ \) and then the string rule's (\ again),
// and % doubled so no field code is read into it.
std::string exec_argument(const std::string& arg) {
    // Two passes, in this order, because a reader undoes the string rule before the quoting rule.
    // The argument a$b becomes "a\$b" and then "a\\$b"; a single backslash ends up as four.
    std::string quoted = "\"";
    for (char c : arg) {
        if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string out;
    for (char c : quoted) {
        if (c == '%') out += "%%";
        else if (c == '\\') out += "\\\\";
        else out += c;
    }
    return out;
}

Error io_error(std::string_view what, int err) {
    return Error::make("io", fmt::format("{} failed: {}", what, std::generic_category().message(err)));
}

}  // namespace

LinuxSystem::LinuxSystem() : features_(detect_features()) {}

bool LinuxSystem::cpu_has(std::string_view feature) const {
    // Names match exactly, case included. An unknown name gives false, the same answer as a
    // feature the CPU lacks.
    for (const auto& f : kFeatureNames)
        if (f.name == feature) return (features_ & f.bit) != 0;
    return false;
}

std::string LinuxSystem::os_version() const {
    struct utsname u{};
    std::string kernel = ::uname(&u) == 0 ? fmt::format("{} {}", u.sysname, u.release) : std::string("Linux");
    if (auto pretty = os_release_value("PRETTY_NAME"); pretty && !pretty->empty())
        return fmt::format("{} ({})", kernel, *pretty);
    return kernel;
}

// Users of any desktop here know the system as Linux; the desktop's own name
// is not always set, and is not the part that answers for windows or sound.
std::string LinuxSystem::system_name() const { return "Linux"; }

Result<MemoryInfo> LinuxSystem::memory() const {
    std::ifstream in("/proc/meminfo");
    if (!in) return fail("unavailable", "The memory figures cannot be read.");
    MemoryInfo info;
    bool total = false, available = false;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string key;
        uint64_t kib = 0;
        // Extraction stops at white space, so the key keeps its colon. Lines without a number in
        // second place are skipped.
        if (!(fields >> key >> kib)) continue;
        if (key == "MemTotal:") {
            // The kernel gives these figures in units of 1024 bytes: 16000 becomes 16384000.
            info.total_bytes = kib * 1024;
            total = true;
        } else if (key == "MemAvailable:") {
            info.available_bytes = kib * 1024;
            available = true;
        }
    }
    if (!total || !available) return fail("unavailable", "The memory figures cannot be read.");
    return info;
}

Result<uint64_t> LinuxSystem::disk_free(const fs::path& path) const {
    struct statvfs vfs{};
    if (::statvfs(path.c_str(), &vfs) != 0) return std::unexpected(io_error("statvfs", errno));
    // f_bavail counts blocks of f_frsize bytes, so 1000 blocks of 4096 are 4096000 bytes. Both are
    // widened first so the product is computed in 64 bits.
    return static_cast<uint64_t>(vfs.f_bavail) * static_cast<uint64_t>(vfs.f_frsize);
}

unsigned LinuxSystem::processor_count() const { return os::usable_processors().value_or(1u); }

int32_t LinuxSystem::package_identity_probe() const { return 15700; }

std::optional<fs::path> LinuxSystem::local_data_root() const {
    if (auto data = env_dir("XDG_DATA_HOME")) return data;
    if (auto home = home_dir()) return *home / ".local" / "share";
    return std::nullopt;
}

// A string_view need not end in NUL, which getenv requires, hence the copy.
std::optional<std::string> LinuxSystem::env(std::string_view name) const { return getenv_str(std::string(name).c_str()); }

std::optional<fs::path> LinuxSystem::executable_path() const {
    std::array<char, 4096> buf{};
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return std::nullopt;
    // readlink writes no terminating NUL, so the length comes from its return value.
    return fs::path(std::string(buf.data(), static_cast<size_t>(n)));
}

Result<std::string> autostart_entry(const std::string& program) {
    // A line break would end the Exec line and start a key of its own.
    if (program.find_first_of("\r\n") != std::string::npos || program.find('\0') != std::string::npos)
        return fail("refused", "The program's path holds a line break, so it cannot be written into an autostart entry.");
    // The --silent flag stands outside the quoted argument, so it reaches the program as an
    // argument of its own.
    return fmt::format(
        "[Desktop Entry]\n"
        "Type=Application\n"
        "Name=ZelmApp\n"
        "Exec={} --silent\n"
        "Terminal=false\n"
        "X-GNOME-Autostart-enabled=true\n",
        exec_argument(program));
}

std::optional<fs::path> autostart_entry_path() {
    std::optional<fs::path> config = env_dir("XDG_CONFIG_HOME");
    if (!config) {
        auto home = home_dir();
        if (!home) return std::nullopt;
        config = *home / ".config";
    }
    return *config / "autostart" / kAutostartName;
}

Result<bool> LinuxSystem::launch_at_login_registered() const {
    auto path = autostart_entry_path();
    if (!path) return fail("unavailable", "The autostart folder cannot be named.");
    PosixFiles files;
    auto text = files.read_file(*path);
    if (!text) {
        // A missing file or folder is a plain "not registered"; other read failures are errors, so
        // an unreadable entry is not mistaken for an absent one.
        if (text.error().code == fs_code::NOT_FOUND || text.error().code == fs_code::PATH_NOT_FOUND) return false;
        return fail("io", text.error().what);
    }
    std::istringstream lines(*text);
    std::string line;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line == "Hidden=true") return false;
    }
    return true;
}

Status LinuxSystem::set_launch_at_login(bool enabled) {
    auto path = autostart_entry_path();
    if (!path) return fail("unavailable", "The autostart folder cannot be named.");
    PosixFiles files;
    if (!enabled) {
        // Removing an entry that is not there counts as success, so turning autostart off twice is
        // fine.
        auto removed = files.remove_file(*path);
        if (!removed && removed.error().code != fs_code::NOT_FOUND && removed.error().code != fs_code::PATH_NOT_FOUND)
            return fail("io", removed.error().what);
        return {};
    }
    // Enabling rewrites the whole entry each time, which picks up the program's present path and
    // drops a Hidden=true line.
    auto exe = executable_path();
    if (!exe) return fail("unavailable", "The program file cannot be named.");
    auto entry = autostart_entry(exe->string());
    if (!entry) return std::unexpected(entry.error());
    if (auto made = files.create_dirs(path->parent_path()); !made) return fail("io", made.error().what);
    // Written beside the entry and renamed over it, so the desktop never reads
    // half of it. The autostart folder is the desktop's, so nothing else of
    // ours is left in it.
    fs::path staged = path->parent_path() / (path->filename().string() + ".zelmapp-new");
    if (auto written = files.write_file(staged, *entry, true); !written) {
        (void)files.remove_file(staged);
        return fail("io", written.error().what);
    }
    // Both names are in one folder, so the rename stays on one file system. If it fails, the
    // staged file is cleaned up before the error is returned.
    if (auto moved = files.rename_over(staged, *path); !moved) {
        (void)files.remove_file(staged);
        return fail("io", moved.error().what);
    }
    return {};
}

Status LinuxSystem::spawn_process(const fs::path& program, const std::vector<std::string>& args) {
    std::vector<std::string> storage;
    // argv points into these strings, so `storage` must be complete before the pointers are taken
    // and stay unchanged until the spawn; growing it could move them.
    storage.reserve(args.size() + 1);
    storage.push_back(program.string());
    storage.insert(storage.end(), args.begin(), args.end());
    std::vector<char*> argv;
    argv.reserve(storage.size() + 1);
    for (auto& s : storage) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    // posix_spawn returns the error number itself rather than setting errno. It takes a path and
    // does not search PATH.
    int err = ::posix_spawn(&pid, storage[0].c_str(), nullptr, nullptr, argv.data(), environ);
    if (err != 0)
        return fail("spawn", fmt::format("The program could not be started: {}.", std::generic_category().message(err)));
    try {
        // The thread captures pid by value because it outlives this call. waitpid is repeated when
        // a signal interrupts it, or the child would stay unreaped.
        std::thread([pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    } catch (const std::system_error&) {
        // No reaper thread: the child is left to become a zombie until we exit.
    }
    return {};
}

void LinuxSystem::release_free_memory() { ::malloc_trim(0); }

void LinuxSystem::random_bytes(std::span<uint8_t> out) {
    size_t done = 0;
    while (done < out.size()) {
        // getrandom may fill less than was asked, so the loop goes on from `done`. An interrupted
        // call is retried; other errors leave the rest to the fallback.
        ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        done += static_cast<size_t>(n);
    }
    // There is no way to report failure to the caller, so the bytes still missing come from
    // random_device, one draw per byte with the low eight bits kept.
    if (done < out.size()) {
        std::random_device rd;
        for (size_t i = done; i < out.size(); ++i) out[i] = static_cast<uint8_t>(rd());
    }
}

}  // namespace zelmapp::platform::lnx
