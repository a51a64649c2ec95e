// The fixture of the tests that fetch one file from the loopback model
// hosts into a folder of their own: the fetch, its progress records and what
// is left in the folder.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "recognition/support.h"
#include "recognition/downloads/support.h"

namespace zelmapp::downloads_test {

class DownloadFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Hosts::get().ready()) << "the openssl tool could not make the test authority";
        Hosts::get().reset();
        fs::create_directories(folder);
    }

    std::expected<void, models::DownloadError> fetch(const models::ModelCatalogEntry& entry,
                                                     models::CancelCheck cancel = {}) {
        models::ProgressSink sink = [this](const models::ProgressPayload& p) { events.push_back(p); };
        return models::download_file(t.app, sink, cancel, entry, folder,
                                     t.app.platform.clock.now() + models::time_allowance(entry.size_bytes));
    }
    std::vector<std::string> left_in_folder() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
        return names;
    }

    recognition_test::TestApp t;
    test_support::LogRecorder log;
    fs::path folder = t.root.path() / "dest";
    std::vector<models::ProgressPayload> events;
};

}  // namespace zelmapp::downloads_test
