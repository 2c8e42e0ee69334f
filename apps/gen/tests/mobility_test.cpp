// Bounded mobility: the plans replayed with the simulator's own motion code stay inside the
// area, random waypoint pauses as asked, random direction reflects at every border and corner,
// and a setdest trace comes in as start positions and a plan, or with a line-numbered error.
#include "mobility.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/simulation.h"
#include "generator.h"
#include "net/network.h"
#include "net/sim_file.h"
#include "sim/sim_params.h"
#include "station/station.h"

namespace {

// The running test's name goes into the file name, so two tests do not write over each other's
// files. A second call in the same test with the same name gives the same path, so each replay in
// a loop reuses the files of the one before. Call it only while a test runs: outside one,
// current_test_info returns null.
std::string temp_path(const std::string& name) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + "quillmarsh_mobility_" + info->name() + "_" + name;
}

// Binary mode keeps the line ends as given on every platform. The stream closes on return, so the
// text is on file before the generator opens it.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream out{path, std::ios::binary};
    out << text;
}

// Owns one Simulation for a scope and checks both its creation and its destruction. Copying is
// deleted because two copies would destroy the same pointer.
struct World {
    Simulation* simulation = nullptr;
    World() { EXPECT_EQ(RES_SUCCESS, simulation_create(&simulation)); }
    ~World() { EXPECT_EQ(RES_SUCCESS, simulation_destroy(&simulation)); }
    World(const World&) = delete;
    World& operator=(const World&) = delete;
};

// The plan as a reader gets it back from the file.
std::vector<GenPlanChange> plan_from_file(const std::string& path) {
    std::vector<GenPlanChange> plan;
    std::ifstream in{path};
    std::string line;
    while (std::getline(in, line)) {
        // A '#' ends the data on a line, so a line that is only a comment becomes empty here and
        // is skipped below, like a blank one.
        const std::size_t hash = line.find('#');
        if (hash != std::string::npos) line.resize(hash);
        if (line.find_first_not_of(" \t") == std::string::npos) continue;
        GenPlanChange c;
        // All four fields must parse. A failed check does not stop the test and the entry is still
        // added, so the plan's length stays the number of data lines.
        EXPECT_EQ(4, std::sscanf(line.c_str(), "%lf %d %lf %lf", &c.time, &c.station, &c.vx,
                                 &c.vy))
            << line;
        plan.push_back(c);
    }
    return plan;
}

struct Replay {
    std::int64_t steps = 0;
    std::int64_t outside = 0;   // steps that found a station outside the area
    // Starts at 0, so a station well within the inner box, whose excess is negative, leaves it
    // alone. A value of 1 means the border of the area itself.
    double worst_excess = 0.0;  // how far past the box inside the margin, in margins, at most
};

