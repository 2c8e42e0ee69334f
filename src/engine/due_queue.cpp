#include "engine/due_queue.h"

namespace fast {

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
