// Entry point of quillmarsh-run, which runs one simulation and writes its results as files.
#include <csignal>
#include <cstdio>
#include <new>

#include "app/cli.h"
#include "options.h"
#include "overrides.h"
#include "runner.h"
#include "stop.h"

namespace {

constexpr const char* PROGRAM = "quillmarsh-run";

// What the signal handler shares with the run: the one piece of state a handler may share.
RunStop run_stop;

void on_stop_signal(int signal_number) { run_stop_on_signal(&run_stop, signal_number); }

// No SA_RESTART: a signal breaks off a call that waits (the open of a FIFO with no reader, a
// write that a reader does not take), and the handler decides whether the program ends.
void install_stop_handlers() {
    struct sigaction action {};
    action.sa_handler = on_stop_signal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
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
        case RUN_PARSE_LIST_OPTIONS:
            run_print_option_list(stdout);
            return EXIT_RUN_DONE;
        case RUN_PARSE_ERROR:
            std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", PROGRAM,
                         message.data(), PROGRAM);
            return EXIT_RUN_USAGE;
        case RUN_PARSE_OUT_OF_MEMORY:
            std::fprintf(stderr, "%s: out of memory\n", PROGRAM);
            return EXIT_RUN_FAILED;
        case RUN_PARSE_CHECKED:
            return EXIT_RUN_DONE;
        case RUN_PARSE_RUN:
            break;
    }
    install_stop_handlers();
    return run_execute(&options, &run_stop);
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