// Writes the scenario and its plan, loads the scenario with the simulator's loader and moves
// every station as the simulator does (station_position_at at each step, the plan's changes
// after the step at their time), with a step every `step` seconds and at every change.
Replay replay(const GenOptions& o, const GenScenario& scenario, double step) {
    Replay result;
    const std::string sim_path = temp_path("sim.txt");
    const std::string plan_path = temp_path("plan.txt");
    EXPECT_EQ(RES_SUCCESS, gen_write_simulation_file(&o, &scenario, sim_path.c_str()));
    // A copy takes the real paths, since the caller's options hold placeholders. The pointers set
    // below borrow from the two local strings, which live until the function returns.
    GenOptions with_plan = o;
    with_plan.output_path = sim_path.c_str();
    with_plan.mobility_out_path = plan_path.c_str();
    GenWriteFailure failure;
    EXPECT_EQ(RES_SUCCESS, gen_write_files(&with_plan, &scenario, nullptr, &failure));
    const std::vector<GenPlanChange> plan = plan_from_file(plan_path);
    EXPECT_EQ(scenario.plan.size(), plan.size());
    // Bounded by both sizes because the size check above reports a mismatch without stopping.
    for (std::size_t i = 0; i < plan.size() && i < scenario.plan.size(); ++i) {
        EXPECT_EQ(scenario.plan[i].time, plan[i].time);  // exact: the text round-trips
        EXPECT_EQ(scenario.plan[i].vx, plan[i].vx);
        EXPECT_EQ(scenario.plan[i].vy, plan[i].vy);
    }
    World world;
    Network* network = world.simulation->network;
    EXPECT_EQ(RES_SUCCESS, network_read_file(network, sim_path.c_str()));
    double width = 0.0;
    double height = 0.0;
    // The size comes from the loaded parameters, so the box below is measured against the area
    // that the simulator works with.
    EXPECT_EQ(RES_SUCCESS, sim_params_get_area(world.simulation->params, &width, &height));
    const double end = o.header[PARAM_END_TIME];
    std::map<std::int32_t, std::vector<GenPlanChange>> by_station;
    // The plan is in time order, so appending leaves each station's own changes in time order too,
    // which the single index `next` below relies on.
    for (const GenPlanChange& c : plan) by_station[c.station].push_back(c);
    for (const GenStation& s : scenario.stations) {
        Station* station = nullptr;
        EXPECT_EQ(RES_SUCCESS, network_get_station(network, s.id, &station));
        if (station == nullptr) continue;
        EXPECT_EQ(0.0, station->velocity_x) << "a station under a plan starts at rest";
        EXPECT_EQ(0.0, station->velocity_y);
        station->last_move_time = 0.0;
        // A station without changes gets an empty list here and is then stepped on the grid alone.
        const std::vector<GenPlanChange>& changes = by_station[s.id];
        std::size_t next = 0;
        std::int64_t grid = 0;
        // Two clocks are merged, the regular grid and the station's next change, and the earlier
        // one gives the next step. With a step of 0.0137 and a change at 0.02 the times are 0,
        // 0.0137, 0.02, 0.0274: the extra step at the change does not shift the grid.
        for (;;) {
            // Multiplying the count, rather than adding `step` each time, keeps rounding from
            // building up over hundreds of thousands of steps.
            const double at_grid = static_cast<double>(grid) * step;
            // Once the changes run out, a time past the end stands in for the next one, so the
            // grid alone decides when the loop stops.
            const double at_change = next < changes.size() ? changes[next].time : end + 1.0;
            const double now = std::min(at_grid, at_change);
            if (now > end) break;
            double x = 0.0;
            double y = 0.0;
            // The position is taken before the changes at this same time are applied, because the
            // old velocity holds right up to `now`. Storing position and time back makes the next
            // step start from here.
            EXPECT_EQ(RES_SUCCESS, station_position_at(station, now, &x, &y));
            station->position_x = x;
            station->position_y = y;
            station->last_move_time = now;
            std::int32_t inside = 0;
            EXPECT_EQ(RES_SUCCESS, station_is_in_area(station, &inside));
            ++result.steps;
            if (inside == 0) ++result.outside;
            // From its first waypoint or turn on, a station is inside the box of the margin
            // but for rounding; before, it may still stand where it was placed.
            if (changes.size() > 1 && now >= changes[1].time) {
                // With a width of 600 the margin is 6e-4, so the inner box ends at 299.9994. A
                // station at 299.9997 has an excess of 0.5, halfway between the box and the
                // border.
                const double margin_x = width * GEN_BORDER_MARGIN;
                const double margin_y = height * GEN_BORDER_MARGIN;
                result.worst_excess =
                    std::max({result.worst_excess,
                              (std::fabs(x) - (width / 2.0 - margin_x)) / margin_x,
                              (std::fabs(y) - (height / 2.0 - margin_y)) / margin_y});
            }
            // The exact comparison works because std::min hands back one of the two times
            // unchanged. The loop takes every change due now, and the last one sets the velocity.
            while (next < changes.size() && changes[next].time == now) {
                EXPECT_EQ(RES_SUCCESS,
                          station_set_velocity(station, changes[next].vx, changes[next].vy));
                ++next;
            }
            // When a grid time and a change coincide, this makes them one step instead of two.
            if (at_grid == now) ++grid;
        }
    }
    std::remove(sim_path.c_str());
    std::remove(plan_path.c_str());
    return result;
}

// Gives a model valid options without writing anything: the checks demand a plan path, but the
// tests only build the scenario, and replay puts in real paths when it needs files.
GenOptions model_options(GenMobility mobility) {
    GenOptions o;
    o.output_path = "unused";
    o.mobility = mobility;
    o.mobility_out_path = "unused.plan";
    o.flow_count = 0;
    return o;
}

