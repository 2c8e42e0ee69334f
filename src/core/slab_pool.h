// SlabPool: spare storage for many small records of one type, allocated in blocks and reused,
// for the records a run stores and drops at every event (list nodes, event times).
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>
#include <vector>

template <class T>
class SlabPool {
public:
    SlabPool() = default;
    SlabPool(const SlabPool&) = delete;
    SlabPool& operator=(const SlabPool&) = delete;
    SlabPool(SlabPool&&) noexcept = default;
    SlabPool& operator=(SlabPool&&) noexcept = default;

    // A value-initialised record, or null when no memory is left.
    T* take() noexcept {
        if (free_ == nullptr && !grow()) return nullptr;
        Slot* slot = free_;
        free_ = slot->next;
        return ::new (static_cast<void*>(slot->storage)) T{};
    }
    // Takes back a record that take handed out.
    void give(T* record) noexcept {
        record->~T();
        Slot* slot = ::new (static_cast<void*>(record)) Slot;
        slot->next = free_;
        free_ = slot;
    }
    // Frees every block; only when no record handed out is still in use.
    void release() noexcept {
        blocks_.clear();
        free_ = nullptr;
        block_size_ = FIRST_BLOCK;
    }

private:
    static constexpr std::size_t FIRST_BLOCK = 64;
    static constexpr std::size_t LARGEST_BLOCK = 65536;
    union Slot {
        Slot* next;
        alignas(T) unsigned char storage[sizeof(T)];
    };

    bool grow() noexcept {
        std::unique_ptr<Slot[]> block{new (std::nothrow) Slot[block_size_]};
        if (!block) return false;
        try {
            blocks_.push_back(std::move(block));
        } catch (const std::bad_alloc&) {
            return false;
        }
        Slot* slots = blocks_.back().get();
        for (std::size_t i = block_size_; i-- > 0;) {
            slots[i].next = free_;
            free_ = &slots[i];
        }
        if (block_size_ < LARGEST_BLOCK) block_size_ *= 2;
        return true;
    }

    std::vector<std::unique_ptr<Slot[]>> blocks_;
    Slot* free_ = nullptr;
    std::size_t block_size_ = FIRST_BLOCK;
};
