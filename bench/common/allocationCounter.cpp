// Replaces the global allocation functions to count heap allocations, for the link and the
// guiLoop benchmarks.
// Kept apart from the benchmark so the compiler does not pair inlined malloc and free calls.

#include <JUX/defines.h>

#include <atomic>
#include <cstdlib>
#include <new>

std::atomic<uint64> allocations{0};

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
