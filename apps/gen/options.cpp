/*
 * Turns a command line into a GenOptions and checks it, and prints the help text and a
 * machine-readable option list, with one compile-time table behind all of it. A table row says how
 * its argument is parsed, which bounds hold and which field takes the value. gen_parse_options
 * starts from the defaults, applies the rows in command line order, then runs the checks that span
 * several options. The first failure leaves its text in the GenMessage and ends the parse. The
 * checks that need the station count can also be called alone, because a setdest trace supplies
 * that count later.
 */
#include "options.h"

#include <getopt.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string_view>
#include <vector>

#include "getopt_error.h"
#include "help_label.h"

namespace {

// The kind decides which field pointer of an OptionInfo is read, so a row whose kind and pointer
// disagree would dereference a null member pointer. The switches over it name each kind and have
// no default branch, which lets the compiler point at them when a kind is added.
enum OptionKind : std::int32_t {
    KIND_HEADING = 0,  // not an option: a group title of the help text
    KIND_HELP = 1,
    KIND_PATH = 2,
    KIND_SEED = 3,
    KIND_INT = 4,
    KIND_REAL = 5,
    KIND_CHOICE = 6,
    KIND_LIST = 7,
    KIND_VERSION = 8,
    KIND_CHECK = 9,
    KIND_BYTES = 10,  // a byte count kept in a 64-bit field
    KIND_RANGE = 11,  // "MIN:MAX", both within the bounds, MIN no greater than MAX
    KIND_TEXT = 12,   // a text that the checks of the options together read
};

// Codes of the options without a short form start above every character.
enum OptionCode : int {
    // Marks a row without a short form. It is a placeholder in the table and is not handed to
    // getopt; option_code replaces it by a number made from the row's position.
    OPT_NONE = 0,
    OPT_HELP = 'h',
    OPT_OUTPUT = 'o',
    OPT_PATH_LOSS = 'p',
    OPT_SEED = 's',
    OPT_STATIONS = 'n',
    // The row's index is added to this. Starting at 256 keeps the sums clear of the short letters
    // and of the '?' and ':' that getopt_long returns for errors.
    OPT_LONG_ONLY = 256,
};

// 1e9 lies below 2147483647, the largest 32-bit int, so a coordinate inside the largest area still
// fits after conversion.
constexpr double MAX_LENGTH = 1e9;  // positions are written as ints
constexpr double MAX_REAL = 1e15;   // keeps every "%lf" short and exact to the microsecond
constexpr std::int64_t INT_MAX32 = std::numeric_limits<std::int32_t>::max();
constexpr std::int64_t INT_MIN32 = std::numeric_limits<std::int32_t>::min();

// Position i holds the name of the enumerator with value i, because apply_option stores the index
// it found and format_default indexes with the stored value. The assertion compares only the count
// with the last enumerator; two names in swapped order would still compile and select the wrong
// value.
constexpr std::array<const char*, 3> PLACEMENT_NAMES = {"uniform", "grid", "chain"};
static_assert(PLACEMENT_NAMES.size() == PLACEMENT_CHAIN + 1);
constexpr std::array<const char*, 2> MOTION_NAMES = {"static", "moving"};
static_assert(MOTION_NAMES.size() == MOTION_MOVING + 1);
constexpr std::array<const char*, 4> PATTERN_NAMES = {"random", "sink", "all-to-one", "fixed"};
static_assert(PATTERN_NAMES.size() == PATTERN_FIXED + 1);
constexpr std::array<const char*, 4> MOBILITY_NAMES = {"straight", "random-waypoint",
                                                       "random-direction", "setdest"};
static_assert(MOBILITY_NAMES.size() == MOBILITY_SETDEST + 1);
constexpr std::array<const char*, 3> TRAFFIC_NAMES = {"cbr", "poisson", "on-off"};
static_assert(TRAFFIC_NAMES.size() == TRAFFIC_ON_OFF + 1);
constexpr std::array<const char*, 2> PERIODS_NAMES = {"exponential", "pareto"};
static_assert(PERIODS_NAMES.size() == PERIODS_PARETO + 1);

// Hides the enum type of a field behind two functions that speak in plain indexes, so one
// KIND_CHOICE branch serves fields of different enum types. An index passed to store must be from
// 0 to count-1, since it is cast to the enum unchecked.
struct Choice {
    const char* const* names = nullptr;
    std::int32_t count = 0;
    void (*store)(GenOptions*, std::int32_t) = nullptr;
    std::int32_t (*load)(const GenOptions&) = nullptr;
};

// Lambdas without captures convert to plain function pointers, which is what lets these objects be
// constexpr and be pointed to from the option table.
constexpr Choice PLACEMENT_CHOICE{
    PLACEMENT_NAMES.data(), static_cast<std::int32_t>(PLACEMENT_NAMES.size()),
    [](GenOptions* o, std::int32_t v) { o->placement = static_cast<GenPlacement>(v); },
    [](const GenOptions& o) -> std::int32_t { return o.placement; }};
constexpr Choice MOTION_CHOICE{
    MOTION_NAMES.data(), static_cast<std::int32_t>(MOTION_NAMES.size()),
    [](GenOptions* o, std::int32_t v) { o->motion = static_cast<GenMotion>(v); },
    [](const GenOptions& o) -> std::int32_t { return o.motion; }};
constexpr Choice PATTERN_CHOICE{
    PATTERN_NAMES.data(), static_cast<std::int32_t>(PATTERN_NAMES.size()),
    [](GenOptions* o, std::int32_t v) { o->pattern = static_cast<GenPattern>(v); },
    [](const GenOptions& o) -> std::int32_t { return o.pattern; }};

constexpr Choice MOBILITY_CHOICE{
    MOBILITY_NAMES.data(), static_cast<std::int32_t>(MOBILITY_NAMES.size()),
    [](GenOptions* o, std::int32_t v) { o->mobility = static_cast<GenMobility>(v); },
    [](const GenOptions& o) -> std::int32_t { return o.mobility; }};
constexpr Choice TRAFFIC_CHOICE{
    TRAFFIC_NAMES.data(), static_cast<std::int32_t>(TRAFFIC_NAMES.size()),
    [](GenOptions* o, std::int32_t v) { o->traffic_model = static_cast<GenTrafficModel>(v); },
    [](const GenOptions& o) -> std::int32_t { return o.traffic_model; }};
constexpr Choice PERIODS_CHOICE{
    PERIODS_NAMES.data(), static_cast<std::int32_t>(PERIODS_NAMES.size()),
    [](GenOptions* o, std::int32_t v) { o->periods = static_cast<GenPeriods>(v); },
    [](const GenOptions& o) -> std::int32_t { return o.periods; }};

// One row of the option table. Exactly which of the field pointers is set follows from kind, and
// the rest stay null; the builder functions below keep the two in step. The first five members are
// filled by position in those builders, so their order matters.
struct OptionInfo {
    const char* name = nullptr;  // the long name, or the title of a heading
    int code = OPT_NONE;
    OptionKind kind = KIND_HEADING;
    const char* argument = nullptr;  // the argument's name in the help text
    const char* help = nullptr;      // lines after the first are indented under it
    std::int32_t GenOptions::*int_field = nullptr;
    double GenOptions::*real_field = nullptr;
    // Shared by KIND_PATH and KIND_TEXT. The field receives the argument's pointer, not a copy of
    // its characters.
    const char* GenOptions::*path_field = nullptr;
    std::uint64_t GenOptions::*bytes_field = nullptr;
    GenRange GenOptions::*range_field = nullptr;
    // Set for KIND_CHOICE only, and followed there without a null test.
    const Choice* choice = nullptr;
    bool in_header = false;  // an int or real kept in GenOptions::header[param]
    // Means something only when in_header is true; otherwise it just holds its default and must
    // not be read as a parameter.
    ParamId param = PARAM_AREA_WIDTH;
    // Bounds of integers are kept as doubles too. That loses nothing for 32-bit values, which a
    // double holds exactly, and apply_option casts them back before comparing.
    double min = 0.0;
    double max = 0.0;
    bool min_exclusive = false;  // a real must be greater than min
    const char* unit = "";       // of the value as labels print it; "" for a count or a name
    bool writes = false;         // a path the generator writes, not one it reads
};

// Sets the title alone; the row becomes a heading through the default value of kind.
constexpr OptionInfo heading(const char* title) { return OptionInfo{title}; }

constexpr OptionInfo int_option(const char* name, int code, const char* argument,
                                std::int32_t GenOptions::*field, std::int64_t min,
                                std::int64_t max, const char* help) {
    // The field is 32 bits wide while the bounds are passed as 64-bit numbers, so it is up to the
    // caller to pass bounds that an int32 can hold.
    OptionInfo entry{name, code, KIND_INT, argument, help};
    entry.int_field = field;
    entry.min = static_cast<double>(min);
    entry.max = static_cast<double>(max);
    return entry;
}

constexpr OptionInfo real_option(const char* name, const char* argument,
                                 double GenOptions::*field, double min, bool min_exclusive,
                                 double max, const char* help) {
    OptionInfo entry{name, OPT_NONE, KIND_REAL, argument, help};
    entry.real_field = field;
    entry.min = min;
    entry.max = max;
    entry.min_exclusive = min_exclusive;
    return entry;
}

constexpr OptionInfo choice_option(const char* name, const char* argument, const Choice* choice,
                                   const char* help) {
    OptionInfo entry{name, OPT_NONE, KIND_CHOICE, argument, help};
    entry.choice = choice;
    return entry;
}

constexpr OptionInfo path_option(const char* name, int code, const char* GenOptions::*field,
                                 const char* help) {
    OptionInfo entry{name, code, KIND_PATH, "FILE", help};
    entry.path_field = field;
    return entry;
}

// A file the generator writes: programs that drive it place these files themselves.
constexpr OptionInfo output_option(const char* name, int code, const char* GenOptions::*field,
                                   const char* help) {
    OptionInfo entry = path_option(name, code, field, help);
    // Changes only the word printed by gen_print_option_list, "output" instead of "path"; parsing
    // treats both alike.
    entry.writes = true;
    return entry;
}

constexpr OptionInfo bytes_option(const char* name, std::uint64_t GenOptions::*field,
                                  const char* help) {
    OptionInfo entry{name, OPT_NONE, KIND_BYTES, "BYTES", help};
    entry.bytes_field = field;
    return entry;
}

constexpr OptionInfo range_option(const char* name, GenRange GenOptions::*field, double min,
                                  double max, const char* help) {
    // No exclusive lower bound can be asked for here. Where a range must start above 0, as for the
    // speed of random-waypoint, check_mobility demands it once the model is known.
    OptionInfo entry{name, OPT_NONE, KIND_RANGE, "MIN:MAX", help};
    entry.range_field = field;
    entry.min = min;
    entry.max = max;
    return entry;
}

constexpr OptionInfo text_option(const char* name, const char* argument,
                                 const char* GenOptions::*field, const char* help) {
    // Unlike a path, a text may be empty when it is parsed. check_traffic_model refuses an empty
    // --pairs later, when it knows the pattern.
    OptionInfo entry{name, OPT_NONE, KIND_TEXT, argument, help};
    entry.path_field = field;
    return entry;
}

// The unit of a value that has one, for the programs that label figures with it.
constexpr OptionInfo with_unit(const char* unit, OptionInfo entry) {
    // entry is a copy made by value, so the wrapper works around any builder at compile time and
    // returns the changed row.
    entry.unit = unit;
    return entry;
}

// Names for the bool argument of real_option, so that a row shows at the call whether its minimum
// itself is accepted.
constexpr bool EXCLUSIVE = true;
constexpr bool INCLUSIVE = false;

// The options before the header parameters, in the order of the help text.
constexpr std::array LEADING_OPTIONS = {
    heading("General"),
    OptionInfo{"help", OPT_HELP, KIND_HELP, nullptr, "print this help and exit"},
    OptionInfo{"version", OPT_NONE, KIND_VERSION, nullptr, "print the version and exit"},
    OptionInfo{"list-options", OPT_NONE, KIND_LIST, nullptr,
               "print every option with its type, bounds and default, one a line, for "
               "programs that drive the generator, and exit"},
    OptionInfo{"check", OPT_NONE, KIND_CHECK, nullptr,
               "check the other options as a run would, each of them and together, then exit "
               "without writing anything: status 0 when a run would go on to write, 2 with "
               "the first error; --output may be left out"},
    output_option("output", OPT_OUTPUT, &GenOptions::output_path,
                  "the simulation file to write (required)"),
    output_option("path-loss", OPT_PATH_LOSS, &GenOptions::path_loss_path,
                  "also write a path loss trace for the same stations to FILE"),
    OptionInfo{"seed", OPT_SEED, KIND_SEED, "N",
               "seed of every random choice; the same options and seed give the same bytes"},

    heading("Stations"),
    with_unit("stations",
              int_option("stations", OPT_STATIONS, "N", &GenOptions::station_count, 0,
                         GEN_MAX_STATIONS, "number of stations, with the ids 0 to N-1")),
    choice_option("placement", "uniform|grid|chain", &PLACEMENT_CHOICE,
                  "uniform: uniformly random positions\n"
                  "grid: the centres of a grid of near-square cells, filled row by row\n"
                  "chain: evenly spaced along the horizontal centre line, ids in order"),
    choice_option("motion", "static|moving", &MOTION_CHOICE,
                  "static: every station at rest\n"
                  "moving: every station on a random heading at a random speed"),
    with_unit("length units/s",
              real_option("min-speed", "V", &GenOptions::min_speed, 0.0, INCLUSIVE, MAX_LENGTH,
                          "lowest speed of a moving station, length units per second")),
    with_unit("length units/s",
              real_option("max-speed", "V", &GenOptions::max_speed, 0.0, INCLUSIVE, MAX_LENGTH,
                          "highest speed of a moving station")),
    with_unit("share of the stations",
              real_option("leave-share", "F", &GenOptions::leave_share, 0.0, INCLUSIVE, 1.0,
                          "share of the stations (0 to 1) that head for the nearest edge and "
                          "leave\nthe area at a random time before the end time, whatever "
                          "--motion says")),

    heading("Mobility models (written as a velocity plan beside the scenario)"),
    choice_option("mobility", "straight|random-waypoint|random-direction|setdest",
                  &MOBILITY_CHOICE,
                  "straight: as --motion and --leave-share say, no plan\n"
                  "random-waypoint: to uniformly random waypoints at --speed, pausing "
                  "for --pause at each\n"
                  "random-direction: a random heading at --speed for --leg seconds, "
                  "reflected at the borders, then a --pause\n"
                  "setdest: the moves of the setdest trace --mobility-in\n"
                  "Bounded models keep every station inside the area; their stations "
                  "start at rest in the scenario and move from time 0 by the plan"),
    output_option("mobility-out", OPT_NONE, &GenOptions::mobility_out_path,
                  "the velocity plan to write, lines of 'time station vx vy' (required "
                  "with every --mobility but straight)"),
    path_option("mobility-in", OPT_NONE, &GenOptions::mobility_in_path,
                "the setdest trace of --mobility setdest; it sets the stations, their count "
                "and their start positions"),
    with_unit("length units/s",
              range_option("speed", &GenOptions::speed, 0.0, MAX_LENGTH,
                           "speeds of the legs, drawn uniformly; random-waypoint needs MIN "
                           "above 0")),
    with_unit("s", range_option("pause", &GenOptions::pause, 0.0, MAX_REAL,
                                "pause after each leg, drawn uniformly")),
    with_unit("s", range_option("leg", &GenOptions::leg, 0.0, MAX_REAL,
                                "random-direction: how long a station keeps one heading")),
    with_unit("s",
              real_option("warm-up", "T", &GenOptions::warm_up, 0.0, INCLUSIVE, MAX_REAL,
                          "random-waypoint: run the model T seconds before time 0, so that "
                          "speeds and positions start near the model's steady state")),
    with_unit("share of the stations",
              real_option("static-share", "F", &GenOptions::static_share, 0.0, INCLUSIVE, 1.0,
                          "share of the stations (0 to 1) that never move under "
                          "random-waypoint or random-direction")),

    heading("Traffic"),
    with_unit("flows",
              int_option("flows", OPT_NONE, "N", &GenOptions::flow_count, 0, 10000000,
                         "number of traffic flows")),
    choice_option("pattern", "random|sink|all-to-one|fixed", &PATTERN_CHOICE,
                  "random: each flow between a random pair of distinct stations\n"
                  "sink: each flow from a random station to the --sink station\n"
                  "all-to-one: one flow from every other station to --sink\n"
                  "fixed: one flow for each pair of --pairs"),
    int_option("sink", OPT_NONE, "ID", &GenOptions::sink_id, 0, GEN_MAX_STATIONS - 1,
               "destination of every flow under --pattern sink and all-to-one"),
    text_option("pairs", "FROM-TO,...", &GenOptions::pairs,
                "the flows of --pattern fixed, as station ids: 0-5,3-1"),
    choice_option("traffic", "cbr|poisson|on-off", &TRAFFIC_CHOICE,
                  "cbr: --packets packets per flow, --interval apart\n"
                  "poisson: arrivals at --rate per second up to the end time\n"
                  "on-off: --rate per second during on periods, none during off "
                  "periods, alternating up to the end time, on first"),
    with_unit("packets/s",
              real_option("rate", "R", &GenOptions::rate, 0.0, EXCLUSIVE, 1e9,
                          "packets per second of a poisson or on-off flow")),
    choice_option("periods", "exponential|pareto", &PERIODS_CHOICE,
                  "distribution of the on and off periods of on-off flows"),
    with_unit("s",
              real_option("on-time", "T", &GenOptions::on_time, 0.0, EXCLUSIVE, MAX_REAL,
                          "mean on period of an on-off flow, seconds")),
    with_unit("s",
              real_option("off-time", "T", &GenOptions::off_time, 0.0, EXCLUSIVE, MAX_REAL,
                          "mean off period of an on-off flow, seconds")),
    real_option("pareto-shape", "A", &GenOptions::pareto_shape, 1.0, EXCLUSIVE, 1e6,
                "shape of the Pareto periods; above 1, so that the mean exists"),
    with_unit("packets per flow",
              int_option("packets", OPT_NONE, "N", &GenOptions::packets_per_flow, 0, 10000000,
                         "Data packets per flow")),
    with_unit("bytes",
              int_option("payload", OPT_NONE, "BYTES", &GenOptions::payload_size, 0, INT_MAX32,
                         "payload size of every Data packet")),
    with_unit("s",
              real_option("start", "T", &GenOptions::start_time, 0.0, INCLUSIVE, MAX_REAL,
                          "time of the first packet of every flow, seconds")),
    with_unit("s",
              real_option("start-spread", "T", &GenOptions::start_spread, 0.0, INCLUSIVE,
                          MAX_REAL,
                          "each flow starts at a random offset from 0 up to T after --start")),
    with_unit("s",
              real_option("start-step", "T", &GenOptions::start_step, 0.0, INCLUSIVE, MAX_REAL,
                          "flow k (from 0) starts k x T later, besides its --start-spread "
                          "offset")),
    with_unit("s",
              real_option("interval", "T", &GenOptions::interval, 0.0, INCLUSIVE, MAX_REAL,
                          "seconds between the packets of one flow")),
    with_unit("hops",
              int_option("hops-limit", OPT_NONE, "N", &GenOptions::hops_limit, -1, INT_MAX32,
                         "hop limit of every Data packet; -1 for none")),

    heading("Simulation parameters (the header of the simulation file)"),
};

// ... and after them.
constexpr std::array TRAILING_OPTIONS = {
    heading("Path loss trace (with --path-loss)"),
    with_unit("s",
              real_option("frame-interval", "S", &GenOptions::frame_interval, 0.0, EXCLUSIVE,
                          MAX_REAL,
                          "one frame at every multiple of S seconds from 0 up to the end time")),
    real_option("variation", "F", &GenOptions::variation, 0.0, INCLUSIVE, 1.0,
                "each loss is path-loss-factor x distance^2 times a random factor\n"
                "from 1-F to 1+F, drawn anew for every pair and frame"),
    with_unit("bytes",
              bytes_option("max-trace-bytes", &GenOptions::max_trace_bytes,
                           "refuse a trace that may take more than BYTES bytes; its size is "
                           "bounded before anything is written, exactly but for the losses, "
                           "each counted as wide as the largest one the area allows")),
};

// Storage for a derived name. The table rows keep pointers into it, so it has to live as long as
// the program, which the constexpr array at namespace scope does.
struct OptionName {
    std::array<char, 32> text{};
};

// The option of a header parameter is named after its field, without "area_" and with '-'
// for '_': --width, --max-path-loss.
constexpr std::array<OptionName, PARAM_COUNT> PARAM_OPTION_NAMES = [] {
    // The array starts zeroed, so whatever the loop copies is followed by a terminator.
    std::array<OptionName, PARAM_COUNT> names{};
    constexpr std::string_view DROPPED = "area_";
    for (const ParamSpec& info : PARAM_TABLE) {
        std::string_view name = info.name;
        if (name.starts_with(DROPPED)) name.remove_prefix(DROPPED.size());
        // Indexed by the parameter's id rather than by its place in PARAM_TABLE, because
        // param_option looks the name up by id.
        OptionName& out = names[static_cast<std::size_t>(info.id)];
        // Stops one short of the 32 characters to keep the closing zero; a field name longer than
        // 31 characters after the prefix is dropped would be cut.
        for (std::size_t i = 0; i < name.size() && i + 1 < out.text.size(); ++i) {
            out.text[i] = name[i] == '_' ? '-' : name[i];
        }
    }
    return names;
}();

// Within the reader's bounds the generator sets its own: no negative value but for the
// reserved integer, an area of positive size whose positions fit an int, and reals no larger
// than MAX_REAL, so that every "%lf" stays short and exact.
constexpr OptionInfo param_option(const ParamSpec& info) {
    // The two area sides get bounds of their own further down, whatever the reader's table allows
    // for them.
    const bool area = info.id == PARAM_AREA_WIDTH || info.id == PARAM_AREA_HEIGHT;
    double min = info.lowest;
    bool min_exclusive = info.lowest_excluded;
    // A negative lower bound becomes 0 with 0 itself allowed. The exclusive mark has to go along
    // with it, since it belonged to the old bound: "greater than -1" must not turn into "greater
    // than 0".
    if (info.id != PARAM_RESERVED_INTEGER && min < 0.0) {
        min = 0.0;
        min_exclusive = false;
    }
    double max = info.highest;
    if (info.kind == PARAM_REAL && max > MAX_REAL) max = MAX_REAL;
    // Comes after the general clipping because it overrides the result: a side must be above 0 and
    // at most MAX_LENGTH.
    if (area) {
        min = 0.0;
        min_exclusive = true;
        max = MAX_LENGTH;
    }
    // parse_int knows only inclusive bounds, so an excluded integer bound moves up by one.
    // "Greater than 0" becomes "at least 1", and the error message and the option list then show 1
    // as well.
    if (info.kind == PARAM_INT && min_exclusive) {  // the next whole number
        min += 1.0;
        min_exclusive = false;
    }
    // The name points into PARAM_OPTION_NAMES, which must therefore be defined before this
    // function is evaluated for the table.
    OptionInfo entry{PARAM_OPTION_NAMES[static_cast<std::size_t>(info.id)].text.data(), OPT_NONE,
                     info.kind == PARAM_INT ? KIND_INT : KIND_REAL,
                     info.kind == PARAM_INT ? "N" : "X", info.description};
    // Sends the value to GenOptions::header[param] instead of a member of its own, so int_field
    // and real_field stay null for these rows.
    entry.in_header = true;
    entry.param = info.id;
    entry.min = min;
    entry.max = max;
    entry.min_exclusive = min_exclusive;
    entry.unit = info.unit;
    return entry;
}

// Every option once, in the order of the help text. Options without a short form get their
// codes from their position (see option_code).
constexpr auto OPTION_TABLE = [] {
    std::array<OptionInfo, LEADING_OPTIONS.size() + PARAM_TABLE.size() + TRAILING_OPTIONS.size()>
        all{};
    // Counts across the three loops, so the rows of the parts follow each other without a gap and
    // fill the array exactly.
    std::size_t next = 0;
    for (const OptionInfo& entry : LEADING_OPTIONS) all[next++] = entry;
    // These rows must follow LEADING_OPTIONS directly: its last entry is the heading under which
    // the help text prints them.
    for (const ParamSpec& info : PARAM_TABLE) all[next++] = param_option(info);
    for (const OptionInfo& entry : TRAILING_OPTIONS) all[next++] = entry;
    return all;
}();

// Gives each row a number that getopt can return and find_option can turn back into the row.
// "help" has its own code and keeps 'h'; "version" sits at index 2 without one and gets 256 + 2 =
// 258. The codes shift when rows are inserted, so they are good only within one run and must not
// be stored.
int option_code(std::size_t index) {
    const int code = OPTION_TABLE[index].code;
    return code != OPT_NONE ? code : OPT_LONG_ONLY + static_cast<int>(index);
}

// Evaluated at compile time to size the getopt array, so a new row needs no count to be changed by
// hand.
constexpr std::size_t count_options() {
    std::size_t count = 0;
    for (const OptionInfo& entry : OPTION_TABLE) count += entry.kind != KIND_HEADING ? 1 : 0;
    return count;
}

using LongOptions = std::array<option, count_options() + 1>;  // closed by an all-zero entry

// Builds the array that getopt_long scans. Its size is the number of real options plus one, so the
// last element is left all zero, and getopt_long needs that element to find the end.
LongOptions make_long_options() {
    LongOptions options{};
    std::size_t next = 0;
    for (std::size_t i = 0; i < OPTION_TABLE.size(); ++i) {
        const OptionInfo& entry = OPTION_TABLE[i];
        // A heading is skipped but its index is still used up. The code is therefore made from i
        // and not from next, in agreement with find_option.
        if (entry.kind == KIND_HEADING) continue;
        const bool flag = entry.kind == KIND_HELP || entry.kind == KIND_LIST ||
                          entry.kind == KIND_VERSION || entry.kind == KIND_CHECK;
        // The four flag kinds take no argument and the others require one. Nothing is declared
        // optional, which is why apply_option can read its text without a null test.
        const int has_arg = flag ? no_argument : required_argument;
        // The null flag pointer makes getopt_long return the code itself instead of storing it
        // somewhere.
        options[next++] = option{entry.name, has_arg, nullptr, option_code(i)};
    }
    return options;
}

// The reverse of option_code, by a linear search that is cheap for a table this short. Headings
// are left out, so apply_option does not get one from the parser. Returns null for a code that no
// row has.
const OptionInfo* find_option(int code) {
    for (std::size_t i = 0; i < OPTION_TABLE.size(); ++i) {
        if (OPTION_TABLE[i].kind != KIND_HEADING && option_code(i) == code) return &OPTION_TABLE[i];
    }
    return nullptr;
}

// The compiler checks every call's arguments against its format.
[[gnu::format(printf, 2, 3)]] void say(GenMessage* message, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    // Text longer than the buffer is cut and still terminated, so a long argument quoted in a
    // message can do no more than shorten it.
    std::vsnprintf(message->data(), message->size(), format, args);
    va_end(args);
}

// strtoll and strtod skip leading white space and accept an empty remainder; an argument
// must be the number alone.
bool starts_like_number(const char* text) {
    // The cast matters: std::isspace is undefined for a negative char, which a byte above 127 can
    // be. The test for empty text goes first, and it is also what lets the parsers detect "no
    // digits" just by looking at *end.
    return text[0] != '\0' && std::isspace(static_cast<unsigned char>(text[0])) == 0;
}

// Accepts a decimal integer from min to max, both included, and leaves *out alone on failure. A
// leading sign is allowed.
bool parse_int(const char* text, std::int64_t min, std::int64_t max, std::int64_t* out) {
    if (!starts_like_number(text)) return false;
    // strtoll sets errno on overflow but does not clear it on success, so an old error would
    // otherwise be taken for this one.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(text, &end, 10);
    // For "12x" the end pointer stops at 'x', and for "abc" it stays at 'a'; neither is the
    // terminator, so both are refused. A number beyond 64 bits is caught by errno before the
    // clamped value could pass as a real one.
    if (errno != 0 || *end != '\0' || value < min || value > max) return false;
    *out = value;
    return true;
}

// Reads the full unsigned 64-bit range, for seeds and for byte counts.
bool parse_seed(const char* text, std::uint64_t* out) {
    // strtoull accepts a minus sign and wraps the value: "-1" would come back as
    // 18446744073709551615 without an error. Signs are therefore refused before the call.
    if (!starts_like_number(text) || text[0] == '-' || text[0] == '+') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long value = std::strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0') return false;
    *out = value;
    return true;
}

// Parses one number and holds it against the row's bounds; *out changes only on success.
bool parse_real(const OptionInfo& entry, const char* text, double* out) {
    if (!starts_like_number(text)) return false;
    errno = 0;
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // strtod reads "inf" and "nan" without setting errno, so they need the separate finite test. A
    // value too large, such as 1e999, is caught by errno.
    if (errno != 0 || *end != '\0' || !std::isfinite(value)) return false;
    // With a minimum of 0, "0" fails when the minimum is excluded and passes when it is included.
    // The maximum below is included in either case.
    if (entry.min_exclusive ? !(value > entry.min) : !(value >= entry.min)) return false;
    if (!(value <= entry.max)) return false;
    *out = value;
    return true;
}

// "MIN:MAX", or one number for both ends.
bool parse_range(const OptionInfo& entry, const char* text, GenRange* out) {
    const char* colon = std::strchr(text, ':');
    // A copy of the row, so that parse_real can be reused for each end with the minimum itself
    // allowed.
    OptionInfo bound = entry;
    bound.min_exclusive = false;
    GenRange range{};
    if (colon == nullptr) {
        if (!parse_real(bound, text, &range.min)) return false;
        // A single number makes a range of no width: "5" means 5 to 5, a constant.
        range.max = range.min;
    } else {
        const std::string_view low{text, static_cast<std::size_t>(colon - text)};
        // strtod needs a terminated string, so the part before the colon is copied into 64 zeroed
        // characters. Refusing 64 or more keeps at least one zero behind the text.
        if (low.size() >= 64) return false;
        std::array<char, 64> first{};
        low.copy(first.data(), low.size());
        // "2:5" gives 2 and 5, while "5:2" fails the order test. ":5" fails on its empty first
        // part, and "1:2:3" fails because the second number stops at another colon. The result is
        // built in a local and stored only when both ends are good.
        if (!parse_real(bound, first.data(), &range.min) ||
            !parse_real(bound, colon + 1, &range.max) || range.min > range.max) {
            return false;
        }
    }
    *out = range;
    return true;
}

// Parses one argument by its row's kind and stores it through the row's field pointer. On failure
// it returns false with a message that names the option, its bounds and the text given. Paths and
// texts are stored as pointers to the argument, so argv must outlive the options.
bool apply_option(const OptionInfo& entry, const char* text, GenOptions* options,
                  GenMessage* message) {
    switch (entry.kind) {
        case KIND_RANGE:
            if (!parse_range(entry, text, &(options->*entry.range_field))) {
                say(message,
                    "--%s expects MIN:MAX, two numbers from %g to %g with MIN no greater than "
                    "MAX, not '%s'",
                    entry.name, entry.min, entry.max, text);
                return false;
            }
            return true;
        case KIND_TEXT:
            // Anything goes at this point, even an empty text; its meaning depends on other
            // options that may not have been read yet.
            options->*entry.path_field = text;
            return true;
        case KIND_PATH:
            if (text[0] == '\0') {
                say(message, "--%s expects a file name, not an empty argument", entry.name);
                return false;
            }
            options->*entry.path_field = text;
            return true;
        case KIND_SEED:
        // Both kinds use the whole 64-bit range, so the row's min and max are not consulted and
        // the message prints the type's limits instead.
        case KIND_BYTES:
            if (!parse_seed(text, entry.kind == KIND_SEED ? &options->seed
                                                          : &(options->*entry.bytes_field))) {
                say(message, "--%s expects an integer from 0 to %" PRIu64 ", not '%s'",
                    entry.name, std::numeric_limits<std::uint64_t>::max(), text);
                return false;
            }
            return true;
        case KIND_INT: {
            // Cast back from the doubles of the row, so that the comparison and the message both
            // work in whole numbers.
            const auto min = static_cast<std::int64_t>(entry.min);
            const auto max = static_cast<std::int64_t>(entry.max);
            std::int64_t value = 0;
            if (!parse_int(text, min, max, &value)) {
                say(message, "--%s expects an integer from %" PRId64 " to %" PRId64 ", not '%s'",
                    entry.name, min, max, text);
                return false;
            }
            if (entry.in_header) {
                // Header values share one array of doubles, whatever their kind; an integer
                // parameter goes in as a whole-valued double and format_default casts it back.
                options->header[static_cast<std::size_t>(entry.param)] = static_cast<double>(value);
            } else {
                // The narrowing keeps the value because parse_int has just held it within the
                // row's bounds, which must lie in the int32 range for that reason.
                options->*entry.int_field = static_cast<std::int32_t>(value);
            }
            return true;
        }
        case KIND_REAL:
            if (!parse_real(entry, text,
                            entry.in_header
                                ? &options->header[static_cast<std::size_t>(entry.param)]
                                : &(options->*entry.real_field))) {
                say(message, "--%s expects a number %s %g and at most %g, not '%s'", entry.name,
                    entry.min_exclusive ? "greater than" : "of at least", entry.min, entry.max,
                    text);
                return false;
            }
            return true;
        case KIND_CHOICE:
            // The name must match in full and in the same case; the index at which it is found
            // becomes the enum value.
            for (std::int32_t i = 0; i < entry.choice->count; ++i) {
                if (std::strcmp(text, entry.choice->names[i]) == 0) {
                    entry.choice->store(options, i);
                    return true;
                }
            }
            // The argument text of the row doubles as the list of choices in this message. It is
            // written by hand, so it has to be kept in line with the name array when a choice is
            // added.
            say(message, "--%s expects %s, not '%s'", entry.name, entry.argument, text);
            return false;
        // Nothing to store. gen_parse_options acts on the four flags before it gets here, and
        // find_option does not return headings.
        case KIND_HEADING:
        case KIND_HELP:
        case KIND_LIST:
        case KIND_VERSION:
        case KIND_CHECK:
            break;
    }
    return true;
}

// The default of one option as the help text shows it, or an empty text.
void format_default(const OptionInfo& entry, const GenOptions& defaults, char* text,
                    std::size_t size) {
    // The empty text is how callers learn that an option has no default: the help text then leaves
    // out its "(default: ...)".
    text[0] = '\0';
    switch (entry.kind) {
        case KIND_SEED:
            std::snprintf(text, size, "%" PRIu64, defaults.seed);
            break;
        case KIND_BYTES:
            std::snprintf(text, size, "%" PRIu64, defaults.*entry.bytes_field);
            break;
        case KIND_INT:
            // Both arms of the conditional must be int for "%d", hence the cast of the header's
            // double.
            std::snprintf(text, size, "%d",
                          entry.in_header
                              ? static_cast<std::int32_t>(
                                    defaults.header[static_cast<std::size_t>(entry.param)])
                              : defaults.*entry.int_field);
            break;
        case KIND_REAL:
            std::snprintf(text, size, "%g",
                          entry.in_header ? defaults.header[static_cast<std::size_t>(entry.param)]
                                          : defaults.*entry.real_field);
            break;
        case KIND_CHOICE:
            // load gives the enum value as an index into the names, the opposite of what
            // apply_option does with store.
            std::snprintf(text, size, "%s", entry.choice->names[entry.choice->load(defaults)]);
            break;
        case KIND_RANGE:
            std::snprintf(text, size, "%g:%g", (defaults.*entry.range_field).min,
                          (defaults.*entry.range_field).max);
            break;
        // Texts and paths are unset by default and flags have no value, so these leave the empty
        // text in place.
        case KIND_TEXT:
        case KIND_HEADING:
        case KIND_HELP:
        case KIND_LIST:
        case KIND_VERSION:
        case KIND_CHECK:
        case KIND_PATH:
            break;
    }
}

// Prints text from the help column on, word by word within the line width; a '\n' in the
// text starts a new line. column is where the cursor stands when it is called.
void print_wrapped(std::FILE* out, const char* text, int column) {
    constexpr int HELP_COLUMN = 34;
    constexpr int LINE_WIDTH = 79;
    bool line_empty = true;
    // Captures by reference, because it has to reset both the cursor column and the mark that no
    // space is due before the next word.
    auto new_line = [&] {
        std::fprintf(out, "\n%*s", HELP_COLUMN, "");
        column = HELP_COLUMN;
        line_empty = true;
    };
    // A label that reaches the help column leaves no room beside it, so the text begins on the
    // next line; a shorter label is padded up to column 34.
    if (column >= HELP_COLUMN) {
        new_line();
    } else {
        std::fprintf(out, "%*s", HELP_COLUMN - column, "");
        column = HELP_COLUMN;
    }
    for (const char* word = text; *word != '\0';) {
        if (*word == '\n') {
            new_line();
            ++word;
            continue;
        }
        // Spaces in the source text only separate words, so several in a row print as one.
        if (*word == ' ') {
            ++word;
            continue;
        }
        const int length = static_cast<int>(std::strcspn(word, " \n"));
        // The 1 stands for the space before the word. At column 70 a word of 8 letters ends at 79
        // and stays, while one of 9 would reach 80 and moves down. The first word of a line is
        // printed whatever its length, since a new line would not make more room for it.
        if (!line_empty && column + 1 + length > LINE_WIDTH) new_line();
        std::fprintf(out, "%s%.*s", line_empty ? "" : " ", length, word);
        column += length + (line_empty ? 0 : 1);
        line_empty = false;
        word += length;
    }
    std::fprintf(out, "\n");
}

// The size bound is counted in 64 bits; a product that does not fit stays at the top.
std::uint64_t saturated_product(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t TOP = std::numeric_limits<std::uint64_t>::max();
    // Dividing first tells whether the product would overflow without computing it; a is tested
    // against 0 beforehand so that the division is defined.
    return a != 0 && b > TOP / a ? TOP : a * b;
}

std::uint64_t saturated_sum(std::uint64_t a, std::uint64_t b) {
    constexpr std::uint64_t TOP = std::numeric_limits<std::uint64_t>::max();
    // TOP - a cannot wrap, so the comparison is exact where testing a + b would already have
    // overflowed.
    return b > TOP - a ? TOP : a + b;
}

// The bytes of "%lf" for a value, as the trace writes it.
std::uint64_t printed_width(double value) {
    // With no buffer and size 0, snprintf only returns the length it would write. 12.5 prints as
    // "12.500000" and gives 9.
    const int width = std::snprintf(nullptr, 0, "%lf", value);
    return width > 0 ? static_cast<std::uint64_t>(width) : 0;
}

// The widths of the times of the frames 0 to frames-1 together. A time grows with its frame
// and its width with the time, so each width holds one run of frames, whose end a binary
// search finds: a few dozen formatted numbers for a million frames.
std::uint64_t time_widths(std::int64_t frames, double interval) {
    // Multiplies the frame number by the interval rather than adding up intervals, so that any
    // frame's time can be asked for directly and no rounding error builds up.
    auto width_of = [interval](std::int64_t frame) {
        return printed_width(static_cast<double>(frame) * interval);
    };
    std::uint64_t total = 0;
    // Each pass handles one run of equal width. With an interval of 1 and 12 frames, frames 0 to 9
    // take 8 bytes each and frames 10 and 11 take 9, so the total is 80 + 18 = 98. No frames give
    // 0.
    for (std::int64_t first = 0; first < frames;) {
        const std::uint64_t width = width_of(first);
        std::int64_t last = first;
        std::int64_t beyond = frames;  // the first frame known to be wider, or the end
        // Throughout the search, last has the width of the run and beyond is either wider or past
        // the end. When they are neighbours, last is the final frame of the run.
        while (beyond - last > 1) {
            // Strictly between last and beyond as long as they are more than one apart, so each
            // step shrinks the gap and the search ends.
            const std::int64_t middle = last + (beyond - last) / 2;
            if (width_of(middle) == width) {
                last = middle;
            } else {
                beyond = middle;
            }
        }
        total = saturated_sum(total, saturated_product(static_cast<std::uint64_t>(last - first + 1), width));
        // Starts the next run behind the one just counted. last is never below first, so the outer
        // loop always advances.
        first = last + 1;
    }
    return total;
}

// The digits of the ids 0 to count-1 together.
std::uint64_t id_digits(std::uint64_t count) {
    std::uint64_t digits = 0;
    std::uint64_t width = 1;
    // Each pass covers the ids from low up to high that share a digit count. For 12 ids that is 10
    // x 1 for 0 to 9 plus 2 x 2 for 10 and 11, 14 in all. The count comes from a 32-bit station
    // number, so high stays far from overflowing.
    for (std::uint64_t low = 0, high = 10; low < count; low = high, high *= 10, ++width) {
        digits += ((count < high ? count : high) - low) * width;
    }
    return digits;
}

// A byte count in decimal units for a message: "1.2 TB", "680 MB", "1 GB".
void format_size(std::uint64_t bytes, char* text, std::size_t size) {
    constexpr std::array<const char*, 7> UNITS = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
    auto value = static_cast<double>(bytes);
    std::size_t unit = 0;
    // Stops at the last unit even if the value is still large; the greatest 64-bit count comes to
    // about 18 EB, so the list is long enough.
    while (value >= 1000.0 && unit + 1 < UNITS.size()) {
        value /= 1000.0;
        ++unit;
    }
    // Below 1000 the count is printed as the exact integer, not through the double.
    if (unit == 0) {
        std::snprintf(text, size, "%" PRIu64 " bytes", bytes);
    } else if (value < 10.0) {
        // One decimal is shown below 10 and none above: 1230000000000 becomes "1.2 TB" and
        // 680400000 becomes "680 MB".
        std::snprintf(text, size, "%.1f", value);
        const std::size_t length = std::strlen(text);
        // Drops a decimal that says nothing, so "1.0" reads "1". A value such as 9.96 rounds to
        // "10.0" and loses its ".0" the same way.
        if (length >= 2 && std::strcmp(text + length - 2, ".0") == 0) text[length - 2] = '\0';
        const std::size_t used = std::strlen(text);
        std::snprintf(text + used, size - used, " %s", UNITS[unit]);
    } else {
        std::snprintf(text, size, "%.0f %s", value, UNITS[unit]);
    }
}

// Declared ahead because check_options uses it here, while its definition follows further down in
// the reopened unnamed namespace, which is the same namespace.
Result check_trace_size(const GenOptions& o, GenMessage* message);

// Compares the names as they were typed, without asking the file system. A name that was not given
// matches nothing, which spares the callers their null tests.
bool same_path(const char* a, const char* b) {
    return a != nullptr && b != nullptr && std::strcmp(a, b) == 0;
}

// Finds combinations of options that a mobility model needs or cannot work with. It runs without
// knowing the station count, so it also serves setdest, where that count comes from the trace.
Result check_mobility(const GenOptions& o, bool output_required, GenMessage* message) {
    const char* model = MOBILITY_NAMES[static_cast<std::size_t>(o.mobility)];
    if (o.mobility == MOBILITY_STRAIGHT) {
        if (o.mobility_out_path != nullptr) {
            say(message, "--mobility-out needs a --mobility other than straight");
            return RES_INVALID_ARGUMENT;
        }
        if (o.static_share > 0.0) {
            say(message, "--static-share needs --mobility random-waypoint or random-direction");
            return RES_INVALID_ARGUMENT;
        }
    } else {
        // Only a real run needs the plan's file name. With --check, output_required is false and
        // the option may be missing, just like --output.
        if (output_required && o.mobility_out_path == nullptr) {
            say(message, "--mobility %s writes a velocity plan: give --mobility-out FILE", model);
            return RES_INVALID_ARGUMENT;
        }
        if (o.motion == MOTION_MOVING || o.leave_share > 0.0) {
            say(message, "--mobility %s moves the stations itself: leave out --motion moving "
                "and --leave-share", model);
            return RES_INVALID_ARGUMENT;
        }
        if (o.path_loss_path != nullptr) {
            say(message, "under a path loss trace stations do not move: --mobility %s and "
                "--path-loss do not go together", model);
            return RES_INVALID_ARGUMENT;
        }
        // The path loss file needs no comparison here, since the test above has already refused
        // --path-loss with these models.
        if (same_path(o.mobility_out_path, o.output_path) ||
            same_path(o.mobility_out_path, o.mobility_in_path)) {
            // Either name may be the one that clashes; the same comparison is repeated to pick the
            // option to report.
            say(message, "--mobility-out names the same file '%s' as --%s", o.mobility_out_path,
                same_path(o.mobility_out_path, o.output_path) ? "output" : "mobility-in");
            return RES_INVALID_ARGUMENT;
        }
    }
    if (o.mobility == MOBILITY_SETDEST) {
        if (o.mobility_in_path == nullptr) {
            say(message, "--mobility setdest reads a setdest trace: give --mobility-in FILE");
            return RES_INVALID_ARGUMENT;
        }
        // The count alone cannot show this, because it has a default. The flag records that
        // --stations was really given.
        if (o.station_count_given) {
            say(message, "--mobility setdest takes the stations from the trace: leave out "
                "--stations");
            return RES_INVALID_ARGUMENT;
        }
        // The test in the straight branch does not cover setdest, whose stations follow their
        // trace; so only the two random models are left to accept a static share.
        if (o.static_share > 0.0) {
            say(message, "--static-share needs --mobility random-waypoint or random-direction");
            return RES_INVALID_ARGUMENT;
        }
    } else if (o.mobility_in_path != nullptr) {
        say(message, "--mobility-in needs --mobility setdest");
        return RES_INVALID_ARGUMENT;
    }
    // Written as a negated comparison so that a NaN fails as well, which matters for callers that
    // fill GenOptions without the parser.
    if (o.mobility == MOBILITY_RANDOM_WAYPOINT && !(o.speed.min > 0.0)) {
        say(message, "--mobility random-waypoint needs a lowest --speed above 0, or the mean "
            "speed decays towards 0 as stations stall on long legs");
        return RES_INVALID_ARGUMENT;
    }
    // Only the upper end has to be above 0; a range such as 0:10 passes.
    if (o.mobility == MOBILITY_RANDOM_DIRECTION && !(o.leg.max > 0.0)) {
        say(message, "--mobility random-direction needs a longest --leg above 0");
        return RES_INVALID_ARGUMENT;
    }
    if (o.warm_up > 0.0 && o.mobility != MOBILITY_RANDOM_WAYPOINT) {
        say(message, "--warm-up needs --mobility random-waypoint");
        return RES_INVALID_ARGUMENT;
    }
    return RES_SUCCESS;
}

// Compares --pairs with --pattern and nothing else. Whether the pairs are well formed and name
// existing stations is left to gen_check_traffic_stations, which knows the station count.
Result check_traffic_model(const GenOptions& o, GenMessage* message) {
    if (o.pairs != nullptr && o.pattern != PATTERN_FIXED) {
        say(message, "--pairs needs --pattern fixed");
        return RES_INVALID_ARGUMENT;
    }
    // An empty text counts as missing, since the parser lets --pairs '' through.
    if (o.pattern == PATTERN_FIXED && (o.pairs == nullptr || o.pairs[0] == '\0')) {
        say(message, "--pattern fixed needs the flows in --pairs FROM-TO,...");
        return RES_INVALID_ARGUMENT;
    }
    return RES_SUCCESS;
}

Result check_traffic_stations(const GenOptions& o, GenMessage* message) {
    return gen_check_traffic_stations(&o, message);
}

// What gen_options_check checks; a check run needs no file to write.
Result check_options(const GenOptions& o, bool output_required, GenMessage* message) {
    (*message)[0] = '\0';
    if (output_required && o.output_path == nullptr) {
        say(message, "no simulation file to write: give --output FILE");
        return RES_INVALID_ARGUMENT;
    }
    // output_path may still be null in a check run, so it is tested before strcmp sees it.
    if (o.path_loss_path != nullptr && o.output_path != nullptr &&
        std::strcmp(o.path_loss_path, o.output_path) == 0) {
        say(message, "--output and --path-loss name the same file '%s'", o.output_path);
        return RES_INVALID_ARGUMENT;
    }
    if (o.min_speed > o.max_speed) {
        say(message, "--min-speed %g is above --max-speed %g", o.min_speed, o.max_speed);
        return RES_INVALID_ARGUMENT;
    }
    // The first error ends the checks, so the message describes that one and is not overwritten by
    // a later test.
    if (Result r = check_mobility(o, output_required, message); r != RES_SUCCESS) return r;
    if (Result r = check_traffic_model(o, message); r != RES_SUCCESS) return r;
    // A setdest trace gives the station count; the checks that need it wait for the import.
    if (o.mobility == MOBILITY_SETDEST) return check_trace_size(o, message);
    // Ends in check_trace_size too, so the limits on the trace are tested on both ways out of this
    // function.
    return check_traffic_stations(o, message);
}

}  // namespace

