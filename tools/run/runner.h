// The whole of one quillmarsh-run: the output files opened under temporary names, the
// simulation loaded with the command line's settings, run in slices (progress and a stop
// request are looked at between slices), and every output finished and renamed into place.
#pragma once

#include <csignal>

#include "options.h"

enum RunExit : int {
    EXIT_RUN_DONE = 0,     // the run ended or was stopped, and every output is written
    EXIT_RUN_FAILED = 1,   // a file could not be read or written; no partial file is left
    EXIT_RUN_USAGE = 2,    // a setting was refused
};

// Messages go to standard error, the short human summary to standard output unless quiet.
// The run stops early, with every output complete, once *stop_requested is non-zero.
RunExit run_execute(const RunOptions* options, const volatile std::sig_atomic_t* stop_requested);
