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
#include "net/network.h"
#include "run_caps.h"
#include "scratch_file.h"
#include "stats/report.h"
#include "stats/statistics.h"

namespace {

constexpr auto require = fuzz_run_require;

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
    const bool runnable = simulation_load(simulation, sim_path, path_loss_path,
                                          fuzz_run_apply_caps, &has_path_loss) == RES_SUCCESS;
    if (runnable) {
        require(simulation_run(simulation, FUZZ_RUN_MAX_STEPS) == RES_SUCCESS, "simulation_run");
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

    const FuzzRunFiles files = fuzz_run_write_input(data, size, &sim_file, &path_loss_file);
    run(files.sim_path, files.path_loss_path, log_file);
    return 0;
}
