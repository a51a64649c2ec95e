// Reads the named float tensors (initializers) out of an ONNX model file.
// The file is a protocol-buffer message; only the few fields on the path
// model -> graph -> initializer -> {dims, data type, name, data} are read and
// everything else is skipped, so the reader stays small and bounds-checked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace zelmapp::audio::onnx {

struct Tensor {
    std::vector<int64_t> dims;
    std::vector<float> values;  // row-major
};

// Every 32-bit float initializer of the model's main graph, by name. Fails
// with "onnx_format" (and a sentence) for bytes that are not a well-formed
// model; initializers of other data types are skipped.
Result<std::map<std::string, Tensor>> read_initializers(std::span<const std::byte> model);

}  // namespace zelmapp::audio::onnx
