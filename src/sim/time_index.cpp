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

std::uint32_t TimeIndex::take_chunk() noexcept {
    const std::uint32_t chunk = free_;
    free_ = chunks_[chunk].next;
    chunks_[chunk].count = 0;
    return chunk;
}

void TimeIndex::give_chunk(std::uint32_t chunk) noexcept {
    chunks_[chunk].next = free_;
    free_ = chunk;
}

// Only with a free chunk at hand, which chunks_for makes sure of.
void TimeIndex::link(std::uint64_t key, int bucket) noexcept {
    const auto b = static_cast<std::size_t>(bucket);
    std::uint32_t chunk = head_[b];
    if (chunk == NONE) {
        lowest_[b] = key;
        if (bucket > 0) used_ |= std::uint64_t{1} << (bucket - 1);
    } else {
        lowest_[b] = std::min(lowest_[b], key);
    }
    if (chunk == NONE || chunks_[chunk].count == CHUNK) {
        const std::uint32_t fresh = take_chunk();
        chunks_[fresh].next = chunk;
        head_[b] = fresh;
        chunk = fresh;
    }
    Chunk& c = chunks_[chunk];
    c.keys[c.count++] = key;
}

int TimeIndex::first_used_bucket() const noexcept {
    if (head_[0] != NONE) return 0;
    return used_ != 0 ? std::countr_zero(used_) + 1 : BUCKETS;
}

bool TimeIndex::reserve() noexcept {
    const std::size_t needed = chunks_for(size_ + 1);
    if (chunks_.size() >= needed) return true;
    if (needed >= NONE) return false;
    const std::size_t from = chunks_.size();
    try {
        chunks_.resize(std::max(needed, from + from / 2));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::size_t i = chunks_.size(); i-- > from;) give_chunk(static_cast<std::uint32_t>(i));
    return true;
}

bool TimeIndex::insert(double time) noexcept {
    const std::uint64_t key = key_of(time);
    if (size_ > 0 && (key == earliest_ || key == latest_)) return true;  // cheap repeats
    if (chunks_.size() < chunks_for(size_ + 1)) return false;
    if (key < last_) rebase(key);  // only when the clock was set back by hand
    link(key, bucket_of(key));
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
    std::uint32_t chunk = head_[static_cast<std::size_t>(from)];
    head_[static_cast<std::size_t>(from)] = NONE;
    used_ &= ~(std::uint64_t{1} << (from - 1));
    while (chunk != NONE) {
        const Chunk& c = chunks_[chunk];
        for (std::uint32_t k = 0; k < c.count; ++k) link(c.keys[k], bucket_of(c.keys[k]));
        const std::uint32_t next = chunks_[chunk].next;
        give_chunk(chunk);  // emptied: the next keys may go into it
        chunk = next;
    }
}

void TimeIndex::rebase(std::uint64_t key) noexcept {
    std::uint32_t all = NONE;
    for (std::uint32_t& head : head_) {
        while (head != NONE) {
            const std::uint32_t chunk = head;
            head = chunks_[chunk].next;
            chunks_[chunk].next = all;
            all = chunk;
        }
    }
    used_ = 0;
    last_ = key;
    // Each chunk is relinked in turn; a chunk is given back only once its keys are placed, and
    // no bucket holds more than one chunk that is not full.
    while (all != NONE) {
        const std::uint32_t next = chunks_[all].next;
        const Chunk& c = chunks_[all];
        for (std::uint32_t k = 0; k < c.count; ++k) link(c.keys[k], bucket_of(c.keys[k]));
        give_chunk(all);
        all = next;
    }
}

void TimeIndex::pop_earliest() noexcept {
    if (size_ == 0) return;
    // Bucket 0 then holds the earliest time, every copy of it, and nothing else.
    if (head_[0] == NONE) settle(earliest_);
    std::uint32_t chunk = head_[0];
    head_[0] = NONE;
    while (chunk != NONE) {
        const std::uint32_t next = chunks_[chunk].next;
        size_ -= chunks_[chunk].count;
        give_chunk(chunk);
        chunk = next;
    }
    if (size_ == 0) return;
    // The buckets above bucket 0 hold keys in ascending order of bucket.
    earliest_ = lowest_[static_cast<std::size_t>(first_used_bucket())];
}

void TimeIndex::clear() noexcept {
    free_ = NONE;
    for (std::size_t i = chunks_.size(); i-- > 0;) give_chunk(static_cast<std::uint32_t>(i));
    head_.fill(NONE);
    used_ = 0;
    last_ = key_of(0.0);
    earliest_ = 0;
    latest_ = 0;
    size_ = 0;
}

void TimeIndex::release() noexcept {
    std::vector<Chunk>{}.swap(chunks_);
    clear();
}

std::vector<double> TimeIndex::ascending() const {
    std::vector<std::uint64_t> keys;
    keys.reserve(size_);
    for (const std::uint32_t head : head_) {
        for (std::uint32_t c = head; c != NONE; c = chunks_[c].next) {
            keys.insert(keys.end(), chunks_[c].keys.begin(),
                        chunks_[c].keys.begin() + chunks_[c].count);
        }
    }
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<double> times;
    times.reserve(keys.size());
    for (const std::uint64_t key : keys) times.push_back(time_of(key));
    return times;
}
