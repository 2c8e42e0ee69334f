// Entry point of quillmarsh-run, which runs one simulation and writes its results as files.
#include <csignal>
#include <cstdio>
#include <new>

#include "app/cli.h"
#include "options.h"
#include "overrides.h"
#include "runner.h"

namespace {

constexpr const char* PROGRAM = "quillmarsh-run";

// The signal that asked the run to stop, or 0. The one piece of state a handler may share.
volatile std::sig_atomic_t stop_signal = 0;

// The first Ctrl-C stops the run between two slices, with every output written; a second one
// ends the process at once (finished outputs stay, unfinished ones stay temporary files).
void request_stop(int signal_number) {
    if (stop_signal != 0) {
        std::signal(signal_number, SIG_DFL);
        std::raise(signal_number);
        return;
    }
    stop_signal = signal_number;
}

void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    (void)sigaction(SIGINT, &action, nullptr);
    (void)sigaction(SIGTERM, &action, nullptr);
}

// The program but for its last resort below.
int run_program(int argc, char** argv) {
    RunOptions options;
    RunMessage message{};
    switch (run_parse_options(argc, argv, &options, &message)) {
        case RUN_PARSE_HELP:
            run_print_help(stdout, PROGRAM);
            return EXIT_RUN_DONE;
        case RUN_PARSE_VERSION:
            std::printf("%s (%s) %s\n", PROGRAM, PRODUCT_NAME, VERSION_TEXT);
            return EXIT_RUN_DONE;
        case RUN_PARSE_LIST_PARAMETERS:
            overrides_list(stdout);
            return EXIT_RUN_DONE;
        case RUN_PARSE_ERROR:
            std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", PROGRAM,
                         message.data(), PROGRAM);
            return EXIT_RUN_USAGE;
        case RUN_PARSE_OUT_OF_MEMORY:
            std::fprintf(stderr, "%s: out of memory\n", PROGRAM);
            return EXIT_RUN_FAILED;
        case RUN_PARSE_RUN:
            break;
    }
    install_stop_handlers();
    return run_execute(&options, &stop_signal);
}

}  // namespace

int main(int argc, char** argv) {
    // The strings and containers of the options, the outputs and the summary throw when
    // memory runs out; the outputs still under temporary names are removed on the way here.
    try {
        return run_program(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "%s: out of memory\n", PROGRAM);
        return EXIT_RUN_FAILED;
    }
}
