/*
 * Converts parameters between their file form and the values held in SimParams, with PARAM_TABLE
 * deciding kind, bounds and unit. A value going in passes from text to number, through the bounds
 * check and the unit conversion, and ends in sim_params_set_value; reading runs the same way
 * backwards. The study range is only answered as a question: the setters do not consult it.
 */
#include "sim/param_table.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/token_reader.h"
#include "sim/sim_params.h"

namespace {

// ParamId can carry a cast integer outside the table, so this test has to come before spec_of,
// which indexes without one.
bool is_id(ParamId id) { return id >= 0 && id < PARAM_COUNT; }

const ParamSpec& spec_of(ParamId id) { return PARAM_TABLE[static_cast<std::size_t>(id)]; }

}  // namespace

Result param_find(const char* name, ParamId* out) {
    if (name == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    // The comparison is exact, case included, and the output stays untouched when no name matches.
    for (const ParamSpec& info : PARAM_TABLE) {
        if (std::strcmp(info.name, name) == 0) {
            *out = info.id;
            return RES_SUCCESS;
        }
    }
    return RES_LIST_ITEM_NOT_FOUND;
}

bool param_accepts_file_value(ParamId id, double file_value) {
    if (!is_id(id)) return false;
    const ParamSpec& info = spec_of(id);
    // Refuses fractions such as 2.5 for an int parameter. An infinity passes this test and is
    // caught by the bounds.
    if (info.kind == PARAM_INT && std::trunc(file_value) != file_value) return false;
    // For the data rate the file value 0 is refused, as its lowest is excluded, while 1 and
    // 2097151 pass and 2097152 is too high.
    const bool above = info.lowest_excluded ? file_value > info.lowest : file_value >= info.lowest;
    return above && file_value <= info.highest;  // false for NaN
}

bool param_in_study_range(ParamId id, double file_value) {
    // A retry limit of 0 passes this check but fails the study range, which starts at 1.
    if (!param_accepts_file_value(id, file_value)) return false;
    const ParamSpec& info = spec_of(id);
    const bool above = info.study_lowest_excluded ? file_value > info.study_lowest
                                                  : file_value >= info.study_lowest;
    return above && file_value <= info.study_highest;
}

Result sim_params_set_file_value(SimParams* params, ParamId id, double file_value) {
    if (params == nullptr || !is_id(id)) return RES_INVALID_ARGUMENT;
    if (!param_accepts_file_value(id, file_value)) return RES_SIMULATION_FILE_CORRUPTED;
    const ParamSpec& info = spec_of(id);
    // Reals have a file unit of 1, so their file form is the stored value.
    if (info.kind == PARAM_REAL) return sim_params_set_value(params, id, file_value);
    // The bounds keep the product inside the int range.
    const auto units = static_cast<std::int32_t>(file_value);
    // A data rate of 64 is stored as 65536; the largest accepted, 2097151, gives 2147482624, still
    // an int.
    return sim_params_set_value(params, id, static_cast<double>(units * info.file_unit));
}

Result sim_params_set_file_values(SimParams* params,
                                  const std::array<double, PARAM_COUNT>& file_values) {
    if (params == nullptr) return RES_INVALID_ARGUMENT;
    for (const ParamSpec& info : PARAM_TABLE) {
        if (!param_accepts_file_value(info.id, file_values[static_cast<std::size_t>(info.id)])) {
            return RES_SIMULATION_FILE_CORRUPTED;
        }
    }
    // Storing starts only after the whole array has passed, so the repeated check inside the
    // setter finds no bad value halfway.
    for (const ParamSpec& info : PARAM_TABLE) {
        const double value = file_values[static_cast<std::size_t>(info.id)];
        if (Result r = sim_params_set_file_value(params, info.id, value); r != RES_SUCCESS) {
            return r;
        }
    }
    return RES_SUCCESS;
}

Result sim_params_set_from_text(SimParams* params, ParamId id, const char* text) {
    if (params == nullptr || text == nullptr || !is_id(id)) return RES_INVALID_ARGUMENT;
    const std::string token{text};
    double value = 0.0;
    // The kind picks the parser. An int is widened to double without loss, so both branches can
    // share the setter below.
    if (spec_of(id).kind == PARAM_INT) {
        std::int32_t integer = 0;
        if (token_parse_int(token, &integer) != TOKEN_OK) return RES_SIMULATION_FILE_CORRUPTED;
        value = integer;
    } else if (token_parse_real(token, &value) != TOKEN_OK) {
        return RES_SIMULATION_FILE_CORRUPTED;
    }
    return sim_params_set_file_value(params, id, value);
}

Result sim_params_get_file_value(const SimParams* params, ParamId id, double* out) {
    if (params == nullptr || out == nullptr || !is_id(id)) return RES_INVALID_ARGUMENT;
    double value = 0.0;
    if (Result r = sim_params_get_value(params, id, &value); r != RES_SUCCESS) return r;
    const ParamSpec& info = spec_of(id);
    if (info.kind == PARAM_INT) {
        // The division is done in ints to truncate: 65536 gives 64, but 65000 gives 63, which
        // reads back as 64512.
        value = static_cast<double>(static_cast<std::int32_t>(value) / info.file_unit);
    }
    *out = value;
    return RES_SUCCESS;
}

Result sim_params_format_file_value(const SimParams* params, ParamId id, char* buffer,
                                    std::size_t size) {
    if (buffer == nullptr || size == 0) return RES_INVALID_ARGUMENT;
    double value = 0.0;
    if (Result r = sim_params_get_file_value(params, id, &value); r != RES_SUCCESS) return r;
    const int written = spec_of(id).kind == PARAM_INT
                            ? std::snprintf(buffer, size, "%d", static_cast<std::int32_t>(value))
                            : std::snprintf(buffer, size, "%lf", value);
    // snprintf returns the length the full text needs without its terminator, so a length equal to
    // size is already too long: "64" needs 3 bytes. The buffer may hold a cut text after this
    // failure.
    if (written < 0 || static_cast<std::size_t>(written) >= size) return RES_INVALID_ARGUMENT;
    return RES_SUCCESS;
}
