// The voice-activity weights, built into the executable. The build passes the
// path of the ONNX file in ZELMAPP_VAD_WEIGHTS_FILE and the assembler takes
// the bytes in whole, which keeps the build fast and the file byte-exact.
#include <cstddef>
#include <span>

#include "audio/vad.h"

#if defined(ZELMAPP_VAD_WEIGHTS_FILE) && defined(__ELF__)
__asm__(
    ".pushsection .rodata.zelmapp_vad_weights,\"a\",@progbits\n"
    ".balign 64\n"
    ".globl zelmapp_vad_weights_begin\n"
    ".hidden zelmapp_vad_weights_begin\n"
    "zelmapp_vad_weights_begin:\n"
    ".incbin \"" ZELMAPP_VAD_WEIGHTS_FILE "\"\n"
    ".globl zelmapp_vad_weights_end\n"
    ".hidden zelmapp_vad_weights_end\n"
    "zelmapp_vad_weights_end:\n"
    ".popsection\n");
extern "C" const std::byte zelmapp_vad_weights_begin[];
extern "C" const std::byte zelmapp_vad_weights_end[];
#define ZELMAPP_HAVE_VAD_WEIGHTS 1
#endif

namespace zelmapp::audio {

std::span<const std::byte> embedded_vad_weights() {
#if defined(ZELMAPP_HAVE_VAD_WEIGHTS)
    return {zelmapp_vad_weights_begin, static_cast<std::size_t>(zelmapp_vad_weights_end - zelmapp_vad_weights_begin)};
#else
    return {};
#endif
}

}  // namespace zelmapp::audio
