// Whether two targets are the same application, for the watchers that stand
// down when the user moves to another program.
#pragma once

#include <cstdint>

#include "transforms/powermode.h"

namespace zelmapp::worker {

inline constexpr uint8_t APP_DIFFERENT = 0;
inline constexpr uint8_t APP_SAME = 1;
inline constexpr uint8_t APP_CANNOT_TELL = 2;

// Another program against another program compares the program file names
// (ASCII, ignoring case); this program's windows compare their root windows;
// one of each is different. The pill, the taskbar, an unknown window or a
// program without a name on either side cannot be told.
uint8_t is_same_app(const powermode::TargetKind& captured, const powermode::TargetKind& current);

}  // namespace zelmapp::worker
