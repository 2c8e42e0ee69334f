// Backs a large heap with transparent huge pages, which a kernel in "madvise" mode gives only
// on request: a network of many thousand stations spends much of its time on TLB misses.
#pragma once

#include <cstdint>

// What the program has seen of the heap so far.
struct HeapPages {
    std::uintptr_t start = 0;        // the heap's end when the program began to watch it
    std::uintptr_t advised_end = 0;  // 0 until the heap is large; then the end advised so far
};

// Notes where the heap ends now; the allocator's settings stay as they are.
void heap_pages_init(HeapPages* pages);
// Once the heap has grown large, makes it grow in large steps from then on and asks for huge
// pages on all of it, and on every later growth at the next call. Does nothing on a small heap,
// outside Linux with glibc, or where the kernel refuses: the program runs the same, only slower.
// Safe to call any number of times; call it often enough to see each growth early.
void heap_pages_advise(HeapPages* pages);
