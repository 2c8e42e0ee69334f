/*
 * Exercises the scenario generator from its random streams up to the files it publishes. The tests
 * start from default options, change what they need, build a scenario in memory and compare it
 * with values worked out by hand or by a second formula. The file tests then write that scenario
 * and read it back, through the simulator's own loader or with plain stream reads, so the format
 * is checked from both ends. The last group sends output to a full device or raises a stop flag,
 * to see which result, path and errno come back and what stays on disk.
 */
#include "generator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/simulation.h"
#include "net/network.h"
#include "net/sim_file.h"
#include "sim/sim_params.h"
#include "sim/timeline.h"
#include "station/station.h"

namespace {

// The running test's name goes into the path, so two tests that both ask for "sim.txt" get
// different files even when they run at the same time. It must be called from inside a test,
// because current_test_info() returns null outside one.
std::string temp_path(const std::string& name) {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return ::testing::TempDir() + "quillmarsh_gen_" + info->name() + "_" + name;
}

// Binary mode keeps line ends as they are on disk, which the byte for byte comparisons rely on. A
// file that cannot be opened gives an empty string, not a failure.
std::string read_whole(const std::string& path) {
    std::ifstream in{path, std::ios::binary};
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void. After a
// failed build the test therefore goes on with whatever the scenario holds, which is why callers
// check the vector sizes with ASSERT before indexing fixed positions.
GenScenario build(const GenOptions& o) {
    GenScenario scenario;
    EXPECT_EQ(RES_SUCCESS, gen_build_scenario(&o, &scenario));
    return scenario;
}

// The output path is a placeholder that is not opened here: the tests pass their paths to the
// writers directly, and the one that goes through gen_write_files sets its own.
GenOptions base_options() {
    GenOptions o;
    o.output_path = "unused";
    return o;
}

// A parameter set, clock and network as the simulator's run builds them, for reading back.
struct World {
    // The one pointer this struct releases. params and network are borrowed from the simulation
    // and must not be used after it is destroyed.
    Simulation* simulation = nullptr;
    SimParams* params = nullptr;
    Network* network = nullptr;
    // A constructor cannot hold a fatal assertion, so a failed create is recorded and leaves
    // params and network null.
    World() {
        EXPECT_EQ(RES_SUCCESS, simulation_create(&simulation));
        if (simulation == nullptr) return;
        params = simulation->params;
        network = simulation->network;
    }
    // simulation_destroy takes the address of the pointer because it also has to reset it to null,
    // which the second check confirms.
    ~World() {
        EXPECT_EQ(RES_SUCCESS, simulation_destroy(&simulation));
        EXPECT_EQ(nullptr, simulation);
    }
    // A copy would hold the same simulation pointer and destroy it a second time.
    World(const World&) = delete;
    World& operator=(const World&) = delete;
};

std::int32_t traffic_count(const Station* station) {
    std::int32_t count = 0;
    EXPECT_EQ(RES_SUCCESS, ordered_list_count(station->traffic_schedule->items, &count));
    return count;
}

}  // namespace

// Generators with equal seed and stream must agree draw by draw, so the doubles are compared
// exactly. The other two differ from the first in one input each; one differing draw in 100 is
// enough, since single draws may coincide.
TEST(GenRandom, SameSeedAndStreamGiveTheSameNumbers) {
    GenRandom a;
    GenRandom b;
    GenRandom other_stream;
    GenRandom other_seed;
    gen_random_seed(&a, 1, STREAM_PLACEMENT);
    gen_random_seed(&b, 1, STREAM_PLACEMENT);
    gen_random_seed(&other_stream, 1, STREAM_MOTION);
    gen_random_seed(&other_seed, 2, STREAM_PLACEMENT);
    bool streams_differ = false;
    bool seeds_differ = false;
    for (int i = 0; i < 100; ++i) {
        const double value = gen_random_unit(&a);
        EXPECT_EQ(value, gen_random_unit(&b));
        EXPECT_GE(value, 0.0);
        EXPECT_LT(value, 1.0);
        // All four generators advance once per pass, so the comparison is between draws of the
        // same index.
        streams_differ |= value != gen_random_unit(&other_stream);
        seeds_differ |= value != gen_random_unit(&other_seed);
    }
    EXPECT_TRUE(streams_differ);
    EXPECT_TRUE(seeds_differ);
}

TEST(GenRandom, BoundedIntegersStayBelowTheBoundAndCoverIt) {
    GenRandom random;
    gen_random_seed(&random, 7, STREAM_TRAFFIC);
    std::set<std::uint64_t> seen;
    for (int i = 0; i < 1000; ++i) {
        const std::uint64_t value = gen_random_below(&random, 5);
        EXPECT_LT(value, 5u);
        seen.insert(value);
    }
    // The set drops repeats, so a size of 5 together with the bound check means that 0, 1, 2, 3
    // and 4 all came up in the 1000 draws.
    EXPECT_EQ(5u, seen.size());
    // No value lies below 0, so a bound of 0 is a case of its own and yields 0. A bound of 1
    // leaves 0 as its one possible value.
    EXPECT_EQ(0u, gen_random_below(&random, 0));
    EXPECT_EQ(0u, gen_random_below(&random, 1));
}

TEST(GenScenario, GridAndChainPlaceStationsExactly) {
    GenOptions o = base_options();
    o.station_count = 6;
    // Without flows the traffic checks have nothing to ask of the station count, and the test is
    // about placement alone.
    o.flow_count = 0;
    o.placement = PLACEMENT_GRID;  // 600 x 400: three columns of 200, two rows of 200
    const GenScenario grid = build(o);
    // Stations sit at cell centres and fill row by row: station 4 is in column 1 of row 1, so x =
    // 200 + 100 = 300 and y = 200 + 100 = 300.
    const std::int32_t grid_xy[][2] = {{100, 100}, {300, 100}, {500, 100},
                                       {100, 300}, {300, 300}, {500, 300}};
    ASSERT_EQ(6u, grid.stations.size());
    for (std::size_t i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<std::int32_t>(i), grid.stations[i].id);
        EXPECT_EQ(grid_xy[i][0], grid.stations[i].x);
        EXPECT_EQ(grid_xy[i][1], grid.stations[i].y);
        EXPECT_EQ(0.0, grid.stations[i].speed);
    }
    o.station_count = 4;
    o.placement = PLACEMENT_CHAIN;
    const GenScenario chain = build(o);
    // The width is cut into four parts of 150 with a station in the middle of each, 75 + 150 x i,
    // all at half the height of 400.
    const std::int32_t chain_x[] = {75, 225, 375, 525};
    ASSERT_EQ(4u, chain.stations.size());
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(chain_x[i], chain.stations[i].x);
        EXPECT_EQ(200, chain.stations[i].y);
    }
    o.station_count = 7;  // an incomplete last row
    o.placement = PLACEMENT_GRID;
    for (const GenStation& s : build(o).stations) {
        EXPECT_LT(s.x, 600);
        EXPECT_LT(s.y, 400);
    }
}

