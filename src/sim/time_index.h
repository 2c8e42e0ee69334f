// TimeIndex: the future instants of a time line, as a radix heap keyed by the bits of each time,
// with the nearest instants in a short sorted run in front of it. An insertion or a removal
// costs about the same however many instants are stored; the heap's keys lie in chunks of a few
// cache lines that removals hand back for reuse.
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
    // The front: the smallest keys, sorted and each once, all below front_limit_ and every key
    // in the buckets. A clock takes its times from here one by one, and most times are
    // scheduled a little ahead of it, into the front's range: they go in and out without being
    // moved from bucket to bucket at every removal. A full front hands its upper half back.
    static constexpr std::uint32_t FRONT = 256;
    // An empty front takes the lowest buckets, whole, while they hold at most this many keys
    // together; a larger lowest bucket is first spread over the buckets below it.
    static constexpr std::uint32_t FILL = 64;
    // Only the first chunk of a bucket may be partly used, so n keys take at most
    // n / CHUNK + BUCKETS chunks, and a settle or a rebase needs at most BUCKETS + 1 more
    // while it runs: with this many chunks for n keys, a removal never allocates.
    static constexpr std::size_t chunks_for(std::size_t keys) {
        return keys / CHUNK + 2 * BUCKETS + 1;
    }
    // The key count n up to which chunks_for(n) <= chunks.
    static constexpr std::size_t room_for(std::size_t chunks) {
        return chunks < chunks_for(0) ? 0 : (chunks - chunks_for(0)) * CHUNK + CHUNK - 1;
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
    // Places a key at or above front_limit_ in the buckets.
    void link(std::uint64_t key) noexcept;
    // Moves the keys of the lowest buckets into the empty front, sorted, each once, and sets
    // front_limit_ to the smallest key the buckets left may hold.
    void fill_front() noexcept;
    // Moves a bucket's keys to the end of the front and empties it.
    void take_bucket(int bucket) noexcept;
    // Puts a key below front_limit_ into the front, which has room; false when it is there.
    bool front_insert(std::uint64_t key) noexcept;
    // Hands the upper half of a full front back to the buckets.
    void spill_front() noexcept;
    std::uint32_t front_size() const noexcept { return front_end_ - front_begin_; }

    std::vector<Chunk> chunks_;
    std::uint32_t free_ = NONE;
    std::array<std::uint32_t, BUCKETS> head_{};  // the chunk being filled, before the full ones
    std::array<std::uint32_t, BUCKETS> count_{};  // the keys of each bucket
    // The smallest key of each bucket in use, so that the earliest time after a removal is
    // known without walking a bucket: a bucket only ever empties as a whole.
    std::array<std::uint64_t, BUCKETS> lowest_{};
    std::uint64_t used_ = 0;  // bit b - 1 set when bucket b (from 1) holds a key
    std::uint64_t last_ = 0;  // no key in the buckets is below it
    std::uint64_t earliest_ = 0;
    std::uint64_t latest_ = 0;
    std::size_t size_ = 0;
    std::size_t room_ = 0;  // room_for(chunks_.size()), kept for a check at every insertion
    std::uint64_t front_limit_ = 0;  // every front key is below it, no bucket key is
    std::uint32_t front_begin_ = 0;  // front_[front_begin_, front_end_) in use
    std::uint32_t front_end_ = 0;
    std::array<std::uint64_t, FRONT> front_{};
};