// Checks what depends on the station count: the pairs, the amount of traffic and the sink. It is
// callable on its own for the time after a setdest import has filled in the count. Clears the
// message first and returns RES_INVALID_ARGUMENT with a text when a limit is broken.
Result gen_check_traffic_stations(const GenOptions* options, GenMessage* message) {
    if (options == nullptr || message == nullptr) return RES_INVALID_ARGUMENT;
    (*message)[0] = '\0';
    const GenOptions& o = *options;
    if (o.pattern == PATTERN_FIXED) {
        // The parsed pairs are dropped at the end of the block; only the verdict and its message
        // are wanted here.
        std::vector<GenPair> pairs;
        try {
            if (!gen_parse_pairs(o.pairs, o.station_count, &pairs, message)) {
                return RES_INVALID_ARGUMENT;
            }
        } catch (const std::bad_alloc&) {
            // The message stays empty in this case, so a caller has to go by the result code.
            return RES_OUT_OF_MEMORY;
        }
    }
    // Widened to 64 bits before it is multiplied below. With 10000000 flows of 10000000 packets
    // the product is 1e14, far too large for an int32 but well within an int64.
    const std::int64_t flows = gen_flow_count(&o);
    // An exact count for cbr. For the random models it is only the number of flows, and serves
    // further down to tell whether there is any traffic at all.
    const std::int64_t items =
        o.traffic_model == TRAFFIC_CBR ? flows * o.packets_per_flow : flows;
    if (o.traffic_model == TRAFFIC_CBR && items > GEN_MAX_TRAFFIC_ITEMS) {
        say(message, "--flows x --packets is %" PRId64 " traffic items, more than %" PRId64,
            items, GEN_MAX_TRAFFIC_ITEMS);
        return RES_INVALID_ARGUMENT;
    }
    if (o.traffic_model != TRAFFIC_CBR) {
        // The mean count; a draw that runs over the limit fails when the traffic is made.
        const double span = o.header[PARAM_END_TIME] - o.start_time;
        // The share of time a flow is sending: with 1 s on and 3 s off on average it is 0.25. A
        // poisson flow sends throughout.
        const double busy = o.traffic_model == TRAFFIC_ON_OFF
                                ? o.on_time / (o.on_time + o.off_time)
                                : 1.0;
        // 10 flows at 100 packets/s over 60 s with a busy share of 0.25 make 10 x 100 x 60 x 0.25
        // = 15000 items. A start after the end time makes the span negative, which counts as none
        // instead of giving a negative mean.
        const double mean = static_cast<double>(flows) * o.rate * (span > 0.0 ? span : 0.0) * busy;
        // Half the limit, because the mean is only a forecast and the actual draw may well come
        // out above it.
        if (mean > static_cast<double>(GEN_MAX_TRAFFIC_ITEMS) / 2.0) {
            say(message,
                "%d flows at --rate %g up to the end time make %.3g traffic items on average, "
                "more than %" PRId64,
                static_cast<std::int32_t>(flows), o.rate, mean, GEN_MAX_TRAFFIC_ITEMS / 2);
            return RES_INVALID_ARGUMENT;
        }
        // One on period and the off period after it count together: 100 s at 1 s on and 3 s off
        // give 25 per flow. This is limited apart from the packets, because a low rate with very
        // short periods has few packets but many periods.
        const double periods = o.traffic_model == TRAFFIC_ON_OFF && span > 0.0
                                   ? static_cast<double>(flows) * span / (o.on_time + o.off_time)
                                   : 0.0;
        if (periods > static_cast<double>(GEN_MAX_PERIODS)) {
            say(message,
                "--on-time and --off-time give %.3g on/off periods up to the end time, more "
                "than %" PRId64,
                periods, GEN_MAX_PERIODS);
            return RES_INVALID_ARGUMENT;
        }
    }
    // Without traffic any station count is fine, even none, so this test and the one for the sink
    // apply only when there are items.
    if (items > 0 && o.station_count < 2) {
        say(message, "traffic needs at least 2 stations, not %d", o.station_count);
        return RES_INVALID_ARGUMENT;
    }
    // The upper bound in the option's row is the general station limit; only here is the sink held
    // against the stations that really exist.
    if (items > 0 && (o.pattern == PATTERN_SINK || o.pattern == PATTERN_ALL_TO_ONE) &&
        o.sink_id >= o.station_count) {
        say(message, "--sink %d names no station (the ids run from 0 to %d)", o.sink_id,
            o.station_count - 1);
        return RES_INVALID_ARGUMENT;
    }
    return check_trace_size(o, message);
}

