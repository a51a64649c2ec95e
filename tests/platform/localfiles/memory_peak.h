// The most memory this test binary held on the heap at once: every
// operator new and delete of the binary is counted, by the block sizes the
// allocator really gave.
#pragma once

#include <cstddef>

namespace zelmapp::local_files_testing {

// Bytes live on the heap now.
std::size_t heap_live();
// Starts a new measure: the peak becomes what is live now.
void reset_heap_peak();
// The most that was live since the last reset.
std::size_t heap_peak();

}  // namespace zelmapp::local_files_testing
