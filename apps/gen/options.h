// GenOptions: what quillmarsh-gen is asked to generate, filled from its command line, with the
// checks that keep every generated scenario loadable by the simulator.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/result.h"
#include "sim/param_table.h"

enum GenPlacement : std::int32_t {
    PLACEMENT_UNIFORM = 0,
    PLACEMENT_GRID = 1,
    PLACEMENT_CHAIN = 2,
};

enum GenMotion : std::int32_t {
    MOTION_STATIC = 0,
    MOTION_MOVING = 1,
};

enum GenPattern : std::int32_t {
    PATTERN_RANDOM = 0,
    PATTERN_SINK = 1,
    PATTERN_ALL_TO_ONE = 2,  // one flow from every other station to the sink
    PATTERN_FIXED = 3,       // the flows of --pairs
};

// How stations move. Every model but the straight one writes a velocity plan beside the
// scenario, and its stations start at rest in the simulation file.
enum GenMobility : std::int32_t {
    MOBILITY_STRAIGHT = 0,  // as --motion and --leave-share say, without a plan
    MOBILITY_RANDOM_WAYPOINT = 1,
    MOBILITY_RANDOM_DIRECTION = 2,
    MOBILITY_SETDEST = 3,  // imported from a setdest trace
};

enum GenTrafficModel : std::int32_t {
    TRAFFIC_CBR = 0,
    TRAFFIC_POISSON = 1,
    TRAFFIC_ON_OFF = 2,
};

enum GenPeriods : std::int32_t {
    PERIODS_EXPONENTIAL = 0,
    PERIODS_PARETO = 1,
};

// A closed interval that a value is drawn from uniformly, "MIN:MAX" on the command line.
struct GenRange {
    double min = 0.0;
    double max = 0.0;
};

inline constexpr std::int32_t GEN_MAX_STATIONS = 1000000;
inline constexpr std::int64_t GEN_MAX_TRAFFIC_ITEMS = 10000000;
inline constexpr std::int64_t GEN_MAX_FRAMES = 1000000;
// Velocity changes of one plan, and on/off periods drawn for one scenario.
inline constexpr std::int64_t GEN_MAX_PLAN_CHANGES = 20000000;
inline constexpr std::int64_t GEN_MAX_PERIODS = 100000000;
// A trace holds N x N losses per frame: above this many bytes a run asks for
// --max-trace-bytes rather than fill a disk by mistake.
inline constexpr std::uint64_t GEN_DEFAULT_MAX_TRACE_BYTES = 1000000000;

struct GenOptions {
    std::uint64_t seed = 1;
    const char* output_path = nullptr;     // the simulation file; borrowed from argv
    const char* path_loss_path = nullptr;  // optional path loss file; borrowed from argv

    std::int32_t station_count = 20;
    GenPlacement placement = PLACEMENT_UNIFORM;
    GenMotion motion = MOTION_STATIC;
    double min_speed = 0.5;
    double max_speed = 2.0;
    double leave_share = 0.0;
    bool station_count_given = false;  // --stations was on the command line

    GenMobility mobility = MOBILITY_STRAIGHT;
    GenRange speed{1.0, 5.0};
    GenRange pause{0.0, 0.0};
    GenRange leg{5.0, 20.0};  // random direction: how long one heading is kept, seconds
    double warm_up = 0.0;
    double static_share = 0.0;
    const char* mobility_out_path = nullptr;  // the velocity plan to write; borrowed from argv
    const char* mobility_in_path = nullptr;   // the setdest trace to read; borrowed from argv

    std::int32_t flow_count = 10;
    GenPattern pattern = PATTERN_RANDOM;
    std::int32_t sink_id = 0;
    std::int32_t packets_per_flow = 10;
    std::int32_t payload_size = 512;
    double start_time = 1.0;
    double start_spread = 0.0;
    double interval = 1.0;
    std::int32_t hops_limit = 16;
    double start_step = 0.0;  // flow k starts k x start_step later

