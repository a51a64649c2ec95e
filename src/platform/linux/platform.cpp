#include "platform/linux/platform.h"

namespace zelmapp::platform::lnx {

LinuxPlatform::LinuxPlatform()
    : platform_{desktop_, keyboard_, clipboard_, focus_, audio_, framework_, system_, threads_, clock_, files_} {}

}  // namespace zelmapp::platform::lnx
