// The run procedure: builds one simulation from its input files, runs it to the end and reports.
#pragma once

#include "core/result.h"

struct Network;

// Returns 0 after a completed run; every failure ends the process through check_result.
Result run_simulation(const char* input_path, const char* path_loss_path, const char* log_path);
// Formats the network's statistics and prints them.
void print_report(Network* network);
