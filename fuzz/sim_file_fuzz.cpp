// Fuzz target: the simulation file reader, and the writer on whatever the reader accepted.
// Whatever the file holds, the reader returns a code and leaves a network that destroys cleanly.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "net/network.h"
#include "net/sim_file.h"
#include "scratch_file.h"
#include "sim/sim_params.h"
#include "sim/timeline.h"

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

    SimParams* params = nullptr;
    Timeline* timeline = nullptr;
    Network* network = nullptr;
    require(sim_params_create(&params) == RES_SUCCESS, "sim_params_create");
    require(timeline_create(&timeline) == RES_SUCCESS, "timeline_create");
    require(network_create(&network, params, timeline) == RES_SUCCESS, "network_create");

    const Result read = network_read_file(network, path);
    require(read == RES_SUCCESS || read == RES_SIMULATION_FILE_CORRUPTED ||
                read == RES_ITEM_NOT_UNIQUE || read == RES_LIST_ITEM_NOT_FOUND ||
                read == RES_INVALID_ARGUMENT || read == RES_OUT_OF_MEMORY,
            "unexpected result of network_read_file");
    if (read == RES_SUCCESS) {
        require(network_write_file(network, "/dev/null") == RES_SUCCESS, "network_write_file");
    }

    require(network_destroy(&network) == RES_SUCCESS && network == nullptr, "network_destroy");
    require(timeline_destroy(&timeline) == RES_SUCCESS && timeline == nullptr, "timeline_destroy");
    require(sim_params_destroy(&params) == RES_SUCCESS && params == nullptr, "sim_params_destroy");
    return 0;
}