// Times ascending per station, the first change at 0 or later, none at the end time or after.
void expect_well_formed(const GenOptions& o, const GenScenario& scenario) {
    // Holds the time of each station's latest change so far. Within a station times must strictly
    // rise, while across the plan they may be equal: stations 1 and 2 may both change at 4, but
    // station 1 may not change twice at 4.
    std::map<std::int32_t, double> last;
    for (std::size_t i = 0; i < scenario.plan.size(); ++i) {
        const GenPlanChange& c = scenario.plan[i];
        EXPECT_GE(c.time, 0.0);
        EXPECT_LT(c.time, o.header[PARAM_END_TIME]);
        EXPECT_TRUE(std::isfinite(c.vx) && std::isfinite(c.vy));
        if (last.contains(c.station)) {
            EXPECT_LT(last[c.station], c.time) << "change " << i;
        }
        last[c.station] = c.time;
        if (i > 0) {
            EXPECT_LE(scenario.plan[i - 1].time, c.time) << "the plan is in time order";
        }
    }
}

}  // namespace

TEST(GenMobility, BoundedModelsKeepEveryStationInsideOverALongRun) {
    struct Case {
        const char* name;
        GenMobility mobility;
        double width;
        double height;
        GenRange speed;
        GenRange pause;
        double warm_up;
        double end_time;
    };
    // The areas and speeds strain different things: very unequal sides, coordinates near 5e8 where
    // doubles are coarser, and many turns. In the strip 1 wide, a station crossing straight at 40
    // turns about every 0.025 seconds, less than two replay steps.
    const Case cases[] = {
        {"waypoint default area", MOBILITY_RANDOM_WAYPOINT, 600, 400, {1, 20}, {0, 2}, 0, 3000},
        {"waypoint no pause", MOBILITY_RANDOM_WAYPOINT, 600, 400, {5, 5}, {0, 0}, 0, 3000},
        {"waypoint warm-up", MOBILITY_RANDOM_WAYPOINT, 600, 400, {1, 20}, {0, 5}, 500, 3000},
        {"waypoint odd sides", MOBILITY_RANDOM_WAYPOINT, 1000.123456, 3.3, {0.1, 7}, {0, 1}, 0,
         3000},
        {"waypoint fast in a huge area", MOBILITY_RANDOM_WAYPOINT, 1e9, 1e9, {1e7, 1e8}, {0, 0},
         0, 3000},
        {"direction default area", MOBILITY_RANDOM_DIRECTION, 600, 400, {1, 50}, {0, 1}, 0,
         3000},
        {"direction narrow strip", MOBILITY_RANDOM_DIRECTION, 1, 500, {10, 40}, {0, 0}, 0, 1000},
        {"direction fast", MOBILITY_RANDOM_DIRECTION, 100.5, 70.25, {300, 900}, {0, 0}, 0, 500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GenOptions o = model_options(c.mobility);
        o.station_count = 6;
        o.header[PARAM_AREA_WIDTH] = c.width;
        o.header[PARAM_AREA_HEIGHT] = c.height;
        o.header[PARAM_END_TIME] = c.end_time;
        o.speed = c.speed;
        o.pause = c.pause;
        o.warm_up = c.warm_up;
        o.leg = GenRange{1, 30};
        GenScenario scenario;
        GenMessage message{};
        ASSERT_EQ(RES_SUCCESS, gen_build_scenario_explained(&o, &scenario, &message))
            << message.data();
        // A plan with hardly any changes would stay inside without showing anything, so a long one
        // is required before the replay counts.
        ASSERT_GT(scenario.plan.size(), 100u);
        expect_well_formed(o, scenario);
        const Replay r = replay(o, scenario, 0.0137);
        // Guards against a replay that moved nobody and so found nobody outside. Even the shortest
        // case, 500 seconds at 0.0137 for 6 stations, makes about 219,000 grid steps.
        EXPECT_GT(r.steps, 100000);
        EXPECT_EQ(0, r.outside);
        // Rounding carries a station past the inner box by far less than the margin.
        EXPECT_LT(r.worst_excess, 0.01);
    }
}

TEST(GenMobility, RandomWaypointPausesAndSpeedsHold) {
    struct Case {
        GenRange speed;
        GenRange pause;
    };
    // The second case has ranges of a single value, so speed and pause must come out at exactly 10
    // and 2.5 but for rounding.
    for (const Case& c : {Case{{2, 3}, {1, 4}}, Case{{10, 10}, {2.5, 2.5}}}) {
        SCOPED_TRACE(c.pause.min);
        GenOptions o = model_options(MOBILITY_RANDOM_WAYPOINT);
        o.station_count = 5;
        o.header[PARAM_END_TIME] = 2000;
        o.speed = c.speed;
        o.pause = c.pause;
        GenScenario scenario;
        GenMessage message{};
        ASSERT_EQ(RES_SUCCESS, gen_build_scenario_explained(&o, &scenario, &message));
        std::map<std::int32_t, std::vector<GenPlanChange>> by_station;
        for (const GenPlanChange& change : scenario.plan) {
            by_station[change.station].push_back(change);
        }
        ASSERT_EQ(5u, by_station.size());
        std::int64_t pauses = 0;
        for (const auto& [station, changes] : by_station) {
            // Fatal, since front() below needs at least one change, and a short list would say
            // little about the alternation.
            ASSERT_GT(changes.size(), 20u);
            EXPECT_EQ(0.0, changes.front().time) << "every station starts moving at 0";
            for (std::size_t i = 0; i < changes.size(); ++i) {
                const double speed = std::hypot(changes[i].vx, changes[i].vy);
                // An exact zero marks a pause. No leg can be mistaken for one, as the lowest speed
                // in both cases is above 0.
                const bool stop = speed == 0.0;
                // Legs and pauses alternate.
                EXPECT_EQ(i % 2 == 1, stop) << "station " << station << " change " << i;
                if (!stop) {
                    // The speed is worked out again from its two components, so it may miss the
                    // limit by a rounding error, allowed for here in proportion to the speed.
                    EXPECT_GE(speed, c.speed.min * (1 - 1e-12));
                    EXPECT_LE(speed, c.speed.max * (1 + 1e-12));
                } else if (i + 1 < changes.size()) {
                    // A pause lasts from the stop to the next leg's start. The difference of two
                    // times near 2000 carries their rounding, hence the absolute tolerance. A stop
                    // that is the last change has no known length and is left out.
                    const double pause = changes[i + 1].time - changes[i].time;
                    EXPECT_GE(pause, c.pause.min - 1e-9);
                    EXPECT_LE(pause, c.pause.max + 1e-9);
                    ++pauses;
                }
            }
        }
        // Without this the two limits above could hold because no pause was ever measured.
        EXPECT_GT(pauses, 50);
    }
}

TEST(GenMobility, RandomWaypointNeedsAPositiveLowestSpeedAndAPlanFile) {
    GenOptions o = model_options(MOBILITY_RANDOM_WAYPOINT);
    // Speeds drawn down to 0 would allow a leg that never reaches its waypoint.
    o.speed = GenRange{0, 5};
    GenMessage message{};
    EXPECT_EQ(RES_INVALID_ARGUMENT, gen_options_check(&o, &message));
    EXPECT_NE(nullptr, std::strstr(message.data(), "needs a lowest --speed above 0"));
    // The speed is made valid again so that the missing plan path is the only thing left to
    // refuse.
    o.speed = GenRange{1, 5};
    o.mobility_out_path = nullptr;
    EXPECT_EQ(RES_INVALID_ARGUMENT, gen_options_check(&o, &message));
    EXPECT_NE(nullptr, std::strstr(message.data(), "give --mobility-out FILE"));
}

// A 100 x 80 area: the box inside the margin reaches 50 - 1e-4 across and 40 - 8e-5 down.
TEST(GenMobility, RandomDirectionReflectsAtEachBorderAndCorner) {
    GenOptions o = model_options(MOBILITY_RANDOM_DIRECTION);
    o.header[PARAM_AREA_WIDTH] = 100;
    o.header[PARAM_AREA_HEIGHT] = 80;
    o.header[PARAM_END_TIME] = 1000;
    // These are the coordinates at which a station turns: 49.9999 across and 39.99992 down,
    // measured from the centre of the area.
    const double hx = 50 - 100 * GEN_BORDER_MARGIN;
    const double hy = 40 - 80 * GEN_BORDER_MARGIN;
    struct Case {
        const char* name;
        double x, y, vx, vy;
        double hit;           // when it reaches the border
        double after_vx, after_vy;  // its velocity from then on
        double at_x, at_y;    // where it turns
    };
    // At (hx, hy) per second both borders are reached at time 1, so a single change must reverse
    // both components. The oblique case reverses only x and meets the border at y = hx / 20, about
    // 2.5. The last two start beyond the inner box and must turn at time 0 from where they stand,
    // without being moved into the box first.
    const Case cases[] = {
        {"right", 0, 0, 10, 0, hx / 10, -10, 0, hx, 0},
        {"left", 0, 5, -10, 0, hx / 10, 10, 0, -hx, 5},
        {"bottom (y grows)", 0, 0, 0, 8, hy / 8, 0, -8, 0, hy},
        {"top", -3, 0, 0, -8, hy / 8, 0, 8, -3, -hy},
        {"corner right bottom", 0, 0, hx, hy, 1, -hx, -hy, hx, hy},
        {"corner left top", 0, 0, -hx / 2, -hy / 2, 2, hx / 2, hy / 2, -hx, -hy},
        {"oblique right", 0, 0, 20, 1, hx / 20, -20, 1, hx, hx / 20},
        {"on the border heading out", 50, 0, 4, 0, 0, -4, 0, 50, 0},
        {"on the corner heading out", -50, 40, -4, 3, 0, 4, -3, -50, 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<GenPlanChange> plan;
        // Station 3 starts at (x, y) at time 0. The velocity is then set by field name.
        GenLeg leg{3, c.x, c.y, 0, 0, 0};
        leg.vx = c.vx;
        leg.vy = c.vy;
        // Half a second after the turn is too short to reach the opposite border in any of the
        // cases, so exactly one turn is expected.
        const double end = c.hit + 0.5;
        ASSERT_EQ(RES_SUCCESS, gen_reflected_leg(&o, &leg, end, &plan));
        ASSERT_FALSE(plan.empty());
        // A turn at once replaces the first velocity: one change at 0.
        const std::size_t turn = c.hit == 0 ? 0 : 1;
        ASSERT_EQ(turn + 1, plan.size());
        EXPECT_EQ(0.0, plan[0].time);
        EXPECT_EQ(3, plan[turn].station);
        EXPECT_NEAR(c.hit, plan[turn].time, 1e-12);
        // Compared exactly because a reflection only changes a sign and must not alter the speed.
        EXPECT_EQ(c.after_vx, plan[turn].vx);
        EXPECT_EQ(c.after_vy, plan[turn].vy);
        // The leg is updated in place to its end, so the caller can go on from there. For "right"
        // it ends at x = hx - 10 * 0.5 = 44.9999.
        EXPECT_EQ(end, leg.t);
        EXPECT_NEAR(c.at_x + c.after_vx * (end - c.hit), leg.x, 1e-9);
        EXPECT_NEAR(c.at_y + c.after_vy * (end - c.hit), leg.y, 1e-9);
    }
}

namespace {

// Three nodes as BonnMotion and ns-2's setdest write them, in a 600 x 400 area.
constexpr const char* TRACE =
    "# nodes: 3, max time: 30\n"
    "$node_(0) set X_ 100.0\n"
    "$node_(0) set Y_ 100.0\n"
    "$node_(0) set Z_ 0.0\n"
    "$node_(1) set X_ 10.7\n"
    "$node_(1) set Y_ 20\n"
    "$node_(2) set X_ 600\n"
    "$node_(2) set Y_ 0  # on a corner, never moving\n"
    "$god_ set-dist 0 1 16777215\n"
    "\n"
    "$ns_ at 1.0 \"$node_(0) setdest 130.0 140.0 5.0\"\n"
    "$ns_ at 4 \"$node_(1) setdest 40 40 6\"\n"
    "$ns_ at 2 \"$node_(1) setdest 10 50 10\"\n"
    "$ns_ at 2.0 \"$god_ set-dist 0 1 1\"\n"
    "$ns_ at 20 \"$node_(0) setdest 600 400 1\"\n"
    "$ns_ at 40 \"$node_(1) setdest 0 0 1\"\n";

// The options borrow the path's characters, so the string passed in must outlive them; a temporary
// would leave the pointer dangling. The area stays at the default 600 x 400, which the expected
// messages name.
GenOptions setdest_options(const std::string& trace_path) {
    GenOptions o;
    o.output_path = "unused";
    o.mobility = MOBILITY_SETDEST;
    o.mobility_in_path = trace_path.c_str();
    o.mobility_out_path = "unused.plan";
    o.flow_count = 0;
    o.header[PARAM_END_TIME] = 30;
    return o;
}

}  // namespace

// The trace has comments, a blank line, `$god_` lines and two moves of node 1 out of time order,
// and all of these must be accepted.
TEST(GenSetdest, ImportsStartPositionsAndAPlan) {
    const std::string path = temp_path("trace.tcl");
    write_text(path, TRACE);
    const GenOptions o = setdest_options(path);
    GenScenario scenario;
    GenMessage message{};
    ASSERT_EQ(RES_SUCCESS, gen_build_scenario_explained(&o, &scenario, &message))
        << message.data();
    ASSERT_EQ(3u, scenario.stations.size());
    EXPECT_EQ(100, scenario.stations[0].x);
    EXPECT_EQ(100, scenario.stations[0].y);
    // The cut start also shapes the plan: from x = 10 the move to (10, 50) goes straight along y,
    // whereas from 10.7 it would need a sideways part.
    EXPECT_EQ(10, scenario.stations[1].x) << "whole units, as the simulation file holds them";
    EXPECT_EQ(20, scenario.stations[1].y);
    EXPECT_EQ(600, scenario.stations[2].x);
    EXPECT_EQ(0, scenario.stations[2].y);
    // The plan carries all the motion, so the stations themselves must start at rest, as replay
    // checks after loading.
    for (const GenStation& s : scenario.stations) EXPECT_EQ(0.0, s.speed);
    // Node 0: 50 units to (130, 140) at 5, arriving at 11; from 20 towards the far corner,
    // pulled in by the margin, at 1 until past the end time. Node 1: up at 10 from 2, turned
    // at 4 (at y 40) towards (40, 40) at 6, arriving at 9; its move at 40 comes after the end.
    const double corner_x = 300 - 600 * GEN_BORDER_MARGIN + 170;
    // Trace coordinates count from a corner, the motion from the centre, so (130, 140) becomes
    // (-170, -60). The way to the far corner is then about 470 by 260, and a speed of 1 splits
    // into about 0.875 and 0.484.
    const double corner_y = 200 - 400 * GEN_BORDER_MARGIN + 60;
    const double corner = std::hypot(corner_x, corner_y);
    struct Expected {
        double time;
        std::int32_t station;
        double vx, vy;
    };
    // In time order with the nodes mixed. Node 1 gets no stop at 5, when it would have reached
    // (10, 50), because its move at 4 replaces that one. Node 2 does not move and has no entry.
    const Expected expected[] = {
        {1, 0, 3, 4},   {2, 1, 0, 10}, {4, 1, 6, 0},
        {9, 1, 0, 0},   {11, 0, 0, 0}, {20, 0, corner_x / corner, corner_y / corner},
    };
    // Fatal, so that the loop cannot index past a plan that is too short.
    ASSERT_EQ(std::size(expected), scenario.plan.size());
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        SCOPED_TRACE(i);
        EXPECT_DOUBLE_EQ(expected[i].time, scenario.plan[i].time);
        EXPECT_EQ(expected[i].station, scenario.plan[i].station);
        EXPECT_NEAR(expected[i].vx, scenario.plan[i].vx, 1e-12);
        EXPECT_NEAR(expected[i].vy, scenario.plan[i].vy, 1e-12);
    }
    const Replay r = replay(o, scenario, 0.01);
    // Node 2 stands exactly on a corner for the whole run, so this also shows that the border
    // counts as inside.
    EXPECT_EQ(0, r.outside);
    std::remove(path.c_str());
}

TEST(GenSetdest, RefusesLinesItCannotUseNamingFileAndLine) {
    struct Case {
        const char* text;
        const char* message;  // after "FILE"
    };
    // Most messages start with the line at fault, but a missing node or an empty trace belongs to
    // no line and gives the file alone. Several cases have a bad move and no start position at
    // all: the fault in the line must be reported before the missing position.
    const Case cases[] = {
        {"$node_(0) set X_ 1\n$node_(0) set Y_ abc\n", ":2: 'abc' is not a number"},
        {"$node_(0) set X_ 1\n$node_(0) set Y_ 1\nset val(nn) 3\n",
         ":3: not a line of a setdest trace: 'set'"},
        {"$node_(a) set X_ 1\n", ":1: expected '$node_(ID) set X_|Y_|Z_ VALUE'"},
        {"$node_(0) set W_ 1\n", ":1: expected '$node_(ID) set X_|Y_|Z_ VALUE'"},
        {"$node_(0) set X_ 1 2\n", ":1: expected '$node_(ID) set X_|Y_|Z_ VALUE'"},
        {"$node_(0) set X_ 700\n", ":1: X_ 700 lies outside the area's 0 to 600; give --width"},
        {"$node_(0) set Y_ -1\n", ":1: Y_ -1 lies outside the area's 0 to 400; give --height"},
        {"$node_(0) set X_ 1\n$node_(0) set X_ 2\n", ":2: node 0 has its X_ set a second time"},
        {"$node_(0) set X_ 1\n$node_(0) set Y_ 1\n$ns_ at 1 \"$node_(0) setdest 5 5\"\n",
         ":3: expected '$ns_ at TIME \"$node_(ID) setdest X Y SPEED\"'"},
        {"$node_(0) set X_ 1\n$node_(0) set Y_ 1\n$ns_ at 1 $node_(0) setdest 5 5 1\n",
         ":3: expected '$ns_ at TIME"},
        {"$ns_ at -1 \"$node_(0) setdest 5 5 1\"\n", ":1: the time -1 is negative"},
        {"$ns_ at 1 \"$node_(0) setdest 5 5 -2\"\n", ":1: the speed -2 is negative"},
        {"$ns_ at 1 \"$node_(0) setdest 5 401 2\"\n",
         ":1: the destination (5, 401) lies outside the 600 x 400 area"},
        {"$ns_ at 1 \"$node_(0) setdest 5 x 2\"\n", ":1: 'x' is not a number"},
        {"$node_(0) set X_ 1\n", ":1: node 0 has no 'set Y_'"},
        {"$node_(1) set X_ 1\n$node_(1) set Y_ 1\n", ": node 0 is missing (the nodes run from 0 to 1)"},
        {"# nothing\n\n", ": the trace names no node"},
    };
    const std::string path = temp_path("bad.tcl");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Each case overwrites the same file, which is removed once after the loop.
        write_text(path, c.text);
        const GenOptions o = setdest_options(path);
        GenScenario scenario;
        GenMessage message{};
        EXPECT_NE(RES_SUCCESS, gen_build_scenario_explained(&o, &scenario, &message));
        // Only the start of the message is compared, up to the length of the expected text, so a
        // hint may follow it. A message that is too short fails, since substr then returns less.
        EXPECT_EQ(path + c.message, std::string(message.data()).substr(0, path.size() +
                                                                           std::strlen(c.message)))
            << message.data();
    }
    std::remove(path.c_str());
    // This path is not written to, so opening it must fail, and the message must carry the
    // system's reason.
    const std::string absent = temp_path("absent.tcl");
    const GenOptions o = setdest_options(absent);
    GenScenario scenario;
    GenMessage message{};
    EXPECT_EQ(RES_SIMULATION_FILE_OPEN_FAILED,
              gen_build_scenario_explained(&o, &scenario, &message));
    EXPECT_NE(nullptr, std::strstr(message.data(), "cannot read it: No such file or directory"));
}