namespace {

// Passes at once when no path loss trace is asked for. Otherwise it limits first the frames and
// then the bytes, before any file is written.
Result check_trace_size(const GenOptions& o, GenMessage* message) {
    // Has to come first: gen_frame_count stops at one above the limit, so a size worked out from
    // such a count would be too small.
    if (o.path_loss_path != nullptr && gen_frame_count(&o) > GEN_MAX_FRAMES) {
        say(message, "--end-time / --frame-interval gives more than %" PRId64 " frames",
            GEN_MAX_FRAMES);
        return RES_INVALID_ARGUMENT;
    }
    if (o.path_loss_path != nullptr) {
        const std::uint64_t bound = gen_path_loss_size_bound(&o);
        // A bound equal to the limit still passes.
        if (bound > o.max_trace_bytes) {
            std::array<char, 32> size{};
            std::array<char, 32> limit{};
            format_size(bound, size.data(), size.size());
            format_size(o.max_trace_bytes, limit.data(), limit.size());
            // The top value means that the saturated arithmetic ran out of range, so the true size
            // is unknown and the message says "more than" instead of giving a figure.
            if (bound == std::numeric_limits<std::uint64_t>::max()) {
                say(message,
                    "the path loss trace may take more than %" PRIu64
                    " bytes, above the limit of %s; raise it with --max-trace-bytes",
                    bound, limit.data());
            } else {
                say(message,
                    "the path loss trace would take up to %s (%" PRIu64
                    " bytes), above the limit of %s; raise it with --max-trace-bytes",
                    size.data(), bound, limit.data());
            }
            return RES_INVALID_ARGUMENT;
        }
    }
    return RES_SUCCESS;
}

}  // namespace

