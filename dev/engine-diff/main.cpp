// quillmarsh-engine-diff: runs one scenario under the reference engine and under the fast one,
// in one process and exactly as the console program runs it, and compares every byte.
#include <getopt.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/cli.h"
#include "engine_run.h"
#include "getopt_error.h"

namespace {

constexpr const char* PROGRAM = "quillmarsh-engine-diff";
// Also returned by --help and --version, where nothing was compared.
constexpr int EXIT_IDENTICAL = 0;
constexpr int EXIT_DIFFERENT = 1;
constexpr int EXIT_BAD_OPTIONS = 2;
constexpr int EXIT_HARNESS_FAILED = 3;

// The whole text is one printf format with a single conversion for the program name, so a literal
// percent sign added to it must be doubled.
void print_help(std::FILE* to) {
    std::fprintf(to,
                 "Usage: %s -i FILE [-p FILE] [options]\n"
                 "\n"
                 "Runs the simulation file under the reference engine and under the fast\n"
                 "engine, each as the quillmarsh program would, and compares the standard\n"
                 "output, the CSV log (always written), the finish time, the step count and\n"
                 "the outcome of the load. Exit status: 0 when the two runs are identical,\n"
                 "1 when they differ (the first differing line of each part is shown), 2 for\n"
                 "bad options, 3 when the comparison itself could not be run.\n"
                 "\n"
                 "  -i, --input FILE        the simulation file (required)\n"
                 "  -p, --path-loss FILE    a path loss file\n"
                 "  -m, --mobility FILE     a velocity plan for both runs\n"
                 "      --max-steps N       stop both runs after N steps (default: no limit)\n"
                 "      --save-output FILE  write the reference run's standard output to FILE\n"
                 "      --save-log FILE     write the reference run's log to FILE\n"
                 "  -q, --quiet             print nothing when the runs are identical\n"
                 "  -h, --help              print this help and exit\n"
                 "      --version           print the version and exit\n",
                 PROGRAM);
}

// Returns the exit status so that main can report and leave in one statement.
int usage_error(const char* message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", PROGRAM, message,
                 PROGRAM);
    return EXIT_BAD_OPTIONS;
}

bool save(const char* path, const std::string& text) {
    // Binary mode keeps newlines untranslated, so the copy matches the captured bytes.
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    // fclose stands first so that the file is closed even after a short write. It also flushes
    // buffered data, so a full disk may show up only here.
    return std::fclose(file) == 0 && written;
}

bool parse_step_count(const char* text, std::int64_t* out) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    // Refuses overflow (errno set), text with no digits (end == text) and trailing characters, as
    // in "12x". Zero and negatives are refused because the run reads them as no limit. On failure
    // out keeps its value.
    if (errno != 0 || end == text || *end != '\0' || value < 1) return false;
    *out = value;
    return true;
}

// Counts newlines, so "header\na\n" gives 2 and an unfinished last line is not counted.
std::size_t line_count(const std::string& text) {
    std::size_t count = 0;
    for (char c : text) count += c == '\n' ? 1 : 0;
    return count;
}

}  // namespace

