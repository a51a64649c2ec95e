// The platform tests use the shared temporary folder and scoped environment
// variable.
#pragma once

#include "test_support.h"

namespace zelmapp::platform::testing {

using test_support::ScopedEnv;
using test_support::TempDir;

}  // namespace zelmapp::platform::testing
