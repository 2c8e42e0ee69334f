#include "engine/fast_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "app/simulation.h"
#include "core/list_typed.h"
#include "engine/due_queue.h"
#include "engine/fast_state.h"
#include "engine/step.h"
#include "net/network.h"
#include "stats/report.h"
#include "stats/statistics.h"

namespace {

// Everything a run shows: every transmission event (pending ones included) with the clock,
// the report, the clock at the end and where every station ended up.
struct Trace {
    std::string text;
    const Timeline* timeline = nullptr;
};

void record_event(const Packet* packet, const Station* sender, const Station* receiver,
                  std::int32_t status, void* data) {
    auto* trace = static_cast<Trace*>(data);
    char line[160];
    double now = 0.0;
    (void)timeline_now(trace->timeline, &now);
    std::snprintf(line, sizeof line, "%.17g %d %d %d %d %d %d %d %d\n", now, packet->type,
                  packet->from, packet->to, packet->source, packet->sequence,
                  sender != nullptr ? sender->id : -100, receiver != nullptr ? receiver->id : -100,
                  status);
    trace->text += line;
}

// A transmission as it goes on air, its hop stamped in.
void record_transmission(const Packet* packet, const Station* sender, void* data) {
    auto* trace = static_cast<Trace*>(data);
    char line[160];
    double now = 0.0;
    (void)timeline_now(trace->timeline, &now);
    std::snprintf(line, sizeof line, "air %.17g %d %d %d %d %d %d %d\n", now, packet->type,
                  packet->from, packet->to, packet->source, packet->sequence, sender->id,
                  packet->hops_count);
    trace->text += line;
}

// The trace without the lines of the transmission hook.
std::string without_transmissions(const std::string& text) {
    std::string kept;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        const std::size_t next = end == std::string::npos ? text.size() : end + 1;
        if (text.compare(start, 4, "air ") != 0) kept.append(text, start, next - start);
        start = next;
    }
    return kept;
}

void count_station_event(Station* /*station*/, std::int32_t /*event*/, void* data) {
    ++*static_cast<std::int32_t*>(data);
}

std::string finish(Simulation* simulation) {
    std::string text;
    char line[160];
    double now = 0.0;
    EXPECT_EQ(RES_SUCCESS, simulation_now(simulation, &now));
    std::snprintf(line, sizeof line, "end %.17g after %lld steps\n", now,
                  static_cast<long long>(simulation->steps));
    text += line;
    Statistics* statistics = nullptr;
    EXPECT_EQ(RES_SUCCESS, network_get_statistics(simulation->network, &statistics));
    std::vector<char> report(REPORT_BUFFER_SIZE);
    EXPECT_EQ(RES_SUCCESS, statistics_format_report(statistics, report.data(), REPORT_BUFFER_SIZE));
    text += report.data();
    for (const ListNode* n = simulation->network->stations->list->first; n != nullptr;
         n = n->next) {
        const auto* s = list_item_as<Station>(n);
        std::snprintf(line, sizeof line, "station %d at %a %a\n", s->id, s->position_x,
                      s->position_y);
        text += line;
    }
    return text;
}

struct RunOptions {
    NetworkEngine engine = ENGINE_FAST;
    std::int64_t switch_every = 0;         // > 0: alternate the engines every so many steps
    std::int64_t station_hook_after = -1;  // >= 0: register a station hook after so many steps
    bool transmissions = false;            // record every transmission going on air too
    bool fast_kept = false;                // expect the fast engine to run every step
    bool dts_bounded = false;  // expect at most fast::KEPT_STEPS recorded dts after every step
};

