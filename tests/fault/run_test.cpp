// The console run when memory runs out: a clean error line, never a crash.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "app/packet_log.h"
#include "app/run.h"
#include "app/simulation.h"
#include "fault/fault_fixture.h"

namespace {

using fault_test::ChildOutcome;
using fault_test::ScratchFolder;

constexpr const char* OUT_OF_MEMORY_LINE = "Error occurred: Out of memory\n";

// The allocation counts of a clean run of body, made in a child (the console run may end the
// process): every child forked from here allocates the same way up to its fault.
FaultCounts clean_counts(const ScratchFolder& scratch, void (*body)(const ScratchFolder&)) {
    const std::string path = scratch.file("counts");
    const ChildOutcome outcome = fault_test::run_in_child(scratch, [&] {
        fault_alloc_arm(FAULT_OFF, 0);
        body(scratch);
        const FaultCounts c = fault_alloc_counts();
        fault_alloc_disarm();
        std::FILE* file = std::fopen(path.c_str(), "w");
        if (file == nullptr) std::exit(98);
        std::fprintf(file, "%lld %lld %lld\n", static_cast<long long>(c.before_path_loss_name),
                     static_cast<long long>(c.before_prepare),
                     static_cast<long long>(c.before_first_step));
        std::fclose(file);
    });
    EXPECT_EQ(0, outcome.exit_status) << outcome.output;
    FaultCounts counts;
    long long name = -1, prepare = -1, first_step = -1;
    std::FILE* file = std::fopen(path.c_str(), "r");
    if (file != nullptr) {
        if (std::fscanf(file, "%lld %lld %lld", &name, &prepare, &first_step) != 3) name = -1;
        std::fclose(file);
    }
    counts.before_path_loss_name = name;
    counts.before_prepare = prepare;
    counts.before_first_step = first_step;
    return counts;
}

void run_two_stations(const ScratchFolder& scratch) {
    const std::string input = scratch.file("two_stations.txt");
    const std::string log = scratch.file("log.csv");
    (void)run_simulation(input.c_str(), nullptr, log.c_str());
}

void run_two_stations_with_trace(const ScratchFolder& scratch) {
    const std::string input = scratch.file("two_stations.txt");
    const std::string trace = scratch.file("trace.txt");
    (void)run_simulation(input.c_str(), trace.c_str(), nullptr);
}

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

TEST(RunOutOfMemory, AStepWithoutMemoryGivesTheReportThenTheErrorLine) {
    ScratchFolder scratch;
    (void)scratch.write("two_stations.txt", fault_test::TWO_STATIONS);
    const FaultCounts clean = clean_counts(scratch, run_two_stations);
    ASSERT_GT(clean.before_first_step, 0);
    // From the first step on nothing can be allocated: the Data packet due at 1.5 cannot be
    // issued.
    const ChildOutcome outcome = fault_test::run_in_child(scratch, [&] {
        fault_alloc_arm(FAULT_FROM, clean.before_first_step + 1);
        run_two_stations(scratch);
    });
    EXPECT_EQ(1, outcome.exit_status) << outcome.output;
    const std::string finished =
        "Running simulation, please wait...\nSimulation finished, time: 1.500000\n\n"
        "Traffic by packet type [bytes]:\n";
    EXPECT_EQ(0u, outcome.output.find(finished)) << outcome.output;
    const std::string tail = std::string("\n") + OUT_OF_MEMORY_LINE;
    ASSERT_GT(outcome.output.size(), tail.size());
    EXPECT_EQ(tail, outcome.output.substr(outcome.output.size() - tail.size())) << outcome.output;
    EXPECT_EQ(outcome.output.find("Error occurred"), outcome.output.rfind("Error occurred"));
    // The log was closed before the error line, with its header.
    EXPECT_EQ(0u, fault_test::read_file(scratch.file("log.csv")).find(LOG_HEADER));
}

TEST(RunOutOfMemory, APathLossFileNameThatCannotBeStoredEndsTheRun) {
    ScratchFolder scratch;
    (void)scratch.write("two_stations.txt", fault_test::TWO_STATIONS);
    (void)scratch.write("trace.txt", "0 0 0 100\n0 1 100 0\n");
    const FaultCounts clean = clean_counts(scratch, run_two_stations_with_trace);
    // The copy of the name is the one allocation between handing it over and preparing.
    ASSERT_EQ(clean.before_path_loss_name + 1, clean.before_prepare);
    const ChildOutcome outcome = fault_test::run_in_child(scratch, [&] {
        fault_alloc_arm(FAULT_ONCE, clean.before_prepare);
        run_two_stations_with_trace(scratch);
    });
    EXPECT_EQ(1, outcome.exit_status) << outcome.output;
    EXPECT_EQ(OUT_OF_MEMORY_LINE, outcome.output);
}

// Both engines end the run with the step that found no memory, and keep its result.
TEST(RunOutOfMemory, BothEnginesKeepTheStepsLackOfMemory) {
    ScratchFolder scratch;
    const std::string input = scratch.write("two_stations.txt", fault_test::TWO_STATIONS);
    for (const NetworkEngine engine : {ENGINE_FAST, ENGINE_REFERENCE}) {
        SCOPED_TRACE(engine == ENGINE_FAST ? "fast engine" : "reference engine");
        Simulation* simulation = nullptr;
        ASSERT_EQ(RES_SUCCESS, simulation_create(&simulation));
        ASSERT_EQ(RES_SUCCESS, simulation_set_engine(simulation, engine));
        ASSERT_EQ(RES_SUCCESS,
                  simulation_load(simulation, input.c_str(), nullptr, nullptr, nullptr));
        fault_alloc_arm(FAULT_FROM, 1);
        const Result run = simulation_run(simulation, 0);
        fault_alloc_disarm();
        EXPECT_EQ(RES_SUCCESS, run);
        EXPECT_EQ(1, simulation->finished);
        EXPECT_EQ(RES_OUT_OF_MEMORY, simulation->stop_result);
        double now = 0.0;
        EXPECT_EQ(RES_SUCCESS, simulation_now(simulation, &now));
        EXPECT_EQ(1.5, now);  // the step that could not issue the Data packet
        EXPECT_EQ(RES_SUCCESS, simulation_destroy(&simulation));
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
