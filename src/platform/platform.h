// The platform handed to the core at start-up, by reference; the core holds
// no platform singletons of its own.
#pragma once

#include "platform/audio_host.h"
#include "platform/clipboard.h"
#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/focus_probe.h"
#include "platform/framework.h"
#include "platform/keyboard.h"
#include "platform/system.h"
#include "platform/threads.h"

namespace zelmapp::platform {

struct Platform {
    Desktop& desktop;
    Keyboard& keyboard;
    Clipboard& clipboard;
    FocusProbe& focus;
    AudioHost& audio;
    Framework& framework;
    System& system;
    Threads& threads;
    Clock& clock;
    Files& files;
};

}  // namespace zelmapp::platform
