#include "net/sim_file.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>

#include "core/list_typed.h"
#include "core/text_file.h"
#include "core/token_reader.h"

namespace {

constexpr double PI = 3.14159265358979323846;
// The file gives the data rate in units of 1024 bytes per second; larger values would not fit
// an int once multiplied.
constexpr std::int32_t MAX_DATA_RATE_UNITS = 2097151;
constexpr std::int32_t DATA_RATE_UNIT = 1024;

struct Header {
    double width = 0.0;
    double height = 0.0;
    std::int32_t station_count = 0;
    double max_path_loss = 0.0;
    double path_loss_factor = 0.0;
    std::int32_t data_rate_units = 0;
    std::int32_t buffer_size = 0;
    std::int32_t routing_table_size = 0;
    double route_lifetime = 0.0;
    std::int32_t discovery_attempts = 0;
    double discovery_timeout = 0.0;
    std::int32_t reserved_integer = 0;
    std::int32_t retry_limit = 0;
    double ack_timeout = 0.0;
    double end_time = 0.0;
};

// Reads the fields of one record in order; false at the first token that does not fit.
class RecordReader {
public:
    explicit RecordReader(TokenReader* tokens) : tokens_(tokens) {}

    RecordReader& integer(std::int32_t* out) {
        if (ok_) ok_ = token_reader_read_int(tokens_, out) == TOKEN_OK;
        return *this;
    }
    RecordReader& real(double* out) {
        if (ok_) ok_ = token_reader_read_real(tokens_, out) == TOKEN_OK;
        return *this;
    }
    bool ok() const { return ok_; }

private:
    TokenReader* tokens_;
    bool ok_ = true;
};

Result read_header(TokenReader* tokens, Header* h) {
    RecordReader record{tokens};
    record.real(&h->width).real(&h->height).integer(&h->station_count);
    record.real(&h->max_path_loss).real(&h->path_loss_factor);
    record.integer(&h->data_rate_units).integer(&h->buffer_size);
    record.integer(&h->routing_table_size).real(&h->route_lifetime);
    record.integer(&h->discovery_attempts).real(&h->discovery_timeout);
    record.integer(&h->reserved_integer).integer(&h->retry_limit);
    record.real(&h->ack_timeout).real(&h->end_time);
    if (!record.ok()) return RES_SIMULATION_FILE_CORRUPTED;

    const std::array<double, 8> reals = {h->width,          h->height,        h->max_path_loss,
                                         h->path_loss_factor, h->route_lifetime,
                                         h->discovery_timeout, h->ack_timeout, h->end_time};
    for (double value : reals) {
        if (!std::isfinite(value)) return RES_SIMULATION_FILE_CORRUPTED;
    }
    // Values under which the first step of a run would fail deep inside or compute nonsense.
    if (h->data_rate_units <= 0 || h->data_rate_units > MAX_DATA_RATE_UNITS ||
        h->path_loss_factor <= 0.0 || h->max_path_loss < 0.0 || h->routing_table_size <= 0) {
        return RES_SIMULATION_FILE_CORRUPTED;
    }
    return RES_SUCCESS;
}

Result store_header(SimParams* params, const Header& h) {
    Result r = sim_params_set_max_path_loss(params, h.max_path_loss);
    if (r == RES_SUCCESS) r = sim_params_set_path_loss_factor(params, h.path_loss_factor);
    if (r == RES_SUCCESS) r = sim_params_set_data_rate(params, h.data_rate_units * DATA_RATE_UNIT);
    if (r == RES_SUCCESS) r = sim_params_set_area(params, h.width, h.height);
    if (r == RES_SUCCESS) r = sim_params_set_end_time(params, h.end_time);
    if (r == RES_SUCCESS) r = sim_params_set_buffer_size(params, h.buffer_size);
    if (r == RES_SUCCESS) r = sim_params_set_routing_table_size(params, h.routing_table_size);
    if (r == RES_SUCCESS) r = sim_params_set_route_lifetime(params, h.route_lifetime);
    if (r == RES_SUCCESS) r = sim_params_set_discovery_attempts(params, h.discovery_attempts);
    if (r == RES_SUCCESS) r = sim_params_set_discovery_timeout(params, h.discovery_timeout);
    if (r == RES_SUCCESS) r = sim_params_set_reserved_integer(params, h.reserved_integer);
    if (r == RES_SUCCESS) r = sim_params_set_retry_limit(params, h.retry_limit);
    if (r == RES_SUCCESS) r = sim_params_set_ack_timeout(params, h.ack_timeout);
    return r;
}

Result read_station(TokenReader* tokens, Network* network, const Header& h) {
    std::int32_t id = 0;
    double x = 0.0;
    double y = 0.0;
    double heading = 0.0;
    double speed = 0.0;
    RecordReader record{tokens};
    record.integer(&id).real(&x).real(&y).real(&heading).real(&speed);
    if (!record.ok()) return RES_SIMULATION_FILE_CORRUPTED;
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(heading) ||
        !std::isfinite(speed)) {
        return RES_SIMULATION_FILE_CORRUPTED;
    }
    // -1 is the broadcast address, and the id after the last one must still fit an int.
    if ((id < 0 && id != UNASSIGNED_ID) || id == std::numeric_limits<std::int32_t>::max()) {
        return RES_SIMULATION_FILE_CORRUPTED;
    }

