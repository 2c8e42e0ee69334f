// The clock when memory runs out: a time that finds no room is refused with nothing stored and
// no observer call, and discarding times, resetting and advancing never allocate.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "fault/fault_alloc.h"
#include "sim/timeline.h"

namespace {

void count_call(double /*time*/, void* /*tag*/, std::int32_t /*kind*/, void* data) {
    ++*static_cast<int*>(data);
}

TEST(TimelineOutOfMemory, CreateFailsWithTheHandleLeftNull) {
    Timeline other;
    Timeline* timeline = &other;
    fault_alloc_arm(FAULT_FROM, 1);
    const Result r = timeline_create(&timeline);
    fault_alloc_disarm();
    EXPECT_EQ(RES_OUT_OF_MEMORY, r);
    EXPECT_EQ(nullptr, timeline);
}

TEST(TimelineOutOfMemory, ATimeWithoutRoomIsNotStoredNorReported) {
    Timeline* timeline = nullptr;
    ASSERT_EQ(RES_SUCCESS, timeline_create(&timeline));
    int calls = 0;
    ASSERT_EQ(RES_SUCCESS, timeline_set_observer(timeline, count_call, &calls));
    fault_alloc_arm(FAULT_FROM, 1);
    const Result r = timeline_schedule_at(timeline, 2.0, nullptr);
    const FaultCounts counts = fault_alloc_counts();
    fault_alloc_disarm();
    EXPECT_EQ(RES_OUT_OF_MEMORY, r);
    EXPECT_LE(1, counts.failures);
    EXPECT_EQ(0, calls);
    EXPECT_EQ(-1.0, timeline_earliest(timeline));
    double latest = -5.0;
    ASSERT_EQ(RES_SUCCESS, timeline_latest(timeline, &latest));
    EXPECT_EQ(0.0, latest);
    EXPECT_TRUE(timeline->times.ascending().empty());
    // With memory back, the same time goes in.
    ASSERT_EQ(RES_SUCCESS, timeline_schedule_at(timeline, 2.0, nullptr));
    EXPECT_EQ(1, calls);
    EXPECT_EQ(2.0, timeline_earliest(timeline));
    ASSERT_EQ(RES_SUCCESS, timeline_destroy(&timeline));
}

// Once times have been stored and discarded, their room is reused: a run that keeps as many
// times as before schedules, advances and resets without one allocation.
TEST(TimelineOutOfMemory, ReusedRoomNeedsNoAllocation) {
    Timeline* timeline = nullptr;
    ASSERT_EQ(RES_SUCCESS, timeline_create(&timeline));
    ASSERT_EQ(RES_SUCCESS, timeline_set_fixed_step(timeline, 0));
    for (int i = 1; i <= 500; ++i) {
        ASSERT_EQ(RES_SUCCESS, timeline_schedule_at(timeline, i * 0.25, nullptr));
    }
    while (timeline_advance(timeline) == RES_SUCCESS) {
    }
    ASSERT_EQ(RES_SUCCESS, timeline_reset(timeline));

    std::vector<Result> results;
    results.reserve(2000);  // the test's own record allocates nothing while armed
    fault_alloc_arm(FAULT_FROM, 1);
    for (int i = 0; i < 500; ++i) {
        double now = 0.0;
        results.push_back(timeline_now(timeline, &now));
        results.push_back(timeline_schedule_at(timeline, now + 0.5 + (i * 37 % 500) * 0.5,
                                               nullptr));
        if (i % 3 == 0) results.push_back(timeline_advance(timeline));
    }
    Result end = RES_SUCCESS;
    while ((end = timeline_advance(timeline)) == RES_SUCCESS) {
    }
    results.push_back(timeline_reset(timeline));
    const FaultCounts counts = fault_alloc_counts();
    fault_alloc_disarm();
    EXPECT_EQ(0, counts.allocations);
    EXPECT_EQ(RES_TIMELINE_FINISHED, end);
    for (const Result r : results) EXPECT_EQ(RES_SUCCESS, r);
    ASSERT_EQ(RES_SUCCESS, timeline_destroy(&timeline));
}

}  // namespace
