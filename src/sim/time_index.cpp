#include "sim/time_index.h"

#include <algorithm>
#include <bit>
#include <new>

namespace {

constexpr std::uint64_t SIGN = std::uint64_t{1} << 63;

}  // namespace

std::uint64_t TimeIndex::key_of(double time) noexcept {
    // A positive double's bits grow with it; a negative one's shrink, so they are flipped and
    // put below every positive one. Negative zero equals zero, and must share its key.
    const std::uint64_t bits = time == 0.0 ? 0 : std::bit_cast<std::uint64_t>(time);
    return (bits & SIGN) != 0 ? ~bits : bits | SIGN;
}

double TimeIndex::time_of(std::uint64_t key) noexcept {
    return std::bit_cast<double>((key & SIGN) != 0 ? key & ~SIGN : ~key);
}

int TimeIndex::bucket_of(std::uint64_t key) const noexcept {
    return 64 - std::countl_zero(key ^ last_);
}

void TimeIndex::link(std::uint32_t node, int bucket) noexcept {
    const auto b = static_cast<std::size_t>(bucket);
    const std::uint64_t key = nodes_[node].key;
    lowest_[b] = head_[b] == NONE ? key : std::min(lowest_[b], key);
    nodes_[node].next = head_[b];
    head_[b] = node;
    if (bucket > 0) used_ |= std::uint64_t{1} << (bucket - 1);
}

int TimeIndex::first_used_bucket() const noexcept {
    if (head_[0] != NONE) return 0;
    return used_ != 0 ? std::countr_zero(used_) + 1 : BUCKETS;
}

bool TimeIndex::reserve() noexcept {
    if (free_ != NONE) return true;
    if (nodes_.size() >= NONE) return false;
    try {
        nodes_.push_back(Node{0, NONE});
    } catch (const std::bad_alloc&) {
        return false;
    }
    free_ = static_cast<std::uint32_t>(nodes_.size() - 1);
    return true;
}

bool TimeIndex::insert(double time) noexcept {
    const std::uint64_t key = key_of(time);
    if (size_ > 0 && (key == earliest_ || key == latest_)) return true;  // cheap repeats
    const std::uint32_t node = free_;
    if (node == NONE) return false;
    free_ = nodes_[node].next;
    nodes_[node].key = key;
    if (key < last_) rebase(key);  // only when the clock was set back by hand
    link(node, bucket_of(key));
    if (size_ == 0) {
        earliest_ = key;
        latest_ = key;
    } else {
        earliest_ = std::min(earliest_, key);
        latest_ = std::max(latest_, key);
    }
    ++size_;
    return true;
}

void TimeIndex::settle(std::uint64_t key) noexcept {
    last_ = key;
    const int from = first_used_bucket();
    if (from == 0 || from == BUCKETS) return;
    std::uint32_t node = head_[static_cast<std::size_t>(from)];
    head_[static_cast<std::size_t>(from)] = NONE;
    used_ &= ~(std::uint64_t{1} << (from - 1));
    while (node != NONE) {
        const std::uint32_t next = nodes_[node].next;
        link(node, bucket_of(nodes_[node].key));
        node = next;
    }
}

void TimeIndex::rebase(std::uint64_t key) noexcept {
    std::uint32_t all = NONE;
    for (std::uint32_t& head : head_) {
        while (head != NONE) {
            const std::uint32_t node = head;
            head = nodes_[node].next;
            nodes_[node].next = all;
            all = node;
        }
    }
    used_ = 0;
    last_ = key;
    while (all != NONE) {
        const std::uint32_t next = nodes_[all].next;
        link(all, bucket_of(nodes_[all].key));
        all = next;
    }
}

void TimeIndex::pop_earliest() noexcept {
    if (size_ == 0) return;
    // Bucket 0 then holds the earliest time, every copy of it, and nothing else.
    if (head_[0] == NONE) settle(earliest_);
    std::uint32_t node = head_[0];
    head_[0] = NONE;
    while (node != NONE) {
        const std::uint32_t next = nodes_[node].next;
        nodes_[node].next = free_;
        free_ = node;
        --size_;
        node = next;
    }
    if (size_ == 0) return;
    // The buckets above bucket 0 hold keys in ascending order of bucket.
    earliest_ = lowest_[static_cast<std::size_t>(first_used_bucket())];
}

void TimeIndex::clear() noexcept {
    nodes_.clear();
    free_ = NONE;
    head_.fill(NONE);
    used_ = 0;
    last_ = key_of(0.0);
    earliest_ = 0;
    latest_ = 0;
    size_ = 0;
}

void TimeIndex::release() noexcept {
    clear();
    std::vector<Node>{}.swap(nodes_);
}

std::vector<double> TimeIndex::ascending() const {
    std::vector<std::uint64_t> keys;
    keys.reserve(size_);
    for (const std::uint32_t head : head_) {
        for (std::uint32_t n = head; n != NONE; n = nodes_[n].next) keys.push_back(nodes_[n].key);
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<double> times;
    times.reserve(keys.size());
    for (const std::uint64_t key : keys) times.push_back(time_of(key));
    return times;
}
