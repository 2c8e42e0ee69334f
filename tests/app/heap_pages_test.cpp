// Asking for huge pages on the heap: whatever the kernel answers, the heap keeps its contents,
// and the record takes any order and number of calls.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/heap_pages.h"

namespace {

// Small blocks, so that they come from the heap and it grows well past the size where huge
// pages are asked for; each block holds a pattern of its own.
constexpr std::size_t BLOCK_BYTES = 4096;
constexpr std::size_t BLOCK_COUNT = 6000;

std::uint8_t pattern(std::size_t block, std::size_t byte) {
    return static_cast<std::uint8_t>(block * 31 + byte);
}

// Where the program's allocations come from the C library's heap, the growth above is seen
// (AddressSanitizer's allocator keeps its blocks elsewhere).
#if defined(__linux__) && defined(__GLIBC__)
constexpr bool LINUX_GLIBC = true;
#else
constexpr bool LINUX_GLIBC = false;
#endif
#if defined(__SANITIZE_ADDRESS__)
constexpr bool HEAP_IS_GLIBC = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool HEAP_IS_GLIBC = false;
#else
constexpr bool HEAP_IS_GLIBC = LINUX_GLIBC;
#endif
#else
constexpr bool HEAP_IS_GLIBC = LINUX_GLIBC;
#endif

using Blocks = std::vector<std::unique_ptr<std::uint8_t[]>>;

Blocks filled_blocks() {
    Blocks blocks;
    for (std::size_t b = 0; b < BLOCK_COUNT; ++b) {
        blocks.emplace_back(new std::uint8_t[BLOCK_BYTES]);
        for (std::size_t i = 0; i < BLOCK_BYTES; ++i) blocks[b][i] = pattern(b, i);
    }
    return blocks;
}

bool intact(const Blocks& blocks) {
    for (std::size_t b = 0; b < blocks.size(); ++b) {
        for (std::size_t i = 0; i < BLOCK_BYTES; ++i) {
            if (blocks[b][i] != pattern(b, i)) return false;
        }
    }
    return true;
}

TEST(HeapPages, TheHeapKeepsItsContentsAsItIsAdvisedGrownAndFreed) {
    HeapPages pages;
    heap_pages_init(&pages);
    heap_pages_advise(&pages);  // nothing has grown yet
    Blocks first = filled_blocks();
    heap_pages_advise(&pages);
    heap_pages_advise(&pages);  // the same heap twice
    Blocks second = filled_blocks();  // grown in the large steps set by the first advice
    heap_pages_advise(&pages);
    if (HEAP_IS_GLIBC) {
        EXPECT_NE(pages.advised_end, 0u);
    }
    EXPECT_TRUE(intact(first));
    EXPECT_TRUE(intact(second));
    second.clear();  // the heap's top may be given back and taken again
    heap_pages_advise(&pages);
    Blocks third = filled_blocks();
    heap_pages_advise(&pages);
    EXPECT_TRUE(intact(first));
    EXPECT_TRUE(intact(third));
}

TEST(HeapPages, ARecordNotInitialisedOrNoneAtAllIsLeftAlone) {
    HeapPages pages;  // never initialised: nothing is known of the heap
    heap_pages_advise(&pages);
    EXPECT_EQ(pages.advised_end, 0u);
    heap_pages_init(nullptr);
    heap_pages_advise(nullptr);
    heap_pages_init(&pages);
    heap_pages_init(&pages);  // starting again forgets what was advised
    EXPECT_EQ(pages.advised_end, 0u);
}

}  // namespace
