#include "app/run.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <new>
#include <system_error>

#include "app/cli.h"
#include "app/heap_pages.h"
#include "app/packet_log.h"
#include "app/simulation.h"
#include "net/network.h"
#include "stats/report.h"
#include "stats/statistics.h"

namespace {

// Steps run between two looks at the heap: few enough that a growth of the heap gets its huge
// pages before much of it is touched, and the look costs nothing beside the steps.
constexpr std::int64_t STEPS_BETWEEN_HEAP_LOOKS = 256;

// When it cannot be told for lack of memory, the run ends: neither risking to truncate an input
// nor running without the log that was asked for.
bool same_file(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return false;
    std::error_code error;
    try {
        return std::filesystem::equivalent(a, b, error) && !error;
    } catch (const std::bad_alloc&) {
        fail(result_text(RES_OUT_OF_MEMORY));
    }
}

// Truncating an input file to write the log over it would lose the input: such a log is
// treated like one that cannot be opened.
void open_log(PacketLog* log, const char* log_path, const char* input_path,
              const char* path_loss_path) {
    if (log_path == nullptr) return;
    if (same_file(log_path, input_path) || same_file(log_path, path_loss_path)) return;
    (void)packet_log_open(log, log_path);
}

}  // namespace

void print_report(Network* network) {
    Statistics* statistics = nullptr;
    check_result(network_get_statistics(network, &statistics));
    // On the stack: the report of a run that ran short of memory must still come out.
    std::array<char, REPORT_BUFFER_SIZE> buffer{};
    check_result(statistics_format_report(statistics, buffer.data(), REPORT_BUFFER_SIZE));
    std::printf("%s", buffer.data());
}

Result run_simulation(const char* input_path, const char* path_loss_path, const char* log_path) {
    HeapPages heap_pages;
    heap_pages_init(&heap_pages);
    PacketLog log;
    open_log(&log, log_path, input_path, path_loss_path);

    Simulation* simulation = nullptr;
    check_result(simulation_create(&simulation));
    log.timeline = simulation->timeline;
    check_result(network_set_packet_hook(simulation->network, log_packet_event, &log));
    check_result(simulation_load(simulation, input_path, path_loss_path, nullptr, nullptr));
    // The network leaves out a path loss file name it has no memory to copy, and would run
    // with the distance test instead: not the run that was asked for.
    if (path_loss_path != nullptr && simulation->network->path_loss_file == nullptr) {
        check_result(RES_OUT_OF_MEMORY);
    }

    std::printf("Running simulation, please wait...");
    std::fflush(stdout);
    do {
        heap_pages_advise(&heap_pages);
        check_result(simulation_run(simulation, STEPS_BETWEEN_HEAP_LOOKS));
    } while (simulation->finished == 0);
    double now = 0.0;
    check_result(simulation_now(simulation, &now));
    std::printf("\nSimulation finished, time: %lf\n\n", now);
    print_report(simulation->network);

    // The report is out by now; a log cut short, or a run that ended for lack of memory, is
    // the failure left to report. Lack of memory comes first: the report is then not that of
    // the whole run, and the log is short of it too.
    const bool log_written = packet_log_close(&log);
    const Result stop_result = simulation->stop_result;
    if (!log_written && stop_result != RES_OUT_OF_MEMORY) fail(LOG_WRITE_FAILED_TEXT);
    check_result(simulation_destroy(&simulation));
    check_result(result_only_out_of_memory(stop_result));
    return RES_SUCCESS;
}
