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

void InstantQueue::push_key(std::uint64_t key, std::int32_t index) {
    if (2 * (size_ + 1) > slots_.size()) grow();
    const std::size_t slot = find(key);
    if (slots_[slot].group < 0) {
        if (free_groups_.empty()) {
            groups_.emplace_back();
            free_groups_.push_back(static_cast<std::int32_t>(groups_.size() - 1));
        }
        std::vector<std::int32_t>& members =
            groups_[static_cast<std::size_t>(free_groups_.back())];
        members.push_back(index);  // first, so that a failed growth leaves nothing half held
        slots_[slot] = {key, free_groups_.back()};
        free_groups_.pop_back();
        ++size_;
        return;
    }
    groups_[static_cast<std::size_t>(slots_[slot].group)].push_back(index);
}

void InstantQueue::erase(std::size_t slot) {
    // Moves back the later slots of the same probe run, so that a search never stops early.
    const std::size_t mask = slots_.size() - 1;
    std::size_t hole = slot;
    for (std::size_t next = (hole + 1) & mask; slots_[next].group >= 0; next = (next + 1) & mask) {
        const std::size_t wanted = home(slots_[next].key);
        // The entry at next may fill the hole when its home is not in (hole, next].
        if (((next - wanted) & mask) >= ((next - hole) & mask)) {
            slots_[hole] = slots_[next];
            hole = next;
        }
    }
    slots_[hole] = Slot{};
    --size_;
}

void InstantQueue::grow() {
    std::vector<Slot> old(slots_.size() * 2);
    old.swap(slots_);
    --shift_;
    for (const Slot& kept : old) {
        if (kept.group < 0) continue;
        slots_[find(kept.key)] = kept;
    }
}

}  // namespace fast
