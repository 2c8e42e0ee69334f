#include "engine/due_queue.h"

namespace fast {

void TimeQueue::close_run() {
    if (run_.empty()) return;
    if (run_.size() == 1) {
        insert(run_key_, run_.front());
    } else {
        if (free_groups_.empty()) {
            groups_.emplace_back();
            free_groups_.push_back(static_cast<std::int32_t>(groups_.size() - 1));
        }
        const std::int32_t group = free_groups_.back();
        // The entry goes in before the group is taken from the free list: if the bucket
        // cannot grow, the run is still whole and nothing is lost.
        insert(run_key_, ~group);
        free_groups_.pop_back();
        groups_[static_cast<std::size_t>(group)].swap(run_);
    }
    run_.clear();
}

bool TimeQueue::settle(std::uint64_t limit) {
    const int b = std::countr_zero(occupied_);
    auto& bucket = buckets_[static_cast<std::size_t>(b)];
    if (minimum_[static_cast<std::size_t>(b)] > limit) return false;
    last_ = minimum_[static_cast<std::size_t>(b)];
    std::vector<Entry> moved;
    moved.swap(bucket);
    occupied_ &= ~(std::uint64_t{1} << b);
    for (const Entry& entry : moved) {
        const int to = bucket_of(entry.key);
        auto& target = buckets_[static_cast<std::size_t>(to)];
        if (target.empty() || entry.key < minimum_[static_cast<std::size_t>(to)]) {
            minimum_[static_cast<std::size_t>(to)] = entry.key;
        }
        target.push_back(entry);
        occupied_ |= std::uint64_t{1} << to;
    }
    moved.clear();
    bucket.swap(moved);  // keep the storage
    return true;
}

}  // namespace fast