TEST(GenScenario, UniformPlacementStaysInTheAreaAndFollowsTheSeed) {
    GenOptions o = base_options();
    o.station_count = 200;
    // Positions are whole numbers, so a width of 90.5 allows x up to 90, while a height of 30.0
    // allows y to reach the edge itself. Both upper checks therefore include the limit.
    o.header[PARAM_AREA_WIDTH] = 90.5;
    o.header[PARAM_AREA_HEIGHT] = 30.0;
    const GenScenario first = build(o);
    for (const GenStation& s : first.stations) {
        EXPECT_GE(s.x, 0);
        EXPECT_LE(s.x, 90);
        EXPECT_GE(s.y, 0);
        EXPECT_LE(s.y, 30);
    }
    const GenScenario again = build(o);
    // Everything but the seed stays the same, so a difference in x can come from nothing else. One
    // moved station is enough, since some may land on the same whole x again.
    o.seed = 2;
    const GenScenario reseeded = build(o);
    bool moved = false;
    for (std::size_t i = 0; i < first.stations.size(); ++i) {
        EXPECT_EQ(first.stations[i].x, again.stations[i].x);
        EXPECT_EQ(first.stations[i].y, again.stations[i].y);
        moved |= first.stations[i].x != reseeded.stations[i].x;
    }
    EXPECT_TRUE(moved);
}

