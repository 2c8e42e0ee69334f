#include "app/run.h"

Result run_simulation(const char* /*input_path*/, const char* /*path_loss_path*/,
                      const char* /*log_path*/) {
    return RES_SUCCESS;
}

void print_report(Network* /*network*/) {}
