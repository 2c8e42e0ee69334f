/*
 * Holds the parameters as doubles in one array indexed by ParamId, next to the run's random state,
 * and derives radio range and timing from them. The named accessors pass a fixed id to a few small
 * helpers that do the null checks; only the two generic accessors take an id from outside and test
 * it. Sizes and rates feed the transmission time, which the backoff time extends by a random wait.
 * Backoff and sim_params_draw_random advance the same random state, so the order of these calls
 * decides what later ones return.
 */
#include "sim/sim_params.h"

#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <utility>

namespace {

// The helpers below index the array without this test, so a function that takes an id from its
// caller must make it first.
bool is_id(ParamId id) { return id >= 0 && id < PARAM_COUNT; }

// Accessors share one shape: check the record, then read, write or restore one value.
Result get_real(const SimParams* params, ParamId id, double* out) {
    // On failure the output keeps its old value.
    if (params == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    *out = params->values[static_cast<std::size_t>(id)];
    return RES_SUCCESS;
}

Result set_real(SimParams* params, ParamId id, double value) {
    if (params == nullptr) return RES_INVALID_ARGUMENT;
    params->values[static_cast<std::size_t>(id)] = value;
    return RES_SUCCESS;
}

// The cast back loses nothing for values stored by the setters here, as they give int parameters
// whole numbers in the int range only.
Result get_int(const SimParams* params, ParamId id, std::int32_t* out) {
    if (params == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    *out = static_cast<std::int32_t>(params->values[static_cast<std::size_t>(id)]);
    return RES_SUCCESS;
}

// A double holds every 32-bit int exactly, so int parameters can share the array with the reals.
Result set_int(SimParams* params, ParamId id, std::int32_t value) {
    return set_real(params, id, static_cast<double>(value));
}

// Puts back one parameter and leaves the random state alone, unlike sim_params_reset.
Result restore(SimParams* params, ParamId id) {
    return set_real(params, id, PARAM_TABLE[static_cast<std::size_t>(id)].default_value);
}

// The derived operations read the storage directly.
double value_of(const SimParams* params, ParamId id) {
    // Makes no null check; its callers have done so before they get here.
    return params->values[static_cast<std::size_t>(id)];
}

// Reads the rate's bits as an unsigned number, so the divisor in the timing functions is not
// negative: 65536 stays 65536, while -1 becomes 4294967295. The first cast goes through the signed
// int because converting a negative double straight to unsigned is undefined.
double rate_unsigned(const SimParams* params) {
    const auto rate = static_cast<std::int32_t>(value_of(params, PARAM_DATA_RATE));
    return static_cast<double>(static_cast<std::uint32_t>(rate));
}

}  // namespace

Result sim_params_create(SimParams** handle) {
    if (handle == nullptr) return RES_INVALID_ARGUMENT;
    *handle = nullptr;
    std::unique_ptr<SimParams> owned{new (std::nothrow) SimParams{}};
    if (!owned) return RES_OUT_OF_MEMORY;
    // The record holds its defaults before the caller can see it; on failure it is freed and the
    // handle stays null.
    if (Result r = sim_params_reset(owned.get()); r != RES_SUCCESS) return r;
    *handle = owned.release();
    return RES_SUCCESS;
}

Result sim_params_reset(SimParams* params) {
    if (params == nullptr) return RES_INVALID_ARGUMENT;
    *params = SimParams{};
    // Walking the table gives each parameter its default, so a new table entry needs no change
    // here.
    for (const ParamSpec& info : PARAM_TABLE) {
        params->values[static_cast<std::size_t>(info.id)] = info.default_value;
    }
    // A reset discards any other start state, so a run that wants its own must set it after the
    // reset, not before.
    random_restart(&params->random);
    return RES_SUCCESS;
}

Result sim_params_destroy(SimParams** handle) {
    // A handle that holds null is refused here, while packet_destroy accepts one.
    if (handle == nullptr || *handle == nullptr) return RES_INVALID_ARGUMENT;
    // The handle is nulled first and the record is freed when owned leaves scope, so the caller
    // keeps no pointer to freed memory.
    std::unique_ptr<SimParams> owned{std::exchange(*handle, nullptr)};
    return RES_SUCCESS;
}

Result sim_params_get_value(const SimParams* params, ParamId id, double* out) {
    // The null checks are left to get_real.
    if (!is_id(id)) return RES_INVALID_ARGUMENT;
    return get_real(params, id, out);
}

// Takes the value in the set's own unit, bytes per second for the data rate, and does not apply
// the table's bounds. A real parameter takes any double; the file bounds are checked by the
// callers in param_table.cpp.
Result sim_params_set_value(SimParams* params, ParamId id, double value) {
    if (params == nullptr || !is_id(id)) return RES_INVALID_ARGUMENT;
    if (PARAM_TABLE[static_cast<std::size_t>(id)].kind == PARAM_INT) {
        constexpr double LOWEST = std::numeric_limits<std::int32_t>::min();
        constexpr double HIGHEST = std::numeric_limits<std::int32_t>::max();
        // Written as a negated range test so that NaN, which fails both comparisons, is refused.
        // It also keeps the cast in get_int defined: 2147483648 fails the range and 2.5 fails the
        // truncation test.
        if (!(value >= LOWEST && value <= HIGHEST) || std::trunc(value) != value) {
            return RES_INVALID_ARGUMENT;
        }
    }
    return set_real(params, id, value);
}

Result sim_params_get_max_path_loss(const SimParams* params, double* out) {
    return get_real(params, PARAM_MAX_PATH_LOSS, out);
}
// The named setters store what they are given without a range check; a larger value here widens
// sim_params_range.
Result sim_params_set_max_path_loss(SimParams* params, double value) {
    return set_real(params, PARAM_MAX_PATH_LOSS, value);
}
Result sim_params_default_max_path_loss(SimParams* params) {
    return restore(params, PARAM_MAX_PATH_LOSS);
}

Result sim_params_get_path_loss_factor(const SimParams* params, double* out) {
    return get_real(params, PARAM_PATH_LOSS_FACTOR, out);
}
// The range divides by this factor, so doubling it shrinks the range by the square root of 2.
Result sim_params_set_path_loss_factor(SimParams* params, double value) {
    return set_real(params, PARAM_PATH_LOSS_FACTOR, value);
}
Result sim_params_default_path_loss_factor(SimParams* params) {
    return restore(params, PARAM_PATH_LOSS_FACTOR);
}

// In bytes per second: the default reads as 65536 here and as 64 in file form.
Result sim_params_get_data_rate(const SimParams* params, std::int32_t* out) {
    return get_int(params, PARAM_DATA_RATE, out);
}
// A rate that is no multiple of 1024 is kept exactly here, but its file form drops the remainder:
// 1500 becomes 1.
Result sim_params_set_data_rate(SimParams* params, std::int32_t value) {
    return set_int(params, PARAM_DATA_RATE, value);
}
Result sim_params_default_data_rate(SimParams* params) { return restore(params, PARAM_DATA_RATE); }

Result sim_params_get_route_lifetime(const SimParams* params, double* out) {
    return get_real(params, PARAM_ROUTE_LIFETIME, out);
}
Result sim_params_set_route_lifetime(SimParams* params, double value) {
    return set_real(params, PARAM_ROUTE_LIFETIME, value);
}
Result sim_params_default_route_lifetime(SimParams* params) {
    return restore(params, PARAM_ROUTE_LIFETIME);
}

Result sim_params_get_discovery_timeout(const SimParams* params, double* out) {
    return get_real(params, PARAM_DISCOVERY_TIMEOUT, out);
}
Result sim_params_set_discovery_timeout(SimParams* params, double value) {
    return set_real(params, PARAM_DISCOVERY_TIMEOUT, value);
}
Result sim_params_default_discovery_timeout(SimParams* params) {
    return restore(params, PARAM_DISCOVERY_TIMEOUT);
}

Result sim_params_get_discovery_attempts(const SimParams* params, std::int32_t* out) {
    return get_int(params, PARAM_DISCOVERY_ATTEMPTS, out);
}
Result sim_params_set_discovery_attempts(SimParams* params, std::int32_t value) {
    return set_int(params, PARAM_DISCOVERY_ATTEMPTS, value);
}
Result sim_params_default_discovery_attempts(SimParams* params) {
    return restore(params, PARAM_DISCOVERY_ATTEMPTS);
}

Result sim_params_get_routing_table_size(const SimParams* params, std::int32_t* out) {
    return get_int(params, PARAM_ROUTING_TABLE_SIZE, out);
}
Result sim_params_set_routing_table_size(SimParams* params, std::int32_t value) {
    return set_int(params, PARAM_ROUTING_TABLE_SIZE, value);
}
Result sim_params_default_routing_table_size(SimParams* params) {
    return restore(params, PARAM_ROUTING_TABLE_SIZE);
}

Result sim_params_get_ack_timeout(const SimParams* params, double* out) {
    return get_real(params, PARAM_ACK_TIMEOUT, out);
}
Result sim_params_set_ack_timeout(SimParams* params, double value) {
    return set_real(params, PARAM_ACK_TIMEOUT, value);
}
Result sim_params_default_ack_timeout(SimParams* params) {
    return restore(params, PARAM_ACK_TIMEOUT);
}

// By the table's descriptions this count includes the first transmission, while the discovery
// attempts come on top of the first request: 5 here means five sends, 10 there means eleven
// requests.
Result sim_params_get_retry_limit(const SimParams* params, std::int32_t* out) {
    return get_int(params, PARAM_RETRY_LIMIT, out);
}
Result sim_params_set_retry_limit(SimParams* params, std::int32_t value) {
    return set_int(params, PARAM_RETRY_LIMIT, value);
}
Result sim_params_default_retry_limit(SimParams* params) {
    return restore(params, PARAM_RETRY_LIMIT);
}

// None of the calculations below reads this value.
Result sim_params_get_reserved_integer(const SimParams* params, std::int32_t* out) {
    return get_int(params, PARAM_RESERVED_INTEGER, out);
}
Result sim_params_set_reserved_integer(SimParams* params, std::int32_t value) {
    return set_int(params, PARAM_RESERVED_INTEGER, value);
}
Result sim_params_default_reserved_integer(SimParams* params) {
    return restore(params, PARAM_RESERVED_INTEGER);
}

Result sim_params_get_buffer_size(const SimParams* params, std::int32_t* out) {
    return get_int(params, PARAM_BUFFER_SIZE, out);
}
Result sim_params_set_buffer_size(SimParams* params, std::int32_t value) {
    return set_int(params, PARAM_BUFFER_SIZE, value);
}
Result sim_params_default_buffer_size(SimParams* params) {
    return restore(params, PARAM_BUFFER_SIZE);
}

Result sim_params_get_end_time(const SimParams* params, double* out) {
    return get_real(params, PARAM_END_TIME, out);
}
Result sim_params_set_end_time(SimParams* params, double value) {
    return set_real(params, PARAM_END_TIME, value);
}
Result sim_params_default_end_time(SimParams* params) { return restore(params, PARAM_END_TIME); }

Result sim_params_get_area(const SimParams* params, double* width, double* height) {
    // All three pointers are tested before the first write, so a failure leaves both outputs
    // untouched.
    if (params == nullptr || width == nullptr || height == nullptr) return RES_INVALID_ARGUMENT;
    *width = value_of(params, PARAM_AREA_WIDTH);
    *height = value_of(params, PARAM_AREA_HEIGHT);
    return RES_SUCCESS;
}

Result sim_params_set_area(SimParams* params, double width, double height) {
    if (params == nullptr) return RES_INVALID_ARGUMENT;
    params->values[PARAM_AREA_WIDTH] = width;
    params->values[PARAM_AREA_HEIGHT] = height;
    return RES_SUCCESS;
}

// Takes its defaults from two constants and not from the table, so they have to equal the table's
// 600 and 400 for this to agree with a reset.
Result sim_params_default_area(SimParams* params) {
    return sim_params_set_area(params, DEFAULT_AREA_WIDTH, DEFAULT_AREA_HEIGHT);
}

// Path loss grows as the factor times the squared distance, so the farthest distance still
// received is the root of the largest loss over the factor. The defaults give 2000 / 0.2 = 10000,
// a range of 100 length units.
Result sim_params_range(const SimParams* params, double* out) {
    if (params == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    *out =
        std::sqrt(value_of(params, PARAM_MAX_PATH_LOSS) / value_of(params, PARAM_PATH_LOSS_FACTOR));
    return RES_SUCCESS;
}

// Seconds on air are size over rate. At the default rate a packet of 1024 bytes takes 1024 / 65536
// = 0.015625 s. Each stamped hop adds 4 bytes, so the same packet takes longer after a stamp than
// before it.
Result sim_params_transmission_time(const SimParams* params, const Packet* packet, double* out) {
    if (params == nullptr || packet == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    std::uint32_t size = 0;
    if (Result r = packet_size_on_air(packet, &size); r != RES_SUCCESS) return r;
    const double rate = rate_unsigned(params);
    *out = static_cast<double>(size) / rate;
    return RES_SUCCESS;
}

Result sim_params_backoff_time(SimParams* params, const Packet* packet, double* out) {
    if (params == nullptr || packet == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    double transmission = 0.0;
    // A failure up to this point returns before the draw, so it does not shift the random
    // sequence.
    if (Result r = sim_params_transmission_time(params, packet, &transmission); r != RES_SUCCESS) {
        return r;
    }
    // Keeps the low five bits, 0 to 31. After a fresh start the first draw is 16838, which gives
    // 6, so slots becomes (6 x 32767 + 1) / 32767 x 0.5, about 3.00002. The added 1 keeps the
    // extra wait above zero even when the draw gives 0; at 31 slots is just over 15.5. Dividing by
    // the rate turns it into seconds, so a faster radio also waits less.
    const std::int32_t r = random_next(&params->random) & 31;
    const double rate = rate_unsigned(params);
    // Written out left to right so that every platform rounds the same way.
    const double slots = (static_cast<double>(r) * 32767.0 + 1.0) / 32767.0 * 0.5;
    *out = transmission + slots / rate;
    return RES_SUCCESS;
}

// Takes the next value, 0 to 32767, from the sequence the backoff times use; an added or removed
// call changes all later draws of the run.
Result sim_params_draw_random(SimParams* params, std::int32_t* out) {
    if (params == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    *out = random_next(&params->random);
    return RES_SUCCESS;
}
