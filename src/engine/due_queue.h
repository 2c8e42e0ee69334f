// The fast engine's due-time queue: station indices by the time they are due, taken out
// together once the clock reaches them.
#pragma once

#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/hash_index.h"

namespace fast {

// Lists of station indices that are held under one time each, kept with their storage once
// used, so that holding a group again allocates nothing.
class IndexGroups {
public:
    // The number of a group that is not in use (its list is empty), without taking it: the
    // caller takes it once everything else that may fail has been done. May throw
    // std::bad_alloc, with nothing changed.
    std::int32_t spare() {
        if (spare_.empty()) {
            lists_.emplace_back();
            try {
                spare_.reserve(lists_.capacity());  // so that giving back never allocates
            } catch (...) {
                lists_.pop_back();
                throw;
            }
            spare_.push_back(static_cast<std::int32_t>(lists_.size() - 1));
        }
        return spare_.back();
    }
    void take_spare() { spare_.pop_back(); }
    // Empties a group taken before and makes it spare again. Never allocates.
    void give_back(std::int32_t group) {
        (*this)[group].clear();
        spare_.push_back(group);
    }
    std::vector<std::int32_t>& operator[](std::int32_t group) {
        return lists_[static_cast<std::size_t>(group)];
    }

private:
    std::vector<std::vector<std::int32_t>> lists_;
    std::vector<std::int32_t> spare_;
};

// Station indices by the time they are due, for times that never go back behind the clock: a
// radix heap over the bits of the times (a non-negative double orders like its bit pattern).
// An index is kept in the bucket of the highest bit in which its time differs from the last
// smallest time taken out, so that most insertions and removals cost a push and a pop.
class TimeQueue {
public:
    // The key a time is held under: a time not after now is due at the next step.
    static std::uint64_t key_of(double time, double now) {
        if (!(time > now)) time = now;
        // Times are never negative, but a due time may be -0.0, whose sign bit would sort it
        // after every other time.
        if (time == 0.0) time = 0.0;
        assert(!std::signbit(time) && "a time behind the origin");
        return std::bit_cast<std::uint64_t>(time);
    }
    void push(double time, double now, std::int32_t index) { push_key(key_of(time, now), index); }
    // Indices pushed one after another under the same key (the receivers of one transmission,
    // the stations one transmission kept busy) are held as one entry, so that the heap moves
    // them together.
    void push_key(std::uint64_t key, std::int32_t index) {
        if (key != run_key_ || run_.empty()) {
            if (!run_.empty()) close_run();
            run_key_ = key;
        }
        run_.push_back(index);
    }
    // Calls visit(key, index) for every entry due by now, unordered, and removes them.
    template <typename Visit>
    void take_due(double now, Visit&& visit) {
        if (!run_.empty()) close_run();
        const std::uint64_t limit = std::bit_cast<std::uint64_t>(now);
        while (size_ != 0) {
            // Lower buckets hold smaller keys: nothing is due while the lowest one's
            // smallest key is after the limit.
            if ((occupied_ & 1u) == 0 &&
                (minimum_[static_cast<std::size_t>(std::countr_zero(occupied_))] > limit ||
                 !settle(limit))) {
                return;
            }
            if (last_ > limit) return;
            auto& due = buckets_[0];
            for (const Entry& entry : due) {
                if (entry.item >= 0) {
                    visit(entry.key, entry.item);
                    continue;
                }
                for (const std::int32_t index : groups_[~entry.item]) visit(entry.key, index);
                groups_.give_back(~entry.item);
            }
            size_ -= due.size();
            due.clear();
            occupied_ &= ~std::uint64_t{1};
        }
    }
    // Appends every index due by now, unordered and possibly repeated.
    void take_due(double now, std::vector<std::int32_t>* out) {
        take_due(now, [out](std::uint64_t, std::int32_t index) { out->push_back(index); });
    }

private:
    // An index, or the complement of a group's number in groups_.
    struct Entry {
        std::uint64_t key;
        std::int32_t item;
    };
    // Files the indices pushed last under one key (at least one): a single one as itself,
    // more as a group.
    void close_run();
    void insert(std::uint64_t key, std::int32_t item) {
        const int b = bucket_of(key);
        if (buckets_[static_cast<std::size_t>(b)].empty() || key < minimum_[static_cast<std::size_t>(b)]) {
            minimum_[static_cast<std::size_t>(b)] = key;
        }
        buckets_[static_cast<std::size_t>(b)].push_back({key, item});
        occupied_ |= std::uint64_t{1} << b;
        ++size_;
    }
    // Makes the smallest key the new last_ and moves the entries of its bucket down; false
    // when that key is after limit.
    bool settle(std::uint64_t limit);
    int bucket_of(std::uint64_t key) const {
        return key == last_ ? 0 : 64 - std::countl_zero(key ^ last_);
    }
    // Bucket b holds the keys whose highest bit differing from last_ is bit b - 1; the sign
    // bit never differs, so 64 buckets hold every key.
    std::array<std::vector<Entry>, 64> buckets_;
    std::array<std::uint64_t, 64> minimum_{};
    std::uint64_t occupied_ = 0;  // bit b: bucket b holds an entry
    std::uint64_t last_ = 0;      // the bits of the last smallest time taken out
    std::size_t size_ = 0;
    std::vector<std::int32_t> run_;  // pushed last, all under run_key_, not filed yet
    std::uint64_t run_key_ = 0;
    IndexGroups groups_;
};

// Station indices by a time at which the time line is sure to stop: one of its instants after
// the clock. Every step's clock is the next instant (or a fixed step short of it), so such a
// time is reached exactly and needs no order among the others: the indices are found by the
// time alone, all those of one time together.
class InstantQueue {
public:
    void push_key(std::uint64_t key, std::int32_t index);
    // Calls visit(key, index) for every index held under now, unordered, and removes them.
    template <typename Visit>
    void take_at(double now, Visit&& visit) {
        const std::uint64_t key = std::bit_cast<std::uint64_t>(now);
        const std::int32_t group = group_of_.take(key);
        if (group == NO_GROUP) return;
        for (const std::int32_t index : groups_[group]) visit(key, index);
        groups_.give_back(group);
    }

private:
    static constexpr std::int32_t NO_GROUP = -1;
    HashIndex<std::uint64_t, std::int32_t, NO_GROUP> group_of_;  // by the bits of a time
    IndexGroups groups_;
};

}  // namespace fast
