// The values of the preferences the settings record holds, shared with the
// subsystems that use them: the record stores them, and delivery, History,
// the pill and the transforms keep them in their state objects.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace zelmapp {

// How text reaches the target: pasted through the clipboard, or typed.
enum class InjectMethod : uint8_t { Paste, Type };

constexpr std::string_view inject_method_name(InjectMethod method) {
    return method == InjectMethod::Type ? "type" : "paste";
}

// History's row limit when the user has not chosen one.
inline constexpr uint32_t HISTORY_DEFAULT_LIMIT = 200;

// The pill's one optional action (settings key pill_slot).
enum class PillSlotAction : uint8_t { OpenZelmpad };

// Write `to` where the speech model wrote `from`.
struct DictionaryRule {
    std::string from;
    std::string to;
    bool operator==(const DictionaryRule&) const = default;
};

// Type `expansion` when `trigger` is spoken.
struct Snippet {
    std::string trigger;
    std::string expansion;
};

// One of the user's own prompts as stored.
struct Prompt {
    std::string id;
    std::string name;
    std::string body;
};

}  // namespace zelmapp
