#include "platform/linux/clipboard.h"

namespace zelmapp::platform::lnx {
namespace {

std::unexpected<Error> unavailable() { return fail("unavailable", "The clipboard is not available yet."); }

}  // namespace

Status LinuxClipboard::open() { return unavailable(); }
Status LinuxClipboard::empty() { return unavailable(); }
Result<std::optional<std::string>> LinuxClipboard::text() { return unavailable(); }
Status LinuxClipboard::set_text(const std::string&, bool) { return unavailable(); }

}  // namespace zelmapp::platform::lnx