// Without a pause, random waypoint's speed at a random time has the mean 1 / E[1/V]: for
// speeds uniform in 1 to 20, 19 / ln 20 = 6.34, against the 10.5 that the stations start with.
// A warm-up starts them near the former.
TEST(GenMobility, WarmUpStartsRandomWaypointNearItsSteadySpeed) {
    struct Case {
        double warm_up;
        double mean_speed;
    };
    for (const Case& c : {Case{0.0, 10.5}, Case{3000.0, 19.0 / std::log(20.0)}}) {
        SCOPED_TRACE(c.warm_up);
        GenOptions o = model_options(MOBILITY_RANDOM_WAYPOINT);
        o.station_count = 600;
        o.speed = GenRange{1, 20};
        o.warm_up = c.warm_up;
        // Only the speeds at time 0 are read, so one second of simulated time is enough.
        o.header[PARAM_END_TIME] = 1;
        GenScenario scenario;
        GenMessage message{};
        ASSERT_EQ(RES_SUCCESS, gen_build_scenario_explained(&o, &scenario, &message))
            << message.data();
        double total = 0.0;
        for (const GenPlanChange& change : scenario.plan) {
            // Changes later in that second are left out, as they would mix a second leg's speed
            // into the mean of the first ones.
            if (change.time == 0.0) total += std::hypot(change.vx, change.vy);
        }
        // Speeds uniform in 1 to 20 spread by about 5.5, so the mean of 600 varies by about 0.22
        // and 0.8 leaves ample room. The two expected means lie about 4.2 apart, so neither case
        // could pass with the other's result.
        EXPECT_NEAR(c.mean_speed, total / o.station_count, 0.8);
    }
}