TEST(GenScenario, MotionIsStaticMovingOrLeaving) {
    GenOptions o = base_options();
    o.station_count = 40;
    o.motion = MOTION_MOVING;
    o.min_speed = 1.0;
    o.max_speed = 3.0;
    for (const GenStation& s : build(o).stations) {
        EXPECT_GE(s.speed, 1.0);
        EXPECT_LE(s.speed, 3.0);
        EXPECT_GE(s.heading, 0.0);
        EXPECT_LT(s.heading, 360.0);
    }

    // With static motion the stations that do not leave keep speed 0, so a nonzero speed marks a
    // leaving one. A share of 0.25 of 40 stations gives the 10 counted at the end.
    o.motion = MOTION_STATIC;
    o.leave_share = 0.25;
    o.header[PARAM_END_TIME] = 30.0;
    std::int32_t leaving = 0;
    for (const GenStation& s : build(o).stations) {
        if (s.speed == 0.0) continue;
        ++leaving;
        // Where it is at 90% of the end time, moving as the simulator moves it.
        const double theta = s.heading * 3.14159265358979323846 / 180.0;
        // With an end time of 30 s this is 27 s. Together with the check at 3 s it pins the
        // crossing of the border to the middle 80% of the run.
        const double t = 0.9 * o.header[PARAM_END_TIME];
        const double x = s.x + s.speed * std::cos(theta) * t;
        // y grows downwards while headings turn counterclockwise, hence the minus: at heading 90
        // and speed 2 a station is 54 units higher up, at a smaller y, after 27 s.
        const double y = s.y - s.speed * std::sin(theta) * t;
        EXPECT_TRUE(x < 0.0 || x > o.header[PARAM_AREA_WIDTH] || y < 0.0 ||
                    y > o.header[PARAM_AREA_HEIGHT])
            << "station " << s.id << " is still inside at " << x << ", " << y;
        // ... and it was inside at 10% of the end time.
        const double early = 0.1 * o.header[PARAM_END_TIME] - 1e-9;
        const double x0 = s.x + s.speed * std::cos(theta) * early;
        const double y0 = s.y - s.speed * std::sin(theta) * early;
        EXPECT_TRUE(x0 >= 0.0 && x0 <= o.header[PARAM_AREA_WIDTH] && y0 >= 0.0 &&
                    y0 <= o.header[PARAM_AREA_HEIGHT]);
    }
    EXPECT_EQ(10, leaving);
}

TEST(GenScenario, TrafficFollowsThePattern) {
    GenOptions o = base_options();
    o.station_count = 9;
    o.flow_count = 30;
    o.packets_per_flow = 3;
    o.start_time = 2.0;
    o.start_spread = 0.5;
    o.interval = 0.25;
    o.payload_size = 64;
    o.hops_limit = 5;
    const GenScenario random_pairs = build(o);
    // 30 flows of 3 packets each.
    ASSERT_EQ(90u, random_pairs.traffic.size());
    std::set<std::int32_t> senders;
    for (std::size_t i = 0; i < random_pairs.traffic.size(); ++i) {
        const GenTraffic& item = random_pairs.traffic[i];
        SCOPED_TRACE(i);
        EXPECT_EQ(static_cast<std::int32_t>(i) + 1, item.message_id);
        EXPECT_NE(item.from, item.to);
        EXPECT_GE(item.from, 0);
        EXPECT_LT(item.to, 9);
        EXPECT_EQ(64, item.payload_size);
        EXPECT_EQ(5, item.hops_limit);
        // Packets of one flow lie next to each other, so i - i % 3 is the index of the flow's
        // first packet: item 7 belongs to the flow that starts at item 6 and is its second packet,
        // due 0.25 s after it.
        const GenTraffic& first = random_pairs.traffic[i - i % 3];
        EXPECT_EQ(first.from, item.from);
        EXPECT_NEAR(first.time + 0.25 * static_cast<double>(i % 3), item.time, 1e-9);
        EXPECT_GE(first.time, 2.0);
        // The first packet falls within the spread after 2.0. Rounding to microseconds can lift a
        // time just below 2.5 up to 2.5 itself, which the extra 1e-6 admits.
        EXPECT_LT(first.time, 2.5 + 1e-6);
        // Times must be whole microseconds already in memory, so that writing them with six
        // decimals loses nothing.
        EXPECT_EQ(item.time, std::round(item.time * 1e6) / 1e6);
        senders.insert(item.from);
    }
    // Guards against a draw that keeps choosing the same few senders: 30 flows over 9 stations
    // should use more than 5 of them.
    EXPECT_GT(senders.size(), 5u);

    o.pattern = PATTERN_SINK;
    o.sink_id = 4;
    for (const GenTraffic& item : build(o).traffic) {
        EXPECT_EQ(4, item.to);
        EXPECT_NE(4, item.from);
    }
}

