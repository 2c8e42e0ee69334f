// Entry point of the quillmarsh program.
#include "app/cli.h"
#include "app/run.h"

int main(int argc, char** argv) {
    print_banner();
    const char* input_path = nullptr;
    const char* path_loss_path = nullptr;
    const char* log_path = nullptr;
    // The paths point into argv, which lives until main returns, and input_path is set when this
    // call returns.
    parse_arguments(argc, argv, &input_path, &path_loss_path, &log_path);
    return run_simulation(input_path, path_loss_path, log_path);
}
