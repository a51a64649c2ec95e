/*
 * Builds the facts block from compile-time and gathered values, and hands finished texts to the
 * diagnostic log as single entries. Redaction runs at two levels. system_info tests its values one
 * at a time, so a refused value loses its own line and the rest of the block survives.
 * queue_dictation_report then tests the whole text line by line and, on a failure, logs a reason
 * in its place.
 */
#include "shell/facts.h"

#include <algorithm>
#include <charconv>
#include <mutex>

#include <fmt/format.h>

#include "context/identity.h"
#include "shell/app.h"
#include "shell/diag_file.h"
#include "shell/log_names.h"
#include "shell/redact.h"

namespace zelmapp::diag {
namespace {

#if defined(_WIN32)
constexpr std::string_view OS_WORD = "windows";
#elif defined(__linux__)
constexpr std::string_view OS_WORD = "linux";
#else
constexpr std::string_view OS_WORD = "unknown";
#endif

#if defined(__x86_64__) || defined(_M_X64)
// The target the compiler built for, not the processor found at run time: an x86_64 build under
// emulation still says x86_64. GCC defines the first macro of each pair, MSVC the second.
constexpr std::string_view ARCH_WORD = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr std::string_view ARCH_WORD = "aarch64";
#else
constexpr std::string_view ARCH_WORD = "unknown";
#endif

#if defined(ZELMAPP_GIT_COMMIT)
constexpr std::string_view GIT_COMMIT = ZELMAPP_GIT_COMMIT;
#else
constexpr std::string_view GIT_COMMIT = "";
#endif

// Set by the build when it knows whether the tree had local changes.
#if defined(ZELMAPP_GIT_TREE_STATE)
constexpr std::string_view GIT_TREE_STATE = ZELMAPP_GIT_TREE_STATE;
#else
constexpr std::string_view GIT_TREE_STATE = "";
#endif

bool digit(char c) { return c >= '0' && c <= '9'; }

// The limit is 120 bytes, not characters. A refused value is replaced by a reason that repeats
// nothing from it, and since redact_reason refuses line breaks, a value cannot add lines to the
// block. The label is printed untested.
std::string fact_line(std::string_view label, std::string_view value) {
    if (value.size() > 120) return fmt::format("{}: WITHHELD, it was longer than one of these facts should be\n", label);
    if (auto reason = redact_reason(value)) return fmt::format("{}: WITHHELD, {}\n", label, *reason);
    return fmt::format("{}: {}\n", label, value);
}

// An empty result means the text may be logged. A tag counts against it only while the salt is not
// ready.
std::string withheld_reason(std::string_view text, bool salt_ready) {
    if (auto reason = entry_withheld_reason(text)) return *reason;
    if (!salt_ready && redact::holds_tag(text)) return "it held a tag made before the log salt was ready";
    return {};
}

}  // namespace

std::string_view tree_state_name(TreeState state) {
    switch (state) {
        case TreeState::Clean: return "clean";
        case TreeState::Modified: return "modified";
        case TreeState::Unknown: break;
    }
    return "unknown";
}

BuildFacts build_facts() {
    BuildFacts facts;
    facts.version = std::string(APP_VERSION);
    facts.os = std::string(OS_WORD);
    facts.arch = std::string(ARCH_WORD);
    facts.channel = "stable";
    // A full 40-character hash is left out, and the block prints "unknown". At 12 characters the
    // id stays below the run of 16 that redact_reason can take for a key.
    if (GIT_COMMIT.size() >= 7 && GIT_COMMIT.size() <= 12) facts.build_id = std::string(GIT_COMMIT);
    facts.tree = GIT_TREE_STATE == "clean"      ? TreeState::Clean
                 : GIT_TREE_STATE == "modified" ? TreeState::Modified
                                                : TreeState::Unknown;
    return facts;
}

std::optional<OsVersion> parse_os_version(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Starts only at the first digit of a number: "Release 7 v6.1" tries the lone 7, finds no
        // second part and goes on to give 6.1.0.
        if (!digit(text[i]) || (i > 0 && digit(text[i - 1]))) continue;
        uint32_t parts[3] = {0, 0, 0};
        std::size_t count = 0, at = i;
        while (count < 3 && at < text.size() && digit(text[at])) {
            auto [end, ec] = std::from_chars(text.data() + at, text.data() + text.size(), parts[count]);
            // A part too large for 32 bits ends the attempt and stays 0: "10.0.99999999999" gives
            // 10.0.0.
            if (ec != std::errc()) break;
            at = static_cast<std::size_t>(end - text.data());
            ++count;
            // The dot is stepped over only when a digit follows, so "10.0." stops at two parts. A
            // fourth part is ignored.
            if (count < 3 && at + 1 < text.size() && text[at] == '.' && digit(text[at + 1]))
                ++at;
            else
                break;
        }
        if (count >= 2) return OsVersion{parts[0], parts[1], parts[2]};
    }
    return std::nullopt;
}

std::string system_info(const BuildFacts& build, const SystemFacts& facts) {
    std::string platform = fmt::format("{} {}", build.os, build.arch);
    if (facts.os_version)
        platform += fmt::format(" (version {}.{}.{})", facts.os_version->major, facts.os_version->minor,
                                facts.os_version->build);
    // The load state joins the name in one value, so the 120-byte limit covers both. The FellBack
    // text takes 64 bytes, which leaves 56 for the name; a long failure sentence withholds the
    // name with it.
    std::string model = facts.speech_model;
    if (facts.load == ModelLoadState::Loading)
        model += " (still loading)";
    else if (facts.load == ModelLoadState::FellBack)
        model += " \xE2\x80\x94 it would NOT load, so the built-in English model is running";
    else if (facts.load == ModelLoadState::Failed && facts.load_failure)
        model += " \xE2\x80\x94 not loaded: " + *facts.load_failure;

    std::string block;
    block += fact_line("App version   ", build.version);
    block += fact_line("Build         ",
                       fmt::format("{} {}", build.build_id.value_or("unknown"), tree_state_name(build.tree)));
    block += fact_line("Update channel", build.channel);
    block += fact_line("Platform      ", platform);
    block += fact_line("Typing method ", facts.typing);
    block += fact_line("Dictation mode", facts.mode);
    block += fact_line("Speech model  ", model);
    for (const auto& line : facts.more) block += fact_line(line.label, line.value);
    return block;
}

void queue_dictation_report(DiagnosticLog& log, std::string_view text) {
    const std::string time = log.now_text();
    // Lines from fact_line are tested again here, now with their labels.
    if (auto reason = withheld_reason(text, log.salt_ready()); !reason.empty()) {
        log.enqueue(fmt::format("[{}] REPORT WITHHELD, {}\n", time, reason));
        return;
    }
    log.enqueue(std::string(text));
}

void queue_dictation_report(std::string_view text) { queue_dictation_report(process_log(), text); }


}  // namespace zelmapp::diag
