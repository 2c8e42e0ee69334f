// The console run when memory runs out: a clean error line, never a crash.
#include <gtest/gtest.h>

#include <string>

#include "app/packet_log.h"
#include "app/run.h"
#include "app/simulation.h"
#include "fault/fault_fixture.h"

namespace {

using fault_test::ChildOutcome;
using fault_test::ScratchFolder;

TEST(RunOutOfMemory, NoMemoryAtAllGivesTheErrorLineAndAtMostTheLogHeader) {
    ScratchFolder scratch;
    const std::string input = scratch.write("two_stations.txt", fault_test::TWO_STATIONS);
    const std::string log = scratch.file("log.csv");
    const ChildOutcome outcome = fault_test::run_in_child(scratch, [&] {
        fault_alloc_arm(FAULT_FROM, 1);
        (void)run_simulation(input.c_str(), nullptr, log.c_str());
    });
    EXPECT_EQ(1, outcome.exit_status);
    EXPECT_EQ("Error occurred: Out of memory\n", outcome.output);
    // Opening the log may already fail for lack of memory, which is no error of its own.
    if (fault_test::file_exists(log)) {
        EXPECT_EQ(LOG_HEADER, fault_test::read_file(log));
    }
}

TEST(RunOutOfMemory, ReportNeedsNoMemory) {
    ScratchFolder scratch;
    const std::string input = scratch.write("two_stations.txt", fault_test::TWO_STATIONS);
    Simulation* simulation = nullptr;
    ASSERT_EQ(RES_SUCCESS, simulation_create(&simulation));
    ASSERT_EQ(RES_SUCCESS, simulation_load(simulation, input.c_str(), nullptr, nullptr, nullptr));
    ASSERT_EQ(RES_SUCCESS, simulation_run(simulation, 0));
    const ChildOutcome outcome = fault_test::run_in_child(scratch, [&] {
        fault_alloc_arm(FAULT_FROM, 1);
        print_report(simulation->network);
        fault_alloc_disarm();
    });
    EXPECT_EQ(0, outcome.exit_status);
    EXPECT_EQ(0u, outcome.output.find("Traffic by packet type [bytes]:\n")) << outcome.output;
    EXPECT_EQ(RES_SUCCESS, simulation_destroy(&simulation));
}

}  // namespace
