// The notification-area icon as a platform service: created once with its
// menu and handlers, its menu replaced whole afterwards.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace zelmapp::platform {

struct TrayRow {
    // Radio: one of a run of adjacent Radio rows, of which one is checked.
    enum class Kind : uint8_t { Item, Check, Separator, Submenu, Radio };
    Kind kind = Kind::Item;
    std::string id;
    std::string label;
    bool enabled = true;
    bool checked = false;
    std::vector<TrayRow> rows;  // Submenu
    bool operator==(const TrayRow&) const = default;
};
using TrayMenu = std::vector<TrayRow>;

// What happened on the icon itself.
struct TrayIconEvent {
    enum class Kind : uint8_t { Click, DoubleClick, Enter, Move, Leave };
    enum class Button : uint8_t { Left, Right, Middle };
    Kind kind = Kind::Click;
    Button button = Button::Left;
    bool up = true;  // Click: the button was released
};

class TrayHost {
public:
    virtual ~TrayHost() = default;
    // Main thread. The handlers are called on the main thread.
    virtual Status create(const std::string& id, const std::string& tooltip, TrayMenu menu,
                          std::function<void(const std::string& row_id)> on_menu,
                          std::function<void(const TrayIconEvent&)> on_icon) = 0;
    virtual bool exists(const std::string& id) const = 0;
    // Any thread.
    virtual Status set_menu(const std::string& id, TrayMenu menu) = 0;
};

}  // namespace zelmapp::platform
