// Helpers of the diagnostic-log tests: a temporary folder, file reading and
// writing, log capture and golden files.
#pragma once

#include <stdlib.h>
#include <time.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "log_recorder.h"
#include "test_support.h"
#include "shell/diag.h"

namespace zelmapp::diag_testing {

namespace fs = std::filesystem;

using test_support::LogRecorder;

// Time stamps in the golden files are UTC.
inline const bool utc_time_zone = [] {
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    return true;
}();

using test_support::read_file;
using test_support::TempDir;

inline void write_file(const fs::path& path, std::string_view bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Compares `actual` with tests/shell/diag/golden/<name>; ZELMAPP_UPDATE_GOLDEN=1
// rewrites the file instead.
inline void expect_golden(const std::string& name, const std::string& actual) {
    const fs::path golden = fs::path(__FILE__).parent_path() / "golden" / name;
    if (const char* update = ::getenv("ZELMAPP_UPDATE_GOLDEN"); update && std::string_view(update) == "1") {
        write_file(golden, actual);
        return;
    }
    ASSERT_TRUE(fs::exists(golden)) << "missing golden file " << golden;
    EXPECT_EQ(read_file(golden), actual) << "differs from golden file " << name;
}

}  // namespace zelmapp::diag_testing
