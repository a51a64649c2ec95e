// The facts block (the build and the machine, written once per start and at
// the top of the diagnostic summary) and the dictation reports: entries of
// the diagnostic log that are not ordinary log lines. Each goes to the log as
// one entry, withheld whole when any of its lines fails the redaction test.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelmapp {
struct App;
}

namespace zelmapp::diag {

class DiagnosticLog;

enum class TreeState { Clean, Modified, Unknown };
std::string_view tree_state_name(TreeState state);

// Compiled into the program.
struct BuildFacts {
    std::string version;
    std::string os;    // "windows", "linux"
    std::string arch;  // "x86_64"
    std::string channel;
    std::optional<std::string> build_id;  // the source revision, when it has 7 to 12 characters
    TreeState tree = TreeState::Unknown;
};
BuildFacts build_facts();

// FellBack: the selected model would not load and the built-in one runs;
// Failed: no model runs at all.
enum class ModelLoadState { Loading, Loaded, FellBack, Failed };

// One more "{label}: {value}" line of the block, offered by a subsystem
// (the label padded to 14 characters like the others).
struct FactLine {
    std::string label;
    std::string value;
    bool operator==(const FactLine&) const = default;
};

struct OsVersion {
    uint32_t major = 0, minor = 0, build = 0;
    bool operator==(const OsVersion&) const = default;
};

// Gathered at the moment of asking.
struct SystemFacts {
    std::string typing = "Paste";          // "Type" or "Paste"
    std::string mode = "Polished (flow)";  // or "Live (instant)"
    // The selected identifier when the catalogue knows it, else a fixed text.
    std::string speech_model;
    ModelLoadState load = ModelLoadState::Loading;
    std::optional<std::string> load_failure;  // Failed: why, as a sentence
    std::optional<OsVersion> os_version;
    std::vector<FactLine> more;  // after the speech model, in this order
};

// What the facts say about the speech model comes from the recognition
// subsystem: the identifiers of its catalogue and how the selected model's
// load went.
struct ModelFacts {
    std::vector<std::string> known_ids;
    ModelLoadState load = ModelLoadState::Loading;
    std::optional<std::string> load_failure;  // Failed: why, as a sentence
    bool builtin = true;                      // whether this build carries a built-in model
    std::vector<FactLine> more;  // e.g. the processor variant the speech library runs on
};

// The first "major.minor[.build]" in the system's version text.
std::optional<OsVersion> parse_os_version(std::string_view text);

// The facts block: "{label}: {value}" lines with 14-character labels.
std::string system_info(const BuildFacts& build, const SystemFacts& facts);

// Hands a report (or the facts block) to the log as one entry, or
// "[time] REPORT WITHHELD, <reason>" when any of its lines fails the test.
void queue_dictation_report(std::string_view text);
void queue_dictation_report(DiagnosticLog& log, std::string_view text);

}  // namespace zelmapp::diag
