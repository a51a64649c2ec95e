/*
 * Turns user values into short forms for log lines and keeps the salt those forms depend on. At
 * start-up establish_log_salt has choose_log_salt read or create the salt file, then hands the
 * answer to fill_log_salt, which publishes it once for the whole process. From then on tag, and
 * file through it, mix that salt into a SHA-256 digest; until then they work unsalted, so tags
 * made before and after the fill don't match. The url, cut_query_fragment and holds_tag functions
 * work on their argument alone and touch no shared state.
 */
#include "shell/redact.h"

#include <atomic>
#include <mutex>

#include <sodium.h>

#include "base/utf8.h"
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/system.h"
#include "shell/diag.h"
#include "shell/log_names.h"
#include "shell/safe_write.h"

namespace zelmapp::redact {
namespace {

constexpr const char* TARGET = "zelmapp_lib::redact";

// The write-once process salt: 0 empty, 1 being filled, 2 filled.
std::atomic<int> salt_state{0};
// Plain memory, not atomic: it may be read only after an acquire load has seen salt_state at 2,
// and nothing writes it after that.
LogSalt salt_value{};

LogSalt new_uuid_v4(platform::System& system) {
    LogSalt bytes{};
    system.random_bytes(bytes);
    bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return bytes;
}

std::string_view as_bytes(const LogSalt& salt) {
    return {reinterpret_cast<const char*>(salt.data()), salt.size()};
}

void warn_not_persisted(const std::filesystem::path& file, const std::string& error) {
    ZLOG_WARN(TARGET,
              "redact: could not persist {} ({}) \xE2\x80\x94 log tags stay salted but are regenerated at every "
              "launch, so they will not correlate across restarts",
              lib::file_name_for_log(file), error);
}

bool is_lower_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::optional<LogSalt> read_log_salt(platform::Files& files, const std::filesystem::path& path) {
    auto bytes = files.read_file_within(path, 16);
    if (!bytes || bytes->size() != 16) return std::nullopt;
    LogSalt salt{};
    for (std::size_t i = 0; i < 16; ++i) salt[i] = static_cast<uint8_t>((*bytes)[i]);
    return salt;
}

std::optional<LogSalt> choose_log_salt(platform::Files& files, platform::System& system, platform::Clock& clock,
                                       const std::optional<std::filesystem::path>& data_dir) {
    if (!data_dir) return std::nullopt;
    const auto path = *data_dir / LOG_SALT_FILE;
    if (auto existing = read_log_salt(files, path)) return existing;

    // The failure paths below fall back on this value, so the run's tags are salted even when
    // nothing could be saved.
    const LogSalt fresh = new_uuid_v4(system);
    (void)files.create_dirs(*data_dir);  // a failure shows as the file's own failure below
    auto created = files.create_new_file(path, as_bytes(fresh));
    if (created) {
        // On the disk before any tag relies on it: a power cut must not
        // leave an empty salt behind (a failed flush only costs that).
        (void)files.sync_file(path);
        (void)files.sync_dir(*data_dir);
        return fresh;
    }
    if (created.error().code != platform::fs_code::ALREADY_EXISTS) {
        warn_not_persisted(path, created.error().what);
        return fresh;
    }

    // Someone else made the file: another creator that won the race, or an
    // earlier run that was cut off while writing it.
    if (auto theirs = read_log_salt(files, path)) return theirs;
    auto current = files.read_file_within(path, 16);
    if (!current && platform::is_not_a_file(current.error())) {
        warn_not_persisted(path, "it is not a regular file (a folder, pipe, socket or device), and it is left alone");
        return fresh;
    }
    // Covers a file that failed to read as well as one that reached 16 bytes since the read above.
    // The run goes on with its own salt, without a warning.
    if (!current || current->size() >= 16) return fresh;  // not a short write of ours: never touched

    // A salt file shorter than a salt is a write that never finished. Left
    // alone it would give a fresh salt at every start for good, so it is
    // replaced whole; whoever reads it meanwhile sees the short file or
    // the full one, never a mixture.
    if (auto replaced = lib::atomic_write(files, clock, path, as_bytes(fresh)); !replaced) {
        warn_not_persisted(path, replaced.error().what);
        return fresh;
    }
    // Another process may have replaced the short file at the same time, so the salt now on disk
    // is preferred to `fresh`.
    if (auto settled = read_log_salt(files, path)) return settled;
    return fresh;
}

std::optional<LogSalt> establish_log_salt(platform::Files& files, platform::System& system, platform::Clock& clock,
                                          const std::optional<std::filesystem::path>& data_dir) {
    auto salt = choose_log_salt(files, system, clock, data_dir);
    if (salt) fill_log_salt(*salt);
    return salt;
}

void fill_log_salt(const LogSalt& salt) {
    int expected = 0;
    // Only the first caller moves 0 to 1. Others return at once, perhaps while the state is still
    // 1, so coming back from here doesn't prove that the salt can be read.
    if (!salt_state.compare_exchange_strong(expected, 1, std::memory_order_acq_rel)) return;
    salt_value = salt;
    // Pairs with the acquire loads in log_salt and tag: a thread that sees 2 also sees the
    // finished copy. Storing 2 before the copy would let a reader take half a salt.
    salt_state.store(2, std::memory_order_release);
}

std::optional<LogSalt> log_salt() {
    if (salt_state.load(std::memory_order_acquire) != 2) return std::nullopt;
    return salt_value;
}

bool log_salt_ready() { return salt_state.load(std::memory_order_acquire) == 2; }

// Keeps 32 of the digest's 256 bits, so two different texts can share a tag. Unsalted, "abc" has a
// digest starting ba 78 16 bf and gives "#ba7816bf": position 0 keeps its '#', and byte i fills
// positions 1 + 2i and 2 + 2i.
std::string salted_tag(const std::optional<LogSalt>& salt, std::string_view text) {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    if (salt) crypto_hash_sha256_update(&state, salt->data(), salt->size());
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(text.data()), text.size());
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    static constexpr char HEX[] = "0123456789abcdef";
    std::string out(9, '#');
    for (int i = 0; i < 4; ++i) {
        out[1 + 2 * i] = HEX[digest[i] >> 4];
        out[2 + 2 * i] = HEX[digest[i] & 0x0F];
    }
    return out;
}

std::string tag(std::string_view text) {
    if (salt_state.load(std::memory_order_acquire) == 2) return salted_tag(salt_value, text);
    return salted_tag(std::nullopt, text);
}

std::string file(const std::filesystem::path& path, std::string_view label) {
    const auto name = path.filename().string();
    if (!name.empty() && utf8::valid(name)) return tag(name);
    return tag(label);
}

std::string_view cut_query_fragment(std::string_view text) {
    text = text.substr(0, text.find('#'));
    return text.substr(0, text.find('?'));
}

std::string url(std::string_view address) {
    std::string_view scheme, rest = address;
    if (auto at = address.find("://"); at != std::string_view::npos) {
        scheme = address.substr(0, at);
        rest = address.substr(at + 3);
    }
    const auto slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    std::string_view path = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);

