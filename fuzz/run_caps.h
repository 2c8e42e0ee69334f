// The limits under which the whole-run fuzz targets run a fuzzed scenario, and how they split
// one input into a simulation file and an optional path loss file: shared, so that every such
// target runs the same scenarios.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/simulation.h"
#include "core/list_typed.h"
#include "net/network.h"
#include "scratch_file.h"
#include "sim/sim_params.h"

inline constexpr std::int32_t FUZZ_RUN_MAX_STATIONS = 24;
inline constexpr std::int32_t FUZZ_RUN_MAX_TRAFFIC = 48;
// Path loss frames are N x N: ids are kept small when a path loss file is given.
inline constexpr std::int32_t FUZZ_RUN_MAX_PATH_LOSS_STATIONS = 64;
inline constexpr std::int32_t FUZZ_RUN_MAX_BUFFER_SIZE = 8192;
inline constexpr double FUZZ_RUN_MAX_END_TIME = 30.0;
inline constexpr std::int64_t FUZZ_RUN_MAX_STEPS = 2000;
// The path loss file is everything after the first line "%%".
inline constexpr char FUZZ_RUN_SEPARATOR[] = "\n%%\n";

// A failure here is the harness's, not the input's: it stops the fuzzer.
inline void fuzz_run_require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "fuzz: %s\n", what);
        std::abort();
    }
}

inline std::int32_t fuzz_run_traffic_count(const Network* network) {
    std::int32_t total = 0;
    for (const ListNode* node = network->stations->list->first; node != nullptr;
         node = node->next) {
        total += list_item_as<Station>(node)->traffic_schedule->items->list->count;
    }
    return total;
}

// A configure callback (data: a bool, true when a path loss file is given), called between
// reading the file and preparing the run: skips a scenario over the caps (a non-zero result
// stops the load) and brings the end time and the buffer size down to theirs. Stations copy
// the buffer size when they are reset, which preparing does.
inline Result fuzz_run_apply_caps(Simulation* simulation, void* data) {
    const bool has_path_loss = *static_cast<const bool*>(data);
    const Network* network = simulation->network;
    if (network->stations->list->count > FUZZ_RUN_MAX_STATIONS ||
        fuzz_run_traffic_count(network) > FUZZ_RUN_MAX_TRAFFIC) {
        return RES_INVALID_ARGUMENT;
    }
    if (has_path_loss && network_id_after_last(network) > FUZZ_RUN_MAX_PATH_LOSS_STATIONS) {
        return RES_INVALID_ARGUMENT;
    }
    SimParams* params = simulation->params;
    double end_time = 0.0;
    std::int32_t buffer_size = 0;
    fuzz_run_require(sim_params_get_end_time(params, &end_time) == RES_SUCCESS, "end time");
    fuzz_run_require(sim_params_get_buffer_size(params, &buffer_size) == RES_SUCCESS,
                     "buffer size");
    if (end_time > FUZZ_RUN_MAX_END_TIME) {
        fuzz_run_require(sim_params_set_end_time(params, FUZZ_RUN_MAX_END_TIME) == RES_SUCCESS,
                         "end time");
    }
    if (buffer_size > FUZZ_RUN_MAX_BUFFER_SIZE) {
        fuzz_run_require(
            sim_params_set_buffer_size(params, FUZZ_RUN_MAX_BUFFER_SIZE) == RES_SUCCESS,
            "buffer size");
    }
    return RES_SUCCESS;
}

struct FuzzRunFiles {
    const char* sim_path = nullptr;
    const char* path_loss_path = nullptr;  // null: the input has no separator
};

// Writes the input's two parts into the scratch files.
inline FuzzRunFiles fuzz_run_write_input(const std::uint8_t* data, std::size_t size,
                                         ScratchFile* sim_file, ScratchFile* path_loss_file) {
    const std::size_t separator_size = sizeof FUZZ_RUN_SEPARATOR - 1;
    const auto* split = static_cast<const std::uint8_t*>(
        memmem(data, size, FUZZ_RUN_SEPARATOR, separator_size));
    const std::size_t sim_size = split != nullptr ? static_cast<std::size_t>(split - data) : size;
    FuzzRunFiles files;
    files.sim_path = sim_file->write(data, sim_size);
    if (split != nullptr) {
        const std::size_t rest = sim_size + separator_size;
        files.path_loss_path = path_loss_file->write(data + rest, size - rest);
    }
    return files;
}
