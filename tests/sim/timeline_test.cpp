/*
 * Checks the simulation clock, which holds a set of future times and moves from one to the next.
 * Scheduling hands a time to the clock and tells the observer; advancing drops the stored times
 * that are not after now, then moves to the earliest one left, or by one step if the fixed step is
 * on and that time lies further off. A time therefore stays stored while the clock stands on it,
 * and the advance that finds nothing left reports RES_TIMELINE_FINISHED without moving. The last
 * tests compare this with an ordered set and cover zeros, repeated times and a clock set back.
 */
#include "sim/timeline.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <random>
#include <set>
#include <vector>

namespace {

// Every ordered comparison with it is false, so a plain "is it less than now" check would let it
// through; the tests below expect it to be refused.
constexpr double NOT_A_NUMBER = std::numeric_limits<double>::quiet_NaN();

// One observer call as it arrived, kept so that tests can check both the number of calls and their
// arguments.
struct Call {
    double time;
    void* tag;
    std::int32_t kind;
};

// data must point to a vector of Call that outlives the scheduling done while this observer is
// set; tests pass its address to timeline_set_observer.
void record_call(double time, void* tag, std::int32_t kind, void* data) {
    static_cast<std::vector<Call>*>(data)->push_back({time, tag, kind});
}

// Reads the clock's index directly. The index may hold a repeated time twice, but ascending lists
// it once, so results compare with a list of distinct times.
std::vector<double> stored_times(const Timeline* timeline) {
    return timeline->times.ascending();
}

double now_of(const Timeline* timeline) {
    // A time the clock does not take in these tests, so a call that left the output unwritten
    // would show.
    double now = -99.0;
    EXPECT_EQ(RES_SUCCESS, timeline_now(timeline, &now));
    return now;
}

// Gives each test a new clock, which starts at 0 with the fixed step of 0.1 switched on; tests
// that want to jump from time to time call event_driven first.
class TimelineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(RES_SUCCESS, timeline_create(&timeline)); }
    void TearDown() override {
        ASSERT_EQ(RES_SUCCESS, timeline_destroy(&timeline));
        EXPECT_EQ(nullptr, timeline);
    }
    void event_driven() { ASSERT_EQ(RES_SUCCESS, timeline_set_fixed_step(timeline, 0)); }
    // Brings the clock to t by scheduling it and advancing onto it.
    void move_to(double t) {
        // t must not lie before now, or the clock refuses it. On return t is normally still
        // stored, since only the next advance drops it; that is why later tests find the time they
        // moved to in the stored list. The loop also passes through any earlier stored times.
        ASSERT_EQ(RES_SUCCESS, timeline_schedule_at(timeline, t, nullptr));
        while (now_of(timeline) < t) ASSERT_EQ(RES_SUCCESS, timeline_advance(timeline));
    }

    Timeline* timeline = nullptr;
};

}  // namespace

