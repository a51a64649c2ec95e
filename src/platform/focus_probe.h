// The accessibility probe of the focused element: what the element that has
// the keyboard focus is, asked of the accessibility service (UI Automation on
// Windows, AT-SPI on Linux).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

namespace zelmapp::platform {

// UI Automation control type ids the core tells apart.
inline constexpr uint32_t CONTROL_TYPE_EDIT = 50004;
inline constexpr uint32_t CONTROL_TYPE_LIST_ITEM = 50007;
inline constexpr uint32_t CONTROL_TYPE_LIST = 50008;
inline constexpr uint32_t CONTROL_TYPE_DOCUMENT = 50030;
inline constexpr uint32_t CONTROL_TYPE_PANE = 50033;

struct FocusedElement {
    uint32_t control_type = 0;  // as UI Automation numbers it
    int64_t process_id = 0;     // negative when the service gave no usable id
    std::string framework;      // the framework id: "Chrome", "Win32", "DirectUI", ...
    enum class Value : uint8_t {
        Absent,     // no Value pattern
        Writable,   // a Value pattern that is not read-only
        ReadOnly,   // a read-only Value pattern
        ReadFails,  // the pattern is there but its read-only flag could not be read
    };
    Value value = Value::Absent;
    enum class Text : uint8_t { Absent, Present, QueryFails };
    Text text = Text::Absent;
    bool operator==(const FocusedElement&) const = default;
};

class FocusProbe {
public:
    virtual ~FocusProbe() = default;
    // The focused element; none when the service reports no focused element;
    // an error when the service cannot be reached or a query of the element
    // failed ("unavailable" where the platform has no such service).
    // Called on a short-lived probe thread of its own: it may block for as
    // long as the focused program takes to answer.
    virtual Result<std::optional<FocusedElement>> focused_element() = 0;
};

}  // namespace zelmapp::platform
