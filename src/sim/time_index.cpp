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
    // Without a branch for an equal key: one turns up, unpredictably, at every settle.
    const std::uint64_t differ = key ^ last_;
    return 64 - std::countl_zero(differ | 1) - static_cast<int>(differ == 0);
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
    ++count_[b];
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
    if (size_ < room_) return true;
    const std::size_t needed = chunks_for(size_ + 1);
    if (needed >= NONE) return false;
    const std::size_t from = chunks_.size();
    try {
        chunks_.resize(std::max(needed, from + from / 2));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::size_t i = chunks_.size(); i-- > from;) give_chunk(static_cast<std::uint32_t>(i));
    room_ = room_for(chunks_.size());
    return true;
}

void TimeIndex::link(std::uint64_t key) noexcept {
    if (key < last_) rebase(key);  // only when the clock was set back by hand
    link(key, bucket_of(key));
}

bool TimeIndex::insert(double time) noexcept {
    const std::uint64_t key = key_of(time);
    if (size_ > 0 && (key == earliest_ || key == latest_)) return true;  // cheap repeats
    if (size_ >= room_) return false;
    if (key < front_limit_) {
        if (front_size() == FRONT) spill_front();
        if (key >= front_limit_) {
            link(key);
        } else if (!front_insert(key)) {
            return true;  // already in the front
        }
    } else {
        // The common case, placed here rather than through link(key), which stays out of
        // line for its other callers.
        if (key < last_) rebase(key);  // only when the clock was set back by hand
        link(key, bucket_of(key));
    }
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
    count_[static_cast<std::size_t>(from)] = 0;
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
    count_.fill(0);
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

bool TimeIndex::front_insert(std::uint64_t key) noexcept {
    std::uint64_t* const begin = front_.data() + front_begin_;
    std::uint64_t* const end = front_.data() + front_end_;
    std::uint64_t* const at = std::lower_bound(begin, end, key);
    if (at != end && *at == key) return false;
    // Whichever side of the new key is shorter moves, as far as the room allows.
    if (front_begin_ > 0 && (front_end_ == FRONT || at - begin < end - at)) {
        std::copy(begin, at, begin - 1);
        *(at - 1) = key;
        --front_begin_;
    } else {
        std::copy_backward(at, end, end + 1);
        *at = key;
        ++front_end_;
    }
    return true;
}

void TimeIndex::spill_front() noexcept {
    const std::uint32_t keep = front_begin_ + front_size() / 2;
    for (std::uint32_t i = keep; i < front_end_; ++i) link(front_[i]);
    front_limit_ = front_[keep];
    front_end_ = keep;
}

void TimeIndex::take_bucket(int bucket) noexcept {
    const auto b = static_cast<std::size_t>(bucket);
    std::uint32_t chunk = head_[b];
    head_[b] = NONE;
    if (bucket == 0) {
        // Every key here is last_: one goes to the front and the copies go.
        front_[front_end_++] = last_;
        size_ -= count_[0] - 1;
    } else {
        used_ &= ~(std::uint64_t{1} << (bucket - 1));
    }
    count_[b] = 0;
    while (chunk != NONE) {
        const Chunk& c = chunks_[chunk];
        if (bucket != 0) {
            std::copy(c.keys.begin(), c.keys.begin() + c.count, front_.begin() + front_end_);
            front_end_ += c.count;
        }
        const std::uint32_t next = c.next;
        give_chunk(chunk);
        chunk = next;
    }
}

void TimeIndex::fill_front() noexcept {
    front_begin_ = 0;
    front_end_ = 0;
    for (;;) {
        const int from = first_used_bucket();
        if (from == BUCKETS) {
            front_limit_ = UINT64_MAX;
            break;
        }
        const std::uint32_t count = from == 0 ? 1 : count_[static_cast<std::size_t>(from)];
        if (front_end_ + count > FILL) {
            if (front_end_ > 0) {
                // The smallest key this bucket may hold: last_'s bits above its bit, that bit
                // set, zeros below. (Bucket 0 is taken first, so from is at least 1 here.)
                const int bit = from - 1;
                front_limit_ = ((last_ >> bit) | 1) << bit;
                break;
            }
            settle(lowest_[static_cast<std::size_t>(from)]);  // too many: spread them lower
            continue;
        }
        take_bucket(from);
    }
    // The buckets were taken in ascending order of their keys; inside each the keys are
    // unsorted and a time may be there twice.
    std::uint64_t* const begin = front_.data();
    std::sort(begin, begin + front_end_);
    std::uint64_t* const end = std::unique(begin, begin + front_end_);
    size_ -= static_cast<std::size_t>(begin + front_end_ - end);
    front_end_ = static_cast<std::uint32_t>(end - begin);
}

void TimeIndex::pop_earliest() noexcept {
    if (size_ == 0) return;
    if (front_begin_ == front_end_) fill_front();
    ++front_begin_;
    --size_;
    if (size_ == 0) return;
    earliest_ = front_begin_ != front_end_ ? front_[front_begin_]
                                           : lowest_[static_cast<std::size_t>(first_used_bucket())];
}

void TimeIndex::clear() noexcept {
    free_ = NONE;
    for (std::size_t i = chunks_.size(); i-- > 0;) give_chunk(static_cast<std::uint32_t>(i));
    head_.fill(NONE);
    count_.fill(0);
    used_ = 0;
    last_ = key_of(0.0);
    front_begin_ = 0;
    front_end_ = 0;
    front_limit_ = 0;
    earliest_ = 0;
    latest_ = 0;
    size_ = 0;
}

void TimeIndex::release() noexcept {
    std::vector<Chunk>{}.swap(chunks_);
    clear();
    room_ = 0;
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
    keys.insert(keys.end(), front_.begin() + front_begin_, front_.begin() + front_end_);
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    std::vector<double> times;
    times.reserve(keys.size());
    for (const std::uint64_t key : keys) times.push_back(time_of(key));
    return times;
}
