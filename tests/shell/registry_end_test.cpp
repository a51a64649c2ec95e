// The registry's own end: its values go in the reverse order of their
// registration, so a value that waits at its end for another (a keeper's
// state for the timers counted in it) still finds what was registered first.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "shell/registry.h"

namespace zelmapp {
namespace {

std::vector<std::string> gone;

template <int N>
struct Value {
    ~Value() { gone.push_back("value " + std::to_string(N)); }
};

TEST(RegistryEnd, ValuesGoLatestRegistrationFirst) {
    gone.clear();
    {
        Registry registry;
        registry.emplace<Value<1>>();
        registry.emplace<Value<2>>();
        registry.emplace<Value<3>>();
        registry.emplace<Value<4>>();
    }
    EXPECT_EQ(gone, (std::vector<std::string>{"value 4", "value 3", "value 2", "value 1"}));
}

}  // namespace
}  // namespace zelmapp