// Placement, motion and traffic draw from streams of their own. If they shared one, a changed
// number of flows or another pattern could shift the draws behind positions and headings, and two
// runs meant to differ in traffic alone would no longer be comparable.
TEST(GenScenario, TrafficOptionsLeaveTheStationsInPlace) {
    GenOptions o = base_options();
    o.station_count = 30;
    o.motion = MOTION_MOVING;
    const GenScenario before = build(o);
    o.flow_count = 3;
    o.pattern = PATTERN_SINK;
    o.start_spread = 4.0;
    const GenScenario after = build(o);
    for (std::size_t i = 0; i < before.stations.size(); ++i) {
        EXPECT_EQ(before.stations[i].x, after.stations[i].x);
        EXPECT_EQ(before.stations[i].heading, after.stations[i].heading);
        EXPECT_EQ(before.stations[i].speed, after.stations[i].speed);
    }
}

TEST(GenScenario, RefusesWhatTheOptionCheckRefuses) {
    GenOptions o = base_options();
    GenScenario scenario;
    // The default options still ask for 10 flows, and a flow needs two different stations.
    o.station_count = 1;
    EXPECT_EQ(RES_INVALID_ARGUMENT, gen_build_scenario(&o, &scenario));
    EXPECT_EQ(RES_INVALID_ARGUMENT, gen_build_scenario(nullptr, &scenario));
    EXPECT_EQ(RES_INVALID_ARGUMENT, gen_build_scenario(&o, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, gen_write_simulation_file(nullptr, &scenario, "f"));
    EXPECT_EQ(RES_INVALID_ARGUMENT, gen_write_path_loss_file(&o, nullptr, "f"));
}

// The file the generator writes loads into the simulator's network as it was meant, and the
// simulator's writer writes it back byte for byte.
TEST(GenSimulationFile, LoadsBackAsGeneratedAndRewritesIdentically) {
    GenOptions o = base_options();
    o.station_count = 25;
    o.motion = MOTION_MOVING;
    o.leave_share = 0.2;
    o.flow_count = 8;
    o.packets_per_flow = 4;
    o.start_spread = 3.0;  // no two items of one station share a time, so the order is fixed
    o.hops_limit = -1;
    // Every header value as given to the generator, and as the loaded parameter set holds it
    // (the area keeps its default).
    struct HeaderValue {
        ParamId id;
        double given;
        double loaded;
    };
    // The data rate is the one row whose two values differ: the file holds units of 1024 bytes per
    // second, so 32 is loaded as 32768.
    constexpr HeaderValue HEADER[] = {
        {PARAM_AREA_WIDTH, 600.0, 600.0},
        {PARAM_AREA_HEIGHT, 400.0, 400.0},
        {PARAM_MAX_PATH_LOSS, 1800.0, 1800.0},
        {PARAM_PATH_LOSS_FACTOR, 0.25, 0.25},
        {PARAM_DATA_RATE, 32, 32 * 1024},
        {PARAM_BUFFER_SIZE, 30000, 30000},
        {PARAM_ROUTING_TABLE_SIZE, 16, 16},
        {PARAM_ROUTE_LIFETIME, 12.5, 12.5},
        {PARAM_DISCOVERY_ATTEMPTS, 4, 4},
        {PARAM_DISCOVERY_TIMEOUT, 1.25, 1.25},
        {PARAM_RESERVED_INTEGER, 3, 3},
        {PARAM_RETRY_LIMIT, 7, 7},
        {PARAM_ACK_TIMEOUT, 0.04, 0.04},
        {PARAM_END_TIME, 20.0, 20.0},
    };
    // Ties the table to the parameter list: a new parameter stops the build until it gets a row
    // here and so a round trip.
    static_assert(std::size(HEADER) == PARAM_COUNT);
    for (const HeaderValue& h : HEADER) o.header[static_cast<std::size_t>(h.id)] = h.given;
    const GenScenario scenario = build(o);
    const std::string path = temp_path("sim.txt");
    ASSERT_EQ(RES_SUCCESS, gen_write_simulation_file(&o, &scenario, path.c_str()));

    World world;
    ASSERT_EQ(RES_SUCCESS, network_read_file(world.network, path.c_str()));
    const SimParams* p = world.params;
    for (const HeaderValue& h : HEADER) {
        SCOPED_TRACE(PARAM_TABLE[static_cast<std::size_t>(h.id)].name);
        double value = 0.0;
        ASSERT_EQ(RES_SUCCESS, sim_params_get_value(p, h.id, &value));
        EXPECT_EQ(h.loaded, value);
    }

    std::vector<std::int32_t> items_per_station(scenario.stations.size(), 0);
    // A message is scheduled at its sending station, so counting by sender gives the length
    // expected of each loaded schedule.
    for (const GenTraffic& item : scenario.traffic) ++items_per_station[item.from];
    for (const GenStation& s : scenario.stations) {
        SCOPED_TRACE(s.id);
        Station* station = nullptr;
        ASSERT_EQ(RES_SUCCESS, network_get_station(world.network, s.id, &station));
        // The network keeps positions relative to the centre of the 600 x 400 area, so x = 0 in
        // the file is loaded as -300. Whole numbers of this size are exact in a double, which
        // allows the exact comparison.
        EXPECT_EQ(static_cast<double>(s.x), station->position_x + 300.0);
        EXPECT_EQ(static_cast<double>(s.y), station->position_y + 200.0);
        const double speed = std::hypot(station->velocity_x, station->velocity_y);
        // The loaded station holds velocity components, so the speed has gone through decimal
        // text, sine and cosine and needs a tolerance.
        EXPECT_NEAR(s.speed, speed, 1e-6);
        EXPECT_EQ(items_per_station[static_cast<std::size_t>(s.id)], traffic_count(station));
    }
    // Ids run from 0 without gaps, so the id after the last one equals the number of stations.
    EXPECT_EQ(static_cast<std::int32_t>(scenario.stations.size()),
              network_id_after_last(world.network));

    const std::string rewritten = temp_path("rewritten.txt");
    ASSERT_EQ(RES_SUCCESS, network_write_file(world.network, rewritten.c_str()));
    // Equal bytes show that the centring of positions, the split of speeds into components and the
    // change of the data rate's unit are all undone exactly on writing.
    EXPECT_EQ(read_whole(path), read_whole(rewritten));
    std::remove(path.c_str());
    std::remove(rewritten.c_str());
}

TEST(GenSimulationFile, KeepsWholePositionsInAnAreaWithoutExactHalves) {
    GenOptions o = base_options();
    o.station_count = 300;
    o.flow_count = 0;
    // Half of this width is 493.8271605, so a position that is moved to the centre and back may
    // miss its whole number by a rounding error.
    o.header[PARAM_AREA_WIDTH] = 987.654321;
    o.header[PARAM_AREA_HEIGHT] = 0.3;
    const GenScenario scenario = build(o);
    const std::string path = temp_path("odd_area.txt");
    ASSERT_EQ(RES_SUCCESS, gen_write_simulation_file(&o, &scenario, path.c_str()));
    std::ifstream in{path};
    std::string skip;
    for (int i = 0; i < 15; ++i) in >> skip;  // the header
    for (const GenStation& s : scenario.stations) {
        std::int32_t id = 0;
        std::int32_t x = 0;
        std::int32_t y = 0;
        double heading = 0.0;
        double speed = 0.0;
        // Reading into integers is the check: from "12.5" the extraction takes 12 for x and then
        // fails on ".5" for y.
        ASSERT_TRUE(in >> id >> x >> y >> heading >> speed);
        EXPECT_EQ(s.id, id);
        EXPECT_EQ(s.x, x);
        EXPECT_EQ(s.y, y);
    }
    std::remove(path.c_str());
}

TEST(GenPathLossFile, HoldsOneRecordPerRowAndFrameFromTheDistanceModel) {
    GenOptions o = base_options();
    o.station_count = 5;
    o.flow_count = 0;
    o.header[PARAM_END_TIME] = 2.0;
    o.frame_interval = 0.75;  // frames at 0, 0.75 and 1.5
    o.variation = 0.1;
    o.header[PARAM_PATH_LOSS_FACTOR] = 0.5;
    const GenScenario scenario = build(o);
    const std::string path = temp_path("loss.txt");
    ASSERT_EQ(RES_SUCCESS, gen_write_path_loss_file(&o, &scenario, path.c_str()));

    std::FILE* file = std::fopen(path.c_str(), "r");
    ASSERT_NE(nullptr, file);
    const double frame_times[] = {0.0, 0.75, 1.5};
    std::set<double> varied;
    for (double frame_time : frame_times) {
        for (const GenStation& row : scenario.stations) {
            double time = -1.0;
            std::int32_t id = -1;
            // A record is the frame time, the row station's id and then one loss for every
            // station, the row's own included.
            ASSERT_EQ(2, std::fscanf(file, "%lf %d", &time, &id));
            EXPECT_EQ(frame_time, time);
            EXPECT_EQ(row.id, id);
            for (const GenStation& column : scenario.stations) {
                double loss = -1.0;
                ASSERT_EQ(1, std::fscanf(file, "%lf", &loss));
                const double dx = column.x - row.x;
                const double dy = column.y - row.y;
                // The loss model is the path loss factor times the squared distance. The bounds
                // below are this value scaled by 1 - 0.1 and 1 + 0.1, with 1e-6 of room for the
                // decimals in the file.
                const double model = 0.5 * (dx * dx + dy * dy);
                EXPECT_GE(loss, model * 0.9 - 1e-6);
                EXPECT_LE(loss, model * 1.1 + 1e-6);
                // A station's loss to itself is 0, as is that between two stations on one spot,
                // and would make the ratio 0 / 0.
                if (model > 0.0) varied.insert(loss / model);
            }
        }
    }
    double extra = 0.0;
    // Nothing may follow the third frame: the next multiple, 2.25, lies beyond the end time of
    // 2.0.
    EXPECT_EQ(EOF, std::fscanf(file, "%lf", &extra));
    std::fclose(file);
    EXPECT_GT(varied.size(), 10u) << "every pair and frame draws its own variation";

    GenOptions same_stations = o;
    // Without variation the file must hold the bare model, so the first record can be compared
    // with a computed value instead of a range.
    same_stations.variation = 0.0;
    const std::string exact = temp_path("exact.txt");
    ASSERT_EQ(RES_SUCCESS, gen_write_path_loss_file(&same_stations, &scenario, exact.c_str()));
    std::FILE* exact_file = std::fopen(exact.c_str(), "r");
    ASSERT_NE(nullptr, exact_file);
    double time = 0.0;
    std::int32_t id = 0;
    double self = -1.0;
    double to_one = -1.0;
    ASSERT_EQ(4, std::fscanf(exact_file, "%lf %d %lf %lf", &time, &id, &self, &to_one));
    std::fclose(exact_file);
    EXPECT_EQ(0.0, self);
    const double dx = scenario.stations[1].x - scenario.stations[0].x;
    const double dy = scenario.stations[1].y - scenario.stations[0].y;
    EXPECT_NEAR(0.5 * (dx * dx + dy * dy), to_one, 1e-6);
    std::remove(path.c_str());
    std::remove(exact.c_str());
}

TEST(GenPathLossFile, ReportsAFileThatCannotBeOpened) {
    GenOptions o = base_options();
    const GenScenario scenario = build(o);
    EXPECT_EQ(RES_SIMULATION_FILE_OPEN_FAILED,
              gen_write_path_loss_file(&o, &scenario, "/nonexistent-folder/loss.txt"));
    EXPECT_EQ(RES_SIMULATION_FILE_OPEN_FAILED,
              gen_write_simulation_file(&o, &scenario, "/nonexistent-folder/sim.txt"));
}

namespace {

// Measures a trace by writing it to an unnamed temporary file and asking for the position reached.
// A failure to create the file or to tell the position gives 0, which fails the comparisons in the
// test below.
std::size_t written_bytes(const GenOptions& o, const GenScenario& scenario) {
    std::FILE* file = std::tmpfile();
    if (file == nullptr) return 0;
    int error_number = 0;
    EXPECT_EQ(RES_SUCCESS, gen_write_path_loss(&o, &scenario, file, nullptr, &error_number));
    const long size = std::ftell(file);
    std::fclose(file);
    return size > 0 ? static_cast<std::size_t>(size) : 0;
}

}  // namespace

// The bound is what the limit is compared with: never below the trace, and exact when every
// loss is as wide as the largest.
TEST(GenPathLossSize, BoundsTheTraceAndIsExactWhenEveryLossHasOneWidth) {
    GenOptions o = base_options();
    o.station_count = 15;  // ids of one and two digits
    o.flow_count = 0;
    o.header[PARAM_END_TIME] = 12.5;
    o.frame_interval = 0.5;  // times of one and two digits
    // Whole positions in a 1 x 1 area are 0 or 1, so a squared distance is 0, 1 or 2 and each loss
    // has a single digit before the point. That makes every loss as wide as the largest, the case
    // in which the bound has to be exact.
    o.header[PARAM_AREA_WIDTH] = 1.0;
    o.header[PARAM_AREA_HEIGHT] = 1.0;
    o.header[PARAM_PATH_LOSS_FACTOR] = 1.0;
    o.variation = 0.0;
    const GenScenario narrow = build(o);
    EXPECT_EQ(written_bytes(o, narrow), gen_path_loss_size_bound(&o));

    GenOptions wide = base_options();
    wide.header[PARAM_END_TIME] = 3.0;
    // Factors now range from 0 to 2, so losses differ in width and the bound, which counts them
    // all at the largest width, may exceed the real size.
    wide.variation = 1.0;
    wide.station_count = 40;
    const GenScenario spread = build(wide);
    const std::size_t bytes = written_bytes(wide, spread);
    EXPECT_LE(bytes, gen_path_loss_size_bound(&wide));
    EXPECT_GE(static_cast<double>(bytes), 0.8 * static_cast<double>(gen_path_loss_size_bound(&wide)))
        << "a bound far above the size would refuse traces that fit";

    GenOptions none = o;
    none.station_count = 0;
    EXPECT_EQ(0u, gen_path_loss_size_bound(&none));
    EXPECT_EQ(0u, gen_path_loss_size_bound(nullptr));
}

namespace {

// Stands in for the flag a signal handler sets: zero lets the writer go on, and a signal number
// tells it to stop.
const volatile std::sig_atomic_t NOT_STOPPED = 0;
const volatile std::sig_atomic_t STOPPED = SIGTERM;

// One run of gen_write_files: where the two outputs go, whether a stop is pending, and what must
// be reported.
struct WriteCase {
    const char* name;
    bool full_output;  // the simulation file goes to /dev/full
    bool full_trace;   // the trace goes to /dev/full
    const volatile std::sig_atomic_t* stop;
    Result result;
    const char* failed_file;  // "sim", "trace" or /dev/full; empty when nothing failed
    // The system's text for the failed write; empty after a stop, where a file is named although
    // no write failed.
    const char* cause;
};

// The names in a folder, sorted.
std::vector<std::string> folder_names(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

// Both files take their names together or not at all, over earlier complete ones.
TEST(GenWriteFiles, PublishesBothFilesOrNeitherAndNamesTheFailure) {
    const WriteCase cases[] = {
        {"written", false, false, &NOT_STOPPED, RES_SUCCESS, "", ""},
        {"full_simulation_file", true, false, &NOT_STOPPED, RES_SIMULATION_FILE_OPEN_FAILED,
         "/dev/full", "No space left on device"},
        {"full_trace", false, true, &NOT_STOPPED, RES_SIMULATION_FILE_OPEN_FAILED, "/dev/full",
         "No space left on device"},
        {"stopped", false, false, &STOPPED, RES_LIST_ENUMERATION_STOPPED, "sim", ""},
    };
    GenOptions o = base_options();
    o.station_count = 300;  // more than one buffer of trace
    o.header[PARAM_END_TIME] = 2.0;
    const GenScenario scenario = build(o);
    for (const WriteCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path folder = temp_path(c.name);
        std::filesystem::remove_all(folder);
        ASSERT_TRUE(std::filesystem::create_directory(folder));
        const std::string sim = (folder / "sim").string();
        const std::string trace = (folder / "trace").string();
        // Both names start out with known content, so that a failed run can be seen to have left
        // the earlier files alone.
        for (const std::string& path : {sim, trace}) {
            std::ofstream{path} << "earlier\n";
        }
        GenOptions written = o;
        written.output_path = c.full_output ? "/dev/full" : sim.c_str();
        written.path_loss_path = c.full_trace ? "/dev/full" : trace.c_str();
        GenWriteFailure failure;
        EXPECT_EQ(c.result, gen_write_files(&written, &scenario, c.stop, &failure));
        // The folder is known only at run time, so the table says "sim" and the full path is
        // filled in here.
        const std::string failed = std::strcmp(c.failed_file, "sim") == 0 ? sim : c.failed_file;
        EXPECT_EQ(failed, failure.path);
        EXPECT_EQ(std::string{c.cause}, failure.cause);
        EXPECT_EQ(c.stop == &STOPPED, failure.stopped);
        // When one output is /dev/full, the other file may already be written in full under a
        // temporary name, which has to be gone again too.
        EXPECT_EQ((std::vector<std::string>{"sim", "trace"}), folder_names(folder))
            << "no temporary file stays";
        const bool published = c.result == RES_SUCCESS;
        // Checked for both files in every case: with the trace on /dev/full, the simulation file
        // that could have been written must still hold the earlier text.
        EXPECT_EQ(published, read_whole(sim) != "earlier\n");
        EXPECT_EQ(published, read_whole(trace) != "earlier\n");
        std::filesystem::remove_all(folder);
    }
}

TEST(GenWriteFiles, ReportsAFailedWriteOfAStreamWithItsErrno) {
    GenOptions o = base_options();
    const GenScenario scenario = build(o);
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(nullptr, full);
    // With buffering the error could stay hidden until a flush or the close, after the writer had
    // returned.
    std::setvbuf(full, nullptr, _IONBF, 0);  // every write reaches the device
    int error_number = 0;
    EXPECT_EQ(RES_SIMULATION_FILE_OPEN_FAILED,
              gen_write_simulation(&o, &scenario, full, nullptr, &error_number));
    EXPECT_EQ(ENOSPC, error_number);
    // Cleared so that the ENOSPC expected below has to come from the second call. Failed writes
    // share their result code with files that cannot be opened, so the errno is what tells them
    // apart.
    error_number = 0;
    EXPECT_EQ(RES_SIMULATION_FILE_OPEN_FAILED,
              gen_write_path_loss(&o, &scenario, full, nullptr, &error_number));
    EXPECT_EQ(ENOSPC, error_number);
    std::fclose(full);
    EXPECT_EQ(RES_INVALID_ARGUMENT,
              gen_write_path_loss(&o, &scenario, nullptr, nullptr, &error_number));
}
