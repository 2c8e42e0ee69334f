// The run summary: one JSON object with the figures of a run (exact counts, doubles that read
// back unchanged) and where they came from (program, inputs with their digests, seed, the
// parameters as used).
#pragma once

#include <cstdio>

#include "app/simulation.h"
#include "core/result.h"
#include "options.h"
#include "recorder.h"
#include "sha256.h"

inline constexpr const char* SUMMARY_FORMAT = "quillmarsh-run-summary";
inline constexpr int SUMMARY_FORMAT_VERSION = 1;

struct SummaryInput {
    const RunOptions* options = nullptr;
    const Simulation* simulation = nullptr;  // loaded and run
    const RunRecorder* recorder = nullptr;
    bool interrupted = false;
    double simulated_time = 0.0;  // the clock when the run stopped
    double wall_time_s = 0.0;
    // Empty (written as null) for an input that is not a regular file: the bytes of a device
    // or a pipe cannot be read again, and may never end.
    Sha256Hex simulation_sha256{};
    Sha256Hex path_loss_sha256{};
};

// Writes the summary object. A failure to walk the traffic items is returned.
Result summary_write(const SummaryInput* input, std::FILE* file);
