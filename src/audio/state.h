// Shared state objects of audio capture.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/threads.h"

namespace zelmapp {

namespace audio {
// The handle of one running listen worker.
class ListenSession;
}  // namespace audio

// The running capture session, if any.
struct AudioSession {
    std::mutex mu;
    std::shared_ptr<audio::ListenSession> session;
};

// The chosen microphone's name (settings key mic); none is the system's default.
struct SelectedMic {
    std::mutex mu;
    std::optional<std::string> name;
};

// A running microphone test: the stop flag it shares with its worker, and the
// worker's thread (none when the thread could not be started). A test counts
// as running while its stop flag is held, even after the worker has ended.
struct HeldMicTest {
    std::shared_ptr<std::atomic<bool>> stop;
    std::unique_ptr<platform::ThreadHandle> thread;
};

struct MicTest {
    std::mutex mu;
    std::optional<HeldMicTest> test;
};

// True while the user presses or drags the pill; the listen worker does not
// stop on silence meanwhile. Shared so that a worker can keep its own reference.
struct PillInteraction {
    std::shared_ptr<std::atomic<bool>> active = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace zelmapp