std::string run(const std::string& sim, const std::string& path_loss, const RunOptions& options) {
    Simulation* simulation = nullptr;
    EXPECT_EQ(RES_SUCCESS, simulation_create(&simulation));
    Trace trace;
    trace.timeline = simulation->timeline;
    EXPECT_EQ(RES_SUCCESS, network_set_packet_hook(simulation->network, record_event, &trace));
    if (options.transmissions) {
        EXPECT_EQ(RES_SUCCESS, network_set_transmission_hook(simulation->network,
                                                             record_transmission, &trace));
    }
    EXPECT_EQ(RES_SUCCESS, simulation_set_engine(simulation, options.engine));
    EXPECT_EQ(RES_SUCCESS, simulation_load(simulation, sim.c_str(),
                                           path_loss.empty() ? nullptr : path_loss.c_str(),
                                           nullptr, nullptr));
    std::int32_t station_events = 0;
    NetworkEngine engine = options.engine;
    while (simulation->finished == 0) {
        const std::int64_t budget = options.switch_every > 0 ? options.switch_every : 1;
        EXPECT_EQ(RES_SUCCESS, simulation_run(simulation, budget));
        if (options.fast_kept && simulation->finished == 0) {
            EXPECT_NE(nullptr, simulation->engine.fast) << "after step " << simulation->steps;
        }
        if (options.dts_bounded && simulation->engine.fast != nullptr &&
            simulation->engine.fast->dts.size() > fast::KEPT_STEPS) {
            ADD_FAILURE() << simulation->engine.fast->dts.size() << " dts after step "
                          << simulation->steps;
            break;
        }
        if (options.switch_every > 0) {
            engine = engine == ENGINE_FAST ? ENGINE_REFERENCE : ENGINE_FAST;
            EXPECT_EQ(RES_SUCCESS, simulation_set_engine(simulation, engine));
        }
        if (options.station_hook_after >= 0 && simulation->finished == 0 &&
            simulation->steps >= options.station_hook_after &&
            simulation->network->station_hook == nullptr) {
            EXPECT_EQ(RES_SUCCESS, network_set_station_hook(simulation->network,
                                                            count_station_event, &station_events));
        }
    }
    std::string text = trace.text + finish(simulation);
    EXPECT_EQ(RES_SUCCESS, simulation_destroy(&simulation));
    return text;
}

class FastEngineTest : public ::testing::Test {
protected:
    std::filesystem::path write(const std::string& name, const std::string& content) {
        const auto path = std::filesystem::path(::testing::TempDir()) /
                          ("fast_engine_" + std::to_string(::getpid()) + "_" + name);
        std::ofstream(path) << content;
        files_.push_back(path);
        return path;
    }
    void TearDown() override {
        for (const auto& path : files_) std::filesystem::remove(path);
    }

private:
    std::vector<std::filesystem::path> files_;
};

struct Scenario {
    const char* name;
    const char* sim;
    const char* path_loss;  // empty: none
};

// Scenarios where a shortcut of the fast engine would show: distances exactly at the radio
// range (100 under the default parameters) with stations creeping across it, stations
// leaving over every edge and one starting on the edge, traffic items falling due together,
// times so large that the engine hands the run to the reference one, a one-way path loss
// trace whose frames come faster than the steps, and buffers and tables too small to hold
// what comes.
const Scenario SCENARIOS[] = {
    {"range_edge",
     "600 400 9\n2000 0.2 64 65536\n64 20 10 2\n20 5 0.05 30\n\n"
     "0 100 100 0 0.000001\n1 200 100 180 0.000001\n2 300 100 0 0.000001\n"
     "3 100 200 90 0.000001\n4 200 200 270 0.000001\n5 300 200 45 0.000001\n"
     "6 100 300 0 0\n7 200 300 0 0\n8 300 300 0 0.5\n\n"
     "1 0 8 0.5 100 -1\n2 8 0 1.5 100 -1\n3 2 6 2.5 100 -1\n4 6 2 10.5 100 -1\n"
     "5 4 0 20.5 100 -1\n",
     ""},
    {"leaving",
     "600 400 6\n2000 0.2 64 65536\n64 20 10 2\n20 5 0.05 40\n\n"
     "0 600 200 0 1\n1 550 200 180 0\n2 520 400 90 3\n3 500 0 270 0.25\n"
     "4 30 200 180 2\n5 300 390 90 1.5\n\n"
     "1 0 1 0 100 -1\n2 1 0 0.5 100 -1\n3 2 3 1.0 100 -1\n4 3 1 3 100 -1\n"
     "5 1 2 5 100 -1\n6 4 1 6 100 -1\n7 5 1 7 100 -1\n8 1 5 9 100 -1\n",
     ""},
    {"equal_times",
     "300 300 3\n2000 0.2 64 65536\n64 20 10 2\n20 5 0.05 20\n\n"
     "0 100 100 0 0\n1 150 100 0 0\n2 200 100 0 0\n\n"
     "1 0 2 1 100 -1\n2 0 2 1 200 -1\n3 0 1 1 300 -1\n4 2 0 1 100 -1\n5 1 0 1 50 -1\n"
     "6 1 2 -.0 100 -1\n7 1 2 0 100 -1\n",
     ""},
    {"huge_times",
     "600 400 3\n2000 0.2 64 65536\n64 20 10 2\n20 5 0.05 1e300\n\n"
     "0 100 100 0 1\n1 150 100 0 1\n2 200 100 0 0\n\n"
     "1 0 2 1 100 -1\n2 2 0 1e16 100 -1\n3 0 2 1e200 100 -1\n",
     ""},
    {"path_loss",
     "600 400 4\n2000 0.2 64 65536\n64 20 10 2\n20 5 0.05 10\n\n"
     "0 100 100 0 0\n1 150 100 0 0\n2 200 100 0 0\n3 250 100 0 0\n\n"
     "1 0 3 0.5 100 -1\n2 3 0 2.5 100 -1\n3 1 2 4.5 100 2\n",
     "0 0 0 100 3000 3000\n0 1 100 0 100 3000\n0 2 3000 100 0 100\n0 3 3000 3000 100 0\n"
     "0.001 0 0 100 3000 3000\n0.002 1 100 0 3000 3000\n"
     "3 0 0 100 100 3000\n3 1 100 0 100 100\n3 2 100 100 0 100\n3 3 3000 100 100 0\n"},
    {"small_buffers",
     "400 300 6\n2000 0.2 64 300\n1 0.5 1 0.3\n20 0 0.02 15\n\n"
     "0 50 150 0 0\n1 130 150 0 0\n2 210 150 0 0\n3 290 150 0 0\n4 370 150 0 0\n"
     "5 210 220 0 0\n\n"
     "1 0 4 0.5 200 -1\n2 4 0 0.6 200 -1\n3 1 3 0.7 200 3\n4 5 0 0.8 200 -1\n"
     "5 0 4 2.5 200 -1\n6 4 0 2.5 200 -1\n",
     ""},
};