// The number of flows the pattern implies, which is --flows only for random and sink. Null options
// give 0.
std::int32_t gen_flow_count(const GenOptions* options) {
    if (options == nullptr) return 0;
    switch (options->pattern) {
        case PATTERN_ALL_TO_ONE:
            // Each station but the sink sends one flow; with one station or none there is nobody
            // to send.
            return options->station_count > 1 ? options->station_count - 1 : 0;
        case PATTERN_FIXED: {
            // One more than the commas, so "0-5,3-1" counts 2. The syntax is not looked at, so the
            // count is right only for a text that gen_parse_pairs accepts.
            std::int32_t count = options->pairs != nullptr && options->pairs[0] != '\0' ? 1 : 0;
            for (const char* c = options->pairs; c != nullptr && *c != '\0'; ++c) {
                count += *c == ',' ? 1 : 0;
            }
            return count;
        }
        case PATTERN_RANDOM:
        case PATTERN_SINK:
            break;
    }
    return options->flow_count;
}

// Reads the text from left to right into out, which is cleared first: "0-5,3-1" gives the pairs 0
// to 5 and 3 to 1. On failure it returns false with a message, and out may then hold the pairs
// read before the bad one. Growing the vector can throw std::bad_alloc, which is left to the
// caller.
bool gen_parse_pairs(const char* text, std::int32_t station_count, std::vector<GenPair>* out,
                     GenMessage* message) {
    if (out == nullptr || message == nullptr) return false;
    out->clear();
    if (text == nullptr || text[0] == '\0') {
        say(message, "--pattern fixed needs the flows in --pairs FROM-TO,...");
        return false;
    }
    // Reads one id and moves the cursor behind its digits. Only digits are taken, no sign or
    // space, because '-' is the separator.
    auto id_at = [](const char** cursor, std::int32_t* id) {
        const char* start = *cursor;
        std::int64_t value = 0;
        // Reading stops as soon as the value is above the limit, so a long row of digits cannot
        // overflow the 64-bit value.
        while (**cursor >= '0' && **cursor <= '9' && value <= GEN_MAX_STATIONS) {
            value = value * 10 + (**cursor - '0');
            ++*cursor;
        }
        *id = static_cast<std::int32_t>(value);
        // False when there was no digit or the number is too large, so the narrowed id above is
        // used only when it is in range.
        return *cursor != start && value <= GEN_MAX_STATIONS && !(**cursor >= '0' && **cursor <= '9');
    };
    for (const char* cursor = text;;) {
        GenPair pair;
        const char* item = cursor;
        // Evaluated strictly from left to right: the '-' is stepped over only after it has been
        // seen, and the second id is read only then. A trailing comma fails, since the next item
        // has no digits.
        if (!id_at(&cursor, &pair.from) || *cursor != '-' || (++cursor, !id_at(&cursor, &pair.to)) ||
            (*cursor != ',' && *cursor != '\0')) {
            // Quotes just the item at fault, up to its comma and at most 40 characters of it, so
            // the rest of a long list does not fill the message.
            const std::size_t length = std::strcspn(item, ",");
            say(message, "--pairs expects FROM-TO,... of station ids, not '%.*s'",
                static_cast<int>(length < 40 ? length : 40), item);
            return false;
        }
        // A flow needs two different stations. The same pair may appear more than once, as nothing
        // here compares items.
        if (pair.from == pair.to) {
            say(message, "--pairs pairs station %d with itself", pair.from);
            return false;
        }
        if (pair.from >= station_count || pair.to >= station_count) {
            say(message, "--pairs %d-%d names no station (the ids run from 0 to %d)", pair.from,
                pair.to, station_count - 1);
            return false;
        }
        out->push_back(pair);
        // The item ended either at the terminator or at a comma; a comma is stepped over and
        // another item must follow.
        if (*cursor == '\0') break;
        ++cursor;
    }
    return true;
}

