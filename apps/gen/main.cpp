// Entry point of quillmarsh-gen, the scenario generator.
#include <csignal>
#include <cstdio>

#include "app/cli.h"
#include "generator.h"
#include "options.h"

namespace {

constexpr const char* PROGRAM = "quillmarsh-gen";
constexpr int EXIT_WRITE_FAILED = 1;
constexpr int EXIT_BAD_OPTIONS = 2;
constexpr int EXIT_SIGNAL_BASE = 128;

// The signal that asked the generator to stop, or 0. The one piece of state a handler may share.
volatile std::sig_atomic_t stop_signal = 0;

void request_stop(int signal_number) { stop_signal = signal_number; }

// Without SA_RESTART, so that a write to a pipe or an open of a FIFO that waits returns at once
// and the writers see the flag. A signal that was ignored when the program started (nohup, a
// background job of a shell) stays ignored.
void install_stop_handler(int signal_number) {
    struct sigaction previous {};
    if (sigaction(signal_number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) {
        return;
    }
    struct sigaction action {};
    action.sa_handler = request_stop;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    (void)sigaction(signal_number, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
    GenOptions options;
    GenMessage message{};
    switch (gen_parse_options(argc, argv, &options, &message)) {
        case GEN_PARSE_HELP:
            gen_print_help(stdout, PROGRAM);
            return 0;
        case GEN_PARSE_VERSION:
            std::printf("%s %s\n", PROGRAM, VERSION_TEXT);
            return 0;
        case GEN_PARSE_LIST:
            gen_print_option_list(stdout);
            return 0;
        case GEN_PARSE_CHECK:
            return 0;
        case GEN_PARSE_ERROR:
            std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", PROGRAM,
                         message.data(), PROGRAM);
            return EXIT_BAD_OPTIONS;
        case GEN_PARSE_RUN:
            break;
    }
    install_stop_handler(SIGINT);
    install_stop_handler(SIGTERM);
    GenScenario scenario;
    if (Result r = gen_build_scenario_explained(&options, &scenario, &message);
        r != RES_SUCCESS) {
        std::fprintf(stderr, "%s: cannot make the scenario: %s\n", PROGRAM,
                     message[0] != '\0' ? message.data() : result_text(r));
        return EXIT_WRITE_FAILED;
    }
    GenWriteFailure failure;
    if (stop_signal == 0 && gen_write_files(&options, &scenario, &stop_signal, &failure) ==
                                RES_SUCCESS) {
        return 0;
    }
    if (stop_signal != 0) {
        std::fprintf(stderr, "%s: stopped by a signal; no file was written\n", PROGRAM);
        return EXIT_SIGNAL_BASE + stop_signal;
    }
    std::fprintf(stderr, "%s: cannot write '%s': %s\n", PROGRAM, failure.path.c_str(),
                 failure.cause.c_str());
    return EXIT_WRITE_FAILED;
}
