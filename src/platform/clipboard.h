// The system clipboard.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

namespace zelmapp::platform {

class Clipboard {
public:
    virtual ~Clipboard() = default;
    // Opens the clipboard for this process; fails with code "busy" while another program holds it.
    virtual Status open() = 0;
    virtual void close() = 0;
    virtual Status empty() = 0;
    // Unicode text on the clipboard, none when it holds no text.
    virtual Result<std::optional<std::string>> text() = 0;
    // Writes text; `private_entry` keeps it out of clipboard history, sync and monitors.
    virtual Status set_text(const std::string& text, bool private_entry) = 0;
    // Rises with every change of the clipboard's contents.
    virtual uint32_t sequence_number() const = 0;
};

}  // namespace zelmapp::platform
