// HashIndex: a value per integer key in one open-addressing hash table (linear probing,
// backward-shift removal), so that a lookup costs a probe or two in one small block of memory.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

// NONE is the value that stands for "no entry"; it is never stored.
template <typename Key, typename Value, Value NONE>
class HashIndex {
    static_assert(std::is_integral_v<Key>, "the keys are hashed by their bits");

public:
    // The value stored for the key, or NONE.
    Value find(Key key) const {
        if (count_ == 0) return NONE;
        const std::size_t mask = size_ - 1;
        for (std::size_t i = home(key);; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.value == NONE || slot.key == key) return slot.value;
        }
    }
    // Stores or replaces the key's value. Replacing never allocates; a new key may throw
    // std::bad_alloc when the table cannot grow, and the index is then unchanged.
    void set(Key key, Value value) {
        if (Slot* slot = place_of(key); slot->value == NONE) {
            *slot = Slot{key, value};
            ++count_;
        } else {
            slot->value = value;
        }
    }
    // The key's value; when it has none, stores value for it and gives NONE. May throw
    // std::bad_alloc for a new key, and the index is then unchanged.
    Value find_or_set(Key key, Value value) {
        Slot* slot = place_of(key);
        if (slot->value != NONE) return slot->value;
        *slot = Slot{key, value};
        ++count_;
        return NONE;
    }
    // Removes the key and gives its value, or NONE when it was not stored.
    Value take(Key key) {
        if (count_ == 0) return NONE;
        std::size_t hole = slot_of(key);
        const Value value = slots_[hole].value;
        if (value == NONE) return NONE;
        // Moves back every later slot of the run that may sit in the hole, so that no probe
        // meets a free slot before its key.
        const std::size_t mask = size_ - 1;
        for (std::size_t next = (hole + 1) & mask; slots_[next].value != NONE;
             next = (next + 1) & mask) {
            const std::size_t wanted = home(slots_[next].key);
            // The slot at next may fill the hole when its home is not in (hole, next].
            if (((next - wanted) & mask) >= ((next - hole) & mask)) {
                slots_[hole] = slots_[next];
                hole = next;
            }
        }
        slots_[hole] = Slot{};
        --count_;
        return value;
    }
    void erase(Key key) { (void)take(key); }
    void clear() {
        slots_.reset();
        size_ = 0;
        count_ = 0;
        shift_ = 64;
    }

private:
    struct Slot {
        Key key{};
        Value value = NONE;  // NONE: the slot is free
    };
    std::size_t home(Key key) const {
        // Fibonacci hashing: the high bits of the product spread neighbouring keys apart.
        using Bits = std::make_unsigned_t<Key>;
        const auto bits = static_cast<std::uint64_t>(static_cast<Bits>(key));
        return static_cast<std::size_t>((bits * 0x9E3779B97F4A7C15u) >> shift_);
    }
    // The slot holding key, or the free slot where it would go; only with slots.
    std::size_t slot_of(Key key) const {
        const std::size_t mask = size_ - 1;
        std::size_t i = home(key);
        while (slots_[i].value != NONE && slots_[i].key != key) i = (i + 1) & mask;
        return i;
    }
    // The slot holding key, or the free slot where it goes, with room for one more key.
    Slot* place_of(Key key) {
        if (size_ != 0) {
            const std::size_t i = slot_of(key);
            if (slots_[i].value != NONE || (count_ + 1) * 2 <= size_) return &slots_[i];
        }
        grow();
        return &slots_[slot_of(key)];
    }
    void grow() {
        const std::uint32_t old_size = size_;
        const std::uint32_t size = old_size == 0 ? 16 : old_size * 2;
        std::unique_ptr<Slot[]> larger = std::make_unique<Slot[]>(size);  // may throw
        std::swap(slots_, larger);
        size_ = size;
        shift_ = 64 - std::countr_zero(size);
        for (std::uint32_t i = 0; i < old_size; ++i) {
            if (larger[i].value != NONE) slots_[slot_of(larger[i].key)] = larger[i];
        }
    }

    // A power of two long, at most half full; none until a set. A pointer and two counts keep
    // the index small enough to sit beside its owner's other hot fields.
    std::unique_ptr<Slot[]> slots_;
    std::uint32_t size_ = 0;
    std::uint32_t count_ = 0;
    int shift_ = 64;  // 64 - log2(size_)
};