    // The last '@' is taken, so a password that itself holds an '@' is dropped whole.
    if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
    const std::string_view host = cut_query_fragment(authority);

    path = cut_query_fragment(path);
    std::string_view last;
    // Keeps the last segment that isn't empty. For "a/b/" it takes "a", then "b", then passes over
    // the empty end, which leaves "b".
    for (std::size_t from = 0; from <= path.size();) {
        auto end = path.find('/', from);
        if (end == std::string_view::npos) end = path.size();
        if (end > from) last = path.substr(from, end - from);
        from = end + 1;
    }

    std::string out;
    if (!scheme.empty()) {
        out.append(scheme);
        out.append("://");
    }
    out.append(host);
    if (!last.empty()) {
        out.append("/\xE2\x80\xA6/");
        out.append(last);
    }
    return out;
}

bool holds_tag(std::string_view text) {
    for (auto at = text.find('#'); at != std::string_view::npos; at = text.find('#', at + 1)) {
        if (text.size() - at < 9) return false;
        bool hex = true;
        for (std::size_t k = 1; k <= 8 && hex; ++k) hex = is_lower_hex(text[at + k]);
        // A ninth hex digit makes it a longer number: "#12345678" passes, "#123456789" doesn't.
        // The length is tested first, so the character after the tag is read only when there is
        // one.
        const bool ends = text.size() - at == 9 || !is_lower_hex(text[at + 9]);
        if (hex && ends) return true;
    }
    return false;
}

}  // namespace zelmapp::redact
