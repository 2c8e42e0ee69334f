// The console front end: banner, command line, usage text and the error policy of the program.
#pragma once

#include "app/version.h"
#include "core/result.h"

inline constexpr const char* PRODUCT_NAME = "Quillmarsh";

struct CommandLine {
    const char* input_path = nullptr;      // the simulation file
    const char* path_loss_path = nullptr;  // optional
    const char* log_path = nullptr;        // optional
};

void print_banner();
// Fills the three paths, or prints the usage text and ends the process with status 0.
void parse_arguments(int argc, char** argv, const char** input_path, const char** path_loss_path,
                     const char** log_path);
[[noreturn]] void print_usage(const char* invocation_name);
// Prints "Error occurred: <text>" and ends the process with status 1, without cleanup.
[[noreturn]] void fail(const char* text);
// Returns on RES_SUCCESS; any other code goes to fail with its text.
void check_result(Result code);
