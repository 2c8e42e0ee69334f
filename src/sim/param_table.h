// The header parameters of a simulation file in file order, with their kinds, defaults, file
// units, the values the reader refuses and the narrower range a study can mean: the one list
// that the parameter set, the file reader and writer, the tools and the tests all walk.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "core/result.h"

struct SimParams;

// In the order of the file's header; the values are the positions in PARAM_TABLE.
enum ParamId : std::int32_t {
    PARAM_AREA_WIDTH = 0,
    PARAM_AREA_HEIGHT = 1,
    PARAM_MAX_PATH_LOSS = 2,
    PARAM_PATH_LOSS_FACTOR = 3,
    PARAM_DATA_RATE = 4,
    PARAM_BUFFER_SIZE = 5,
    PARAM_ROUTING_TABLE_SIZE = 6,
    PARAM_ROUTE_LIFETIME = 7,
    PARAM_DISCOVERY_ATTEMPTS = 8,
    PARAM_DISCOVERY_TIMEOUT = 9,
    PARAM_RESERVED_INTEGER = 10,
    PARAM_RETRY_LIMIT = 11,
    PARAM_ACK_TIMEOUT = 12,
    PARAM_END_TIME = 13,
};
inline constexpr std::int32_t PARAM_COUNT = PARAM_END_TIME + 1;

// The station count is no parameter, but it sits in the first header record right after this
// one.
inline constexpr ParamId PARAM_BEFORE_STATION_COUNT = PARAM_AREA_HEIGHT;

enum ParamKind : std::int32_t {
    PARAM_INT = 0,   // a signed 32-bit int, written "%d"
    PARAM_REAL = 1,  // a double, written "%lf"
};

struct ParamSpec {
    ParamId id;
    const char* name;  // the field name
    ParamKind kind;
    std::int32_t record;   // the header record (line) 1 to 4 that holds it
    double default_value;  // in the parameter set's unit
    // The file holds the value divided by this (the data rate is given in KiB/s); the reader
    // multiplies, the writer divides, truncating.
    std::int32_t file_unit;
    // The file values the reader accepts: above lowest (or at it, unless lowest_excluded) and
    // at most highest. The bounds of a real are finite, so infinities and NaN are refused.
    double lowest;
    bool lowest_excluded;
    double highest;
    const char* unit;  // of the file value, as labels print it; "" for a pure number
    const char* description;
    // The file values a study can mean, inside the reader's bounds and read the same way: a
    // value the reader takes but no study means (a retry limit of 0, a negative end time) is a
    // mistake that the companions refuse unless told to take any value. quillmarsh itself keeps
    // the reader's bounds.
    double study_lowest;
    bool study_lowest_excluded;
    double study_highest;
};

namespace param_table_detail {
inline constexpr double INT_LOWEST = std::numeric_limits<std::int32_t>::min();
inline constexpr double INT_HIGHEST = std::numeric_limits<std::int32_t>::max();
inline constexpr double REAL_LOWEST = std::numeric_limits<double>::lowest();
inline constexpr double REAL_HIGHEST = std::numeric_limits<double>::max();
// Larger rates in KiB/s would overflow an int once multiplied.
inline constexpr double MAX_DATA_RATE_UNITS = 2097151;

constexpr ParamSpec real_param(ParamId id, const char* name, std::int32_t record,
                               double default_value, const char* unit, const char* description,
                               double lowest = REAL_LOWEST, bool lowest_excluded = false) {
    return {id,          name,   PARAM_REAL,      record,       default_value,
            1,           lowest, lowest_excluded, REAL_HIGHEST, unit,
            description, lowest, lowest_excluded, REAL_HIGHEST};
}

constexpr ParamSpec int_param(ParamId id, const char* name, std::int32_t record,
                              double default_value, const char* unit, const char* description,
                              double lowest = INT_LOWEST, bool lowest_excluded = false,
                              double highest = INT_HIGHEST, std::int32_t file_unit = 1) {
    return {id,          name,   PARAM_INT,       record,  default_value,
            file_unit,   lowest, lowest_excluded, highest, unit,
            description, lowest, lowest_excluded, highest};
}

// The parameter with the range a study can mean narrowed to lowest (excluded or not) and up;
// the highest stays the reader's, as no larger value is certainly a mistake.
constexpr ParamSpec study_range(ParamSpec info, double lowest, bool lowest_excluded = false) {
    info.study_lowest = lowest;
    info.study_lowest_excluded = lowest_excluded;
    return info;
}
inline constexpr bool EXCLUDED = true;
// A packet with no payload and no path, the smallest there is (an Ack): a transmit buffer
// below it holds no packet at all.
inline constexpr double SMALLEST_PACKET_BYTES = 32;
}  // namespace param_table_detail

