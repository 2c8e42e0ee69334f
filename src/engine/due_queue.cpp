#include "engine/due_queue.h"

namespace fast {

void TimeQueue::take_due(double now, std::vector<std::int32_t>* out) {
    const std::uint64_t limit = std::bit_cast<std::uint64_t>(now);
    while (size_ != 0) {
        if ((occupied_ & 1u) == 0) {
            const int b = std::countr_zero(occupied_);
            auto& bucket = buckets_[static_cast<std::size_t>(b)];
            if (minimum_[static_cast<std::size_t>(b)] > limit) return;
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
        }
        if (last_ > limit) return;
        auto& due = buckets_[0];
        for (const Entry& entry : due) out->push_back(entry.index);
        size_ -= due.size();
        due.clear();
        occupied_ &= ~std::uint64_t{1};
    }
}

}  // namespace fast
