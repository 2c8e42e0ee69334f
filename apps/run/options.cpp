/*
 * Turns the command line into a RunOptions or a reason not to run, and prints the help and the
 * option listing. OPTION_TABLE feeds all of it: getopt's two tables are computed from it at
 * compile time, and the lookup and both printers loop over it. run_parse_options checks each value
 * as it is scanned, then what only the whole line can show: a missing file, options that need or
 * exclude each other, clashing file names. Paths are kept as pointers into argv, so argv has to
 * outlive the options.
 */
#include "options.h"

#include <getopt.h>

#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string_view>
#include <system_error>

#include "getopt_error.h"
#include "help_label.h"
#include "overrides.h"
#include "runner.h"

namespace {

// Codes of the options without a short form start above every character.
enum OptionCode : int {
    // Shared by the headings and the operand, which getopt never sees.
    OPT_NONE = 0,
    OPT_HELP = 'h',
    OPT_PATH_LOSS = 'p',
    OPT_LOG = 'l',
    OPT_SEED = 's',
    OPT_QUIET = 'q',
    // The border between the two groups: a code below it is also the option's letter, and both
    // SHORT_OPTIONS and the help text test against it. It is no option itself; OPT_END_TIME takes
    // the same 256 and the rest count up from there.
    OPT_LONG_ONLY = 256,
    OPT_END_TIME = OPT_LONG_ONLY,
    OPT_SET,
    OPT_SUMMARY,
    OPT_ITEMS,
    OPT_EVENTS,
    OPT_PROGRESS,
    OPT_VERSION,
    OPT_LIST_PARAMETERS,
    OPT_LIST_OPTIONS,
    OPT_CHECK,
    OPT_WINDOW,
    OPT_TRACE,
    OPT_TRACE_INTERVAL,
    OPT_ALLOW_ANY_VALUE,
    OPT_PER_FLOW,
    OPT_PER_STATION,
    OPT_SERIES,
    OPT_BINS,
    OPT_MOBILITY,
};

// What an entry of the option table is; the names are those of --list-options.
enum OptionKind : std::int32_t {
    // The values index KIND_NAMES, so the two have to stay in the same order.
    KIND_HEADING = 0,  // not an option: a group title of the help text
    KIND_OPERAND = 1,  // not an option: the argument without a dash, shown in the help text
    KIND_FLAG = 2,
    KIND_PATH = 3,    // a file the run reads
    KIND_OUTPUT = 4,  // a file the run writes
    KIND_SEED = 5,
    KIND_CHOICE = 6,
    KIND_TEXT = 7,  // a value checked as the simulation file would hold it
};

constexpr std::array<const char*, 8> KIND_NAMES = {"heading", "operand", "flag", "path",
                                                   "output",  "seed",    "choice", "text"};
// Stops the build when a kind is added at the end without a name. It cannot notice two names in
// the wrong order.
static_assert(KIND_NAMES.size() == KIND_TEXT + 1);

// Indexed by ProgressMode in both directions: apply_option turns the position of a matching name
// into the mode, and the option listing prints the name of the default mode.
constexpr std::array<const char*, 3> PROGRESS_NAMES = {"auto", "always", "never"};
static_assert(PROGRESS_NAMES.size() == PROGRESS_NEVER + 1);

// One entry of OPTION_TABLE. The defaults describe a heading, so heading() fills in just the
// title.
struct OptionInfo {
    const char* name = nullptr;  // the long name, a heading's title or the operand's name
    int code = OPT_NONE;
    OptionKind kind = KIND_HEADING;
    const char* argument = nullptr;  // the argument's name in the help text
    const char* help = nullptr;      // lines after the first are indented under it
    // A pointer to member, which lets apply_option store any file name with one statement. It
    // stays null for an entry that is not a file, and that is how the two are told apart.
    const char* RunOptions::*path_field = nullptr;  // where a path or output goes
};

constexpr OptionInfo heading(const char* title) { return OptionInfo{title}; }

// For options whose value is a file name. An entry made here needs no case in apply_option, but
// check_files lists its files by hand, so a new file option has to be added there to be compared
// with the others.
constexpr OptionInfo file_option(const char* name, int code, OptionKind kind,
                                 const char* argument, const char* RunOptions::*field,
                                 const char* help) {
    OptionInfo entry{name, code, kind, argument, help};
    entry.path_field = field;
    return entry;
}

// Every option once, in the order of the help text: getopt_long's options, the help text and
// the listing of --list-options all come from here.
constexpr std::array OPTION_TABLE = {
    heading("Inputs (regular files; a FIFO, a device or a directory is refused)"),
    OptionInfo{"SIM_FILE", OPT_NONE, KIND_OPERAND, nullptr, "the simulation file"},
    file_option("path-loss", OPT_PATH_LOSS, KIND_PATH, "FILE", &RunOptions::path_loss_path,
                "a path loss file"),
    file_option("mobility", OPT_MOBILITY, KIND_PATH, "FILE", &RunOptions::mobility_path,
                "a velocity plan: lines 'time station vx vy', each\n"
                "a new velocity from the step after that time on;\n"
                "not with --path-loss (stations do not move then)"),

    heading("The run"),
    OptionInfo{"seed", OPT_SEED, KIND_SEED, "N",
               "starting state of the random sequence, 0 to\n"
               "4294967295; 1 (the default) is quillmarsh's run"},
    OptionInfo{"end-time", OPT_END_TIME, KIND_TEXT, "T",
               "end the run after T seconds of simulated time\n"
               "instead of the end time of SIM_FILE (the same as\n"
               "--set end_time=T, applied after every --set)"},
    OptionInfo{"window", OPT_WINDOW, KIND_TEXT, "START:END",
               "the span of simulated time, in seconds, that the\n"
               "summary's rates and ratios are over (default: 0\n"
               "to the end time); START is the warm-up"},
    OptionInfo{"set", OPT_SET, KIND_TEXT, "NAME=VALUE",
               "use VALUE for the header parameter NAME, written\n"
               "as in the simulation file (e.g. retry_limit=5);\n"
               "may be repeated"},
    OptionInfo{"allow-any-value", OPT_ALLOW_ANY_VALUE, KIND_FLAG, nullptr,
               "take every header value the simulation file may\n"
               "hold, also one outside the range a study can\n"
               "mean (a retry_limit of 0, a negative ack_timeout),\n"
               "in --set, --end-time and SIM_FILE alike"},

    heading("Outputs"),
    file_option("log", OPT_LOG, KIND_OUTPUT, "FILE", &RunOptions::log_path,
                "the packet event log, as 'quillmarsh -l' writes it"),
    file_option("summary", OPT_SUMMARY, KIND_OUTPUT, "FILE.json", &RunOptions::summary_path,
                "the run's figures and where they came from"),
    file_option("items", OPT_ITEMS, KIND_OUTPUT, "FILE.csv", &RunOptions::items_path,
                "one row for every traffic item"),
    file_option("events", OPT_EVENTS, KIND_OUTPUT, "FILE.csv", &RunOptions::events_path,
                "one row for every transmission event of the log"),
    file_option("trace", OPT_TRACE, KIND_OUTPUT, "FILE.csv", &RunOptions::trace_path,
                "every station's position as the run has it: at\n"
                "its start, every --trace-interval, when it leaves\n"
                "the area and when its velocity changes"),
    OptionInfo{"trace-interval", OPT_TRACE_INTERVAL, KIND_TEXT, "S",
               "seconds of simulated time between the --trace\n"
               "file's samples (default 0.1)"},
    file_option("per-flow", OPT_PER_FLOW, KIND_OUTPUT, "FILE.csv", &RunOptions::per_flow_path,
                "one row for every source and destination pair:\n"
                "its items offered and delivered, delays, hops"),
    file_option("per-station", OPT_PER_STATION, KIND_OUTPUT, "FILE.csv",
                &RunOptions::per_station_path,
                "one row for every station: Data sent, forwarded\n"
                "and received, collisions, drops by cause,\n"
                "control packets and bytes"),
    file_option("series", OPT_SERIES, KIND_OUTPUT, "FILE.csv", &RunOptions::series_path,
                "the run's main figures in bins of --bins seconds\n"
                "of simulated time, from 0 to the end time"),
    OptionInfo{"bins", OPT_BINS, KIND_TEXT, "S",
               "seconds of simulated time in each bin of the\n"
               "--series file"},
    OptionInfo{"progress", OPT_PROGRESS, KIND_CHOICE, "auto|always|never",
               "progress on standard error: auto shows an updating\n"
               "line on a terminal, always a line every few seconds"},
    OptionInfo{"quiet", OPT_QUIET, KIND_FLAG, nullptr,
               "no summary on standard output, and no progress\n"
               "unless --progress always"},
    OptionInfo{"help", OPT_HELP, KIND_FLAG, nullptr, "print this help and exit"},
    OptionInfo{"version", OPT_VERSION, KIND_FLAG, nullptr, "print the version and exit"},
    OptionInfo{"list-parameters", OPT_LIST_PARAMETERS, KIND_FLAG, nullptr,
               "print the header parameters that --set takes, one\n"
               "a line: name, int or real, lowest and highest\n"
               "value, default; then exit"},
    OptionInfo{"list-options", OPT_LIST_OPTIONS, KIND_FLAG, nullptr,
               "print every option, one a line, for programs that\n"
               "drive quillmarsh-run: name, kind (flag, path,\n"
               "output, seed, choice or text), a seed's lowest and\n"
               "highest value and default, a choice's names and\n"
               "default; then exit"},
    OptionInfo{"check", OPT_CHECK, KIND_FLAG, nullptr,
               "check every option as a run would, SIM_FILE\n"
               "optional, read and write no file, and exit: 0\n"
               "when they are fine, 2 and the first error if not"},
};

constexpr bool is_option(const OptionInfo& entry) {
    return entry.kind != KIND_HEADING && entry.kind != KIND_OPERAND;
}

// Says something useful for options only: a heading would also give true, so the callers test
// is_option first.
constexpr bool takes_argument(const OptionInfo& entry) { return entry.kind != KIND_FLAG; }

// Worked out at compile time because it sizes both getopt tables below.
constexpr std::size_t OPTION_COUNT = [] {
    std::size_t count = 0;
    for (const OptionInfo& entry : OPTION_TABLE) count += is_option(entry) ? 1 : 0;
    return count;
}();

// The short forms as getopt_long takes them; the leading ':' has a missing argument reported
// apart from an unknown option.
constexpr auto SHORT_OPTIONS = [] {
    // The upper bound if every option had a letter and an argument: two characters each, plus the
    // leading ':' and the closing null. The unused rest stays null, so the string simply ends
    // earlier.
    std::array<char, 2 * OPTION_COUNT + 2> text{};  // ends in '\0'
    std::size_t next = 0;
    text[next++] = ':';
    for (const OptionInfo& entry : OPTION_TABLE) {
        // A long-only code would not fit a char, and getopt would take the cut-off value for some
        // letter.
        if (!is_option(entry) || entry.code >= OPT_LONG_ONLY) continue;
        text[next++] = static_cast<char>(entry.code);
        // The colon after a letter tells getopt that the option takes an argument: "s:" for the
        // seed, a bare "q" for quiet.
        if (takes_argument(entry)) text[next++] = ':';
    }
    return text;
}();

constexpr auto LONG_OPTIONS = [] {
    std::array<option, OPTION_COUNT + 1> options{};  // closed by an all-zero entry
    std::size_t next = 0;
    for (const OptionInfo& entry : OPTION_TABLE) {
        if (!is_option(entry)) continue;
        // With a null flag pointer getopt_long returns the last field, so the long and the short
        // form of an option yield the same code.
        options[next++] = option{entry.name, takes_argument(entry) ? required_argument
                                                                   : no_argument,
                                 nullptr, entry.code};
    }
    return options;
}();

// The result points into the table and stays valid for the whole program; null means that no
// option has this code.
const OptionInfo* find_option(int code) {
    for (const OptionInfo& entry : OPTION_TABLE) {
        if (is_option(entry) && entry.code == code) return &entry;
    }
    return nullptr;
}

// The compiler checks every call's arguments against its format.
[[gnu::format(printf, 2, 3)]] void say(RunMessage* message, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    // Cuts a text that is too long for the buffer and still ends it with a null, so a very long
    // argument shortens the message and does no more.
    std::vsnprintf(message->data(), message->size(), format, args);
    va_end(args);
}

// Decimal digits alone (no sign, no space), at most 4294967295.
bool parse_seed(const char* text, std::uint32_t* out) {
    // The loop below would accept an empty text as 0.
    if (text[0] == '\0') return false;
    std::uint64_t value = 0;
    for (const char* c = text; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') return false;
        value = value * 10 + static_cast<std::uint64_t>(*c - '0');
        // Tested after every digit, so value is at most 4294967295 before the next multiplication
        // and cannot overflow 64 bits. "4294967296" is refused at its last digit; "007" gives 7.
        if (value > 0xFFFFFFFFu) return false;
    }
    *out = static_cast<std::uint32_t>(value);
    return true;
}

// The whole text as a number, or false: no sign but '-', no space, nothing after it.
bool parse_seconds(std::string_view text, double* out) {
    const char* const end = text.data() + text.size();
    // from_chars ignores the locale, so the decimal point is always '.'. It also reads "inf" and
    // "nan", which is why the callers test for finite values. For "5s" the result is false, yet
    // *out already holds 5.
    const std::from_chars_result r = std::from_chars(text.data(), end, *out);
    return !text.empty() && r.ec == std::errc{} && r.ptr == end;
}

// Keeps the pointer and makes no copy. When an option is repeated, the last file name replaces the
// earlier one.
bool store_path(const char* option_name, const char* text, const char** field,
                RunMessage* message) {
    if (text[0] == '\0') {
        say(message, "--%s expects a file name, not an empty argument", option_name);
        return false;
    }
    *field = text;
    return true;
}

// A refused setting is a usage error; one that cannot be checked for lack of memory is not.
RunParseOutcome outcome_of(Result r) {
    // During the scan RUN_PARSE_RUN means no more than "go on with the next option".
    if (r == RES_SUCCESS) return RUN_PARSE_RUN;
    return r == RES_OUT_OF_MEMORY ? RUN_PARSE_OUT_OF_MEMORY : RUN_PARSE_ERROR;
}

// Every value given is checked where it stands, also one that a later value replaces: a
// command line with a value the loader refuses is wrong, wherever that value is. One outside
// the range a study can mean is wrong too unless --allow-any-value is given, maybe later on
// the command line: its refusal waits in outside_range, the first one alone.
RunParseOutcome store_override(const char* text, RunOptions* options, RunMessage* message,
                               RunMessage* outside_range) {
    const char* equals = std::strchr(text, '=');
    // The first '=' divides the text, so "a=b=c" is the name "a" with the value "b=c". An empty
    // name is refused here; an empty value is left to override_check.
    if (equals == nullptr || equals == text) {
        say(message, "--set expects NAME=VALUE, not '%s'", text);
        return RUN_PARSE_ERROR;
    }
    ParamOverride entry{std::string(text, equals), std::string(equals + 1)};
    // Checked first with any value allowed: what fails even so is wrong whatever else the command
    // line says, and is reported at once.
    if (Result r = override_check(entry, true, message); r != RES_SUCCESS) return outcome_of(r);
    if ((*outside_range)[0] == '\0') {
        // A refusal by the narrower check is no error yet. Its text in outside_range is the only
        // record of it, and run_parse_options decides after the scan; lack of memory alone ends
        // the scan here.
        if (Result r = override_check(entry, false, outside_range);
            r == RES_OUT_OF_MEMORY) {
            return outcome_of(r);
        }
    }
    // Keeps one entry per name, at the place of its first use: retry_limit=5 followed by
    // retry_limit=7 leaves a single entry holding 7.
    for (ParamOverride& earlier : options->overrides) {
        if (earlier.name == entry.name) {  // the last value given wins
            earlier.value = entry.value;
            return RUN_PARSE_RUN;
        }
    }
    options->overrides.push_back(std::move(entry));
    return RUN_PARSE_RUN;
}

RunParseOutcome store_end_time(const char* text, RunOptions* options, RunMessage* message,
                               RunMessage* outside_range) {
    // The end time is checked in otherwise default options, so no other setting can cause the
    // refusal, and the caller's options stay untouched until it has passed.
    RunOptions alone;
    alone.end_time_text = text;
    alone.allow_any_value = true;
    if (Result r = overrides_check(alone, message); r != RES_SUCCESS) return outcome_of(r);
    // The same two steps as in store_override: the narrower check only fills outside_range, and
    // only while that is still empty.
    if ((*outside_range)[0] == '\0') {
        alone.allow_any_value = false;
        if (Result r = overrides_check(alone, outside_range); r == RES_OUT_OF_MEMORY) {
            return outcome_of(r);
        }
    }
    options->end_time_text = text;
    return RUN_PARSE_RUN;
}

// Handles the options that need neither outside_range nor an out-of-memory outcome. On false,
// message holds the reason. text is the option's argument and is not read for flags, which have
// none.
bool apply_option(const OptionInfo& entry, const char* text, RunOptions* options,
                  RunMessage* message) {
    if (entry.path_field != nullptr) {
        return store_path(entry.name, text, &(options->*entry.path_field), message);
    }
    switch (entry.code) {
        case OPT_SEED:
            if (!parse_seed(text, &options->seed)) {
                say(message, "--seed expects an integer from 0 to 4294967295, not '%s'", text);
                return false;
            }
            // Recorded apart from the value, since a given seed may equal the default.
            options->seed_given = true;
            return true;
        case OPT_PROGRESS:
            // The names have to match in full; "alw" is refused, although getopt itself takes
            // shortened long option names.
            for (std::size_t i = 0; i < PROGRESS_NAMES.size(); ++i) {
                if (std::strcmp(text, PROGRESS_NAMES[i]) == 0) {
                    options->progress = static_cast<ProgressMode>(i);
                    return true;
                }
            }
            say(message, "--progress expects auto, always or never, not '%s'", text);
            return false;
        case OPT_TRACE_INTERVAL:
            // The number is written to options before it is judged. That does no harm, because a
            // false return ends the whole parse. "inf" and "nan" get through parse_seconds and are
            // stopped by isfinite.
            if (!parse_seconds(text, &options->trace_interval) ||
                !std::isfinite(options->trace_interval) || !(options->trace_interval > 0.0)) {
                say(message, "--trace-interval expects a number of seconds above 0, not '%s'",
                    text);
                return false;
            }
            // Lets the checks after the scan tell an interval that was given from the default, and
            // so demand --trace.
            options->trace_interval_given = true;
            return true;
        case OPT_BINS:
            if (!parse_seconds(text, &options->bins) || !std::isfinite(options->bins) ||
                !(options->bins > 0.0)) {
                say(message, "--bins expects a number of seconds above 0, not '%s'", text);
                return false;
            }
            options->bins_given = true;
            return true;
        case OPT_WINDOW:
            return run_window_parse("--window", text, &options->window, message);
        case OPT_QUIET:
            options->quiet = true;
            return true;
        case OPT_CHECK:
            options->check_only = true;
            return true;
        case OPT_ALLOW_ANY_VALUE:
            options->allow_any_value = true;
            return true;
        // Reached by an option of the table that has neither a path field nor a case here. --set,
        // --end-time and the options that print and exit are dealt with in run_parse_options
        // before this call.
        default:
            say(message, "unknown option");
            return false;
    }
}

// True when both names lead to the same file, also when it does not exist yet.
bool same_file(const char* a, const char* b) {
    namespace fs = std::filesystem;
    std::error_code error;
    // For files that exist this compares the files themselves, so two names joined by a hard or
    // symbolic link are found equal. When it cannot tell, as for an output not yet written, the
    // names are compared instead.
    if (fs::equivalent(a, b, error) && !error) return true;
    // Resolves the part of the path that exists and tidies up the rest, so "out/../s.json" equals
    // "s.json" even when there is no directory "out".
    const fs::path first = fs::weakly_canonical(fs::absolute(a, error), error);
    // A name that cannot be resolved counts as a different file, so no clash is reported for it.
    if (error) return false;
    const fs::path second = fs::weakly_canonical(fs::absolute(b, error), error);
    return !error && first == second;
}

// Compares each output with every input and with every other output. A null path is an option that
// was not given and is passed over. message names the first clash found.
bool check_files(const RunOptions& o, RunMessage* message) {
    struct Named {
        const char* option;
        const char* path;
    };
    const std::array<Named, 3> inputs = {Named{"the simulation file", o.input_path},
                                         Named{"--path-loss", o.path_loss_path},
                                         Named{"--mobility", o.mobility_path}};
    const std::array<Named, 8> outputs = {Named{"--log", o.log_path},
                                          Named{"--summary", o.summary_path},
                                          Named{"--items", o.items_path},
                                          Named{"--events", o.events_path},
                                          Named{"--trace", o.trace_path},
                                          Named{"--per-flow", o.per_flow_path},
                                          Named{"--per-station", o.per_station_path},
                                          Named{"--series", o.series_path}};
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        if (outputs[i].path == nullptr) continue;
        // A stopped run puts the output under its interrupted name.
        const std::string interrupted = run_interrupted_name(outputs[i].path);
        for (const Named& input : inputs) {
            if (input.path == nullptr) continue;
            // An output s.json is refused when an input is s.interrupted.json, because an early
            // stop would replace that input.
            if (same_file(outputs[i].path, input.path) ||
                same_file(interrupted.c_str(), input.path)) {
                say(message, "%s '%s' would overwrite %s", outputs[i].option, outputs[i].path,
                    input.option);
                return false;
            }
        }
        // Starts behind i so that each pair is looked at once. Without this check two outputs
        // would be renamed to the same name and one would be lost.
        for (std::size_t j = i + 1; j < outputs.size(); ++j) {
            if (outputs[j].path != nullptr && same_file(outputs[i].path, outputs[j].path)) {
                say(message, "%s and %s name the same file '%s'", outputs[i].option,
                    outputs[j].option, outputs[i].path);
                return false;
            }
        }
    }
    return true;
}

}  // namespace

