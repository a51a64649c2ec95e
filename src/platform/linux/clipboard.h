// The clipboard on Linux. Not wired to X11 selections yet: every operation
// answers "unavailable"; the sequence number stays 0.
#pragma once

#include "platform/clipboard.h"

namespace zelmapp::platform::lnx {

class LinuxClipboard final : public Clipboard {
public:
    Status open() override;
    void close() override {}
    Status empty() override;
    Result<std::optional<std::string>> text() override;
    Status set_text(const std::string& text, bool private_entry) override;
    uint32_t sequence_number() const override { return 0; }
};

}  // namespace zelmapp::platform::lnx
