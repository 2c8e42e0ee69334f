// Reading the input files when memory runs out: every failed allocation, one at a time, gives
// RES_OUT_OF_MEMORY and leaves nothing behind.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "fault/fault_fixture.h"
#include "net/network.h"
#include "net/path_loss.h"
#include "net/sim_file.h"
#include "sim/sim_params.h"
#include "sim/timeline.h"

namespace {

using fault_test::ScratchFolder;

// Tokens longer than a short string holds, so that reading them allocates.
constexpr const char* LONG_TOKENS =
    "1000.0000000000000000 1000.0000000000000000 2\n"
    "2000 0.2 64 65536\n"
    "64 20 10 2\n"
    "20 5 0.05 10.000000000000000000\n"
    "0 500.00000000000000000 500 0 0\n"
    "1 550 500 0 0.0000000000000000000\n"
    "1 0 1 1.5000000000000000000 512 16\n";

struct World {
    SimParams* params = nullptr;
    Timeline* timeline = nullptr;
    Network* network = nullptr;

    World() {
        EXPECT_EQ(RES_SUCCESS, sim_params_create(&params));
        EXPECT_EQ(RES_SUCCESS, timeline_create(&timeline));
        EXPECT_EQ(RES_SUCCESS, network_create(&network, params, timeline));
    }
    ~World() {
        EXPECT_EQ(RES_SUCCESS, network_destroy(&network));
        EXPECT_EQ(RES_SUCCESS, timeline_destroy(&timeline));
        EXPECT_EQ(RES_SUCCESS, sim_params_destroy(&params));
    }
};

// Runs load with allocation k failing, for k = 1, 2, ... until no allocation failed; every
// load with a failure must give RES_OUT_OF_MEMORY, the one without RES_SUCCESS.
template <class Load>
void fail_each_allocation_in_turn(Load load) {
    for (std::int64_t k = 1;; ++k) {
        SCOPED_TRACE(k);
        World world;
        fault_alloc_arm(FAULT_ONCE, k);
        const Result loaded = load(world);
        const FaultCounts counts = fault_alloc_counts();
        fault_alloc_disarm();
        if (counts.failures == 0) {
            EXPECT_EQ(RES_SUCCESS, loaded);
            break;
        }
        EXPECT_EQ(RES_OUT_OF_MEMORY, loaded);
        ASSERT_LT(k, 10000) << "the load never got through";
    }
}

TEST(SimulationFileOutOfMemory, EveryFailedAllocationGivesOutOfMemory) {
    ScratchFolder scratch;
    const std::string path = scratch.write("long_tokens.txt", LONG_TOKENS);
    fail_each_allocation_in_turn(
        [&](World& world) { return network_read_file(world.network, path.c_str()); });
}

TEST(PathLossFileOutOfMemory, EveryFailedAllocationGivesOutOfMemory) {
    ScratchFolder scratch;
    const std::string path = scratch.write(
        "long_tokens_pathloss.txt",
        "0.0000000000000000000 0 0 100.00000000000000000\n0 1 100 0\n"
        "5.0000000000000000000 0 0 3000.0000000000000000\n5 1 3000 0\n");
    fail_each_allocation_in_turn([&](World&) {
        PathLossTable* table = nullptr;
        const Result r = path_loss_create(&table, 2, 2000.0, path.c_str());
        if (table != nullptr) {
            EXPECT_EQ(RES_SUCCESS, path_loss_destroy(&table));
        }
        return r;
    });
}

}  // namespace