// label is how the messages name the value. *window is written only after every check has passed,
// so a refused text leaves it as it was.
bool run_window_parse(const char* label, const char* text, RunWindow* window,
                      RunMessage* message) {
    const std::string_view whole(text);
    const std::size_t colon = whole.find(':');
    double start = 0.0;
    double end = 0.0;
    // The colon is tested first, as the positions used after it mean nothing without one. A second
    // colon ends up in the end part and is refused there: "1:2:3" leaves "2:3", which is no
    // number.
    if (colon == std::string_view::npos || !parse_seconds(whole.substr(0, colon), &start) ||
        !parse_seconds(whole.substr(colon + 1), &end)) {
        say(message, "%s expects START:END in seconds (e.g. 5:55), not '%s'", label, text);
        return false;
    }
    // Comes before the comparisons: "0:inf" would pass both of them.
    if (!std::isfinite(start) || !std::isfinite(end)) {
        say(message, "%s %s: the start and the end must be finite", label, text);
        return false;
    }
    if (start < 0.0 || end < 0.0) {
        say(message, "%s %s: the start and the end must be at least 0", label, text);
        return false;
    }
    // Equal ends are refused as well: with start <= t < end, a window 5:5 would hold no time at
    // all.
    if (!(start < end)) {
        say(message, "%s %s: the start must be before the end", label, text);
        return false;
    }
    *window = RunWindow{true, start, end};
    return true;
}

