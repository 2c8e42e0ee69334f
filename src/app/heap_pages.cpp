#include "app/heap_pages.h"

#if defined(__linux__) && defined(__GLIBC__)
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// Below this the heap is within the TLB's reach in small pages, and huge pages would only add
// to what a small run holds in memory.
constexpr std::uintptr_t LARGE_HEAP = std::uintptr_t{8} << 20;
// The huge page that a growth of the heap ends in is made of small pages by the time the next
// growth completes it: growing by many huge pages at a time keeps that share small.
constexpr int GROWTH_STEP = 32 << 20;

// The heap's current end, or 0 when it cannot be read.
std::uintptr_t heap_end() {
    void* end = sbrk(0);
    if (end == reinterpret_cast<void*>(-1)) return 0;
    return reinterpret_cast<std::uintptr_t>(end);
}

// A refusal (no huge pages in this kernel, or none allowed) leaves the heap as it was.
void advise_huge_pages(std::uintptr_t from, std::uintptr_t to) {
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0 || to <= from) return;
    from -= from % static_cast<std::uintptr_t>(page);
    (void)madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
}

}  // namespace

void heap_pages_init(HeapPages* pages) {
    if (pages == nullptr) return;
    *pages = HeapPages{};
    pages->start = heap_end();
}

void heap_pages_advise(HeapPages* pages) {
    if (pages == nullptr || pages->start == 0) return;
    const std::uintptr_t end = heap_end();
    if (end == 0) return;
    if (pages->advised_end == 0) {
        if (end < pages->start || end - pages->start < LARGE_HEAP) return;
        // This also stops glibc's mmap threshold where it has grown to: larger blocks keep
        // mappings of their own, which they mostly had anyway.
        (void)mallopt(M_TOP_PAD, GROWTH_STEP);
        advise_huge_pages(pages->start, end);
    } else if (end > pages->advised_end) {
        advise_huge_pages(pages->advised_end, end);
    }
    // A heap that shrank is advised again from where it ends now once it grows back.
    pages->advised_end = end;
}

#else

void heap_pages_init(HeapPages* pages) {
    if (pages != nullptr) *pages = HeapPages{};
}

void heap_pages_advise(HeapPages*) {}

#endif
