// TimeIndex: the future instants of a time line, as a radix heap keyed by the bits of each time.
// An insertion or a removal costs a few bit operations however many instants are stored; the
// keys lie in chunks of a few cache lines that removals hand back for reuse.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class TimeIndex {
public:
    TimeIndex() noexcept { clear(); }

    bool empty() const { return size_ == 0; }
    // Stored entries; a time handed in twice may be counted twice (it is removed as one).
    std::size_t size() const { return size_; }
    // The smallest and the largest stored time; only when not empty.
    double earliest() const { return time_of(earliest_); }
    double latest() const { return time_of(latest_); }
    // Makes sure that the next insert has room, and that a removal never needs any. False
    // when no memory is left.
    [[nodiscard]] bool reserve() noexcept;
    // Stores a time (not a number is the caller's to refuse), in the room reserve made sure
    // of; false, with nothing changed, when reserve was not called or failed. Costs least when
    // no time below the last removed one comes in (a clock only schedules ahead of itself); an
    // earlier one is taken too, at a cost that grows with the stored count.
    bool insert(double time) noexcept;
    // Removes the earliest time, every copy of it; nothing when empty. Never allocates.
    void pop_earliest() noexcept;
    // Removes every time; the chunks stay for the next run.
    void clear() noexcept;
    // Removes every time and frees the chunks.
    void release() noexcept;
    // The distinct stored times in ascending order, for checks; costs a sort.
    std::vector<double> ascending() const;

private:
    // One bucket for the keys equal to last_ and one for each bit at which a key first differs
    // from last_, counted from the top.
    static constexpr int BUCKETS = 65;
    static constexpr std::uint32_t NONE = UINT32_MAX;
    static constexpr int CHUNK = 15;
    // Only the first chunk of a bucket may be partly used, so n keys take at most
    // n / CHUNK + BUCKETS chunks, and a settle or a rebase needs at most BUCKETS + 1 more
    // while it runs: with this many chunks for n keys, a removal never allocates.
    static constexpr std::size_t chunks_for(std::size_t keys) {
        return keys / CHUNK + 2 * BUCKETS + 1;
    }
    struct Chunk {
        std::array<std::uint64_t, CHUNK> keys;
        std::uint32_t next;   // the next chunk of the same bucket, or of the free list
        std::uint32_t count;  // keys[0, count) are in use
    };

    // A key per time that orders like the times, with both zeros on one key.
    static std::uint64_t key_of(double time) noexcept;
    static double time_of(std::uint64_t key) noexcept;
    int bucket_of(std::uint64_t key) const noexcept;
    void link(std::uint64_t key, int bucket) noexcept;
    std::uint32_t take_chunk() noexcept;
    void give_chunk(std::uint32_t chunk) noexcept;
    // Makes key (not above any stored key) the new last_: the first bucket in use holds
    // every key that then moves down, each to a lower bucket.
    void settle(std::uint64_t key) noexcept;
    // Puts every key in the bucket it belongs to for a new last_ below every stored key.
    void rebase(std::uint64_t key) noexcept;
    int first_used_bucket() const noexcept;

    std::vector<Chunk> chunks_;
    std::uint32_t free_ = NONE;
    std::array<std::uint32_t, BUCKETS> head_{};  // the chunk being filled, before the full ones
    // The smallest key of each bucket in use, so that the earliest time after a removal is
    // known without walking a bucket: a bucket only ever empties as a whole.
    std::array<std::uint64_t, BUCKETS> lowest_{};
    std::uint64_t used_ = 0;  // bit b - 1 set when bucket b (from 1) holds a key
    std::uint64_t last_ = 0;  // no stored key is below it
    std::uint64_t earliest_ = 0;
    std::uint64_t latest_ = 0;
    std::size_t size_ = 0;
};
