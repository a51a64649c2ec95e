// The processor-feature floor: the speech engine is compiled for these
// instruction sets, so a processor without one of them would fault on its
// first vector instruction. Checked before anything else starts.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace zelmapp::platform {
class System;
class Framework;
struct Platform;
}  // namespace zelmapp::platform

namespace zelmapp::cpu_floor {

inline constexpr std::array<std::string_view, 6> REQUIRED_FEATURES = {"sse4.2", "avx", "avx2", "bmi2", "fma", "f16c"};

// The process's exit code when the processor is refused.
inline constexpr int EXIT_CODE = 3;

// The required features this processor lacks, in the order of REQUIRED_FEATURES.
std::vector<std::string> missing_features(const platform::System& system);

// Installs the logger, opens the diagnostic log in the data folder (created
// when missing; without a data folder the line goes to the console only),
// logs which features are missing and waits for the line to be written, at
// most 2 s. The caller then shows the message and ends with EXIT_CODE.
void refuse_to_start(platform::Platform& platform, const std::vector<std::string>& missing);
// The same without a log file: the line reaches the console only.
void refuse_to_start(const platform::System& system, const std::vector<std::string>& missing);

// The message box with no owner window; returns when the user closes it.
void show_message(platform::Framework& framework);

}  // namespace zelmapp::cpu_floor
