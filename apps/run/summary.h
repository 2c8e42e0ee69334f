// The run summary: one JSON object with the figures of a run (exact counts, doubles that read
// back unchanged) and where they came from (program, inputs with their digests, seed, the
// parameters as used).
#pragma once

#include <array>
#include <cstdio>

#include "app/simulation.h"
#include "core/result.h"
#include "options.h"
#include "recorder.h"
#include "results.h"
#include "sha256.h"

inline constexpr const char* SUMMARY_FORMAT = "quillmarsh-run-summary";
inline constexpr int SUMMARY_FORMAT_VERSION = 4;
// The oldest version that readers still take. Version 1 has no window: its goodput is over the
// stop time, and it has no offered load, no delivery ratio of the due items and no mark of a
// run that stopped early. Version 2 has no drops and no routing_overhead. Version 3's
// routing_overhead counts control packets received (its control and per_delivered, by the
// delivered hops); version 4 counts the transmissions too and divides those, under new names.
// Every other key means the same in every version.
inline constexpr int SUMMARY_FORMAT_OLDEST_READ_VERSION = 1;

// The unit of each figure of the summary by its key (for an object, of every figure in it but
// its byte counts, whose unit is bytes_unit), for the programs that label pictures and tables
// with them.
struct SummaryFigureUnit {
    const char* key;
    const char* unit;
    const char* bytes_unit = "";
};
inline constexpr std::array<SummaryFigureUnit, 18> SUMMARY_FIGURE_UNITS = {{
    {"simulated_time", "s"},
    {"window", "s"},
    {"stopped_before_window_end", "true or false"},
    {"end_time", "s"},
    {"steps", "steps"},
    {"log_events", "events"},
    {"wall_time_s", "s"},
    {"scheduling", "packets", "payload bytes"},
    {"transmissions", "transmissions", "bytes on air"},
    {"packet_types", "transmissions", "bytes on air"},
    {"delivery_ratio", "share, 0 to 1"},
    {"delay_s", "s"},
    {"path_length", "hops"},
    {"throughput_bps", "bit/s"},
    {"goodput_bps", "bit/s"},
    {"offered_load_bps", "bit/s"},
    {"drops", "Data packets"},
    // transmissions_per_delivered holds the same units per delivered Data item
    {"routing_overhead", "control packets", "bytes on air"},
}};

struct SummaryInput {
    const RunOptions* options = nullptr;
    const Simulation* simulation = nullptr;  // loaded and run
    const RunRecorder* recorder = nullptr;
    // Null: no drops and no control transmissions in the summary.
    const RunResults* results = nullptr;
    bool interrupted = false;
    double simulated_time = 0.0;  // the clock when the run stopped
    double wall_time_s = 0.0;
    // Empty (written as null) for an input that is not a regular file: the bytes of a device
    // or a pipe cannot be read again, and may never end.
    Sha256Hex simulation_sha256{};
    Sha256Hex path_loss_sha256{};
    Sha256Hex mobility_sha256{};  // of the velocity plan's bytes as parsed
};

// Writes the summary object. A failure to walk the traffic items is returned.
Result summary_write(const SummaryInput* input, std::FILE* file);
