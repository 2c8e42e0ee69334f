// Fuzz target: the simulation file reader, and the writer on whatever the reader accepted.
// Whatever the file holds, the reader returns a code and leaves a network that destroys cleanly.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/simulation.h"
#include "net/network.h"
#include "net/sim_file.h"
#include "scratch_file.h"

namespace {

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "sim_file_fuzz: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ScratchFile input{"quillmarsh-sim-fuzz"};
    const char* path = input.write(data, size);

    // The reader is called by itself, not through simulation_load, so that its own result is
    // the one checked.
    Simulation* simulation = nullptr;
    require(simulation_create(&simulation) == RES_SUCCESS, "simulation_create");
    const Result read = network_read_file(simulation->network, path);
    require(read == RES_SUCCESS || read == RES_SIMULATION_FILE_CORRUPTED ||
                read == RES_ITEM_NOT_UNIQUE || read == RES_LIST_ITEM_NOT_FOUND ||
                read == RES_INVALID_ARGUMENT || read == RES_OUT_OF_MEMORY,
            "unexpected result of network_read_file");
    if (read == RES_SUCCESS) {
        require(network_write_file(simulation->network, "/dev/null") == RES_SUCCESS,
                "network_write_file");
    }
    require(simulation_destroy(&simulation) == RES_SUCCESS && simulation == nullptr,
            "simulation_destroy");
    return 0;
}
