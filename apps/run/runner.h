// The whole of one quillmarsh-run: the inputs checked to be regular files, the output files
// opened under temporary names, the simulation loaded with the command line's settings, run in
// slices (progress and a stop request are looked at between slices), and every output
// finished and renamed into place: to its own name after a complete run, to its interrupted
// name (run_interrupted_name) after a stopped one.
#pragma once

#include <string>

#include "options.h"
#include "stop.h"

enum RunExit : int {
    EXIT_RUN_DONE = 0,     // the run ended, and every output is written
    EXIT_RUN_FAILED = 1,   // a file could not be read or written; no partial file is left
    EXIT_RUN_USAGE = 2,    // a setting was refused
    // 128 and the signal's number (run_stop_status): a signal stopped the run, its partial
    // outputs are under their interrupted names, or it ended the program at once
    EXIT_RUN_INTERRUPTED = 128,
};

// Messages go to standard error, the short human summary to standard output unless quiet.
// With a stop (null: none), the outputs' temporary names are shared with the signal handler,
// stop->phase says what a signal does, and a run that a signal stopped between two slices
// returns run_stop_status of it.
RunExit run_execute(const RunOptions* options, RunStop* stop);

// The name a stopped run's partial output takes: ".interrupted" before the extension of the
// file name ("s.json" -> "s.interrupted.json"), or after a name that has none.
std::string run_interrupted_name(const std::string& path);
