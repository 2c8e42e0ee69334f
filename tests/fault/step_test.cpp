// The run inside its steps when memory runs out, on both engines: each allocation of the run
// made to fail in turn either changes nothing or ends the run with RES_OUT_OF_MEMORY as the
// result of the step, never a run that goes on with a part missing.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>

#include "app/simulation.h"
#include "fault/fault_fixture.h"
#include "net/network.h"
#include "stats/report.h"

namespace {

using fault_test::ScratchFolder;

struct RunFigures {
    Result stop_result = RES_SUCCESS;
    double now = 0.0;
    std::string report;
    std::int64_t failures = 0;
    std::int64_t allocations = 0;  // from the first step on
};

// Loads without the hook, then runs with allocation fail_at of the run failing once
// (0: none).
RunFigures run_failing(const std::string& input, const std::string& trace, NetworkEngine engine,
                       std::int64_t fail_at) {
    RunFigures figures;
    Simulation* simulation = nullptr;
    EXPECT_EQ(RES_SUCCESS, simulation_create(&simulation));
    EXPECT_EQ(RES_SUCCESS, simulation_set_engine(simulation, engine));
    EXPECT_EQ(RES_SUCCESS, simulation_load(simulation, input.c_str(),
                                           trace.empty() ? nullptr : trace.c_str(), nullptr,
                                           nullptr));
    fault_alloc_arm(fail_at > 0 ? FAULT_ONCE : FAULT_OFF, fail_at);
    EXPECT_EQ(RES_SUCCESS, simulation_run(simulation, 0));
    const FaultCounts counts = fault_alloc_counts();
    fault_alloc_disarm();
    figures.failures = counts.failures;
    figures.allocations = counts.allocations;
    figures.stop_result = simulation->stop_result;
    EXPECT_EQ(RES_SUCCESS, simulation_now(simulation, &figures.now));
    Statistics* statistics = nullptr;
    EXPECT_EQ(RES_SUCCESS, network_get_statistics(simulation->network, &statistics));
    std::array<char, REPORT_BUFFER_SIZE> buffer{};
    EXPECT_EQ(RES_SUCCESS,
              statistics_format_report(statistics, buffer.data(), REPORT_BUFFER_SIZE));
    figures.report = buffer.data();
    EXPECT_EQ(RES_SUCCESS, simulation_destroy(&simulation));
    return figures;
}

struct StepCase {
    const char* name;
    const char* simulation_file;
    const char* trace;  // "" for none
};

const StepCase STEP_CASES[] = {
    {"two stations", fault_test::TWO_STATIONS, ""},
    // A chain of three with a path loss table: a route search over two hops, forwarding and
    // acknowledgements.
    {"chain with path loss",
     "1000 1000 3\n2000 0.2 64 65536\n64 20 10 2\n20 5 0.05 10\n"
     "0 0 0 0 0\n1 0 0 0 0\n2 0 0 0 0\n"
     "1 0 2 1.0 256 16\n2 2 0 2.0 256 16\n",
     "0 0 0 100 1000\n0 1 100 0 100\n0 2 1000 100 0\n"},
};

TEST(StepOutOfMemory, EveryAllocationOfTheRunChangesNothingOrEndsItWithOutOfMemory) {
    ScratchFolder scratch;
    for (const StepCase& c : STEP_CASES) {
        const std::string input = scratch.write("sim.txt", c.simulation_file);
        const std::string trace = *c.trace != '\0' ? scratch.write("trace.txt", c.trace) : "";
        for (const NetworkEngine engine : {ENGINE_FAST, ENGINE_REFERENCE}) {
            SCOPED_TRACE(std::string(c.name) +
                         (engine == ENGINE_FAST ? ", fast engine" : ", reference engine"));
            const RunFigures clean = run_failing(input, trace, engine, 0);
            ASSERT_EQ(RES_TIMELINE_FINISHED, clean.stop_result);
            ASSERT_GT(clean.allocations, 0);
            for (std::int64_t k = 1; k <= clean.allocations; ++k) {
                SCOPED_TRACE(k);
                const RunFigures failed = run_failing(input, trace, engine, k);
                ASSERT_EQ(1, failed.failures);
                if (failed.stop_result == RES_OUT_OF_MEMORY) continue;
                EXPECT_EQ(clean.stop_result, failed.stop_result);
                EXPECT_EQ(clean.now, failed.now);
                EXPECT_EQ(clean.report, failed.report);
            }
        }
    }
}

}  // namespace
