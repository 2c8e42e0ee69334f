#include "engine/due_queue.h"

namespace fast {

void TimeQueue::close_run() {
    if (run_.size() == 1) {
        insert(run_key_, run_.front());
    } else {
        const std::int32_t group = groups_.spare();
        // The entry goes in before the group is taken: if the bucket cannot grow, the run is
        // still whole and nothing is lost.
        insert(run_key_, ~group);
        groups_.take_spare();
        groups_[group].swap(run_);
    }
    run_.clear();
}

bool TimeQueue::settle(std::uint64_t limit) {
    const int b = std::countr_zero(occupied_);
    auto& bucket = buckets_[static_cast<std::size_t>(b)];
    if (minimum_[static_cast<std::size_t>(b)] > limit) return false;
    last_ = minimum_[static_cast<std::size_t>(b)];
    occupied_ &= ~(std::uint64_t{1} << b);
    // Against the new last_, every key of this bucket differs only below its bit: each one
    // moves to a lower bucket, none back into this one, so it is read in place.
    for (const Entry& entry : bucket) {
        const int to = bucket_of(entry.key);
        auto& target = buckets_[static_cast<std::size_t>(to)];
        if (target.empty() || entry.key < minimum_[static_cast<std::size_t>(to)]) {
            minimum_[static_cast<std::size_t>(to)] = entry.key;
        }
        target.push_back(entry);
        occupied_ |= std::uint64_t{1} << to;
    }
    bucket.clear();  // keeps the storage
    return true;
}

void InstantQueue::push_key(std::uint64_t key, std::int32_t index) {
    const std::int32_t spare = groups_.spare();
    const std::int32_t held = group_of_.find_or_set(key, spare);
    if (held != NO_GROUP) {
        groups_[held].push_back(index);
        return;
    }
    try {
        groups_[spare].push_back(index);
    } catch (...) {
        (void)group_of_.take(key);  // the group stays spare and empty
        throw;
    }
    groups_.take_spare();
}

}  // namespace fast
