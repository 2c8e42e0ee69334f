// SlabPool: spare storage for many small records of one type, allocated in blocks and reused,
// for the records a run stores and drops at every event (list nodes, buffer entries).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <type_traits>
#include <utility>
#include <vector>

// How a pool's blocks grow and whether they go back by themselves.
struct SlabShape {
    std::size_t first_block;    // records in the first block; each later block holds twice as many
    std::size_t largest_block;  // records in one block at most
    // Once no record is in use, every block but the first goes back to the heap: a pool that
    // served a burst keeps no more than its first block. Costs a count on every take and give.
    bool reclaims;
};

// Records live in blocks that double in size up to largest_block, and are reused through a
// free list threaded through the free slots, so that they keep their addresses while in use.
template <class T, SlabShape Shape>
class ShapedSlabPool {
    static_assert(Shape.first_block > 0 && Shape.first_block <= Shape.largest_block);

public:
    ShapedSlabPool() = default;
    ShapedSlabPool(const ShapedSlabPool&) = delete;
    ShapedSlabPool& operator=(const ShapedSlabPool&) = delete;
    ShapedSlabPool(ShapedSlabPool&&) noexcept = default;
    ShapedSlabPool& operator=(ShapedSlabPool&&) noexcept = default;

    // A value-initialised record, or null when no memory is left.
    T* take() noexcept {
        if (free_ == nullptr && !grow()) return nullptr;
        Slot* slot = free_;
        free_ = slot->next;
        if constexpr (Shape.reclaims) ++in_use_;
        return ::new (static_cast<void*>(slot->storage)) T{};
    }
    // Takes back a record that take handed out.
    void give(T* record) noexcept {
        record->~T();
        Slot* slot = ::new (static_cast<void*>(record)) Slot;
        slot->next = free_;
        free_ = slot;
        if constexpr (Shape.reclaims) {
            if (--in_use_ == 0 && blocks_.size() > 1) reclaim();
        }
    }
    // Whether the record lies in one of the pool's blocks: a walk of the blocks.
    bool holds(const T* record) const noexcept {
        const auto address = reinterpret_cast<std::uintptr_t>(record);
        std::size_t size = Shape.first_block;
        for (const std::unique_ptr<Slot[]>& block : blocks_) {
            const auto first = reinterpret_cast<std::uintptr_t>(block.get());
            if (address >= first && address < first + size * sizeof(Slot)) return true;
            size = next_block_size(size);
        }
        return false;
    }
    // Frees every block but the first; only when no record handed out is still in use.
    void reclaim() noexcept {
        if (blocks_.empty()) return;
        blocks_.resize(1);
        free_ = nullptr;
        link_free(blocks_.front().get(), Shape.first_block);
    }
    // Frees every block; only when no record handed out is still in use.
    void release() noexcept {
        blocks_.clear();
        free_ = nullptr;
        if constexpr (Shape.reclaims) in_use_ = 0;
    }

private:
    union Slot {
        Slot* next;
        alignas(T) unsigned char storage[sizeof(T)];
    };
    struct NoCount {};

    static constexpr std::size_t next_block_size(std::size_t size) {
        return size < Shape.largest_block ? std::min(size * 2, Shape.largest_block) : size;
    }

    // Puts the slots on the free list, the first slot at its head.
    void link_free(Slot* slots, std::size_t count) noexcept {
        for (std::size_t i = count; i-- > 0;) {
            slots[i].next = free_;
            free_ = &slots[i];
        }
    }

    bool grow() noexcept {
        std::size_t size = Shape.first_block;
        for (std::size_t i = 0; i < blocks_.size() && size < Shape.largest_block; ++i) {
            size = next_block_size(size);
        }
        std::unique_ptr<Slot[]> block{new (std::nothrow) Slot[size]};
        if (!block) return false;
        try {
            blocks_.push_back(std::move(block));
        } catch (const std::bad_alloc&) {
            return false;
        }
        link_free(blocks_.back().get(), size);
        return true;
    }

    std::vector<std::unique_ptr<Slot[]>> blocks_;
    Slot* free_ = nullptr;
    [[no_unique_address]] std::conditional_t<Shape.reclaims, std::size_t, NoCount> in_use_{};
};

// Blocks of 64 up to 65,536 records, kept until released: for records that come and go at
// every event in a number that stays about the same.
template <class T>
class SlabPool : public ShapedSlabPool<T, SlabShape{64, 65536, false}> {};
