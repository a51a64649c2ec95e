// Shared state objects of text delivery.
//
// Lock order: `PendingReports` before `DeliveryVerdict`; `PendingNotice`
// before `History`. No code takes them the other way round.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelmapp {

// How text reaches the target: pasted through the clipboard, or typed.
enum class InjectMethod : uint8_t { Paste, Type };

constexpr std::string_view inject_method_name(InjectMethod method) {
    return method == InjectMethod::Type ? "type" : "paste";
}

// The delivery method and the trailing-space switch, each behind its own
// lock. Readers take the method's lock only to copy it.
struct InjectSettings {
    std::mutex method_mu;
    InjectMethod method = InjectMethod::Paste;
    std::mutex trailing_space_mu;
    bool trailing_space = true;
};

// A dictation that was filed but not typed. It never carries the words: `row`
// names the History row that holds them.
struct DeliveryNotice {
    std::string message;   // the sentence the pill already said
    std::string headline;  // the failure window's headline
    std::optional<std::string> detail;
    bool fault = false;
    std::string row;
};

// The notice waiting for a window to show it; a new one replaces the old.
struct PendingNotice {
    std::mutex mu;
    std::optional<DeliveryNotice> notice;
};

// The History row whose card the failure window last put up; hiding the
// window keeps it, so a dismissed card does not come back.
struct Presented {
    std::mutex mu;
    std::optional<std::string> row;
};

// The running session's delivery record: which session is counted and how
// many of its deliveries are in flight. Every change is signalled on
// `changed`, so whoever waits for the deliveries to settle wakes.
struct DeliveryVerdict {
    std::mutex mu;
    std::condition_variable_any changed;
    std::optional<uint64_t> session_id;
    uint32_t pending = 0;
};

// One line of a dictation report waiting for the diagnostic log.
struct PendingReport {
    std::string line;
};

struct PendingReports {
    std::mutex mu;
    std::vector<PendingReport> rows;
};

}  // namespace zelmapp