// Counts the frames at 0, 1, 2 ... times the interval up to the end time. With an end of 10 and an
// interval of 3 the quotient is 3, and the frames at 0, 3, 6 and 9 make 4.
std::int64_t gen_frame_count(const GenOptions* options) {
    // The negated comparison turns away a NaN along with 0 and negative intervals, so the division
    // below has a proper divisor.
    if (options == nullptr || !(options->frame_interval > 0.0)) return 0;
    const double last = std::floor(options->header[PARAM_END_TIME] / options->frame_interval);
    if (!(last >= 0.0)) return 0;
    // One above the limit stands for "too many", which is all check_trace_size needs. Returning
    // here also keeps a huge quotient away from the cast, where it would be undefined.
    if (last >= static_cast<double>(GEN_MAX_FRAMES)) return GEN_MAX_FRAMES + 1;
    // The extra one is the frame at time 0.
    auto count = static_cast<std::int64_t>(last) + 1;
    // The division may round up across a whole multiple; frame times never pass the end time.
    while (count > 1 && static_cast<double>(count - 1) * options->frame_interval >
                            options->header[PARAM_END_TIME]) {
        --count;
    }
    return count;
}

// The check for a real run, in which --output and any needed --mobility-out must be given. A
// --check run goes through check_options directly with that demand switched off.
Result gen_options_check(const GenOptions* options, GenMessage* message) {
    if (options == nullptr || message == nullptr) return RES_INVALID_ARGUMENT;
    return check_options(*options, true, message);
}