// Scans the options, then takes the operand, then checks the options against each other. Any
// outcome but RUN_PARSE_RUN and RUN_PARSE_CHECKED may leave *options half filled. With a null
// options or message it returns RUN_PARSE_ERROR and writes no text.
RunParseOutcome run_parse_options(int argc, char** argv, RunOptions* options,
                                  RunMessage* message) {
    if (options == nullptr || message == nullptr) return RUN_PARSE_ERROR;
    *options = RunOptions{};
    (*message)[0] = '\0';
    optind = 0;  // 0, not 1: glibc then also forgets what an earlier scan left behind
    opterr = 0;  // every message is ours
    RunMessage outside_range{};  // the first value outside a study's range, if any
    for (;;) {
        // glibc normally moves operands behind the options while it scans, so SIM_FILE may stand
        // anywhere and argv may be reordered. After the loop optind is the first operand.
        const int code = getopt_long(argc, argv, SHORT_OPTIONS.data(), LONG_OPTIONS.data(), nullptr);
        if (code == -1) break;
        // Asked before the table is searched, because the codes getopt returns for an unknown
        // option or a missing argument belong to no entry.
        if (getopt_error_message(code, argc, argv, message->data(), message->size())) {
            return RUN_PARSE_ERROR;
        }
        const OptionInfo* entry = find_option(code);
        if (entry == nullptr) {
            say(message, "unknown option");
            return RUN_PARSE_ERROR;
        }
        // These four end the scan on the spot, so order counts: "--help --seed x" prints the help,
        // while "--seed x --help" reports the seed.
        if (code == OPT_HELP) return RUN_PARSE_HELP;
        if (code == OPT_VERSION) return RUN_PARSE_VERSION;
        if (code == OPT_LIST_PARAMETERS) return RUN_PARSE_LIST_PARAMETERS;
        if (code == OPT_LIST_OPTIONS) return RUN_PARSE_LIST_OPTIONS;
        RunParseOutcome stored = RUN_PARSE_RUN;
        // --set and --end-time go their own way because they can run out of memory and may leave a
        // refusal waiting, neither of which the bool of apply_option can express.
        if (code == OPT_SET) {
            stored = store_override(optarg, options, message, &outside_range);
        } else if (code == OPT_END_TIME) {
            stored = store_end_time(optarg, options, message, &outside_range);
        } else if (!apply_option(*entry, optarg, options, message)) {
            stored = RUN_PARSE_ERROR;
        }
        if (stored != RUN_PARSE_RUN) return stored;
    }
    // With --check the simulation file is optional; input_path then stays null and check_files
    // passes over it.
    if (optind >= argc && !options->check_only) {
        say(message, "no simulation file: give SIM_FILE");
        return RUN_PARSE_ERROR;
    }
    if (optind < argc && argv[optind][0] == '\0') {
        say(message, "the simulation file name is empty");
        return RUN_PARSE_ERROR;
    }
    if (optind < argc) options->input_path = argv[optind];
    if (optind + 1 < argc) {
        say(message, "unexpected argument '%s' (one simulation file per run)", argv[optind + 1]);
        return RUN_PARSE_ERROR;
    }
    // Decided only now, when it is known whether --allow-any-value stood anywhere on the line:
    // "--set retry_limit=0 --allow-any-value" is accepted in either order. A value that a later
    // --set replaced is still refused here.
    if (!options->allow_any_value && outside_range[0] != '\0') {
        *message = outside_range;
        return RUN_PARSE_ERROR;
    }
    // Each setting has passed by itself during the scan; this looks at the complete options, with
    // all overrides and the end time together.
    if (Result r = overrides_check(*options, message); r != RES_SUCCESS) {
        return r == RES_OUT_OF_MEMORY ? RUN_PARSE_OUT_OF_MEMORY : RUN_PARSE_ERROR;
    }
    // Tests the given flag and not the number, since the interval has a default and always holds a
    // value.
    if (options->trace_interval_given && options->trace_path == nullptr) {
        say(message, "--trace-interval needs --trace FILE.csv");
        return RUN_PARSE_ERROR;
    }
    if (options->bins_given && options->series_path == nullptr) {
        say(message, "--bins needs --series FILE.csv");
        return RUN_PARSE_ERROR;
    }
    // Together with the check above this makes --series and --bins a pair: the bin width has no
    // default to fall back on.
    if (options->series_path != nullptr && !options->bins_given) {
        say(message, "--series needs --bins S, the width of its bins in seconds");
        return RUN_PARSE_ERROR;
    }
    if (options->mobility_path != nullptr && options->path_loss_path != nullptr) {
        say(message, "--mobility cannot go with --path-loss: with a path loss table the "
                     "stations do not move");
        return RUN_PARSE_ERROR;
    }
    // Left until last because it has to look at the file system. It opens and changes no file, so
    // it suits --check as well.
    if (!check_files(*options, message)) return RUN_PARSE_ERROR;
    return options->check_only ? RUN_PARSE_CHECKED : RUN_PARSE_RUN;
}

