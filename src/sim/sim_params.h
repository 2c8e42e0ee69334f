// SimParams: the global settings of one run, the radio quantities derived from them, and the
// run's one random sequence, which every random draw of the system takes from.
#pragma once

#include <cstdint>

#include "core/result.h"
#include "sim/packet.h"
#include "sim/random.h"

inline constexpr double DEFAULT_MAX_PATH_LOSS = 2000.0;
inline constexpr double DEFAULT_PATH_LOSS_FACTOR = 0.2;
inline constexpr std::int32_t DEFAULT_DATA_RATE = 65536;
inline constexpr double DEFAULT_ROUTE_LIFETIME = 20.0;
inline constexpr double DEFAULT_DISCOVERY_TIMEOUT = 2.0;
inline constexpr std::int32_t DEFAULT_DISCOVERY_ATTEMPTS = 10;
inline constexpr std::int32_t DEFAULT_ROUTING_TABLE_SIZE = 64;
inline constexpr double DEFAULT_ACK_TIMEOUT = 0.05;
inline constexpr std::int32_t DEFAULT_RETRY_LIMIT = 5;
inline constexpr std::int32_t DEFAULT_RESERVED_INTEGER = 20;
inline constexpr std::int32_t DEFAULT_BUFFER_SIZE = 65536;
inline constexpr double DEFAULT_AREA_WIDTH = 600.0;
inline constexpr double DEFAULT_AREA_HEIGHT = 400.0;
inline constexpr double DEFAULT_END_TIME = 60.0;

struct SimParams {
    double max_path_loss = 0.0;
    double path_loss_factor = 0.0;
    std::int32_t data_rate = 0;  // bytes per second
    double route_lifetime = 0.0;
    double discovery_timeout = 0.0;
    std::int32_t discovery_attempts = 0;
    std::int32_t routing_table_size = 0;
    double ack_timeout = 0.0;
    std::int32_t retry_limit = 0;
    std::int32_t reserved_integer = 0;
    std::int32_t buffer_size = 0;
    double area_width = 0.0;
    double area_height = 0.0;
    double end_time = 0.0;
    Random random;
};

Result sim_params_create(SimParams** handle);
// Every parameter back to its default, and the random sequence back to its start.
Result sim_params_reset(SimParams* params);
Result sim_params_destroy(SimParams** handle);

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
