#include "core/slab_pool.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {

struct Record {
    std::int64_t value = 0;
    std::int64_t other = 0;
};

using ReclaimingPool = ShapedSlabPool<Record, SlabShape{2, 4, true}>;
using KeepingPool = ShapedSlabPool<Record, SlabShape{2, 4, false}>;

template <class Pool>
std::vector<Record*> take_records(Pool& pool, int count) {
    std::vector<Record*> records;
    for (int k = 0; k < count; ++k) {
        Record* record = pool.take();
        EXPECT_NE(nullptr, record);
        records.push_back(record);
    }
    return records;
}

// Whether records[first .. first + count) lie next to each other, in that order: one block.
bool one_block(const std::vector<Record*>& records, std::size_t first, std::size_t count) {
    for (std::size_t k = first + 1; k < first + count; ++k) {
        if (reinterpret_cast<std::uintptr_t>(records[k]) !=
            reinterpret_cast<std::uintptr_t>(records[k - 1]) + sizeof(Record)) {
            return false;
        }
    }
    return true;
}

}  // namespace

// Blocks double from the first size up to the largest; a record given back is the next one
// handed out, value-initialised again.
TEST(SlabPool, HandsOutRecordsFromDoublingBlocksAndReusesTheLastGivenBack) {
    KeepingPool pool;
    std::vector<Record*> records = take_records(pool, 14);
    EXPECT_TRUE(one_block(records, 0, 2));
    EXPECT_TRUE(one_block(records, 2, 4));
    EXPECT_TRUE(one_block(records, 6, 4));
    EXPECT_TRUE(one_block(records, 10, 4));
    for (const Record* record : records) EXPECT_TRUE(pool.holds(record));
    Record outside;
    EXPECT_FALSE(pool.holds(&outside));

    records[7]->value = 7;
    records[7]->other = 8;
    pool.give(records[7]);
    Record* again = pool.take();
    EXPECT_EQ(records[7], again);
    EXPECT_EQ(0, again->value);
    EXPECT_EQ(0, again->other);
    pool.release();
    EXPECT_FALSE(pool.holds(records[0]));

    SlabPool<Record> list_pool;  // the lists' pool: blocks of 64 up to 65,536
    records = take_records(list_pool, 65);
    EXPECT_TRUE(one_block(records, 0, 64));
    for (const Record* record : records) EXPECT_TRUE(list_pool.holds(record));
    list_pool.release();
}

// A reclaiming pool keeps only its first block once the last record in use comes back; a
// keeping pool keeps every block until released.
TEST(SlabPool, AReclaimingPoolKeepsOnlyItsFirstBlockOnceNothingIsInUse) {
    ReclaimingPool reclaiming;
    KeepingPool keeping;
    const std::vector<Record*> reclaimed = take_records(reclaiming, 6);
    const std::vector<Record*> kept = take_records(keeping, 6);
    for (int k = 0; k < 6; ++k) {
        if (k == 3) continue;
        reclaiming.give(reclaimed[k]);
        keeping.give(kept[k]);
    }
    // One record still in use: nothing goes back yet.
    for (const Record* record : reclaimed) EXPECT_TRUE(reclaiming.holds(record));

    reclaiming.give(reclaimed[3]);
    keeping.give(kept[3]);
    EXPECT_TRUE(reclaiming.holds(reclaimed[0]));
    EXPECT_TRUE(reclaiming.holds(reclaimed[1]));
    for (int k = 2; k < 6; ++k) EXPECT_FALSE(reclaiming.holds(reclaimed[k])) << k;
    for (const Record* record : kept) EXPECT_TRUE(keeping.holds(record));

    // The first block serves again from its start, and grows as before when it runs out.
    const std::vector<Record*> again = take_records(reclaiming, 3);
    EXPECT_EQ(reclaimed[0], again[0]);
    EXPECT_EQ(reclaimed[1], again[1]);
    for (const Record* record : again) EXPECT_TRUE(reclaiming.holds(record));
    EXPECT_EQ(kept[3], keeping.take());  // the last given back
    reclaiming.release();
    keeping.release();
}
