// The real live-caption library: our declaration of its configuration
// record reaches it field by field, and only its own version is used.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

#include "log_recorder.h"
#include "recognition/sherpa_lib.h"
#include "test_support.h"

namespace zelmapp::downloads_test {
namespace {

namespace fs = std::filesystem;

// What the library writes on standard error while `f` runs.
template <class F>
std::string capture_stderr(F f) {
    // The library writes to descriptor 2 itself, so the descriptor is redirected rather than a C++
    // stream.
    test_support::TempDir dir;
    const fs::path file = dir.path() / "stderr.txt";
    // Empties what was buffered earlier, or it would land in the file as if the library had said
    // it.
    fflush(stderr);
    // Keeps the real standard error open under another number, to be put back afterwards.
    int saved = ::dup(2);
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
    // The descriptor is restored only after this call returns, so it must not throw.
    f();
    // Text still buffered has to reach the file before the descriptor changes back.
    fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    return test_support::read_file(file);
}

TEST(SherpaLibrary, ReadsOurConfigurationAndRefusesMissingFiles) {
    if (!fs::exists(sherpa::default_library_dir() / "libsherpa-onnx-c-api.so"))
        GTEST_SKIP() << "the live-caption library is not installed (scripts/bootstrap)";
    test_support::LogRecorder log;
    auto loader = sherpa::make_loader();
    // Fields left alone keep their defaults; "greedy_search" and "max_active=4" are expected below
    // without being set here.
    platform::CaptionModelConfig config;
    config.encoder = "/nonexistent/zelm-enc.onnx";
    config.decoder = "/nonexistent/zelm-dec.onnx";
    config.joiner = "/nonexistent/zelm-join.onnx";
    config.tokens = "/nonexistent/zelm-tokens.txt";
    // Differs from the 1 that the engine uses, so the printed value must have come from this
    // record.
    config.num_threads = 3;
    config.provider = "cpu";
    // Makes the library print the configuration it received, which is the text searched below.
    config.debug = 1;
    // Starts as an error, so a load that never ran could not pass for a success.
    std::expected<std::shared_ptr<platform::CaptionRecognizer>, platform::CaptionLoadError> loaded =
        std::unexpected(platform::CaptionLoadError{});
    const std::string said = capture_stderr([&] { loaded = loader->load(config); });
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().kind, platform::CaptionLoadError::Kind::Refused);
    // A record laid out differently from the library's own would shift the fields, and these
    // values would come out wrong or missing.
    for (const char* piece : {"/nonexistent/zelm-enc.onnx", "/nonexistent/zelm-dec.onnx", "/nonexistent/zelm-join.onnx",
                              "/nonexistent/zelm-tokens.txt", "num_threads=3", "provider=\"cpu\"", "greedy_search", "max_active=4"})
        EXPECT_NE(said.find(piece), std::string::npos) << piece << " in:\n" << said;
    // It refuses on the tokens file: the first path it checks.
    const auto refusal = said.rfind("zelm-tokens.txt");
    EXPECT_NE(refusal, std::string::npos) << said;
    // The record is printed before the files are checked, so the last mention of the tokens file
    // is the refusal. An encoder path after it would mean the check had gone on.
    EXPECT_EQ(said.find("zelm-enc.onnx", refusal), std::string::npos) << said;
    // A refused model must not be reported as a missing library.
    EXPECT_FALSE(log.contains("live-caption library is not available"));
}

TEST(SherpaLibrary, AMissingLibraryIsUnusableAndSaidOnce) {
    test_support::TempDir empty;
    test_support::LogRecorder log;
    auto loader = sherpa::make_loader(empty.path());
    platform::CaptionModelConfig config;
    // The second load must give the same answer without adding a second log line.
    for (int i = 0; i < 2; ++i) {
        auto loaded = loader->load(config);
        ASSERT_FALSE(loaded.has_value());
        // Unusable speaks of the library itself, where Refused speaks of the model it was given.
        EXPECT_EQ(loaded.error().kind, platform::CaptionLoadError::Kind::Unusable);
    }
    EXPECT_EQ(log.count_containing("preview: the live-caption library is not available ("), 1u);
}

// A library of another version is never used, however complete it is.
TEST(SherpaLibrary, AnotherVersionIsUnusableAndSaidOnce) {
    test_support::LogRecorder log;
    auto loader = sherpa::make_loader(ZELMAPP_FAKE_SHERPA_DIR);
    platform::CaptionModelConfig config;
    for (int i = 0; i < 2; ++i) {
        auto loaded = loader->load(config);
        ASSERT_FALSE(loaded.has_value());
        EXPECT_EQ(loaded.error().kind, platform::CaptionLoadError::Kind::Unusable);
        // The reason is given on both loads, although it is logged only once.
        EXPECT_EQ(loaded.error().detail, "the library is version 1.12.0, not 2.0.3");
    }
    EXPECT_EQ(log.count_containing("preview: the live-caption library is not available (the library is version 1.12.0, "
                                   "not 2.0.3); no captions this run"),
              1u);
}

}  // namespace
}  // namespace zelmapp::downloads_test
