#include "sim/time_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

// Drives a TimeIndex and a std::set the same way and checks every answer against the set's.
class Mirror {
public:
    void schedule(double time) {
        ASSERT_TRUE(index.reserve());
        ASSERT_TRUE(index.insert(time)) << "time " << time;
        model.insert(time);
        check_ends();
    }
    void pop() {
        index.pop_earliest();
        if (!model.empty()) model.erase(model.begin());
        check_ends();
    }
    void check_ends() {
        ASSERT_EQ(model.empty(), index.empty());
        if (model.empty()) return;
        ASSERT_EQ(*model.begin(), index.earliest());
        ASSERT_EQ(*model.rbegin(), index.latest());
    }
    void check_all() {
        ASSERT_EQ(std::vector<double>(model.begin(), model.end()), index.ascending());
    }

    TimeIndex index;
    std::set<double> model;
};

TEST(TimeIndexTest, EmptyIndexHasNothingAndPopIsHarmless) {
    TimeIndex index;
    EXPECT_TRUE(index.empty());
    index.pop_earliest();
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(0u, index.size());
    EXPECT_TRUE(index.ascending().empty());
}

// The room a time goes into is reserved first, so that an insertion itself cannot fail.
TEST(TimeIndexTest, InsertWithoutReservedRoomChangesNothing) {
    TimeIndex index;
    EXPECT_FALSE(index.insert(1.0));
    EXPECT_TRUE(index.empty());
    ASSERT_TRUE(index.reserve());
    ASSERT_TRUE(index.reserve());
    EXPECT_TRUE(index.insert(1.0));
    EXPECT_EQ((std::vector<double>{1.0}), index.ascending());
    index.release();
    EXPECT_FALSE(index.insert(2.0));
    EXPECT_TRUE(index.empty());
}

TEST(TimeIndexTest, SignedZerosAreOneTime) {
    Mirror m;
    m.schedule(-0.0);
    m.schedule(0.0);
    m.schedule(1.0);
    m.check_all();
    EXPECT_EQ((std::vector<double>{0.0, 1.0}), m.index.ascending());
    m.pop();  // both zeros go at once
    EXPECT_EQ(1.0, m.index.earliest());
    m.pop();
    EXPECT_TRUE(m.index.empty());
}

// A time handed in again, once the copy at either end is no longer there to catch it, is held
// twice; it still pops as one.
TEST(TimeIndexTest, EqualTimesPopTogether) {
    Mirror m;
    for (double t : {5.0, 2.0, 3.0, 9.0, 3.0, 4.0, 3.0, 2.0}) m.schedule(t);
    EXPECT_GT(m.index.size(), m.model.size());
    m.check_all();
    while (!m.model.empty()) {
        m.pop();
        m.check_all();
        if (::testing::Test::HasFatalFailure()) return;
    }
}

// Times below the last one removed are taken too (a clock set back by hand), and so are
// negative times, the largest double and the smallest positive one.
TEST(TimeIndexTest, TakesTimesBelowTheLastRemovedAndExtremeValues) {
    Mirror m;
    for (double t : {10.0, 20.0, 30.0}) m.schedule(t);
    m.pop();
    m.pop();
    for (double t : {5.0, 25.0, -1.5, std::numeric_limits<double>::max(),
                     std::numeric_limits<double>::denorm_min(), 0.0, -1e300}) {
        m.schedule(t);
        m.check_all();
    }
    while (!m.model.empty()) m.pop();
}

// Orders that fill and empty the buckets in every way: ascending (the traffic at load),
// descending, repeated, near the front while the front is taken (the run's pattern), and far
// ahead among near ones.
TEST(TimeIndexTest, AgreesWithAnOrderedSetOnEveryPattern) {
    for (const int pattern : {0, 1, 2, 3, 4}) {
        SCOPED_TRACE("pattern " + std::to_string(pattern));
        Mirror m;
        std::mt19937 random(static_cast<std::uint32_t>(pattern) + 7u);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        double now = 0.0;
        for (int i = 0; i < 20000; ++i) {
            switch (pattern) {
                case 0: m.schedule(static_cast<double>(i)); break;
                case 1: m.schedule(static_cast<double>(20000 - i)); break;
                case 2: m.schedule(static_cast<double>(random() % 500)); break;
                case 3:
                    m.schedule(now + unit(random) * 0.01);
                    if (random() % 3 != 0) {
                        if (!m.model.empty()) now = *m.model.begin();
                        m.pop();
                    }
                    break;
                default:
                    m.schedule(now + (unit(random) < 0.1 ? 1e6 + i : unit(random)));
                    if (i % 5 == 0) {
                        if (!m.model.empty()) now = *m.model.begin();
                        m.pop();
                    }
                    break;
            }
            if (::testing::Test::HasFatalFailure()) return;
        }
        m.check_all();
        while (!m.model.empty()) {
            m.pop();
            if (m.model.size() % 997 == 0) m.check_all();
            if (::testing::Test::HasFatalFailure()) return;
        }
        m.schedule(3.0);  // usable again once emptied
        m.check_all();
    }
}

TEST(TimeIndexTest, ClearEmptiesItAndItIsUsableAgain) {
    Mirror m;
    for (int i = 0; i < 300; ++i) m.schedule(i * 0.5);
    for (int i = 0; i < 100; ++i) m.pop();
    m.index.clear();
    m.model.clear();
    EXPECT_TRUE(m.index.empty());
    EXPECT_EQ(0u, m.index.size());
    // After a clear the clock starts again at 0: times below the last removed one come in.
    for (double t : {3.0, 1.0, 2.0}) m.schedule(t);
    m.check_all();
    m.index.release();
    EXPECT_TRUE(m.index.empty());
}

}  // namespace
