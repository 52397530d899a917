#include "sumstamp/util/heap_tuning.hpp"

// Included first: it defines __GLIBC__ where the GNU C library is in use.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#ifdef __GLIBC__
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace sumstamp {

#ifdef __GLIBC__

namespace {

// The heap is grown by this much once, up front. Only the memory a run
// touches becomes resident; an image that needs more still works, with the
// part beyond this range served in ordinary pages.
constexpr std::size_t HEAP_RESERVE = std::size_t{64} << 20;
constexpr std::uintptr_t HUGE_PAGE = std::uintptr_t{2} << 20;

}  // namespace

void tune_heap_for_large_images() {
    // Served from the heap instead of fresh mappings, and never given back
    // to the system during the run, freed copies are reused without new page
    // faults.
    mallopt(M_MMAP_THRESHOLD, 1 << 30);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);

    // Grow the heap now and offer that range transparent huge pages: the
    // kernel then maps it 2 MB at a time instead of 4 KB at a time (a 5 MB
    // image otherwise costs some 6,000 page faults, a quarter of the run).
    // Where huge pages are switched off the advice is ignored; it is only
    // advice, so its result is not checked.
    const auto heap_end_before = reinterpret_cast<std::uintptr_t>(sbrk(0));
    void* block = std::malloc(HEAP_RESERVE);
    if (block == nullptr) return;
    const auto heap_end = reinterpret_cast<std::uintptr_t>(sbrk(0));
    const auto start = reinterpret_cast<std::uintptr_t>(block);
    // Advise only a block that the heap grew to hold: one served from a
    // mapping of its own (a heap that cannot grow, a replaced allocator)
    // goes back to the system when freed.
    const bool grown_heap = heap_end > heap_end_before && start < heap_end && HEAP_RESERVE <= heap_end - start &&
                            start + HEAP_RESERVE > heap_end_before;
    const auto begin = (start + HUGE_PAGE - 1) & ~(HUGE_PAGE - 1);
    const auto end = heap_end & ~(HUGE_PAGE - 1);
    if (grown_heap && begin < end) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    std::free(block);
}

#else

void tune_heap_for_large_images() {}

#endif

}  // namespace sumstamp