    const double theta = (heading * PI) / 180.0;
    const double velocity_x = speed * std::cos(theta);
    const double velocity_y = -speed * std::sin(theta);
    const double centred_x = x - h.width / 2.0;
    const double centred_y = y - h.height / 2.0;
    Station* station = nullptr;
    if (Result r = station_create(&station, velocity_x, velocity_y, centred_x, centred_y,
                                  network->timeline, network->params);
        r != RES_SUCCESS) {
        return r;
    }
    Result r = station_set_id(station, id);
    if (r == RES_SUCCESS) r = network_add_station(network, station);
    if (r != RES_SUCCESS) (void)station_destroy(&station);  // not registered: still ours
    return r;
}

// RES_NO_AVAILABLE_PACKETS when the traffic section has ended (the end of the file, or a word).
Result read_traffic(TokenReader* tokens, Network* network) {
    std::int32_t message_id = 0;
    switch (token_reader_read_int(tokens, &message_id)) {
        case TOKEN_OK:
            break;
        case TOKEN_END:
        case TOKEN_NOT_NUMBER:
            return RES_NO_AVAILABLE_PACKETS;
        case TOKEN_BAD_NUMBER:
            return RES_SIMULATION_FILE_CORRUPTED;
    }
    std::int32_t from = 0;
    std::int32_t to = 0;
    double time = 0.0;
    std::int32_t payload_size = 0;
    std::int32_t hops_limit = 0;
    RecordReader record{tokens};
    record.integer(&from).integer(&to).real(&time).integer(&payload_size).integer(&hops_limit);
    if (!record.ok() || !std::isfinite(time)) return RES_SIMULATION_FILE_CORRUPTED;

    Station* station = nullptr;
    if (Result r = network_get_station(network, from, &station); r != RES_SUCCESS) return r;
    Packet* packet = nullptr;
    if (Result r = packet_create_data(&packet, from, to, payload_size, message_id, hops_limit);
        r != RES_SUCCESS) {
        return r;
    }
    return station_schedule_traffic(station, packet, time);  // takes the packet
}

// Truncates towards zero like a C conversion; a value beyond the int range (or not a number)
// gives the lowest int instead of undefined behaviour.
std::int32_t truncate_to_int(double value) {
    constexpr double LOWER = -2147483648.0;
    constexpr double UPPER = 2147483648.0;
    if (!(value > LOWER - 1.0 && value < UPPER)) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

}  // namespace

Result network_read_file(Network* network, const char* path) {
    if (network == nullptr || path == nullptr) return RES_INVALID_ARGUMENT;
    OwnedFile file = text_file_open(path, "r");
    if (!file) return RES_SIMULATION_FILE_OPEN_FAILED;
    TokenReader tokens;
    token_reader_init(&tokens, file.get());

    Header header;
    if (Result r = read_header(&tokens, &header); r != RES_SUCCESS) return r;
    if (Result r = store_header(network->params, header); r != RES_SUCCESS) return r;
    for (std::int32_t i = 0; i < header.station_count; ++i) {
        if (Result r = read_station(&tokens, network, header); r != RES_SUCCESS) return r;
    }
    for (;;) {
        const Result r = read_traffic(&tokens, network);
        if (r == RES_NO_AVAILABLE_PACKETS) break;
        if (r != RES_SUCCESS) return r;
    }
    return RES_SUCCESS;
}