int main(int argc, char** argv) {
    // Starting at 256 keeps these codes clear of the character codes that getopt_long returns for
    // short options.
    enum : int { OPTION_MAX_STEPS = 256, OPTION_SAVE_OUTPUT, OPTION_SAVE_LOG, OPTION_VERSION };
    static const option LONG_OPTIONS[] = {
        {"input", required_argument, nullptr, 'i'},
        {"path-loss", required_argument, nullptr, 'p'},
        {"mobility", required_argument, nullptr, 'm'},
        {"max-steps", required_argument, nullptr, OPTION_MAX_STEPS},
        {"save-output", required_argument, nullptr, OPTION_SAVE_OUTPUT},
        {"save-log", required_argument, nullptr, OPTION_SAVE_LOG},
        {"quiet", no_argument, nullptr, 'q'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, OPTION_VERSION},
        {nullptr, 0, nullptr, 0},
    };
    const char* input_path = nullptr;
    const char* path_loss_path = nullptr;
    const char* output_copy = nullptr;
    const char* log_copy = nullptr;
    bool quiet = false;
    EngineRunOptions options;
    // Silences getopt's own messages. The leading colon in the option string makes a missing
    // argument come back as ':' instead of '?', and both reach the default case, where the message
    // is built.
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv, ":i:p:m:qh", LONG_OPTIONS, nullptr);
        if (c == -1) break;
        switch (c) {
            case 'i':
                // optarg points into argv, so the pointer stays valid for the whole program. When
                // an option is repeated, the last one wins.
                input_path = optarg;
                break;
            case 'p':
                path_loss_path = optarg;
                break;
            case 'm':
                options.plan_path = optarg;
                break;
            case OPTION_MAX_STEPS:
                if (!parse_step_count(optarg, &options.max_steps)) {
                    return usage_error("--max-steps takes a positive whole number");
                }
                break;
            case OPTION_SAVE_OUTPUT:
                output_copy = optarg;
                break;
            case OPTION_SAVE_LOG:
                log_copy = optarg;
                break;
            case 'q':
                quiet = true;
                break;
            case 'h':
                // Acts as soon as it is met, so later options are not looked at and a missing
                // input file does not matter.
                print_help(stdout);
                return EXIT_IDENTICAL;
            case OPTION_VERSION:
                std::printf("%s %s\n", PROGRAM, VERSION_TEXT);
                return EXIT_IDENTICAL;
            default: {
                char message[256];
                if (!getopt_error_message(c, argc, argv, message, sizeof message)) {
                    return usage_error("unknown option");
                }
                return usage_error(message);
            }
        }
    }
    // After the loop optind marks the first argument that is not an option, so anything left over
    // is refused.
    if (optind < argc) return usage_error("unexpected argument");
    if (input_path == nullptr) return usage_error("no simulation file given (-i FILE)");

    EngineRun reference;
    EngineRun fast;
    // Both runs get the same options. A scenario that fails is not a failure here: if both engines
    // reject a file with the same code and text, the runs count as identical and this program
    // exits with 0. With null arguments ruled out above, what remains is lack of memory.
    if (engine_run(input_path, path_loss_path, ENGINE_REFERENCE, options, &reference) !=
            RES_SUCCESS ||
        engine_run(input_path, path_loss_path, ENGINE_FAST, options, &fast) != RES_SUCCESS) {
        std::fprintf(stderr, "%s: out of memory for the captured output\n", PROGRAM);
        return EXIT_HARNESS_FAILED;
    }
    // Done before the comparison, so the copies exist even when the engines differ. A failed first
    // save skips the second.
    if ((output_copy != nullptr && !save(output_copy, reference.output)) ||
        (log_copy != nullptr && !save(log_copy, reference.log))) {
        std::fprintf(stderr, "%s: cannot write a saved copy\n", PROGRAM);
        return EXIT_HARNESS_FAILED;
    }

    const std::string difference = engine_run_difference(reference, fast);
    if (!difference.empty()) {
        // Printed even with --quiet, which silences only the identical case. The description
        // already ends with a newline.
        std::printf("%s: the engines differ on %s%s%s\n%s", PROGRAM, input_path,
                    path_loss_path != nullptr ? " with " : "",
                    path_loss_path != nullptr ? path_loss_path : "", difference.c_str());
        return EXIT_DIFFERENT;
    }
    if (!quiet) {
        // One is taken off for the header line: a header and two records make three newlines and
        // are shown as 2 log lines. The reference run's figures stand for both, since the
        // comparison found no difference.
        std::printf("identical: %zu log lines, %lld steps, finish time %lf, exit status %d\n",
                    line_count(reference.log) - 1, static_cast<long long>(reference.steps),
                    reference.finish_time, reference.exit_status);
    }
    return EXIT_IDENTICAL;
}
