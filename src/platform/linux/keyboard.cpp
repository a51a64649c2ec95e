#include "platform/linux/keyboard.h"

namespace zelmapp::platform::lnx {

Status LinuxKeyboard::type_text(const std::string&) {
    return fail("unavailable", "Typing into other programs is not available yet.");
}

Status LinuxKeyboard::send_chord(const std::vector<std::string>&) {
    return fail("unavailable", "Typing into other programs is not available yet.");
}

}  // namespace zelmapp::platform::lnx
