// The folder record the data-and-storage page shows: where the data, the
// notes, History and the speech models are kept.
#pragma once

#include <expected>
#include <string>

#include <nlohmann/json.hpp>

#include "base/result.h"

namespace zelmapp {
struct App;
}

namespace zelmapp::commands {

struct DataPaths {
    std::string data_dir;
    std::string notes_dir;
    std::string history_file;
    std::string models_dir;
};
nlohmann::ordered_json to_json(const DataPaths& paths);

Result<DataPaths> data_paths(App& app);

}  // namespace zelmapp::commands