TEST(Timeline, CreateGivesTheDefaultsAndDestroyNullsTheHandle) {
    Timeline* timeline = nullptr;
    ASSERT_EQ(RES_SUCCESS, timeline_create(&timeline));
    ASSERT_NE(nullptr, timeline);
    EXPECT_EQ(0.0, timeline->now);
    EXPECT_EQ(0.1, timeline->step);
    EXPECT_EQ(1, timeline->fixed_step);
    EXPECT_EQ(nullptr, timeline->observer);
    EXPECT_TRUE(stored_times(timeline).empty());
    ASSERT_EQ(RES_SUCCESS, timeline_schedule_at(timeline, 4.0, nullptr));  // freed by destroy
    EXPECT_EQ(RES_SUCCESS, timeline_destroy(&timeline));
    EXPECT_EQ(nullptr, timeline);
    // The handle is null by now, so destroying it again is refused.
    EXPECT_EQ(RES_INVALID_ARGUMENT, timeline_destroy(&timeline));
    EXPECT_EQ(RES_INVALID_ARGUMENT, timeline_destroy(nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, timeline_create(nullptr));
}

// For a record the caller owns, init and fini take the place of create and destroy: fini empties
// the stored times but leaves the record itself to the caller.
TEST(Timeline, InitAndFiniACallerRecord) {
    Timeline record;
    ASSERT_EQ(RES_SUCCESS, timeline_init(&record));
    ASSERT_EQ(RES_SUCCESS, timeline_schedule_at(&record, 1.0, nullptr));
    ASSERT_EQ(RES_SUCCESS, timeline_schedule_at(&record, 2.0, nullptr));
    EXPECT_EQ(RES_SUCCESS, timeline_fini(&record));
    EXPECT_TRUE(record.times.empty());
    EXPECT_EQ(RES_INVALID_ARGUMENT, timeline_init(nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, timeline_fini(nullptr));
}

TEST_F(TimelineTest, EventDrivenClockStandsOnEachTimeForOneStep) {
    event_driven();
    // Scheduled out of order, so the first stop at 1.5 shows that the clock sorts and does not
    // follow the order of the calls.
    ASSERT_EQ(RES_SUCCESS, timeline_schedule_at(timeline, 3.0, nullptr));
    ASSERT_EQ(RES_SUCCESS, timeline_schedule_at(timeline, 1.5, nullptr));
    ASSERT_EQ(RES_SUCCESS, timeline_advance(timeline));
    EXPECT_EQ(1.5, now_of(timeline));
    EXPECT_EQ((std::vector<double>{1.5, 3.0}), stored_times(timeline));  // not consumed yet
    ASSERT_EQ(RES_SUCCESS, timeline_advance(timeline));
    EXPECT_EQ(3.0, now_of(timeline));
    EXPECT_EQ((std::vector<double>{3.0}), stored_times(timeline));
    // This advance drops 3.0 and finds nothing after it, so the clock stays where it is; asking
    // again gives the same answer.
    EXPECT_EQ(RES_TIMELINE_FINISHED, timeline_advance(timeline));
    EXPECT_EQ(3.0, now_of(timeline));
    EXPECT_TRUE(stored_times(timeline).empty());
    EXPECT_EQ(RES_TIMELINE_FINISHED, timeline_advance(timeline));
}

TEST_F(TimelineTest, FixedStepStopsAtEveryStepWithoutPassingAnEvent) {
    ASSERT_EQ(RES_SUCCESS, timeline_schedule_at(timeline, 0.35, nullptr));
    // The third stop is written as a sum because adding 0.1 three times gives slightly more than
    // 0.3. From there a full step would reach about 0.4, past the event, so the clock lands on
    // 0.35 instead.
    const double expected[] = {0.1, 0.2, 0.1 + 0.1 + 0.1, 0.35};
    for (double t : expected) {
        ASSERT_EQ(RES_SUCCESS, timeline_advance(timeline));
        EXPECT_EQ(t, now_of(timeline));
    }
    EXPECT_EQ(RES_TIMELINE_FINISHED, timeline_advance(timeline));
    EXPECT_EQ(0.35, now_of(timeline));
}

// With nothing stored there is nothing to step towards, fixed step or not.
TEST_F(TimelineTest, FixedStepWithNothingStoredIsFinished) {
    EXPECT_EQ(RES_TIMELINE_FINISHED, timeline_advance(timeline));
    EXPECT_EQ(0.0, now_of(timeline));
}

TEST_F(TimelineTest, StoresEachTimeOnceInAscendingOrder) {
    std::vector<Call> calls;
    ASSERT_EQ(RES_SUCCESS, timeline_set_observer(timeline, record_call, &calls));
    // The second 2.0 arrives when 0.5 and 9.0 already lie on either side of it, so it equals
    // neither the earliest nor the latest time.
    for (double t : {2.0, 0.5, 9.0, 2.0, 4.0}) {
        SCOPED_TRACE(t);
        EXPECT_EQ(RES_SUCCESS, timeline_schedule_at(timeline, t, nullptr));
    }
    EXPECT_EQ((std::vector<double>{0.5, 2.0, 4.0, 9.0}), stored_times(timeline));
    EXPECT_EQ(0.5, timeline_earliest(timeline));
    double latest = 0.0;
    ASSERT_EQ(RES_SUCCESS, timeline_latest(timeline, &latest));
    EXPECT_EQ(9.0, latest);
    // The observer hears every time handed over for storing, the repeated 2.0 included.
    EXPECT_EQ(5u, calls.size());
}

TEST_F(TimelineTest, EmptyClockHasNoEarliestOrLatest) {
    // An empty clock is reported in two ways: earliest returns -1.0, while latest succeeds and
    // writes 0.0.
    EXPECT_EQ(-1.0, timeline_earliest(timeline));
    double latest = -5.0;
    ASSERT_EQ(RES_SUCCESS, timeline_latest(timeline, &latest));
    EXPECT_EQ(0.0, latest);
}

TEST_F(TimelineTest, SchedulingNowStoresNothingAndLeavesTheNextAdvanceAlone) {
    event_driven();
    move_to(1.0);
    std::vector<Call> calls;
    ASSERT_EQ(RES_SUCCESS, timeline_set_observer(timeline, record_call, &calls));
    ASSERT_EQ(RES_SUCCESS, timeline_schedule_at(timeline, 2.0, nullptr));
    EXPECT_EQ(RES_SUCCESS, timeline_schedule_at(timeline, 1.0, nullptr));
    // Only 2.0 was heard. The observer was set after move_to, and 1.0 equals now, so that call
    // succeeds without storing or reporting anything.
    EXPECT_EQ(1u, calls.size());
    // The 1.0 here was left by move_to, not added by the call above.
    EXPECT_EQ((std::vector<double>{1.0, 2.0}), stored_times(timeline));
    ASSERT_EQ(RES_SUCCESS, timeline_advance(timeline));
    EXPECT_EQ(2.0, now_of(timeline));
}

TEST_F(TimelineTest, RefusesATimeInThePastOrNotANumber) {
    event_driven();
    move_to(5.0);
    std::vector<Call> calls;
    ASSERT_EQ(RES_SUCCESS, timeline_set_observer(timeline, record_call, &calls));
    EXPECT_EQ(RES_INVALID_ARGUMENT, timeline_schedule_at(timeline, 4.999, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, timeline_schedule_at(timeline, -1.0, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, timeline_schedule_at(timeline, NOT_A_NUMBER, nullptr));
    // A refused time must not reach the observer either, or it would record an event that the
    // clock never stops for.
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ((std::vector<double>{5.0}), stored_times(timeline));
}

TEST_F(TimelineTest, ScheduleAfterAddsTheDelayToNow) {
    event_driven();
    move_to(1.5);
    ASSERT_EQ(RES_SUCCESS, timeline_schedule_after(timeline, 0.25, nullptr));
    EXPECT_EQ((std::vector<double>{1.5, 1.75}), stored_times(timeline));
    // A delay must be greater than zero. Zero is refused here although scheduling at exactly now
    // is accepted, and -0.0 counts as zero.
    for (double delay : {0.0, -0.5, -0.0, NOT_A_NUMBER}) {
        SCOPED_TRACE(delay);
        EXPECT_EQ(RES_INVALID_ARGUMENT, timeline_schedule_after(timeline, delay, nullptr));
    }
    EXPECT_EQ((std::vector<double>{1.5, 1.75}), stored_times(timeline));
}

TEST_F(TimelineTest, ScheduleAfterADelayThatVanishesAgainstNowAddsNothing) {
    event_driven();
    // Neighbouring doubles near 1e20 are 16384 apart, so 1e20 + 1.0 is 1e20 again. The delay is
    // valid, but the sum equals now and is treated like any time scheduled at now.
    move_to(1e20);
    std::vector<Call> calls;
    ASSERT_EQ(RES_SUCCESS, timeline_set_observer(timeline, record_call, &calls));
    EXPECT_EQ(RES_SUCCESS, timeline_schedule_after(timeline, 1.0, nullptr));
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ((std::vector<double>{1e20}), stored_times(timeline));
}

TEST_F(TimelineTest, ObserverGetsTimeTagKindAndData) {
    std::vector<Call> calls;
    int tag = 0;
    ASSERT_EQ(RES_SUCCESS, timeline_set_observer(timeline, record_call, &calls));
    ASSERT_EQ(RES_SUCCESS, timeline_schedule_at(timeline, 0.5, &tag));
    ASSERT_EQ(RES_SUCCESS, timeline_schedule_after(timeline, 0.75, nullptr));
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(0.5, calls[0].time);
    EXPECT_EQ(&tag, calls[0].tag);
    EXPECT_EQ(1, calls[0].kind);
    // The observer gets the absolute time; with the clock still at 0 that equals the delay.
    EXPECT_EQ(0.75, calls[1].time);
    EXPECT_EQ(nullptr, calls[1].tag);
    EXPECT_EQ(1, calls[1].kind);
}

TEST_F(TimelineTest, ResetClearsTimesAndNowButKeepsSettings) {
    event_driven();
    move_to(12.5);
    std::vector<Call> calls;
    ASSERT_EQ(RES_SUCCESS, timeline_set_observer(timeline, record_call, &calls));
    ASSERT_EQ(RES_SUCCESS, timeline_set_step(timeline, 0.5));
    for (double t : {13.0, 14.0}) {
        ASSERT_EQ(RES_SUCCESS, timeline_schedule_at(timeline, t, nullptr));
    }
    // 12.5, on which the clock still stands, and the two times just added.
    ASSERT_EQ(3u, stored_times(timeline).size());

    ASSERT_EQ(RES_SUCCESS, timeline_reset(timeline));
    EXPECT_EQ(0.0, now_of(timeline));
    EXPECT_TRUE(stored_times(timeline).empty());
    EXPECT_EQ(RES_TIMELINE_FINISHED, timeline_advance(timeline));
    EXPECT_EQ(0.5, timeline->step);
    EXPECT_EQ(0, timeline->fixed_step);
    // Accepted although it lies before the old 12.5, because the reset put now back to 0.
    ASSERT_EQ(RES_SUCCESS, timeline_schedule_at(timeline, 1.0, nullptr));
    // 13.0, 14.0 and this 1.0; the 12.5 came before the observer was set.
    EXPECT_EQ(3u, calls.size());  // the observer stayed
}

TEST_F(TimelineTest, SetStepRefusesStepsThatAreNotPositive) {
    // Differs from the default of 0.1, so the loop can tell a kept step from one that fell back to
    // the default.
    ASSERT_EQ(RES_SUCCESS, timeline_set_step(timeline, 0.25));
    for (double step : {0.0, -0.0, -0.1, NOT_A_NUMBER}) {
        SCOPED_TRACE(step);
        EXPECT_EQ(RES_INVALID_ARGUMENT, timeline_set_step(timeline, step));
        double kept = 0.0;
        ASSERT_EQ(RES_SUCCESS, timeline_get_step(timeline, &kept));
        EXPECT_EQ(0.25, kept);
    }
    ASSERT_EQ(RES_SUCCESS, timeline_default_step(timeline));
    double step = 0.0;
    ASSERT_EQ(RES_SUCCESS, timeline_get_step(timeline, &step));
    EXPECT_EQ(0.1, step);
}

TEST_F(TimelineTest, FixedStepFlagReadsBackAndDefaultsToOn) {
    std::int32_t flag = -1;
    // Switched off first, since the flag is on in a new clock and restoring the default would
    // otherwise show nothing.
    ASSERT_EQ(RES_SUCCESS, timeline_set_fixed_step(timeline, 0));
    ASSERT_EQ(RES_SUCCESS, timeline_get_fixed_step(timeline, &flag));
    EXPECT_EQ(0, flag);
    ASSERT_EQ(RES_SUCCESS, timeline_default_fixed_step(timeline));
    ASSERT_EQ(RES_SUCCESS, timeline_get_fixed_step(timeline, &flag));
    EXPECT_EQ(1, flag);
}

TEST_F(TimelineTest, ALongerStepStillStopsAtTheEvent) {
    ASSERT_EQ(RES_SUCCESS, timeline_set_step(timeline, 0.25));
    ASSERT_EQ(RES_SUCCESS, timeline_schedule_at(timeline, 0.6, nullptr));
    // From 0.5 a full step would reach 0.75, beyond the event, so the last stop is cut short at
    // 0.6.
    const double expected[] = {0.25, 0.5, 0.6};
    for (double t : expected) {
        ASSERT_EQ(RES_SUCCESS, timeline_advance(timeline));
        EXPECT_EQ(t, now_of(timeline));
    }
}

TEST(Timeline, RefusesNullArguments) {
    double d = 0.0;
    std::int32_t i = 0;
    Timeline* timeline = nullptr;
    ASSERT_EQ(RES_SUCCESS, timeline_create(&timeline));
    EXPECT_EQ(RES_INVALID_ARGUMENT, timeline_schedule_at(nullptr, 1.0, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, timeline_schedule_after(nullptr, 1.0, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, timeline_advance(nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, timeline_now(nullptr, &d));
    EXPECT_EQ(RES_INVALID_ARGUMENT, timeline_now(timeline, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, timeline_reset(nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, timeline_latest(nullptr, &d));
    EXPECT_EQ(RES_INVALID_ARGUMENT, timeline_latest(timeline, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, timeline_get_step(nullptr, &d));
    EXPECT_EQ(RES_INVALID_ARGUMENT, timeline_get_step(timeline, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, timeline_set_step(nullptr, 1.0));
    EXPECT_EQ(RES_INVALID_ARGUMENT, timeline_default_step(nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, timeline_get_fixed_step(nullptr, &i));
    EXPECT_EQ(RES_INVALID_ARGUMENT, timeline_get_fixed_step(timeline, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, timeline_set_fixed_step(nullptr, 0));
    EXPECT_EQ(RES_INVALID_ARGUMENT, timeline_default_fixed_step(nullptr));
    // The null data pointer is not what is refused here; the missing clock is.
    EXPECT_EQ(RES_INVALID_ARGUMENT, timeline_set_observer(nullptr, record_call, nullptr));
    ASSERT_EQ(RES_SUCCESS, timeline_destroy(&timeline));
    EXPECT_EQ(nullptr, timeline);
}

// The clock keeps its times in a heap keyed by their bits: what follows checks the places
// where such a structure differs from a sorted list of distinct times.

TEST_F(TimelineTest, BothZerosAreOneTime) {
    event_driven();
    timeline->now = -1.0;  // set by hand, as a test of the medium does
    // Now has to be below zero for this: at 0 both zeros would equal now and nothing would be
    // stored. The two zeros differ in their sign bit but compare equal, so they must end up as one
    // stop.
    ASSERT_EQ(RES_SUCCESS, timeline_schedule_at(timeline, -0.0, nullptr));
    ASSERT_EQ(RES_SUCCESS, timeline_schedule_at(timeline, 0.0, nullptr));
    EXPECT_EQ((std::vector<double>{0.0}), stored_times(timeline));
    ASSERT_EQ(RES_SUCCESS, timeline_advance(timeline));
    EXPECT_EQ(0.0, now_of(timeline));
    EXPECT_EQ(RES_TIMELINE_FINISHED, timeline_advance(timeline));
    // At 0, negative zero is now itself.
    ASSERT_EQ(RES_SUCCESS, timeline_reset(timeline));
    EXPECT_EQ(RES_SUCCESS, timeline_schedule_at(timeline, -0.0, nullptr));
    EXPECT_TRUE(stored_times(timeline).empty());
}

// A time scheduled again while other times lie on both sides of it is still one stop.
TEST_F(TimelineTest, ATimeScheduledAgainAmongOthersIsOneStop) {
    event_driven();
    std::vector<Call> calls;
    ASSERT_EQ(RES_SUCCESS, timeline_set_observer(timeline, record_call, &calls));
    for (double t : {1.0, 2.0, 3.0, 2.0, 2.0, 1.0, 3.0}) {
        ASSERT_EQ(RES_SUCCESS, timeline_schedule_at(timeline, t, nullptr));
    }
    EXPECT_EQ(7u, calls.size());
    EXPECT_EQ((std::vector<double>{1.0, 2.0, 3.0}), stored_times(timeline));
    for (double t : {1.0, 2.0, 3.0}) {
        ASSERT_EQ(RES_SUCCESS, timeline_advance(timeline));
        EXPECT_EQ(t, now_of(timeline));
        // Scheduled again at each stop: at 1.0 and 2.0 it repeats a time already stored, and at
        // 3.0 it equals now and stores nothing, so no extra stop follows.
        ASSERT_EQ(RES_SUCCESS, timeline_schedule_at(timeline, 3.0, nullptr));
    }
    EXPECT_EQ(RES_TIMELINE_FINISHED, timeline_advance(timeline));
    EXPECT_EQ(3.0, now_of(timeline));
}

TEST_F(TimelineTest, LatestStaysUntilTheLastTimeIsDiscarded) {
    event_driven();
    for (double t : {1.0, 3.0, 2.0}) ASSERT_EQ(RES_SUCCESS, timeline_schedule_at(timeline, t, nullptr));
    double latest = -5.0;
    for (double t : {1.0, 2.0, 3.0}) {
        ASSERT_EQ(RES_SUCCESS, timeline_advance(timeline));
        EXPECT_EQ(t, now_of(timeline));
        ASSERT_EQ(RES_SUCCESS, timeline_latest(timeline, &latest));
        // Still 3.0 while the clock stands on 3.0, since that time is dropped only by the next
        // advance; after that the empty answers 0.0 and -1.0 return.
        EXPECT_EQ(3.0, latest);
        EXPECT_EQ(t, timeline_earliest(timeline));
    }
    EXPECT_EQ(RES_TIMELINE_FINISHED, timeline_advance(timeline));
    ASSERT_EQ(RES_SUCCESS, timeline_latest(timeline, &latest));
    EXPECT_EQ(0.0, latest);
    EXPECT_EQ(-1.0, timeline_earliest(timeline));
}

// Many times, scheduled ahead of the clock while it advances, with and without the fixed step:
// every stop, and the earliest and latest after each, agree with an ordered set of the times
// that follows the rules of the clock.
TEST_F(TimelineTest, ManyInterleavedTimesAgreeWithAnOrderedSet) {
    for (const std::int32_t fixed : {0, 1}) {
        SCOPED_TRACE(fixed);
        // Both rounds use the same clock, so the first must leave no times behind; reset keeps the
        // settings, which is why the flag is set afterwards.
        ASSERT_EQ(RES_SUCCESS, timeline_reset(timeline));
        ASSERT_EQ(RES_SUCCESS, timeline_set_fixed_step(timeline, fixed));
        std::set<double> model;
        double now = 0.0;
        // A fixed seed for each round makes a failure repeatable on the same library.
        std::mt19937 random(11u + static_cast<std::uint32_t>(fixed));
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        for (int i = 0; i < 30000; ++i) {
            // Mostly soon, sometimes far ahead, sometimes a time already stored.
            const double ahead = unit(random) < 0.05 ? 50.0 * unit(random) : 0.3 * unit(random);
            double t = now + ahead;
            // About one time in eight the latest stored time is scheduled again, to exercise
            // repeats.
            if (!model.empty() && random() % 8 == 0) t = *std::prev(model.end());
            ASSERT_EQ(RES_SUCCESS, timeline_schedule_at(timeline, t, nullptr));
            // Follows the clock's rule that a time equal to now is not stored.
            if (t != now) model.insert(t);
            // About half the rounds only schedule, so that stored times build up between advances.
            if (random() % 2 == 0) continue;
            // The clock's rules on the model.
            Result expected = RES_SUCCESS;
            // One pass of this loop either ends the advance or drops one time that is not after
            // now; the clock makes at most one move in an advance.
            for (;;) {
                if (model.empty()) {
                    expected = RES_TIMELINE_FINISHED;
                    break;
                }
                const double a = *model.begin();
                // With now at 1.0 and the next time at 1.35, now becomes 1.1 and the time stays
                // stored. The step is added to now as the clock does it, so the rounding agrees
                // and the results can be compared exactly.
                if (fixed != 0 && a > now + 0.1) {
                    now = now + 0.1;
                    break;
                }
                if (a > now) {
                    now = a;
                    break;
                }
                model.erase(model.begin());
            }
            ASSERT_EQ(expected, timeline_advance(timeline));
            ASSERT_EQ(now, now_of(timeline));
            // The model has no value of its own for an empty set, so the clock's -1.0 for earliest
            // and 0.0 for latest are put in here.
            ASSERT_EQ(model.empty() ? -1.0 : *model.begin(), timeline_earliest(timeline));
            double latest = -5.0;
            ASSERT_EQ(RES_SUCCESS, timeline_latest(timeline, &latest));
            ASSERT_EQ(model.empty() ? 0.0 : *model.rbegin(), latest);
        }
        EXPECT_EQ(std::vector<double>(model.begin(), model.end()), stored_times(timeline));
    }
}

// A test of the medium sets the clock back by hand between steps; times below those already
// discarded must still be kept in order.
TEST_F(TimelineTest, AClockSetBackByHandKeepsItsTimesInOrder) {
    event_driven();
    move_to(10.0);
    ASSERT_EQ(RES_SUCCESS, timeline_schedule_at(timeline, 20.0, nullptr));
    ASSERT_EQ(RES_SUCCESS, timeline_advance(timeline));
    EXPECT_EQ(20.0, now_of(timeline));
    // By now 10.0 has been dropped, but 20.0 is still stored because the clock was standing on it,
    // so it becomes a stop a second time.
    timeline->now = 1.0;
    // 5.0 and 2.0 lie below the dropped 10.0, yet they are after the new now and must be accepted
    // and come out first.
    for (double t : {5.0, 2.0, 30.0}) ASSERT_EQ(RES_SUCCESS, timeline_schedule_at(timeline, t, nullptr));
    EXPECT_EQ((std::vector<double>{2.0, 5.0, 20.0, 30.0}), stored_times(timeline));
    for (double t : {2.0, 5.0, 20.0, 30.0}) {
        ASSERT_EQ(RES_SUCCESS, timeline_advance(timeline));
        EXPECT_EQ(t, now_of(timeline));
    }
    EXPECT_EQ(RES_TIMELINE_FINISHED, timeline_advance(timeline));
}
