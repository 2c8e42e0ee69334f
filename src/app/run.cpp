#include "app/run.h"

#include <cstdio>
#include <filesystem>
#include <memory>
#include <system_error>

#include "app/cli.h"
#include "app/packet_log.h"
#include "net/medium.h"
#include "net/network.h"
#include "net/sim_file.h"
#include "sim/sim_params.h"
#include "sim/timeline.h"
#include "stats/report.h"
#include "stats/statistics.h"

namespace {

bool same_file(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return false;
    std::error_code error;
    return std::filesystem::equivalent(a, b, error) && !error;
}

// Truncating an input file to write the log over it would lose the input: such a log is
// treated like one that cannot be opened.
std::FILE* open_log(const char* log_path, const char* input_path, const char* path_loss_path) {
    if (log_path == nullptr) return nullptr;
    if (same_file(log_path, input_path) || same_file(log_path, path_loss_path)) return nullptr;
    std::FILE* file = std::fopen(log_path, "w");
    if (file != nullptr) std::fputs(LOG_HEADER, file);
    return file;
}

}  // namespace

void print_report(Network* network) {
    Statistics* statistics = nullptr;
    check_result(network_get_statistics(network, &statistics));
    auto buffer = std::make_unique<char[]>(REPORT_BUFFER_SIZE);
    check_result(statistics_format_report(statistics, buffer.get(), REPORT_BUFFER_SIZE));
    std::printf("%s", buffer.get());
}

Result run_simulation(const char* input_path, const char* path_loss_path, const char* log_path) {
    PacketLog log;
    log.file = open_log(log_path, input_path, path_loss_path);

    SimParams* params = nullptr;
    check_result(sim_params_create(&params));
    Timeline* timeline = nullptr;
    check_result(timeline_create(&timeline));
    log.timeline = timeline;
    Network* network = nullptr;
    check_result(network_create(&network, params, timeline));
    check_result(network_set_packet_hook(network, log_packet_event, &log));
    check_result(timeline_set_fixed_step(timeline, 0));
    check_result(network_read_file(network, input_path));
    check_result(network_set_path_loss_file(network, path_loss_path));
    double end_time = 0.0;
    check_result(sim_params_get_end_time(params, &end_time));
    check_result(network_prepare(network));

    std::printf("Running simulation, please wait...");
    std::fflush(stdout);
    double now = 0.0;
    for (;;) {
        if (network_step(network) != RES_SUCCESS) break;  // the normal end of a run
        check_result(timeline_now(timeline, &now));
        if (now > end_time) break;
    }
    check_result(timeline_now(timeline, &now));
    std::printf("\nSimulation finished, time: %lf\n\n", now);
    print_report(network);

    if (log.file != nullptr) std::fclose(log.file);
    check_result(network_destroy(&network));
    check_result(timeline_destroy(&timeline));
    check_result(sim_params_destroy(&params));
    return RES_SUCCESS;
}