inline constexpr std::array<ParamSpec, PARAM_COUNT> PARAM_TABLE = [] {
    using namespace param_table_detail;
    return std::array<ParamSpec, PARAM_COUNT>{{
        study_range(real_param(PARAM_AREA_WIDTH, "area_width", 1, 600.0, "length units",
                               "width of the area, length units"),
                    0.0, EXCLUDED),
        study_range(real_param(PARAM_AREA_HEIGHT, "area_height", 1, 400.0, "length units",
                               "height of the area, length units"),
                    0.0, EXCLUDED),
        study_range(real_param(PARAM_MAX_PATH_LOSS, "max_path_loss", 2, 2000.0, "",
                               "largest path loss at which a station still receives", 0.0),
                    0.0, EXCLUDED),
        real_param(PARAM_PATH_LOSS_FACTOR, "path_loss_factor", 2, 0.2, "per squared length unit",
                   "path loss per squared length unit of distance", 0.0, EXCLUDED),
        study_range(int_param(PARAM_DATA_RATE, "data_rate", 2, 65536.0, "1024 bytes/s",
                              "radio data rate; the file gives it in units of 1024 bytes per "
                              "second",
                              0.0, EXCLUDED, MAX_DATA_RATE_UNITS, 1024),
                    1.0),
        study_range(int_param(PARAM_BUFFER_SIZE, "buffer_size", 2, 65536.0, "bytes",
                              "capacity of each station's transmit buffer, bytes"),
                    SMALLEST_PACKET_BYTES),
        study_range(int_param(PARAM_ROUTING_TABLE_SIZE, "routing_table_size", 3, 64.0, "routes",
                              "largest number of routes a station keeps", 0.0, EXCLUDED),
                    1.0),
        study_range(real_param(PARAM_ROUTE_LIFETIME, "route_lifetime", 3, 20.0, "s",
                               "seconds a learned route stays valid"),
                    0.0, EXCLUDED),
        study_range(int_param(PARAM_DISCOVERY_ATTEMPTS, "discovery_attempts", 3, 10.0,
                              "repetitions",
                              "repetitions of a route discovery after its first request"),
                    0.0),
        study_range(real_param(PARAM_DISCOVERY_TIMEOUT, "discovery_timeout", 3, 2.0, "s",
                               "seconds a route discovery waits for its answer"),
                    0.0, EXCLUDED),
        int_param(PARAM_RESERVED_INTEGER, "reserved_integer", 4, 20.0, "",
                  "read and written back, used by nothing"),
        study_range(int_param(PARAM_RETRY_LIMIT, "retry_limit", 4, 5.0, "transmissions",
                              "transmissions of a unicast packet, the first one included"),
                    1.0),
        study_range(real_param(PARAM_ACK_TIMEOUT, "ack_timeout", 4, 0.05, "s",
                               "seconds to wait for an Ack before sending again"),
                    0.0, EXCLUDED),
        study_range(real_param(PARAM_END_TIME, "end_time", 4, 60.0, "s",
                               "simulation end time, seconds"),
                    0.0, EXCLUDED),
    }};
}();
static_assert(PARAM_TABLE.size() == PARAM_END_TIME + 1);
static_assert(
    [] {
        for (std::size_t i = 0; i < PARAM_TABLE.size(); ++i) {
            if (PARAM_TABLE[i].id != static_cast<ParamId>(i)) return false;
            if (i > 0 && PARAM_TABLE[i].record < PARAM_TABLE[i - 1].record) return false;
        }
        return true;
    }(),
    "the table follows the enum and the file order");
static_assert(
    [] {
        for (const ParamSpec& info : PARAM_TABLE) {
            if (info.study_lowest < info.lowest || info.study_highest > info.highest) return false;
            if (info.study_lowest == info.lowest && info.lowest_excluded &&
                !info.study_lowest_excluded) {
                return false;
            }
        }
        return true;
    }(),
    "a study's range lies inside the reader's bounds");

// The default in file form (the data rate in KiB/s); 0 for an id outside the table.
constexpr double param_default_file_value(ParamId id) {
    if (id < 0 || id >= PARAM_COUNT) return 0.0;
    const ParamSpec& info = PARAM_TABLE[static_cast<std::size_t>(id)];
    if (info.kind == PARAM_REAL) return info.default_value;
    return static_cast<double>(static_cast<std::int32_t>(info.default_value) / info.file_unit);
}

// Every default in file form, indexed by ParamId.
constexpr std::array<double, PARAM_COUNT> param_default_file_values() {
    std::array<double, PARAM_COUNT> values{};
    for (const ParamSpec& info : PARAM_TABLE) {
        values[static_cast<std::size_t>(info.id)] = param_default_file_value(info.id);
    }
    return values;
}

// Writes the id of the parameter called name, or RES_LIST_ITEM_NOT_FOUND.
Result param_find(const char* name, ParamId* out);
// Whether the simulation file reader accepts file_value for the parameter (an int parameter's
// value must also be a whole number in the int range).
bool param_accepts_file_value(ParamId id, double file_value);
// Whether file_value, one the reader accepts, is also in the range a study can mean.
bool param_in_study_range(ParamId id, double file_value);

// Sets one parameter from its file form, with the reader's checks: RES_SIMULATION_FILE_CORRUPTED
// for a value the reader refuses, and nothing changes.
Result sim_params_set_file_value(SimParams* params, ParamId id, double file_value);
// Sets every parameter from its file form, indexed by ParamId, as the reader stores a header:
// every value is checked first, so a refused one (RES_SIMULATION_FILE_CORRUPTED) leaves every
// parameter unchanged.
Result sim_params_set_file_values(SimParams* params,
                                  const std::array<double, PARAM_COUNT>& file_values);
// Sets one parameter from its text as written in a simulation file ("64" for a data rate of
// 65536 bytes per second). RES_SIMULATION_FILE_CORRUPTED when the text is not one number of
// the parameter's kind or the reader would refuse the value; nothing changes then.
Result sim_params_set_from_text(SimParams* params, ParamId id, const char* text);
// The current value in file form: the data rate divided by 1024, truncating.
Result sim_params_get_file_value(const SimParams* params, ParamId id, double* out);
// Room for any value as the writer writes it: "%lf" of the largest double has 317 characters.
inline constexpr std::size_t PARAM_TEXT_SIZE = 400;
// The current value as the writer writes it ("%d" or "%lf", in file form), terminated.
// RES_INVALID_ARGUMENT when the text does not fit the buffer.
Result sim_params_format_file_value(const SimParams* params, ParamId id, char* buffer,
                                    std::size_t size);
