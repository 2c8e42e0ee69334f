// RunOptions: what quillmarsh-run is asked to do, filled from its command line, with the checks
// that can be made before any file is read.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

enum ProgressMode : std::int32_t {
    PROGRESS_AUTO = 0,    // an updating line when standard error is a terminal, else nothing
    PROGRESS_ALWAYS = 1,  // a plain line every few seconds, terminal or not
    PROGRESS_NEVER = 2,
};

// The span of simulated time that the summary's rates and ratios are over: a time t is inside
// when start <= t < end. Without --window it is 0 to the end time the run uses.
struct RunWindow {
    bool given = false;
    double start = 0.0;
    double end = 0.0;
};

// The simulated time between two rows of every station in the --trace file.
inline constexpr double RUN_TRACE_DEFAULT_INTERVAL = 0.1;

// One --set NAME=VALUE, split at the first '='.
struct ParamOverride {
    std::string name;
    std::string value;
};

struct RunOptions {
    const char* input_path = nullptr;      // the paths are borrowed from argv
    const char* path_loss_path = nullptr;
    const char* mobility_path = nullptr;  // a velocity plan, or null
    const char* log_path = nullptr;
    const char* summary_path = nullptr;
    const char* items_path = nullptr;
    const char* events_path = nullptr;
    const char* trace_path = nullptr;
    double trace_interval = RUN_TRACE_DEFAULT_INTERVAL;  // seconds of simulated time
    bool trace_interval_given = false;
    const char* per_flow_path = nullptr;
    const char* per_station_path = nullptr;
    const char* series_path = nullptr;
    double bins = 0.0;  // the series' bin width, seconds of simulated time
    bool bins_given = false;
    std::uint32_t seed = 1;  // the starting state of the run's random sequence
    bool seed_given = false;
    const char* end_time_text = nullptr;   // --end-time as given, or null
    RunWindow window;
    std::vector<ParamOverride> overrides;  // in the order given; a repeated name keeps one entry
    ProgressMode progress = PROGRESS_AUTO;
    bool quiet = false;
    bool check_only = false;  // --check: the options are checked, nothing is run
    // --allow-any-value: every value the simulation file reader takes, also one outside the
    // range a study can mean
    bool allow_any_value = false;
};

enum RunParseOutcome : std::int32_t {
    RUN_PARSE_RUN = 0,      // the options are complete and consistent
    RUN_PARSE_HELP = 1,     // --help was given
    RUN_PARSE_VERSION = 2,  // --version was given
    RUN_PARSE_ERROR = 3,    // the message says what is wrong
    RUN_PARSE_LIST_PARAMETERS = 4,  // --list-parameters was given
    RUN_PARSE_OUT_OF_MEMORY = 5,    // the settings could not be checked for lack of memory
    RUN_PARSE_CHECKED = 6,  // --check was given and the options are fine; nothing to run
    RUN_PARSE_LIST_OPTIONS = 7,  // --list-options was given
};

inline constexpr std::size_t RUN_MESSAGE_SIZE = 512;
using RunMessage = std::array<char, RUN_MESSAGE_SIZE>;

// Fills the options from argv and checks them together: one simulation file, numbers that
// parse, header parameters that exist and values the simulation file reader would take for
// them (every --set and --end-time given, also those a later one of the same name replaces),
// no output file that is an input file or another output, nor one whose interrupted name is an
// input. With --check the simulation file may be left out. Reads no file. Resets getopt's
// scanning state first, so it may be called more than once in one process.
RunParseOutcome run_parse_options(int argc, char** argv, RunOptions* options,
                                  RunMessage* message);
// Reads START:END (seconds, finite, 0 <= START < END) into *window. A refusal's message starts
// with label and the text ("--window 10:5: ..."), so that every caller words it alike.
bool run_window_parse(const char* label, const char* text, RunWindow* window,
                      RunMessage* message);
// Prints the usage text with every option.
void run_print_help(std::FILE* out, const char* invocation_name);
// Prints every option on a line of its own for programs that drive quillmarsh-run, such as
// quillmarsh-sweep, in the form of quillmarsh-gen --list-options: "NAME KIND", then for a seed
// "LOW HIGH DEFAULT" and for a choice "NAMES DEFAULT" (the names joined by '|'). KIND is one of
// flag, path (a file read), output (a file written), seed, choice and text (a value checked as
// the simulation file would hold it).
void run_print_option_list(std::FILE* out);
