// Velocity plans on two stations, worked out by hand: where a change leaves a station, and the
// receptions a turn brings into or out of range, the same under both engines.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "app/simulation.h"
#include "net/medium.h"
#include "net/network.h"
#include "stats/delivery_status.h"

namespace {

// A file name of the running test's own, so that tests run side by side do not share it.
std::string scratch_path(const char* name) {
    return testing::TempDir() + testing::UnitTest::GetInstance()->current_test_info()->name() +
           "_" + name;
}

// Area 600 by 400 (the origin in its centre), radio range 100. Station 0 rests at (-200, 0);
// station 1 starts 50 to its right at (-150, 0) with the velocity (vx, 0), vx >= 0. Station 0 sends
// station 1 a 200-byte Data packet at 1, 2, 3, 4 and 5 s (message ids 1 to 5).
std::string scenario(double vx) {
    char stations[128];
    // A station record gives a heading in degrees and a speed: heading 0 is along +x.
    std::snprintf(stations, sizeof stations, "0 100 200 0 0\n1 150 200 0 %.17g\n", vx);
    return std::string("600 400 2\n2000 0.2 64 65536\n64 20 10 2\n20 5 0.05 8\n\n") +
           stations +
           "\n1 0 1 1.0 200 8\n2 0 1 2.0 200 8\n3 0 1 3.0 200 8\n4 0 1 4.0 200 8\n"
           "5 0 1 5.0 200 8\n";
}

struct Observed {
    std::vector<std::int32_t> delivered;  // message ids of the Data packets station 1 accepted
    std::vector<double> step_times;
    std::vector<double> x;  // station 1 after each step
};

void count_delivery(const Packet* packet, const Station*, const Station* receiver,
                    std::int32_t status, void* data) {
    if (packet->type == PACKET_DATA && status == STATUS_DELIVERED && receiver != nullptr &&
        receiver->id == 1) {
        static_cast<Observed*>(data)->delivered.push_back(packet->message_id);
    }
}

struct SimulationCloser {
    Simulation* simulation = nullptr;
    ~SimulationCloser() {
        if (simulation != nullptr) (void)simulation_destroy(&simulation);
    }
};

Observed run(NetworkEngine engine, double vx, const std::vector<VelocityChange>& plan) {
    const std::string path = scratch_path("velocity_plan_two_stations.txt");
    std::FILE* file = std::fopen(path.c_str(), "w");
    const std::string text = scenario(vx);
    std::fputs(text.c_str(), file);
    std::fclose(file);
    Observed observed;
    SimulationCloser closer;
    EXPECT_EQ(RES_SUCCESS, simulation_create(&closer.simulation));
    Simulation* simulation = closer.simulation;
    EXPECT_EQ(RES_SUCCESS, simulation_set_engine(simulation, engine));
    EXPECT_EQ(RES_SUCCESS,
              network_set_packet_hook(simulation->network, count_delivery, &observed));
    EXPECT_EQ(RES_SUCCESS, simulation_load(simulation, path.c_str(), nullptr, nullptr, nullptr));
    EXPECT_EQ(RES_SUCCESS, simulation_set_velocity_plan(simulation, plan.data(), plan.size()));
    Station* station = nullptr;
    EXPECT_EQ(RES_SUCCESS, network_get_station(simulation->network, 1, &station));
    while (simulation->finished == 0) {
        double now = 0.0;
        EXPECT_EQ(RES_SUCCESS, simulation_now(simulation, &now));
        EXPECT_EQ(RES_SUCCESS, simulation_run(simulation, 1));
        double x = 0.0;
        double y = 0.0;
        EXPECT_EQ(RES_SUCCESS,
                  network_station_position(simulation->network, station, now, &x, &y, nullptr));
        observed.step_times.push_back(now);
        observed.x.push_back(x);
    }
    std::remove(path.c_str());
    return observed;
}

// Station 1's x after the step at time, and after the first step past it.
struct Around {
    double time;
    double at;     // after the step at time: where the old velocity brought it
    double after;  // after the next step, at next_time: at + new velocity x (next_time - time)
    double new_vx;
};

struct PlanCase {
    const char* name;
    double vx;  // station 1's velocity in the simulation file
    std::vector<VelocityChange> plan;
    std::vector<std::int32_t> delivered;
    std::vector<Around> around;
};

const std::vector<PlanCase>& cases() {
    static const std::vector<PlanCase> table = {
        // Moving away at 20, station 1 is beyond range after 2.5 s: only 1 and 2 arrive.
        {"no plan, moving away", 20.0, {}, {1, 2}, {}},
        // Turned back at 2 s (90 away then), it comes closer again: 3, 4 and 5 arrive too.
        {"a turn brings it back into range",
         20.0,
         {{2.0, 1, -20.0, 0.0}},
         {1, 2, 3, 4, 5},
         {{2.0, -110.0, 0.0, -20.0}}},
        {"no plan, at rest", 0.0, {}, {1, 2, 3, 4, 5}, {}},
        // Off at 200 from 2.5 s: 150 away by 3 s.
        {"a start takes it out of range",
         0.0,
         {{2.5, 1, 200.0, 0.0}},
         {1, 2},
         {{2.5, -150.0, 0.0, 200.0}}},
        // A change at 3 s counts from the step at 3 s on: the packet sent at 3 s still finds
        // station 1 where it was, the one at 4 s does not.
        {"a change at a sending time counts after it",
         0.0,
         {{3.0, 1, 200.0, 0.0}},
         {1, 2, 3},
         {{3.0, -150.0, 0.0, 200.0}}},
        // Stopped at 2 s, 90 away: in range for good.
        {"a stop keeps it in range",
         20.0,
         {{2.0, 1, 0.0, 0.0}, {7.0, 1, 20.0, 0.0}},
         {1, 2, 3, 4, 5},
         {{2.0, -110.0, 0.0, 0.0}}},
    };
    return table;
}

TEST(VelocityPlan, TwoStationsAsWorkedOutByHand) {
    for (const PlanCase& c : cases()) {
        for (const NetworkEngine engine : {ENGINE_REFERENCE, ENGINE_FAST}) {
            SCOPED_TRACE(std::string(c.name) +
                         (engine == ENGINE_FAST ? " (fast engine)" : " (reference engine)"));
            const Observed o = run(engine, c.vx, c.plan);
            EXPECT_EQ(c.delivered, o.delivered);
            for (const Around& a : c.around) {
                std::size_t i = 0;
                while (i < o.step_times.size() && o.step_times[i] != a.time) ++i;
                ASSERT_LT(i + 1, o.step_times.size()) << "no step at " << a.time;
                EXPECT_NEAR(a.at, o.x[i], 1e-9);
                const double next_time = o.step_times[i + 1];
                EXPECT_NEAR(a.at + a.new_vx * (next_time - a.time), o.x[i + 1], 1e-9);
            }
        }
    }
}

TEST(VelocityPlan, BothEnginesGiveTheSamePositionsBitForBit) {
    for (const PlanCase& c : cases()) {
        SCOPED_TRACE(c.name);
        const Observed reference = run(ENGINE_REFERENCE, c.vx, c.plan);
        const Observed fast = run(ENGINE_FAST, c.vx, c.plan);
        EXPECT_EQ(reference.step_times, fast.step_times);
        ASSERT_EQ(reference.x.size(), fast.x.size());
        for (std::size_t i = 0; i < reference.x.size(); ++i) {
            EXPECT_EQ(0, std::memcmp(&reference.x[i], &fast.x[i], sizeof(double))) << i;
        }
    }
}

TEST(VelocityPlan, EveryChangeTimeGetsAStep) {
    const Observed o = run(ENGINE_FAST, 0.0, {{0.3, 1, 1.0, 0.0}, {6.25, 0, 0.0, 1.0}});
    for (const double time : {0.3, 6.25}) {
        EXPECT_NE(std::find(o.step_times.begin(), o.step_times.end(), time), o.step_times.end())
            << time;
    }
}

struct RefusalCase {
    const char* name;
    VelocityChange change;
    Result expected;
};

TEST(VelocityPlan, RefusesWhatCannotTakeEffect) {
    const RefusalCase refusals[] = {
        {"no such station", {1.0, 7, 1.0, 0.0}, RES_LIST_ITEM_NOT_FOUND},
        {"a negative time", {-1.0, 1, 1.0, 0.0}, RES_INVALID_ARGUMENT},
        {"an endless velocity", {1.0, 1, std::numeric_limits<double>::infinity(), 0.0}, RES_INVALID_ARGUMENT},
    };
    for (const RefusalCase& c : refusals) {
        SCOPED_TRACE(c.name);
        const std::string path = scratch_path("velocity_plan_refusal.txt");
        std::FILE* file = std::fopen(path.c_str(), "w");
        std::fputs(scenario(0.0).c_str(), file);
        std::fclose(file);
        SimulationCloser closer;
        ASSERT_EQ(RES_SUCCESS, simulation_create(&closer.simulation));
        ASSERT_EQ(RES_SUCCESS,
                  simulation_load(closer.simulation, path.c_str(), nullptr, nullptr, nullptr));
        EXPECT_EQ(c.expected, simulation_set_velocity_plan(closer.simulation, &c.change, 1));
        EXPECT_TRUE(closer.simulation->plan.empty());
        std::remove(path.c_str());
    }
}

}  // namespace
