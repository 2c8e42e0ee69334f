// Fuzz target: a whole run, as the console program does it, on a fuzzed simulation file and
// optionally a fuzzed path loss file (everything after a line "%%"). The target caps the
// station count, the traffic count, the end time and the number of steps so that one input
// runs in milliseconds: inputs with more stations or traffic are skipped, a later end time is
// brought forward. The buffer size is capped in the same way as the end time: a selection pass
// walks the whole transmit queue, which a large buffer lets grow to thousands of entries, so a
// few steps of such a scenario take as long as a whole small run.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/packet_log.h"
#include "app/simulation.h"
#include "core/list_typed.h"
#include "net/network.h"
#include "scratch_file.h"
#include "sim/sim_params.h"
#include "stats/report.h"
#include "stats/statistics.h"

namespace {

constexpr std::int32_t MAX_STATIONS = 24;
constexpr std::int32_t MAX_TRAFFIC = 48;
// Path loss frames are N x N: ids are kept small when a path loss file is given.
constexpr std::int32_t MAX_PATH_LOSS_STATIONS = 64;
constexpr std::int32_t MAX_BUFFER_SIZE = 8192;
constexpr double MAX_END_TIME = 30.0;
constexpr std::int64_t MAX_STEPS = 2000;
constexpr char SEPARATOR[] = "\n%%\n";

void require(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "run_fuzz: %s\n", what);
        std::abort();
    }
}

std::int32_t traffic_count(const Network* network) {
    std::int32_t total = 0;
    for (const ListNode* node = network->stations->list->first; node != nullptr;
         node = node->next) {
        total += list_item_as<Station>(node)->traffic_schedule->items->list->count;
    }
    return total;
}

// Between reading the file and preparing the run: skips a scenario over the caps (a non-zero
// result stops the load) and brings the end time and the buffer size down to theirs. Stations
// copy the buffer size when they are reset, which preparing does.
Result apply_caps(Simulation* simulation, void* data) {
    const bool has_path_loss = *static_cast<const bool*>(data);
    const Network* network = simulation->network;
    if (network->stations->list->count > MAX_STATIONS || traffic_count(network) > MAX_TRAFFIC) {
        return RES_INVALID_ARGUMENT;
    }
    if (has_path_loss && network_id_after_last(network) > MAX_PATH_LOSS_STATIONS) {
        return RES_INVALID_ARGUMENT;
    }
    SimParams* params = simulation->params;
    double end_time = 0.0;
    std::int32_t buffer_size = 0;
    require(sim_params_get_end_time(params, &end_time) == RES_SUCCESS, "end time");
    require(sim_params_get_buffer_size(params, &buffer_size) == RES_SUCCESS, "buffer size");
    if (end_time > MAX_END_TIME) {
        require(sim_params_set_end_time(params, MAX_END_TIME) == RES_SUCCESS, "end time");
    }
    if (buffer_size > MAX_BUFFER_SIZE) {
        require(sim_params_set_buffer_size(params, MAX_BUFFER_SIZE) == RES_SUCCESS, "buffer size");
    }
    return RES_SUCCESS;
}

// Loads and runs one scenario unless it fails to load or is over the caps.
void run(const char* sim_path, const char* path_loss_path, std::FILE* log_file) {
    Simulation* simulation = nullptr;
    require(simulation_create(&simulation) == RES_SUCCESS, "simulation_create");
    PacketLog log;
    log.file = log_file;
    log.timeline = simulation->timeline;
    require(network_set_packet_hook(simulation->network, log_packet_event, &log) == RES_SUCCESS,
            "hook");

    bool has_path_loss = path_loss_path != nullptr;
    const bool runnable = simulation_load(simulation, sim_path, path_loss_path, apply_caps,
                                          &has_path_loss) == RES_SUCCESS;
    if (runnable) {
        require(simulation_run(simulation, MAX_STEPS) == RES_SUCCESS, "simulation_run");
        Statistics* s = nullptr;
        require(network_get_statistics(simulation->network, &s) == RES_SUCCESS, "statistics");
        require(s->delivered_count <= s->issued_count && s->issued_count <= s->scheduled_count,
                "more packets delivered than issued, or issued than scheduled");
        char report[REPORT_BUFFER_SIZE];
        require(statistics_format_report(s, report, REPORT_BUFFER_SIZE) == RES_SUCCESS, "report");
        require(std::memchr(report, '\0', sizeof report) != nullptr, "report is terminated");
    }
    require(simulation_destroy(&simulation) == RES_SUCCESS && simulation == nullptr,
            "simulation_destroy");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static ScratchFile sim_file{"quillmarsh-run-fuzz-sim"};
    static ScratchFile path_loss_file{"quillmarsh-run-fuzz-pl"};
    static std::FILE* log_file = std::fopen("/dev/null", "w");
    require(log_file != nullptr, "/dev/null");

    const std::size_t separator_size = sizeof SEPARATOR - 1;
    const auto* split = static_cast<const std::uint8_t*>(
        memmem(data, size, SEPARATOR, separator_size));
    const std::size_t sim_size = split != nullptr ? static_cast<std::size_t>(split - data) : size;
    const char* sim_path = sim_file.write(data, sim_size);
    const char* path_loss_path = nullptr;
    if (split != nullptr) {
        const std::size_t rest = sim_size + separator_size;
        path_loss_path = path_loss_file.write(data + rest, size - rest);
    }
    run(sim_path, path_loss_path, log_file);
    return 0;
}