Result network_write_file(const Network* network, const char* path) {
    if (network == nullptr || path == nullptr) return RES_INVALID_ARGUMENT;
    OwnedFile file = text_file_open(path, "w");
    if (!file) return RES_SIMULATION_FILE_OPEN_FAILED;
    const SimParams* params = network->params;
    double width = 0.0;
    double height = 0.0;
    double max_path_loss = 0.0;
    double path_loss_factor = 0.0;
    double route_lifetime = 0.0;
    double discovery_timeout = 0.0;
    double ack_timeout = 0.0;
    double end_time = 0.0;
    std::int32_t data_rate = 0;
    std::int32_t buffer_size = 0;
    std::int32_t routing_table_size = 0;
    std::int32_t discovery_attempts = 0;
    std::int32_t reserved_integer = 0;
    std::int32_t retry_limit = 0;
    std::int32_t station_count = 0;
    Result r = sim_params_get_area(params, &width, &height);
    if (r == RES_SUCCESS) r = sim_params_get_max_path_loss(params, &max_path_loss);
    if (r == RES_SUCCESS) r = sim_params_get_path_loss_factor(params, &path_loss_factor);
    if (r == RES_SUCCESS) r = sim_params_get_data_rate(params, &data_rate);
    if (r == RES_SUCCESS) r = sim_params_get_buffer_size(params, &buffer_size);
    if (r == RES_SUCCESS) r = sim_params_get_routing_table_size(params, &routing_table_size);
    if (r == RES_SUCCESS) r = sim_params_get_route_lifetime(params, &route_lifetime);
    if (r == RES_SUCCESS) r = sim_params_get_discovery_attempts(params, &discovery_attempts);
    if (r == RES_SUCCESS) r = sim_params_get_discovery_timeout(params, &discovery_timeout);
    if (r == RES_SUCCESS) r = sim_params_get_reserved_integer(params, &reserved_integer);
    if (r == RES_SUCCESS) r = sim_params_get_retry_limit(params, &retry_limit);
    if (r == RES_SUCCESS) r = sim_params_get_ack_timeout(params, &ack_timeout);
    if (r == RES_SUCCESS) r = sim_params_get_end_time(params, &end_time);
    if (r == RES_SUCCESS) r = ordered_list_count(network->stations, &station_count);
    if (r != RES_SUCCESS) return r;

    std::FILE* out = file.get();
    std::fprintf(out, "%lf %lf %d\n", width, height, station_count);
    std::fprintf(out, "%lf %lf %d %d\n", max_path_loss, path_loss_factor,
                 data_rate / DATA_RATE_UNIT, buffer_size);
    std::fprintf(out, "%d %lf %d %lf\n", routing_table_size, route_lifetime, discovery_attempts,
                 discovery_timeout);
    std::fprintf(out, "%d %d %lf %lf\n", reserved_integer, retry_limit, ack_timeout, end_time);
    std::fprintf(out, "\n\n");

    const LinkedList* stations = network->stations->list;
    for (const ListNode* node = stations->first; node != nullptr; node = node->next) {
        const auto* station = list_item_as<Station>(node);
        const double vx = station->velocity_x;
        const double vy = station->velocity_y;
        const double speed = std::sqrt(vx * vx + vy * vy);
        double heading = 0.0;
        if (speed != 0.0) {
            const double h = std::acos(vx / speed) * 180.0 / PI;
            heading = vy <= 0.0 ? h : 360.0 - h;
        }
        std::fprintf(out, "%d %d %d %lf %lf\n", station->id,
                     truncate_to_int(station->position_x + width / 2.0),
                     truncate_to_int(station->position_y + height / 2.0), heading, speed);
    }
    std::fprintf(out, "\n\n");
    for (const ListNode* node = stations->first; node != nullptr; node = node->next) {
        (void)station_write_traffic(list_item_as<Station>(node), out);
    }
    return RES_SUCCESS;
}
