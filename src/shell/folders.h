// Opening the program's folders in the file manager, and one row of the
// open-source notices.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::commands {

// Shows `folder` in the file manager. `log_name` is how the log names it,
// never the path.
Status open_in_file_manager(App& app, const std::filesystem::path& folder,
                            std::string_view log_name);

// Creates the data folder when missing, then shows it.
Status open_folder_task(App& app, const std::filesystem::path& data_dir);

struct OpenSourceNotice {
    std::string name;
    std::string by;
    std::vector<std::string> licences;
};
nlohmann::ordered_json to_json(const OpenSourceNotice& notice);

// Licence codes: 0 and 1 "MIT", 2 "Apache 2.0", 3 "CC BY 4.0", 4 "OFL 1.1", 5 "LGPL 2.1".
OpenSourceNotice build_notice_entry(std::string name, std::string by, std::initializer_list<uint8_t> licences);

}  // namespace zelmapp::commands
