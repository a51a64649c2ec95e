#include "platform/linux/desktop.h"

namespace zelmapp::platform::lnx {
namespace {

std::unexpected<Error> unavailable() { return fail("unavailable", "The desktop cannot be asked about windows yet."); }

}  // namespace

Result<uint32_t> LinuxDesktop::process_id(WindowId) const { return unavailable(); }
Result<std::string> LinuxDesktop::class_name(WindowId) const { return unavailable(); }
Result<std::string> LinuxDesktop::image_path(uint32_t) const { return unavailable(); }
Status LinuxDesktop::bring_to_front(WindowId) { return unavailable(); }

}  // namespace zelmapp::platform::lnx
