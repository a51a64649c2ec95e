// The model the zelmapp executable carries (builtin_model.S); only the
// program's entry, which is assembled with that file, may include this.
#pragma once

#include <cstddef>
#include <span>

extern "C" const std::byte zelmapp_builtin_model_begin[];
extern "C" const std::byte zelmapp_builtin_model_end[];

namespace zelmapp::platform::lnx {

inline std::span<const std::byte> builtin_model() {
    return {zelmapp_builtin_model_begin, std::size_t(zelmapp_builtin_model_end - zelmapp_builtin_model_begin)};
}

}  // namespace zelmapp::platform::lnx