TEST_F(FastEngineTest, EveryEventAndEveryPositionAsTheReferenceEngineGivesThem) {
    for (const Scenario& scenario : SCENARIOS) {
        SCOPED_TRACE(scenario.name);
        const auto sim = write(std::string(scenario.name) + ".txt", scenario.sim);
        const std::string pl =
            *scenario.path_loss == '\0'
                ? std::string()
                : write(std::string(scenario.name) + "_pl.txt", scenario.path_loss).string();
        const std::string reference = run(sim, pl, {ENGINE_REFERENCE});
        EXPECT_EQ(reference, run(sim, pl, {ENGINE_FAST}));
        EXPECT_EQ(reference, run(sim, pl, {ENGINE_FAST, 7}));
        EXPECT_EQ(reference, run(sim, pl, {ENGINE_FAST, 0, 25}));
        EXPECT_NE(std::string::npos, reference.find(" 0\n"));  // something was delivered
    }
}

TEST_F(FastEngineTest, TheTransmissionHookHearsTheSameTransmissionsAndChangesNothing) {
    for (const Scenario& scenario : SCENARIOS) {
        SCOPED_TRACE(scenario.name);
        const auto sim = write(std::string(scenario.name) + ".txt", scenario.sim);
        const std::string pl =
            *scenario.path_loss == '\0'
                ? std::string()
                : write(std::string(scenario.name) + "_pl.txt", scenario.path_loss).string();
        const std::string heard = run(sim, pl, {ENGINE_REFERENCE, 0, -1, true});
        EXPECT_EQ(run(sim, pl, {ENGINE_REFERENCE}), without_transmissions(heard));
        EXPECT_NE(heard, without_transmissions(heard));
        // Times so large that the fast engine hands the run over are the one exception.
        const bool kept = std::string(scenario.name) != "huge_times";
        EXPECT_EQ(heard, run(sim, pl, {ENGINE_FAST, 0, -1, true, kept}));
        EXPECT_EQ(heard, run(sim, pl, {ENGINE_FAST, 7, -1, true}));
    }
}

// Moving stations, one leaving, and traffic enough for more steps than the engine keeps dts
// of: the dts are dropped on the way, and every position stays the one the steps reach.
TEST_F(FastEngineTest, ALongRunDropsItsRecordedStepsAndGivesTheSameBytes) {
    std::string sim =
        "400 300 3\n2000 0.2 64 65536\n64 20 10 2\n20 5 0.05 40\n\n"
        "0 150 150 0 0.5\n1 200 150 180 0.25\n2 250 150 0 5\n\n";
    for (int k = 0; k < 11000; ++k) {
        sim += std::to_string(k + 1) + (k % 2 == 0 ? " 0 1 " : " 1 0 ") +
               std::to_string(0.5 + 0.002 * k) + " 100 -1\n";
    }
    const auto path = write("long.txt", sim);
    const std::string reference = run(path, "", {ENGINE_REFERENCE});
    EXPECT_EQ(reference, run(path, "", {ENGINE_FAST, 0, -1, false, true, true}));
    const std::size_t after = reference.find(" steps\n");
    const std::size_t before = reference.rfind(" after ", after);
    ASSERT_NE(std::string::npos, before);
    EXPECT_LT(fast::KEPT_STEPS, std::stoull(reference.substr(before + 7, after - before - 7)));
}

