/*
 * Turns the command line into three path pointers, and ends the process when a call elsewhere
 * reports a failure. The paths are only stored here, not opened. Later errors pass through
 * check_result to fail, and since both fail and print_usage end in std::exit, no caller has to
 * handle their return.
 */
#include "app/cli.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

void print_banner() { std::printf("Welcome to %s, version %s\n\n", PRODUCT_NAME, VERSION_TEXT); }

void print_usage(const char* invocation_name) {
    std::printf("Usage: %s -i <input_file> [-p <path_loss_file>] [-l <log_file>]\n\n",
                invocation_name != nullptr ? invocation_name : "quillmarsh");
    std::printf("Where  <input_file>     is a simulation file        [input, mandatory]\n");
    std::printf("       <path_loss_file> is a path loss file         [input, optional]\n");
    std::printf("       <log_file>       is a log file (.csv format) [output, optional]\n");
    std::exit(0);
}

void parse_arguments(int argc, char** argv, const char** input_path, const char** path_loss_path,
                     const char** log_path) {
    const char* invocation_name = argc > 0 ? argv[0] : nullptr;
    *input_path = nullptr;
    *path_loss_path = nullptr;
    *log_path = nullptr;
    const int count = argc > 0 ? argc - 1 : 0;
    if (count < 2) print_usage(invocation_name);

    int position = 1;
    // At least two arguments must be left, so argv[position + 1] stays in range. With argc 5 the
    // pairs start at 1 and 3, and position 5 ends the loop.
    while (argc - position >= 2) {
        const char* option = argv[position];
        const char* value = argv[position + 1];
        // A repeated option overwrites the earlier path, so the last one counts.
        if (std::strcmp(option, "-i") == 0) {
            *input_path = value;
        } else if (std::strcmp(option, "-p") == 0) {
            *path_loss_path = value;
        } else if (std::strcmp(option, "-l") == 0) {
            *log_path = value;
        } else {
            print_usage(invocation_name);
        }
        position += 2;
    }
    if (*input_path == nullptr) {
        std::puts("Error: Input file not specified!\n");
        print_usage(invocation_name);
    }
}

void fail(const char* text) {
    std::printf("Error occurred: %s\n", text);
    std::exit(1);
}

void check_result(Result code) {
    if (code != RES_SUCCESS) fail(result_text(code));
}