// An upper bound in bytes, worked out without producing a single record. Times and ids are counted
// exactly; each loss is taken as wide as the largest possible. The sums and products saturate, so
// a size beyond 64 bits comes out as the maximum and not as a small wrapped number.
std::uint64_t gen_path_loss_size_bound(const GenOptions* options) {
    // Must precede the cast below, which would turn a negative count into a huge one.
    if (options == nullptr || options->station_count <= 0) return 0;
    const GenOptions& o = *options;
    const auto stations = static_cast<std::uint64_t>(o.station_count);
    const std::int64_t frames = gen_frame_count(&o);
    // Every record is "TIME ID", a space and a loss per column, and a line end.
    const std::uint64_t times = time_widths(frames, o.frame_interval);
    // Each frame has one record per station, with 2 bytes for the space before the id and the line
    // end. For 2 stations and the single frame 0.000000 that is (8 + 2) x 2, plus 2 digits of ids,
    // 22 bytes before the losses.
    const std::uint64_t rows = saturated_sum(
        saturated_product(saturated_sum(times, 2 * static_cast<std::uint64_t>(frames)), stations),
        saturated_product(id_digits(stations), static_cast<std::uint64_t>(frames)));
    // Positions lie within the area, so no pair is further apart than its diagonal. The margin
    // covers the rounding of the product, and the rounding to six decimals that may carry
    // into one more digit.
    const double width = o.header[PARAM_AREA_WIDTH];
    const double height = o.header[PARAM_AREA_HEIGHT];
    // Loss grows with the squared distance, so the squared diagonal is used as it is and no root
    // is needed. A 100 x 100 area with factor 1 and variation 0.5 gives 20000 x 1.5 = 30000.
    const double largest = o.header[PARAM_PATH_LOSS_FACTOR] * (width * width + height * height) *
                           (1.0 + o.variation);
    // The leading 1 is the space before each loss. For a largest loss of 30000 the widened value
    // prints as "30001.000030", 12 characters, so 13 bytes are counted.
    const std::uint64_t loss = 1 + printed_width(largest * (1.0 + 1e-9) + 1.0);
    // A record holds one loss per station, its own column included, so a frame has stations x
    // stations of them.
    const std::uint64_t losses = saturated_product(
        saturated_product(saturated_product(stations, stations), static_cast<std::uint64_t>(frames)),
        loss);
    return saturated_sum(rows, losses);
}

