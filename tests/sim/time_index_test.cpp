#include "sim/time_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Drives a TimeIndex and a std::map the same way and checks every answer against the map's.
// Nodes are stand-ins: each time gets a distinct address that the index must hand back.
class Mirror {
public:
    void schedule(double time) {
        const TimeIndex::Place place = index.place_of(time);
        const auto later = model.upper_bound(time);
        const bool stored = later != model.begin() && std::prev(later)->first == time;
        ASSERT_EQ(stored, place.stored) << "time " << time;
        ASSERT_EQ(later == model.end() ? nullptr : later->second, place.later) << "time " << time;
        if (stored) return;
        nodes.push_back(std::make_unique<ListNode>());
        index.insert(place, time, nodes.back().get());
        model.emplace(time, nodes.back().get());
        ASSERT_EQ(model.size(), index.size());
    }
    void pop() {
        index.pop_front();
        if (!model.empty()) model.erase(model.begin());
        ASSERT_EQ(model.size(), index.size());
    }
    // Every stored time is found again, and every time between them finds its successor.
    void check_all() {
        for (auto it = model.begin(); it != model.end(); ++it) {
            const TimeIndex::Place place = index.place_of(it->first);
            ASSERT_TRUE(place.stored);
            const auto next = std::next(it);
            ASSERT_EQ(next == model.end() ? nullptr : next->second, place.later);
        }
    }

    TimeIndex index;
    std::map<double, ListNode*> model;
    std::vector<std::unique_ptr<ListNode>> nodes;
};

TEST(TimeIndexTest, EmptyIndexHasNoPlaceAndPopIsHarmless) {
    TimeIndex index;
    EXPECT_FALSE(index.place_of(1.0).stored);
    EXPECT_EQ(nullptr, index.place_of(1.0).later);
    index.pop_front();
    EXPECT_EQ(0u, index.size());
}

TEST(TimeIndexTest, SignedZerosAreOneTime) {
    Mirror m;
    m.schedule(0.0);
    m.schedule(-0.0);
    EXPECT_TRUE(m.index.place_of(-0.0).stored);
    EXPECT_EQ(1u, m.index.size());
}

// Orders that fill, split and empty blocks in every way: ascending (the traffic at load),
// descending, repeated, and near the front while the front is taken (the run's pattern).
TEST(TimeIndexTest, AgreesWithAnOrderedMapOnEveryPattern) {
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
                        if (!m.model.empty()) now = m.model.begin()->first;
                        m.pop();
                    }
                    break;
                default:
                    m.schedule(unit(random) < 0.1 ? 1e6 + i : unit(random));
                    if (i % 5 == 0) m.pop();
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

TEST(TimeIndexTest, ClearEmptiesIt) {
    Mirror m;
    for (int i = 0; i < 300; ++i) m.schedule(i * 0.5);
    m.index.clear();
    EXPECT_EQ(0u, m.index.size());
    EXPECT_FALSE(m.index.place_of(1.0).stored);
}

}  // namespace
