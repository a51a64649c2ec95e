// The whole Linux desktop in one object, for the program's start-up.
// Members are built in the order declared and destroyed in reverse.
#pragma once

#include "platform/linux/audio_host.h"
#include "platform/linux/clipboard.h"
#include "platform/linux/clock.h"
#include "platform/linux/desktop.h"
#include "platform/linux/files.h"
#include "platform/linux/focus_probe.h"
#include "platform/linux/framework.h"
#include "platform/linux/keyboard.h"
#include "platform/linux/system.h"
#include "platform/linux/threads.h"
#include "platform/platform.h"

namespace zelmapp::platform::lnx {

// Bounds the C library's allocator for a program that runs for days and
// makes large short-lived buffers (each decode's compute buffers): at most two
// allocator arenas however many threads come and go, and blocks of 1 MiB or
// more mapped on their own, so freeing them gives the memory back at once
// instead of leaving it in whichever arena the decoding thread used. Call
// first in main, before any thread starts.
void bound_allocator();

class LinuxPlatform {
public:
    LinuxPlatform();
    LinuxPlatform(const LinuxPlatform&) = delete;
    LinuxPlatform& operator=(const LinuxPlatform&) = delete;

    // What the core receives.
    Platform& platform() { return platform_; }

    LinuxFramework& framework() { return framework_; }
    LinuxSystem& system() { return system_; }
    LinuxClipboard& clipboard() { return clipboard_; }

private:
    LinuxClock clock_;
    LinuxFiles files_;
    LinuxThreads threads_;
    LinuxSystem system_;
    LinuxFramework framework_;
    LinuxDesktop desktop_;
    LinuxKeyboard keyboard_;
    LinuxClipboard clipboard_;
    LinuxFocusProbe focus_;
    LinuxAudioHost audio_;
    Platform platform_;
};

}  // namespace zelmapp::platform::lnx
