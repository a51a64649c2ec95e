// Shared libraries opened at run time: a library the system will not load is
// an Error with its code, the system's reason as the message.
#include <gtest/gtest.h>

#include <fstream>

#include "base/os.h"
#include "../test_support.h"

namespace zelmapp {
namespace {

TEST(SharedLibrary, ALibraryTheSystemWillNotLoadIsRefusedWithItsCode) {
    test_support::TempDir dir;
    std::ofstream(dir / "libtext.so") << "not a library\n";
    for (const auto& path : {dir / "libmissing.so", dir / "libtext.so"}) {
        for (auto scope : {os::SharedLibrary::Scope::Local, os::SharedLibrary::Scope::Global}) {
            auto opened = os::SharedLibrary::open(path, scope);
            ASSERT_FALSE(opened.has_value()) << path;
            EXPECT_EQ(opened.error().code, os::SharedLibrary::NOT_LOADED) << path;
            EXPECT_FALSE(opened.error().message.empty()) << path;
        }
    }
}

}  // namespace
}  // namespace zelmapp