TEST_F(FastEngineTest, HooksThatMustHearOfEveryStationKeepTheReferenceEngine) {
    const auto sim = write("hooks.txt", SCENARIOS[1].sim);
    Simulation* simulation = nullptr;
    ASSERT_EQ(RES_SUCCESS, simulation_create(&simulation));
    std::int32_t events = 0;
    ASSERT_EQ(RES_SUCCESS,
              network_set_station_hook(simulation->network, count_station_event, &events));
    EXPECT_FALSE(engine_fast_usable(&simulation->engine));
    ASSERT_EQ(RES_SUCCESS, network_set_station_hook(simulation->network, nullptr, nullptr));
    EXPECT_TRUE(engine_fast_usable(&simulation->engine));
    ASSERT_EQ(RES_SUCCESS,
              network_set_transmission_hook(simulation->network, record_transmission, nullptr));
    EXPECT_TRUE(engine_fast_usable(&simulation->engine));
    ASSERT_EQ(RES_SUCCESS, simulation_set_engine(simulation, ENGINE_REFERENCE));
    EXPECT_FALSE(engine_fast_usable(&simulation->engine));
    EXPECT_EQ(RES_INVALID_ARGUMENT, simulation_set_engine(simulation, static_cast<NetworkEngine>(7)));
    ASSERT_EQ(RES_SUCCESS, simulation_destroy(&simulation));
}

}  // namespace

// Indices pushed under the same key one after another are held together; each still comes out
// exactly once, at the first take whose clock reaches its key, whatever runs it was pushed in.
TEST(TimeQueueTest, RunsOfOneKeyComeOutWholeAndOnlyWhenDue) {
    struct Push {
        double time;
        std::int32_t index;
    };
    const std::vector<Push> pushes = {{2.0, 4}, {2.0, 1}, {2.0, 7}, {1.5, 3}, {2.0, 9},
                                      {3.25, 2}, {3.25, 5}, {1.5, 8}, {0.0, 6}};
    fast::TimeQueue queue;
    for (const Push& push : pushes) queue.push(push.time, 0.0, push.index);
    struct Take {
        double now;
        std::vector<std::int32_t> indices;  // ascending
    };
    const std::vector<Take> takes = {
        {0.5, {6}}, {1.5, {3, 8}}, {1.75, {}}, {3.0, {1, 4, 7, 9}}, {4.0, {2, 5}}, {4.5, {}}};
    for (const Take& take : takes) {
        std::vector<std::int32_t> got;
        queue.take_due(take.now, &got);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(take.indices, got) << "at " << take.now;
        // A group's storage is reused by the next run without mixing in what was taken.
        if (take.now == 1.5) {
            queue.push(5.0, take.now, 11);
            queue.push(5.0, take.now, 12);
        }
    }
    std::vector<std::int32_t> last;
    queue.take_due(5.0, &last);
    std::sort(last.begin(), last.end());
    EXPECT_EQ((std::vector<std::int32_t>{11, 12}), last);
    last.clear();
    queue.take_due(9.0, &last);
    EXPECT_TRUE(last.empty());
}

// Indices held under a time come out together, only at a take at exactly that time, and the
// others stay findable after times around them are taken (enough times to make the table grow
// and to put several into one probe run).
TEST(InstantQueueTest, EachTimeComesOutWholeAtExactlyThatTime) {
    fast::InstantQueue queue;
    const auto key = [](double time) { return std::bit_cast<std::uint64_t>(time); };
    constexpr std::int32_t TIMES = 100;
    for (std::int32_t t = 0; t < TIMES; ++t) {
        const double time = 1.0 + t / 64.0;
        queue.push_key(key(time), t);
        if (t % 3 == 0) queue.push_key(key(time), 1000 + t);
    }
    std::vector<std::int32_t> got;
    const auto collect = [&](std::uint64_t, std::int32_t index) { got.push_back(index); };
    queue.take_at(1.0 + 0.5 / 64.0, collect);  // not a time held
    EXPECT_TRUE(got.empty());
    // Every other time first, then the rest, so that removals leave holes in probe runs.
    for (const std::int32_t parity : {1, 0}) {
        for (std::int32_t t = parity; t < TIMES; t += 2) {
            got.clear();
            queue.take_at(1.0 + t / 64.0, collect);
            std::sort(got.begin(), got.end());
            std::vector<std::int32_t> expected{t};
            if (t % 3 == 0) expected.push_back(1000 + t);
            EXPECT_EQ(expected, got) << "at time " << t;
        }
    }
    got.clear();
    queue.take_at(1.0, collect);  // already taken
    EXPECT_TRUE(got.empty());
}
