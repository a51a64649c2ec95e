// The voice-activity weights, built into the executable: the build turns the
// ONNX file into an array in a generated source (cmake/embed_bytes.cmake),
// byte for byte.
#include <cstddef>
#include <span>

#include "audio/vad.h"

extern "C" const unsigned char zelmapp_vad_weights[];
extern "C" const std::size_t zelmapp_vad_weights_size;

namespace zelmapp::audio {

std::span<const std::byte> embedded_vad_weights() {
    return {reinterpret_cast<const std::byte*>(zelmapp_vad_weights), zelmapp_vad_weights_size};
}

}  // namespace zelmapp::audio