// Parses argv into options, which are first reset to the defaults, and then checks them together.
// The outcome tells the caller whether to run, only check, print something or report the message.
// The options hold pointers into argv, and getopt's global state is used, so two calls must not
// run at the same time.
GenParseOutcome gen_parse_options(int argc, char** argv, GenOptions* options,
                                  GenMessage* message) {
    if (options == nullptr || message == nullptr) return GEN_PARSE_ERROR;
    *options = GenOptions{};
    (*message)[0] = '\0';
    // Has to stay alive through the whole loop, since getopt_long reads it on each call.
    const LongOptions long_options = make_long_options();
    bool check_only = false;
    optind = 0;  // 0, not 1: glibc then also forgets what an earlier scan left behind
    opterr = 0;  // every message is ours
    for (;;) {
        // The leading ':' makes getopt_long return ':' for a missing argument, apart from '?' for
        // an unknown option. The letters here repeat the short codes of OptionCode and must be
        // extended with them; a ':' after a letter means it takes an argument.
        const int code = getopt_long(argc, argv, ":ho:p:s:n:", long_options.data(), nullptr);
        if (code == -1) break;
        if (getopt_error_message(code, argc, argv, message->data(), message->size())) {
            return GEN_PARSE_ERROR;
        }
        const OptionInfo* entry = find_option(code);
        if (entry == nullptr) {
            say(message, "unknown option '%s'",
                optind > 0 && optind <= argc ? argv[optind - 1] : "");
            return GEN_PARSE_ERROR;
        }
        // Help, version and list end the parse at once: what follows on the line is not read and
        // the combined checks do not run. An error in an earlier option still comes first.
        if (entry->kind == KIND_HELP) return GEN_PARSE_HELP;
        if (entry->kind == KIND_VERSION) return GEN_PARSE_VERSION;
        if (entry->kind == KIND_LIST) return GEN_PARSE_LIST;
        if (entry->kind == KIND_CHECK) {
            // Only remembered, so that the options after --check are parsed and checked as well.
            check_only = true;
            continue;
        }
        // A repeated option simply stores again, so its last value holds, but each occurrence must
        // be valid in itself.
        if (!apply_option(*entry, optarg, options, message)) return GEN_PARSE_ERROR;
        // Recognises --stations by the field its row writes. Rows without an int_field hold null
        // there and do not match.
        if (entry->int_field == &GenOptions::station_count) options->station_count_given = true;
    }
    // getopt_long leaves arguments that belong to no option from optind on. The generator takes
    // none, so the first of them is an error.
    if (optind < argc) {
        say(message, "unexpected argument '%s'", argv[optind]);
        return GEN_PARSE_ERROR;
    }
    // The combined checks wait until the whole line is read, so the order of the options does not
    // matter.
    if (check_options(*options, !check_only, message) != RES_SUCCESS) return GEN_PARSE_ERROR;
    return check_only ? GEN_PARSE_CHECK : GEN_PARSE_RUN;
}

