#include "sim/time_index.h"

#include <algorithm>
#include <utility>

std::size_t TimeIndex::block_after(double time) const {
    // Most times a run schedules are due soon, among the first few blocks: the search gallops
    // from the front (1, 2, 4, ... blocks) and then halves the last stretch.
    const std::size_t end = last_.size();
    if (end > first_ && last_.back() <= time) return end;  // after all, as at loading
    std::size_t reach = 1;
    while (first_ + reach <= end && last_[first_ + reach - 1] <= time) reach *= 2;
    const auto low = last_.begin() + static_cast<std::ptrdiff_t>(first_ + reach / 2);
    const auto high = last_.begin() + static_cast<std::ptrdiff_t>(std::min(first_ + reach, end));
    return static_cast<std::size_t>(std::upper_bound(low, high, time) - last_.begin());
}

TimeIndex::Place TimeIndex::place_of(double time) const {
    if (size_ == 0) return {};
    const std::size_t c = block_after(time);
    if (c == blocks_.size()) return {nullptr, last_.back() == time, c, 0};
    const Block& block = *blocks_[c];
    const auto* keys = block.keys.data();
    const double* p = std::upper_bound(keys + block.begin, keys + block.end, time);
    const int at = static_cast<int>(p - keys);
    bool stored = false;
    if (at > block.begin) {
        stored = keys[at - 1] == time;
    } else if (c > first_) {
        stored = last_[c - 1] == time;
    }
    return {block.nodes[static_cast<std::size_t>(at)], stored, c, at};
}

std::unique_ptr<TimeIndex::Block> TimeIndex::new_block() {
    if (spare_) {
        spare_->begin = 0;
        spare_->end = 0;
        return std::move(spare_);
    }
    return std::make_unique<Block>();  // may throw
}

void TimeIndex::insert_block(std::size_t at, std::unique_ptr<Block> block) {
    const double last = block->keys[static_cast<std::size_t>(block->end - 1)];
    if (at == first_ && first_ > 0) {
        --first_;  // the slot before the first block in use is free
        blocks_[first_] = std::move(block);
        last_[first_] = last;
        return;
    }
    // Both vectors were reserved by the caller: neither insertion can throw.
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(at), std::move(block));
    last_.insert(last_.begin() + static_cast<std::ptrdiff_t>(at), last);
}

void TimeIndex::insert(const Place& place, double time, ListNode* node) {
    // Everything that can throw comes first, so that a failure leaves the index as it was.
    std::unique_ptr<Block> fresh = new_block();
    // Room for one more block in both vectors, growing geometrically.
    const std::size_t room = std::max<std::size_t>(16, 2 * blocks_.size());
    if (blocks_.size() == blocks_.capacity()) blocks_.reserve(room);
    if (last_.size() == last_.capacity()) last_.reserve(room);
    put_in(place, time, node, fresh);
    ++size_;
    if (fresh) spare_ = std::move(fresh);  // not needed this time
}

void TimeIndex::put_in(const Place& place, double time, ListNode* node,
                       std::unique_ptr<Block>& fresh) {
    const auto place_alone = [&](std::size_t at) {
        fresh->keys[0] = time;
        fresh->nodes[0] = node;
        fresh->end = 1;
        insert_block(at, std::move(fresh));
    };
    const auto put = [&](std::size_t c, int at) {
        Block& b = *blocks_[c];
        auto shift = [&b](int from, int to, int count) {
            std::copy(b.keys.begin() + from, b.keys.begin() + from + count, b.keys.begin() + to);
            std::copy(b.nodes.begin() + from, b.nodes.begin() + from + count,
                      b.nodes.begin() + to);
        };
        if (b.end < BLOCK) {
            std::copy_backward(b.keys.begin() + at, b.keys.begin() + b.end,
                               b.keys.begin() + b.end + 1);
            std::copy_backward(b.nodes.begin() + at, b.nodes.begin() + b.end,
                               b.nodes.begin() + b.end + 1);
            ++b.end;
        } else {
            shift(b.begin, b.begin - 1, at - b.begin);
            --b.begin;
            --at;
        }
        b.keys[static_cast<std::size_t>(at)] = time;
        b.nodes[static_cast<std::size_t>(at)] = node;
        last_[c] = b.keys[static_cast<std::size_t>(b.end - 1)];
    };

    if (size_ == 0) {
        blocks_.clear();
        last_.clear();
        first_ = 0;
        place_alone(0);
        return;
    }
    const std::size_t c = place.block;
    if (c == blocks_.size()) {
        // After every stored time: the end of the last block, or a block of its own when that
        // one is full, which keeps the blocks full when the times come in ascending order.
        const Block& last = *blocks_.back();
        if (last.end == BLOCK && last.begin == 0) {
            place_alone(blocks_.size());
        } else {
            put(blocks_.size() - 1, last.end);
        }
        return;
    }
    Block& b = *blocks_[c];
    const int at = place.at;
    const bool full = b.end == BLOCK && b.begin == 0;
    if (full && at == b.begin) {
        // Before every time of a full block: after the previous block's last time instead.
        const bool previous_has_room =
            c > first_ && !(blocks_[c - 1]->end == BLOCK && blocks_[c - 1]->begin == 0);
        if (previous_has_room) {
            put(c - 1, blocks_[c - 1]->end);
        } else {
            place_alone(c);
        }
        return;
    }
    if (full) {
        // Splits the block: its upper half moves into the fresh one, placed after it.
        constexpr int HALF = BLOCK / 2;
        std::copy(b.keys.begin() + HALF, b.keys.end(), fresh->keys.begin());
        std::copy(b.nodes.begin() + HALF, b.nodes.end(), fresh->nodes.begin());
        fresh->begin = 0;
        fresh->end = BLOCK - HALF;
        b.end = HALF;
        last_[c] = b.keys[HALF - 1];
        insert_block(c + 1, std::move(fresh));
        if (at <= HALF) {
            put(c, at);
        } else {
            put(c + 1, at - HALF);
        }
        return;
    }
    put(c, at);
}

void TimeIndex::pop_front() {
    if (size_ == 0) return;
    Block& b = *blocks_[first_];
    ++b.begin;
    --size_;
    if (b.begin < b.end) return;
    spare_ = std::move(blocks_[first_]);
    ++first_;
    if (first_ == blocks_.size()) {
        blocks_.clear();
        last_.clear();
        first_ = 0;
    } else if (first_ >= 64 && 2 * first_ >= blocks_.size()) {
        // Drops the freed slots in front once they are as many as the blocks in use.
        blocks_.erase(blocks_.begin(), blocks_.begin() + static_cast<std::ptrdiff_t>(first_));
        last_.erase(last_.begin(), last_.begin() + static_cast<std::ptrdiff_t>(first_));
        first_ = 0;
    }
}

void TimeIndex::clear() {
    blocks_.clear();
    last_.clear();
    first_ = 0;
    size_ = 0;
}
