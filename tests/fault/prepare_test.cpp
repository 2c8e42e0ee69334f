// Preparing a run when memory runs out: a station whose traffic could not be put on the time
// line would never send it, so the preparation fails instead of passing the reset over.
#include <gtest/gtest.h>

#include <string>

#include "app/simulation.h"
#include "fault/fault_fixture.h"
#include "net/network.h"
#include "net/sim_file.h"

namespace {

using fault_test::ScratchFolder;

TEST(PrepareOutOfMemory, ATrafficDueTimeThatCannotBeRegisteredFailsThePreparation) {
    ScratchFolder scratch;
    const std::string input = scratch.write("two_stations.txt", fault_test::TWO_STATIONS);
    Simulation* simulation = nullptr;
    ASSERT_EQ(RES_SUCCESS, simulation_create(&simulation));
    ASSERT_EQ(RES_SUCCESS, network_read_file(simulation->network, input.c_str()));
    fault_alloc_arm(FAULT_FROM, 1);
    const Result prepared = network_prepare(simulation->network);
    fault_alloc_disarm();
    EXPECT_EQ(RES_OUT_OF_MEMORY, prepared);
    // With memory the same network prepares.
    EXPECT_EQ(RES_SUCCESS, network_prepare(simulation->network));
    EXPECT_EQ(RES_SUCCESS, simulation_destroy(&simulation));
}

// Destroying resets every station, which puts its due times back on the time line: of no use
// then, so that they find no memory must not keep the network from being freed.
TEST(PrepareOutOfMemory, ANetworkIsDestroyedEvenWithoutMemoryForItsDueTimes) {
    ScratchFolder scratch;
    const std::string input = scratch.write("two_stations.txt", fault_test::TWO_STATIONS);
    Simulation* simulation = nullptr;
    ASSERT_EQ(RES_SUCCESS, simulation_create(&simulation));
    ASSERT_EQ(RES_SUCCESS, simulation_load(simulation, input.c_str(), nullptr, nullptr, nullptr));
    fault_alloc_arm(FAULT_FROM, 1);
    const Result destroyed = simulation_destroy(&simulation);
    fault_alloc_disarm();
    EXPECT_EQ(RES_SUCCESS, destroyed);
    EXPECT_EQ(nullptr, simulation);
}

}  // namespace
