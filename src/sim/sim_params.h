// SimParams: the global settings of one run, the radio quantities derived from them, and the
// run's one random sequence, which every random draw of the system takes from.
#pragma once

#include <array>
#include <cstdint>

#include "core/result.h"
#include "sim/packet.h"
#include "sim/param_table.h"
#include "sim/random.h"

// The defaults under their own names, for code that wants one of them.
inline constexpr double DEFAULT_MAX_PATH_LOSS = PARAM_TABLE[PARAM_MAX_PATH_LOSS].default_value;
inline constexpr double DEFAULT_PATH_LOSS_FACTOR =
    PARAM_TABLE[PARAM_PATH_LOSS_FACTOR].default_value;
inline constexpr auto DEFAULT_DATA_RATE =
    static_cast<std::int32_t>(PARAM_TABLE[PARAM_DATA_RATE].default_value);
inline constexpr double DEFAULT_ROUTE_LIFETIME = PARAM_TABLE[PARAM_ROUTE_LIFETIME].default_value;
inline constexpr double DEFAULT_DISCOVERY_TIMEOUT =
    PARAM_TABLE[PARAM_DISCOVERY_TIMEOUT].default_value;
inline constexpr auto DEFAULT_DISCOVERY_ATTEMPTS =
    static_cast<std::int32_t>(PARAM_TABLE[PARAM_DISCOVERY_ATTEMPTS].default_value);
inline constexpr auto DEFAULT_ROUTING_TABLE_SIZE =
    static_cast<std::int32_t>(PARAM_TABLE[PARAM_ROUTING_TABLE_SIZE].default_value);
inline constexpr double DEFAULT_ACK_TIMEOUT = PARAM_TABLE[PARAM_ACK_TIMEOUT].default_value;
inline constexpr auto DEFAULT_RETRY_LIMIT =
    static_cast<std::int32_t>(PARAM_TABLE[PARAM_RETRY_LIMIT].default_value);
inline constexpr auto DEFAULT_RESERVED_INTEGER =
    static_cast<std::int32_t>(PARAM_TABLE[PARAM_RESERVED_INTEGER].default_value);
inline constexpr auto DEFAULT_BUFFER_SIZE =
    static_cast<std::int32_t>(PARAM_TABLE[PARAM_BUFFER_SIZE].default_value);
inline constexpr double DEFAULT_AREA_WIDTH = PARAM_TABLE[PARAM_AREA_WIDTH].default_value;
inline constexpr double DEFAULT_AREA_HEIGHT = PARAM_TABLE[PARAM_AREA_HEIGHT].default_value;
inline constexpr double DEFAULT_END_TIME = PARAM_TABLE[PARAM_END_TIME].default_value;

struct SimParams {
    // Indexed by ParamId, in the parameter set's units (the data rate in bytes per second).
    // An int parameter is held as a double, which holds every int exactly.
    std::array<double, PARAM_COUNT> values{};
    Random random;
};

Result sim_params_create(SimParams** handle);
// Every parameter back to its default, and the random sequence back to its start.
Result sim_params_reset(SimParams* params);
Result sim_params_destroy(SimParams** handle);

// Any parameter by its id, in the set's units, without the reader's checks. An int
// parameter takes only a whole value in the int range (RES_INVALID_ARGUMENT otherwise).
Result sim_params_get_value(const SimParams* params, ParamId id, double* out);
Result sim_params_set_value(SimParams* params, ParamId id, double value);

Result sim_params_get_max_path_loss(const SimParams* params, double* out);
Result sim_params_set_max_path_loss(SimParams* params, double value);
Result sim_params_default_max_path_loss(SimParams* params);
Result sim_params_get_path_loss_factor(const SimParams* params, double* out);
Result sim_params_set_path_loss_factor(SimParams* params, double value);
Result sim_params_default_path_loss_factor(SimParams* params);
Result sim_params_get_data_rate(const SimParams* params, std::int32_t* out);
Result sim_params_set_data_rate(SimParams* params, std::int32_t value);
Result sim_params_default_data_rate(SimParams* params);
Result sim_params_get_route_lifetime(const SimParams* params, double* out);
Result sim_params_set_route_lifetime(SimParams* params, double value);
Result sim_params_default_route_lifetime(SimParams* params);
Result sim_params_get_discovery_timeout(const SimParams* params, double* out);
Result sim_params_set_discovery_timeout(SimParams* params, double value);
Result sim_params_default_discovery_timeout(SimParams* params);
Result sim_params_get_discovery_attempts(const SimParams* params, std::int32_t* out);
Result sim_params_set_discovery_attempts(SimParams* params, std::int32_t value);
Result sim_params_default_discovery_attempts(SimParams* params);
Result sim_params_get_routing_table_size(const SimParams* params, std::int32_t* out);
Result sim_params_set_routing_table_size(SimParams* params, std::int32_t value);
Result sim_params_default_routing_table_size(SimParams* params);
Result sim_params_get_ack_timeout(const SimParams* params, double* out);
Result sim_params_set_ack_timeout(SimParams* params, double value);
Result sim_params_default_ack_timeout(SimParams* params);
Result sim_params_get_retry_limit(const SimParams* params, std::int32_t* out);
Result sim_params_set_retry_limit(SimParams* params, std::int32_t value);
Result sim_params_default_retry_limit(SimParams* params);
Result sim_params_get_reserved_integer(const SimParams* params, std::int32_t* out);
Result sim_params_set_reserved_integer(SimParams* params, std::int32_t value);
Result sim_params_default_reserved_integer(SimParams* params);
Result sim_params_get_buffer_size(const SimParams* params, std::int32_t* out);
Result sim_params_set_buffer_size(SimParams* params, std::int32_t value);
Result sim_params_default_buffer_size(SimParams* params);
Result sim_params_get_end_time(const SimParams* params, double* out);
Result sim_params_set_end_time(SimParams* params, double value);
Result sim_params_default_end_time(SimParams* params);
Result sim_params_get_area(const SimParams* params, double* width, double* height);
Result sim_params_set_area(SimParams* params, double width, double height);
Result sim_params_default_area(SimParams* params);

// sqrt(max_path_loss / path_loss_factor).
Result sim_params_range(const SimParams* params, double* out);
// Size on air / data_rate, both taken unsigned.
Result sim_params_transmission_time(const SimParams* params, const Packet* packet, double* out);
// Transmission time plus a random backoff; takes exactly one value of the random sequence.
Result sim_params_backoff_time(SimParams* params, const Packet* packet, double* out);
// The next value of the run's random sequence, 0 to RANDOM_MAX.
Result sim_params_draw_random(SimParams* params, std::int32_t* out);