// A null invocation_name falls back to the program's usual name. The options themselves are
// printed from OPTION_TABLE, but the usage lines are written out by hand, so a new option has to
// be added there separately.
void run_print_help(std::FILE* out, const char* invocation_name) {
    const char* name = invocation_name != nullptr ? invocation_name : "quillmarsh-run";
    std::fprintf(out,
                 "Usage: %s SIM_FILE [--path-loss FILE | --mobility FILE] [--log FILE]\n"
                 "           [--seed N] [--end-time T] [--window START:END] [--set NAME=VALUE ...]\n"
                 "           [--summary FILE.json] [--items FILE.csv] [--events FILE.csv]\n"
                 "           [--trace FILE.csv [--trace-interval S]]\n"
                 "           [--per-flow FILE.csv] [--per-station FILE.csv]\n"
                 "           [--series FILE.csv --bins S]\n"
                 "           [--allow-any-value] [--progress auto|always|never] [--quiet]\n"
                 "       %s --check [OPTIONS] [SIM_FILE]\n\n",
                 name, name);
    std::fprintf(
        out,
        "Runs one Quillmarsh simulation, the same run as 'quillmarsh -i SIM_FILE', and writes\n"
        "its results as files for further analysis. Each output file is written under a\n"
        "temporary name and renamed when it is complete. Ctrl-C (or SIGTERM) stops the run\n"
        "early: every earlier file stays as it is, and the outputs as far as the run got\n"
        "are renamed to NAME.interrupted.EXT (s.json to s.interrupted.json), the summary\n"
        "saying where the run stopped. A signal before or after the run ends the program at\n"
        "once, leaving no output.\n"
        "Exit status: 0 after a complete run, 1 when the run fails, 2 for bad options, 128\n"
        "and the signal's number when a signal stopped it (130 for Ctrl-C).\n");
    constexpr int HELP_COLUMN = 32;
    for (const OptionInfo& entry : OPTION_TABLE) {
        if (entry.kind == KIND_HEADING) {
            std::fprintf(out, "\n%s:\n", entry.name);
            continue;
        }
        std::array<char, 64> left{};
        if (entry.kind == KIND_OPERAND) {
            std::snprintf(left.data(), left.size(), "  %s", entry.name);
        } else {
            // A code from OPT_LONG_ONLY on is no character, so 0 is passed to say that there is no
            // letter.
            help_option_label(left.data(), left.size(),
                              entry.code < OPT_LONG_ONLY ? entry.code : 0, entry.name,
                              entry.argument);
        }
        const int width = static_cast<int>(std::strlen(left.data()));
        // A label of 31 characters still gets one space before its help; from 32 on it has a line
        // to itself and the help starts below, at the same column.
        if (width < HELP_COLUMN) {
            std::fprintf(out, "%s%*s", left.data(), HELP_COLUMN - width, "");
        } else {
            std::fprintf(out, "%s\n%*s", left.data(), HELP_COLUMN, "");
        }
        // Prints the help line by line. For "a\nb" it prints "a", steps over the newline, pads to
        // the column and prints "b".
        for (const char* line = entry.help; *line != '\0';) {
            const std::size_t length = std::strcspn(line, "\n");
            std::fprintf(out, "%.*s\n", static_cast<int>(length), line);
            line += length;
            // The step past the newline happens inside the condition, and padding follows only
            // when more text does. A help text ending in a newline therefore leaves no line of
            // bare spaces.
            if (*line == '\n' && *++line != '\0') std::fprintf(out, "%*s", HELP_COLUMN, "");
        }
    }
}

// One line per option for programs to read, with fields parted by single spaces, such as "summary
// output" or "quiet flag". A seed adds its lowest, highest and default value, a choice its names
// joined by '|' and its default.
void run_print_option_list(std::FILE* out) {
    // Default values are taken from a fresh RunOptions, so the listing follows any change made to
    // them there.
    const RunOptions defaults{};
    for (const OptionInfo& entry : OPTION_TABLE) {
        if (!is_option(entry)) continue;
        std::fprintf(out, "%s %s", entry.name, KIND_NAMES[entry.kind]);
        if (entry.kind == KIND_SEED) {
            std::fprintf(out, " 0 %" PRIu32 " %" PRIu32, std::numeric_limits<std::uint32_t>::max(),
                         defaults.seed);
        } else if (entry.kind == KIND_CHOICE) {
            std::fprintf(out, " ");
            for (std::size_t i = 0; i < PROGRESS_NAMES.size(); ++i) {
                std::fprintf(out, "%s%s", i > 0 ? "|" : "", PROGRESS_NAMES[i]);
            }
            std::fprintf(out, " %s", PROGRESS_NAMES[defaults.progress]);
        }
        std::fprintf(out, "\n");
    }
}
