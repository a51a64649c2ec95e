#include "platform/sim/platform.h"

namespace zelmapp::platform::sim {

SimPlatform::SimPlatform(std::optional<std::filesystem::path> local_data_root)
    : files_(clock_),
      system_(std::move(local_data_root)),
      keyboard_(desktop_),
      clipboard_(clock_),
      audio_(clock_),
      platform_{desktop_, keyboard_, clipboard_, focus_, audio_, framework_, system_, threads_, clock_, files_} {
    desktop_.attach(clock_, clipboard_);
    focus_.attach(clock_);
}

SimPlatform::~SimPlatform() { desktop_.stop_readers(); }

}  // namespace zelmapp::platform::sim
