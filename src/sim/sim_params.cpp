#include "sim/sim_params.h"

#include <cmath>
#include <memory>
#include <new>
#include <utility>

namespace {

// Accessors share one shape: check the record, then read, write or restore one field.
template <class T>
Result get_field(const SimParams* params, T SimParams::*field, T* out) {
    if (params == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    *out = params->*field;
    return RES_SUCCESS;
}

template <class T>
Result set_field(SimParams* params, T SimParams::*field, T value) {
    if (params == nullptr) return RES_INVALID_ARGUMENT;
    params->*field = value;
    return RES_SUCCESS;
}

}  // namespace

Result sim_params_create(SimParams** handle) {
    if (handle == nullptr) return RES_INVALID_ARGUMENT;
    *handle = nullptr;
    std::unique_ptr<SimParams> owned{new (std::nothrow) SimParams{}};
    if (!owned) return RES_OUT_OF_MEMORY;
    if (Result r = sim_params_reset(owned.get()); r != RES_SUCCESS) return r;
    *handle = owned.release();
    return RES_SUCCESS;
}

Result sim_params_reset(SimParams* params) {
    if (params == nullptr) return RES_INVALID_ARGUMENT;
    *params = SimParams{};
    params->max_path_loss = DEFAULT_MAX_PATH_LOSS;
    params->path_loss_factor = DEFAULT_PATH_LOSS_FACTOR;
    params->data_rate = DEFAULT_DATA_RATE;
    params->route_lifetime = DEFAULT_ROUTE_LIFETIME;
    params->discovery_timeout = DEFAULT_DISCOVERY_TIMEOUT;
    params->discovery_attempts = DEFAULT_DISCOVERY_ATTEMPTS;
    params->routing_table_size = DEFAULT_ROUTING_TABLE_SIZE;
    params->ack_timeout = DEFAULT_ACK_TIMEOUT;
    params->retry_limit = DEFAULT_RETRY_LIMIT;
    params->reserved_integer = DEFAULT_RESERVED_INTEGER;
    params->buffer_size = DEFAULT_BUFFER_SIZE;
    params->area_width = DEFAULT_AREA_WIDTH;
    params->area_height = DEFAULT_AREA_HEIGHT;
    params->end_time = DEFAULT_END_TIME;
    random_restart(&params->random);
    return RES_SUCCESS;
}

Result sim_params_destroy(SimParams** handle) {
    if (handle == nullptr || *handle == nullptr) return RES_INVALID_ARGUMENT;
    std::unique_ptr<SimParams> owned{std::exchange(*handle, nullptr)};
    return RES_SUCCESS;
}

Result sim_params_get_max_path_loss(const SimParams* params, double* out) {
    return get_field(params, &SimParams::max_path_loss, out);
}
Result sim_params_set_max_path_loss(SimParams* params, double value) {
    return set_field(params, &SimParams::max_path_loss, value);
}
Result sim_params_default_max_path_loss(SimParams* params) {
    return set_field(params, &SimParams::max_path_loss, DEFAULT_MAX_PATH_LOSS);
}

Result sim_params_get_path_loss_factor(const SimParams* params, double* out) {
    return get_field(params, &SimParams::path_loss_factor, out);
}
Result sim_params_set_path_loss_factor(SimParams* params, double value) {
    return set_field(params, &SimParams::path_loss_factor, value);
}
Result sim_params_default_path_loss_factor(SimParams* params) {
    return set_field(params, &SimParams::path_loss_factor, DEFAULT_PATH_LOSS_FACTOR);
}

Result sim_params_get_data_rate(const SimParams* params, std::int32_t* out) {
    return get_field(params, &SimParams::data_rate, out);
}
Result sim_params_set_data_rate(SimParams* params, std::int32_t value) {
    return set_field(params, &SimParams::data_rate, value);
}
Result sim_params_default_data_rate(SimParams* params) {
    return set_field(params, &SimParams::data_rate, DEFAULT_DATA_RATE);
}

Result sim_params_get_route_lifetime(const SimParams* params, double* out) {
    return get_field(params, &SimParams::route_lifetime, out);
}
Result sim_params_set_route_lifetime(SimParams* params, double value) {
    return set_field(params, &SimParams::route_lifetime, value);
}
Result sim_params_default_route_lifetime(SimParams* params) {
    return set_field(params, &SimParams::route_lifetime, DEFAULT_ROUTE_LIFETIME);
}

Result sim_params_get_discovery_timeout(const SimParams* params, double* out) {
    return get_field(params, &SimParams::discovery_timeout, out);
}
Result sim_params_set_discovery_timeout(SimParams* params, double value) {
    return set_field(params, &SimParams::discovery_timeout, value);
}
Result sim_params_default_discovery_timeout(SimParams* params) {
    return set_field(params, &SimParams::discovery_timeout, DEFAULT_DISCOVERY_TIMEOUT);
}

Result sim_params_get_discovery_attempts(const SimParams* params, std::int32_t* out) {
    return get_field(params, &SimParams::discovery_attempts, out);
}
Result sim_params_set_discovery_attempts(SimParams* params, std::int32_t value) {
    return set_field(params, &SimParams::discovery_attempts, value);
}
Result sim_params_default_discovery_attempts(SimParams* params) {
    return set_field(params, &SimParams::discovery_attempts, DEFAULT_DISCOVERY_ATTEMPTS);
}

Result sim_params_get_routing_table_size(const SimParams* params, std::int32_t* out) {
    return get_field(params, &SimParams::routing_table_size, out);
}
Result sim_params_set_routing_table_size(SimParams* params, std::int32_t value) {
    return set_field(params, &SimParams::routing_table_size, value);
}
Result sim_params_default_routing_table_size(SimParams* params) {
    return set_field(params, &SimParams::routing_table_size, DEFAULT_ROUTING_TABLE_SIZE);
}

Result sim_params_get_ack_timeout(const SimParams* params, double* out) {
    return get_field(params, &SimParams::ack_timeout, out);
}
Result sim_params_set_ack_timeout(SimParams* params, double value) {
    return set_field(params, &SimParams::ack_timeout, value);
}
Result sim_params_default_ack_timeout(SimParams* params) {
    return set_field(params, &SimParams::ack_timeout, DEFAULT_ACK_TIMEOUT);
}

Result sim_params_get_retry_limit(const SimParams* params, std::int32_t* out) {
    return get_field(params, &SimParams::retry_limit, out);
}
Result sim_params_set_retry_limit(SimParams* params, std::int32_t value) {
    return set_field(params, &SimParams::retry_limit, value);
}
Result sim_params_default_retry_limit(SimParams* params) {
    return set_field(params, &SimParams::retry_limit, DEFAULT_RETRY_LIMIT);
}

Result sim_params_get_reserved_integer(const SimParams* params, std::int32_t* out) {
    return get_field(params, &SimParams::reserved_integer, out);
}
Result sim_params_set_reserved_integer(SimParams* params, std::int32_t value) {
    return set_field(params, &SimParams::reserved_integer, value);
}
Result sim_params_default_reserved_integer(SimParams* params) {
    return set_field(params, &SimParams::reserved_integer, DEFAULT_RESERVED_INTEGER);
}

Result sim_params_get_buffer_size(const SimParams* params, std::int32_t* out) {
    return get_field(params, &SimParams::buffer_size, out);
}
Result sim_params_set_buffer_size(SimParams* params, std::int32_t value) {
    return set_field(params, &SimParams::buffer_size, value);
}
Result sim_params_default_buffer_size(SimParams* params) {
    return set_field(params, &SimParams::buffer_size, DEFAULT_BUFFER_SIZE);
}

Result sim_params_get_end_time(const SimParams* params, double* out) {
    return get_field(params, &SimParams::end_time, out);
}
Result sim_params_set_end_time(SimParams* params, double value) {
    return set_field(params, &SimParams::end_time, value);
}
Result sim_params_default_end_time(SimParams* params) {
    return set_field(params, &SimParams::end_time, DEFAULT_END_TIME);
}

Result sim_params_get_area(const SimParams* params, double* width, double* height) {
    if (params == nullptr || width == nullptr || height == nullptr) return RES_INVALID_ARGUMENT;
    *width = params->area_width;
    *height = params->area_height;
    return RES_SUCCESS;
}

Result sim_params_set_area(SimParams* params, double width, double height) {
    if (params == nullptr) return RES_INVALID_ARGUMENT;
    params->area_width = width;
    params->area_height = height;
    return RES_SUCCESS;
}

Result sim_params_default_area(SimParams* params) {
    return sim_params_set_area(params, DEFAULT_AREA_WIDTH, DEFAULT_AREA_HEIGHT);
}

Result sim_params_range(const SimParams* params, double* out) {
    if (params == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    *out = std::sqrt(params->max_path_loss / params->path_loss_factor);
    return RES_SUCCESS;
}

Result sim_params_transmission_time(const SimParams* params, const Packet* packet, double* out) {
    if (params == nullptr || packet == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    std::uint32_t size = 0;
    if (Result r = packet_size_on_air(packet, &size); r != RES_SUCCESS) return r;
    const auto rate = static_cast<double>(static_cast<std::uint32_t>(params->data_rate));
    *out = static_cast<double>(size) / rate;
    return RES_SUCCESS;
}

Result sim_params_backoff_time(SimParams* params, const Packet* packet, double* out) {
    if (params == nullptr || packet == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    double transmission = 0.0;
    if (Result r = sim_params_transmission_time(params, packet, &transmission); r != RES_SUCCESS) {
        return r;
    }
    const std::int32_t r = random_next(&params->random) & 31;
    const auto rate = static_cast<double>(static_cast<std::uint32_t>(params->data_rate));
    // Written out left to right so that every platform rounds the same way.
    const double slots = (static_cast<double>(r) * 32767.0 + 1.0) / 32767.0 * 0.5;
    *out = transmission + slots / rate;
    return RES_SUCCESS;
}

Result sim_params_draw_random(SimParams* params, std::int32_t* out) {
    if (params == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    *out = random_next(&params->random);
    return RES_SUCCESS;
}
