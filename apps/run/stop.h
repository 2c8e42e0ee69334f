// RunStop: what quillmarsh-run's signal handler shares with the run. While slices run, the
// first SIGINT or SIGTERM asks the run to stop after the slice; at any other time (loading,
// opening or finishing the outputs, and after that first signal) a signal ends the program at
// once, whatever it waits for, and the temporary files go with it.
#pragma once

#include <array>
#include <csignal>

#include "output_file.h"

// log, events, items, trace, per flow, per station, series, summary
inline constexpr std::size_t RUN_OUTPUT_COUNT = 8;

enum RunPhase : std::sig_atomic_t {
    RUN_PHASE_PREPARING = 0,  // before the run, or finishing a complete one: nothing in place
    RUN_PHASE_SLICES = 1,     // a signal is noted and the run stops after the slice
    RUN_PHASE_STOPPING = 2,   // stopped by a signal, its partial outputs on their way
    RUN_PHASE_PUBLISHED = 3,  // every output in place
};

struct RunStop {
    volatile std::sig_atomic_t signal = 0;  // the signal that asked the run to stop, or 0
    volatile std::sig_atomic_t phase = RUN_PHASE_PREPARING;
    std::array<OutputFileName, RUN_OUTPUT_COUNT> names;  // the outputs' temporary files
};

// The exit status of a run that a signal ended: 128 and its number, as a shell shows it.
constexpr int run_stop_status(int signal_number) { return 128 + signal_number; }

// The handler's part: in RUN_PHASE_SLICES notes the first signal and moves on to
// RUN_PHASE_STOPPING; otherwise removes every temporary file named in stop->names, says so on
// standard error and ends the process with run_stop_status. Async-signal-safe.
void run_stop_on_signal(RunStop* stop, int signal_number);
