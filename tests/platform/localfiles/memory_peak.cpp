/*
 * Replaces the binary's global operator new and delete so that each block passes through two
 * shared counters, the bytes live now and their highest value since the last reset. The new forms
 * end in allocate or allocate_aligned, which count the block, and the delete forms end in
 * released, which takes it off again. Direct malloc calls are not counted.
 */
#include "platform/localfiles/memory_peak.h"

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace zelmapp::local_files_testing {
namespace {

std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};

void* counted(void* p) {
    if (p == nullptr) return nullptr;
    // fetch_add answers the total before the addition, so the block's size is added once more to
    // get the total after it.
    const std::size_t now = live.fetch_add(::malloc_usable_size(p), std::memory_order_relaxed) + ::malloc_usable_size(p);
    std::size_t seen = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`. With a peak of 100 and `now` at 150, another thread
    // storing 180 first makes `seen` 180, and the loop ends without lowering the peak.
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
    return p;
}

void released(void* p) {
    if (p == nullptr) return;
    // The size must be asked for before the free, while the block is still valid.
    live.fetch_sub(::malloc_usable_size(p), std::memory_order_relaxed);
    std::free(p);
}

void* allocate(std::size_t n) {
    // malloc(0) may answer null, which would be taken for a lack of memory.
    void* p = counted(std::malloc(n == 0 ? 1 : n));
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

void* allocate_aligned(std::size_t n, std::align_val_t align) {
    const std::size_t a = static_cast<std::size_t>(align);
    // Rounds the size up to a multiple of the alignment, as aligned_alloc asks: 100 bytes at 64
    // become 163 / 64 * 64 = 128.
    void* p = counted(std::aligned_alloc(a, (n + a - 1) / a * a));
    if (p == nullptr) throw std::bad_alloc();
    return p;
}

}  // namespace

std::size_t heap_live() { return live.load(); }
void reset_heap_peak() { peak.store(live.load()); }
std::size_t heap_peak() { return peak.load(); }

}  // namespace zelmapp::local_files_testing

using zelmapp::local_files_testing::allocate;
using zelmapp::local_files_testing::allocate_aligned;
using zelmapp::local_files_testing::released;

void* operator new(std::size_t n) { return allocate(n); }
void* operator new[](std::size_t n) { return allocate(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    try {
        return allocate(n);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](std::size_t n, const std::nothrow_t& tag) noexcept { return operator new(n, tag); }
void* operator new(std::size_t n, std::align_val_t a) { return allocate_aligned(n, a); }
void* operator new[](std::size_t n, std::align_val_t a) { return allocate_aligned(n, a); }
void operator delete(void* p) noexcept { released(p); }
void operator delete[](void* p) noexcept { released(p); }
void operator delete(void* p, std::size_t) noexcept { released(p); }
void operator delete[](void* p, std::size_t) noexcept { released(p); }
void operator delete(void* p, std::align_val_t) noexcept { released(p); }
void operator delete[](void* p, std::align_val_t) noexcept { released(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { released(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { released(p); }