void gen_print_help(std::FILE* out, const char* invocation_name) {
    const char* name = invocation_name != nullptr ? invocation_name : "quillmarsh-gen";
    std::fprintf(out, "Usage: %s -o FILE [-p FILE] [options]\n", name);
    std::fprintf(out, "   or: %s --check [options]\n\n", name);
    std::fprintf(out,
                 "Writes a Quillmarsh simulation file, and with --path-loss a path loss file,\n"
                 "from the options below. The same options and --seed give the same bytes.\n"
                 "Each file is written under a temporary name beside it and takes its name only\n"
                 "once both files are complete; until then an earlier file of that name stays.\n"
                 "Exit status: 0 when the files are written, 1 when writing fails, 2 for bad\n"
                 "options, 128+N when signal N (SIGINT, SIGTERM) stopped it.\n");
    // The same default object that gen_parse_options starts from, so the defaults shown are those
    // a run really uses.
    const GenOptions defaults{};
    for (const OptionInfo& entry : OPTION_TABLE) {
        if (entry.kind == KIND_HEADING) {
            std::fprintf(out, "\n%s:\n", entry.name);
            continue;
        }
        std::array<char, 96> left{};
        // Passes the row's own code and not option_code, whose numbers from 256 up are no letters
        // to show; 0 stands for no short form.
        help_option_label(left.data(), left.size(), entry.code != OPT_NONE ? entry.code : 0,
                          entry.name, entry.argument);
        std::fprintf(out, "%s", left.data());
        std::array<char, 64> shown_default{};
        format_default(entry, defaults, shown_default.data(), shown_default.size());
        // Help and default together must fit 511 characters; snprintf cuts off what goes beyond.
        std::array<char, 512> text{};
        if (shown_default[0] != '\0') {
            std::snprintf(text.data(), text.size(), "%s (default: %s)", entry.help,
                          shown_default.data());
        } else {
            std::snprintf(text.data(), text.size(), "%s", entry.help);
        }
        // The label's length tells print_wrapped where the cursor stands, so it can pad or move to
        // the next line.
        print_wrapped(out, text.data(), static_cast<int>(std::strlen(left.data())));
    }
}

// Calls visit once per option in table order, flags and paths included, whose unit is an empty
// text. data is handed through untouched. The two strings belong to the static table, so the
// visitor may keep the pointers.
void gen_visit_option_units(void (*visit)(const char* name, const char* unit, void* data),
                            void* data) {
    for (const OptionInfo& entry : OPTION_TABLE) {
        if (entry.kind != KIND_HEADING) visit(entry.name, entry.unit, data);
    }
}

// Prints one line per option: name, type, bounds or choices, then the default. Programs read these
// lines, so their word order is a format to keep. An excluded minimum has a '>' in front, as in
// "rate real >0 1000000000" before its default.
void gen_print_option_list(std::FILE* out) {
    const GenOptions defaults{};
    for (const OptionInfo& entry : OPTION_TABLE) {
        std::array<char, 64> shown_default{};
        format_default(entry, defaults, shown_default.data(), shown_default.size());
        switch (entry.kind) {
            case KIND_HEADING:
                // Inside this switch, continue goes on to the next row, for lines that are
                // complete or not wanted; break leads to the shared print of the default after the
                // switch.
                continue;
            case KIND_HELP:
            case KIND_LIST:
            case KIND_VERSION:
            case KIND_CHECK:
                std::fprintf(out, "%s flag\n", entry.name);
                continue;
            case KIND_PATH:
                // Tells a driving program which files are results that it has to place itself and
                // which ones are only read.
                std::fprintf(out, "%s %s\n", entry.name, entry.writes ? "output" : "path");
                continue;
            case KIND_SEED:
                std::fprintf(out, "%s seed 0 %" PRIu64, entry.name,
                             std::numeric_limits<std::uint64_t>::max());
                break;
            case KIND_BYTES:
                std::fprintf(out, "%s int 0 %" PRIu64, entry.name,
                             std::numeric_limits<std::uint64_t>::max());
                break;
            case KIND_INT:
                std::fprintf(out, "%s int %" PRId64 " %" PRId64, entry.name,
                             static_cast<std::int64_t>(entry.min),
                             static_cast<std::int64_t>(entry.max));
                break;
            case KIND_REAL:
                // 17 significant digits are enough for a reader to get back exactly the double
                // that the parser compares with.
                std::fprintf(out, "%s real %s%.17g %.17g", entry.name,
                             entry.min_exclusive ? ">" : "", entry.min, entry.max);
                break;
            case KIND_TEXT:
                std::fprintf(out, "%s text\n", entry.name);
                continue;
            case KIND_RANGE:
                std::fprintf(out, "%s range %.17g %.17g", entry.name, entry.min, entry.max);
                break;
            case KIND_CHOICE:
                std::fprintf(out, "%s choice ", entry.name);
                for (std::int32_t i = 0; i < entry.choice->count; ++i) {
                    // Joins the choices with '|', taken from the names that apply_option compares
                    // with and not from the argument text of the help.
                    std::fprintf(out, "%s%s", i > 0 ? "|" : "", entry.choice->names[i]);
                }
                break;
        }
        std::fprintf(out, " %s\n", shown_default.data());
    }
}