    GenTrafficModel traffic_model = TRAFFIC_CBR;
    double rate = 1.0;  // packets per second: of a Poisson source, or of an on/off one while on
    GenPeriods periods = PERIODS_EXPONENTIAL;
    double on_time = 1.0;   // mean on period, seconds
    double off_time = 1.0;  // mean off period, seconds
    double pareto_shape = 1.5;
    const char* pairs = nullptr;  // "FROM-TO,FROM-TO,..." of --pattern fixed; borrowed from argv

    // The simulation file's header in file form (the data rate in units of 1024 bytes per
    // second), indexed by ParamId.
    std::array<double, PARAM_COUNT> header = param_default_file_values();

    double frame_interval = 1.0;
    double variation = 0.2;  // relative: each loss is scaled by a factor in [1 - v, 1 + v]
    std::uint64_t max_trace_bytes = GEN_DEFAULT_MAX_TRACE_BYTES;
};

enum GenParseOutcome : std::int32_t {
    GEN_PARSE_RUN = 0,    // options are complete and consistent
    GEN_PARSE_HELP = 1,   // --help was given
    GEN_PARSE_ERROR = 2,  // the message says what is wrong
    GEN_PARSE_LIST = 3,   // --list-options was given
    GEN_PARSE_VERSION = 4,  // --version was given
    GEN_PARSE_CHECK = 5,    // --check was given and the options would start a run
};

inline constexpr std::size_t GEN_MESSAGE_SIZE = 256;
using GenMessage = std::array<char, GEN_MESSAGE_SIZE>;

// Fills the options from argv (defaults for what is not given) and checks them together.
// Resets getopt's scanning state first, so it may be called more than once in one process.
// With --check the same checks decide, but for the need of an --output.
GenParseOutcome gen_parse_options(int argc, char** argv, GenOptions* options,
                                  GenMessage* message);
// Checks what no single option can: the speed range, the sink, enough stations for traffic,
// the sizes of the traffic and the path loss trace. RES_INVALID_ARGUMENT with a message.
Result gen_options_check(const GenOptions* options, GenMessage* message);
// The checks that need the station count (the traffic's sink, pairs and size, the trace's
// size); gen_options_check makes them, but for a setdest import, whose trace gives the count.
Result gen_check_traffic_stations(const GenOptions* options, GenMessage* message);
// The most bytes the path loss trace of these options can take: exact for the times, ids and
// line ends, and every loss counted at the width of the largest one the area allows.
// UINT64_MAX when the bound does not fit.
std::uint64_t gen_path_loss_size_bound(const GenOptions* options);
// The flows the options ask for: --flows, the stations but the sink under all-to-one, or the
// pairs under fixed (0 when the pairs do not parse).
std::int32_t gen_flow_count(const GenOptions* options);
// Reads --pairs into from/to lists; false with a message when it is malformed or names a
// station at or above station_count, or a station paired with itself.
struct GenPair {
    std::int32_t from = 0;
    std::int32_t to = 0;
};
bool gen_parse_pairs(const char* text, std::int32_t station_count, std::vector<GenPair>* out,
                     GenMessage* message);
// Prints the usage text with every option and its default.
void gen_print_help(std::FILE* out, const char* invocation_name);
// Prints every option on a line of its own for programs that drive the generator, such as
// quillmarsh-sweep: "NAME TYPE", and for the types with values "LOW HIGH DEFAULT" (int, real,
// seed; a real's LOW starts with '>' when the bound itself is refused) or "NAMES DEFAULT"
// (choice, the names joined by '|'). TYPE is one of flag, path, seed, int, real, choice.
void gen_print_option_list(std::FILE* out);
// Calls visit with the name and unit ("" for a count, a name or a flag) of every option, in the
// order of the help text.
void gen_visit_option_units(void (*visit)(const char* name, const char* unit, void* data),
                            void* data);
// The number of path loss frames: one at every multiple of frame_interval up to end_time.
std::int64_t gen_frame_count(const GenOptions* options);
