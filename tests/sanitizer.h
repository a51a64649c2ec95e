// Whether this test binary was built with AddressSanitizer. The sanitizer
// build unwinds the whole stack at every allocation (so leak suppressions can
// name the library that allocated), which makes allocation-heavy start-up
// work, such as GTK loading its theme for a first window, many times slower.
#pragma once

namespace zelmapp::test_support {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool UNDER_ADDRESS_SANITIZER = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool UNDER_ADDRESS_SANITIZER = true;
#else
inline constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif
#else
inline constexpr bool UNDER_ADDRESS_SANITIZER = false;
#endif

}  // namespace zelmapp::test_support
