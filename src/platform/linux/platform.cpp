#include "platform/linux/platform.h"

#include <malloc.h>

namespace zelmapp::platform::lnx {

namespace {
constexpr int ARENAS = 2;
constexpr int MAPPED_FROM_BYTES = 1 << 20;
}  // namespace

void bound_allocator() {
    ::mallopt(M_ARENA_MAX, ARENAS);
    // A fixed threshold also stops the allocator from raising it after each
    // large free, which would keep later decode buffers in the heap.
    ::mallopt(M_MMAP_THRESHOLD, MAPPED_FROM_BYTES);
}

LinuxPlatform::LinuxPlatform()
    : platform_{desktop_, keyboard_, clipboard_, focus_, audio_, framework_, system_, threads_, clock_, files_} {}

}  // namespace zelmapp::platform::lnx
