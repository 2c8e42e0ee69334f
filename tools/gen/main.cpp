// Entry point of quillmarsh-gen, the scenario generator.
#include <cstdio>

#include "app/cli.h"
#include "generator.h"
#include "options.h"

namespace {

constexpr const char* PROGRAM = "quillmarsh-gen";
constexpr int EXIT_WRITE_FAILED = 1;
constexpr int EXIT_BAD_OPTIONS = 2;

// Returns the exit code along with printing the message, so that main can report and leave in one
// statement.
int report_write_failure(const char* path, Result code) {
    std::fprintf(stderr, "%s: cannot write '%s': %s\n", PROGRAM, path, result_text(code));
    return EXIT_WRITE_FAILED;
}

}  // namespace

// Only GEN_PARSE_RUN leaves the switch; the other listed outcomes print their text and return, so
// no scenario is built for them.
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
        case GEN_PARSE_ERROR:
            std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", PROGRAM,
                         message.data(), PROGRAM);
            // Exit code 2 lets a calling script tell a bad command line from a failed run, which
            // gives 1.
            return EXIT_BAD_OPTIONS;
        case GEN_PARSE_RUN:
            break;
    }
    GenScenario scenario;
    if (Result r = gen_build_scenario(&options, &scenario); r != RES_SUCCESS) {
        return report_write_failure(options.output_path, r);
    }
    if (Result r = gen_write_simulation_file(&options, &scenario, options.output_path);
        r != RES_SUCCESS) {
        return report_write_failure(options.output_path, r);
    }
    // The second file is optional and comes from the same scenario as the first, so the two belong
    // together. A failure here returns 1 although the simulation file has already been written.
    if (options.path_loss_path != nullptr) {
        if (Result r = gen_write_path_loss_file(&options, &scenario, options.path_loss_path);
            r != RES_SUCCESS) {
            return report_write_failure(options.path_loss_path, r);
        }
    }
    return 0;
}
