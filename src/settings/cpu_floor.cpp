/*
 * Compares the processor with the list of required features and reports a refusal.
 * missing_features comes first; a result that isn't empty goes to one of the refuse_to_start
 * overloads, and show_message then tells the user. Ending the process is left to the caller.
 */
#include "settings/cpu_floor.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "context/identity.h"
#include "platform/platform.h"
#include "shell/diag.h"

namespace zelmapp::cpu_floor {
namespace {

void log_refusal(const std::vector<std::string>& missing) {
    ZLOG_ERROR("zelmapp_lib::cpu_floor",
               "processor check: this processor lacks {}, which the speech engine is compiled to use; ZelmApp will "
               "not start",
               fmt::join(missing, " "));
}

}  // namespace

std::vector<std::string> missing_features(const platform::System& system) {
    std::vector<std::string> missing;
    for (auto feature : REQUIRED_FEATURES)
        if (!system.cpu_has(feature)) missing.emplace_back(feature);
    // Empty when the processor has all the required features.
    return missing;
}

void refuse_to_start(platform::Platform& platform, const std::vector<std::string>& missing) {
    diag::init_logger();
    // The message box says only that the processor is too old; the log keeps
    // which features were missing for whoever looks into it.
    if (auto dir = lib::data_dir(platform.system); dir && platform.files.create_dirs(*dir))
        diag::open_log(*dir, platform.files, platform.threads, platform.clock);
    // Logged after the attempt to open the file, so the line can reach it; a failed attempt
    // doesn't hold the line back.
    log_refusal(missing);
    // The process ends soon after this, so the line has to be written before returning.
    diag::flush();
}

void refuse_to_start(const platform::System&, const std::vector<std::string>& missing) {
    diag::init_logger();
    log_refusal(missing);
}

void show_message(platform::Framework& framework) {
    framework.message_box("ZelmApp",
                          "ZelmApp needs a newer processor. This computer's processor is missing features ZelmApp's "
                          "speech recognition requires (AVX2). ZelmApp will now close.",
                          platform::MessageIcon::Error);
}

}  // namespace zelmapp::cpu_floor
