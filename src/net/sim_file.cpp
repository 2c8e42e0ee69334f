/*
 * Loads a scenario from a text file into a network and writes a network back in the same layout.
 * The reading functions end in network_read_file_visiting, which opens the file and hands a token
 * reader to read_records; that takes the header, then the stations, then the traffic. PARAM_TABLE
 * fixes the order of the header in both directions. Stations depend on the header, whose area size
 * shifts file coordinates to ones centred on the area, and traffic depends on the stations, since
 * each item is scheduled at its sender. Writing undoes the shift and works the heading back out of
 * the velocity.
 */
#include "net/sim_file.h"

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>

#include "core/list_typed.h"
#include "core/text_file.h"
#include "core/token_reader.h"
#include "sim/param_table.h"

namespace {

constexpr double PI = 3.14159265358979323846;

// The header as read, in file form, before any of it is stored.
struct Header {
    // Indexed by parameter id, as is lines. Integer parameters are held as doubles too, which
    // represent every int32 exactly.
    std::array<double, PARAM_COUNT> values{};
    std::array<std::int64_t, PARAM_COUNT> lines{};  // where each value stands in the file
    // Not an entry of PARAM_TABLE: the file gives it directly after PARAM_BEFORE_STATION_COUNT.
    std::int32_t station_count = 0;
    double width() const { return values[PARAM_AREA_WIDTH]; }
    double height() const { return values[PARAM_AREA_HEIGHT]; }
};

// Reads the fields of one record in order; false at the first token that does not fit.
class RecordReader {
public:
    explicit RecordReader(TokenReader* tokens) : tokens_(tokens) {}

    // After the first failure, later calls read nothing. A whole record can so be chained and
    // tested once, token_line stays at the field that failed, and the remaining outputs keep the
    // values they had.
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
    // The table's order is the order of the fields in the file, while each value is stored under
    // its id.
    for (const ParamSpec& info : PARAM_TABLE) {
        double& value = h->values[static_cast<std::size_t>(info.id)];
        if (info.kind == PARAM_REAL) {
            record.real(&value);
        } else {
            std::int32_t integer = 0;
            record.integer(&integer);
            value = integer;
        }
        // Taken before the station count is read, which would move token_line on to a field that
        // is not this parameter's.
        h->lines[static_cast<std::size_t>(info.id)] = tokens->token_line;
        if (info.id == PARAM_BEFORE_STATION_COUNT) record.integer(&h->station_count);
    }
    return record.ok() ? RES_SUCCESS : RES_SIMULATION_FILE_CORRUPTED;
}

Result read_station(TokenReader* tokens, Network* network, const Header& h,
                    StationRecord* out) {
    std::int32_t id = 0;
    double x = 0.0;
    double y = 0.0;
    double heading = 0.0;
    double speed = 0.0;
    RecordReader record{tokens};
    record.integer(&id).real(&x).real(&y).real(&heading).real(&speed);
    if (!record.ok()) return RES_SIMULATION_FILE_CORRUPTED;
    // A real field may hold nan or inf, which would spread into the velocity and position computed
    // below.
    if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(heading) ||
        !std::isfinite(speed)) {
        return RES_SIMULATION_FILE_CORRUPTED;
    }
    // -1 is the broadcast address, and the id after the last one must still fit an int.
    if ((id < 0 && id != UNASSIGNED_ID) || id == std::numeric_limits<std::int32_t>::max()) {
        return RES_SIMULATION_FILE_CORRUPTED;
    }

    // Headings turn from the x axis towards negative y: heading 90 with speed 2 gives a velocity
    // of about (0, -2). network_write_stream relies on this sign when it recovers the heading.
    const double theta = (heading * PI) / 180.0;
    const double velocity_x = speed * std::cos(theta);
    const double velocity_y = -speed * std::sin(theta);
    // The network keeps positions relative to the middle of the area: in an area 100 wide, x = 30
    // is stored as -20.
    const double centred_x = x - h.width() / 2.0;
    const double centred_y = y - h.height() / 2.0;
    Station* station = nullptr;
    if (Result r = station_create(&station, velocity_x, velocity_y, centred_x, centred_y,
                                  network->timeline, network->params);
        r != RES_SUCCESS) {
        return r;
    }
    // The record below takes station->id rather than id, since an unassigned id from the file has
    // been replaced by then. Its x and y stay in file coordinates.
    Result r = station_set_id(station, id);
    if (r == RES_SUCCESS) r = network_add_station(network, station);
    if (r != RES_SUCCESS) {
        (void)station_destroy(&station);  // not registered: still ours
        return r;
    }
    *out = StationRecord{station->id, x, y, heading, speed};
    return RES_SUCCESS;
}

// RES_NO_AVAILABLE_PACKETS when the traffic section has ended (the end of the file, or a word).
Result read_traffic(TokenReader* tokens, Network* network) {
    std::int32_t message_id = 0;
    // The end of the file or a word closes the section only at this first field. After a message
    // id, five more fields have to follow, and anything else is an error.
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
    // The sender is looked up before the packet is created, so an unknown sender leaves no packet
    // to free.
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
    // The bounds apply to the value before truncation: -2147483648.5 passes and becomes
    // -2147483648, 2147483647.9 becomes 2147483647, and 2147483648.0 gets the fallback. A nan
    // fails both comparisons, which the negation turns into the fallback as well.
    if (!(value > LOWER - 1.0 && value < UPPER)) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(value);
}

}  // namespace

Result network_read_file(Network* network, const char* path) {
    return network_read_file_at(network, path, nullptr);
}

namespace {

// The header, the station records and the traffic records, in that order; a failure gives the
// line where it stopped.
Result read_records(Network* network, TokenReader* tokens, std::int64_t* failed_line,
                    StationRecordFn visit, void* data) {
    // Every failure below stops at the field just read, except a refused header value.
    auto stop = [&](Result r, std::int64_t line) {
        if (failed_line != nullptr) *failed_line = line;
        return r;
    };

    Header header;
    if (Result r = read_header(tokens, &header); r != RES_SUCCESS) {
        return stop(r, tokens->token_line);
    }
    // The reader refuses values under which the first step of a run would fail deep inside or
    // compute nonsense, before it stores any.
    if (Result r = sim_params_set_file_values(network->params, header.values); r != RES_SUCCESS) {
        // The refusal itself names no parameter, so the values are tested one by one and the first
        // refused one in table order supplies the line. If none is refused on its own, the line of
        // the last header field stands.
        std::int64_t line = tokens->token_line;
        for (const ParamSpec& info : PARAM_TABLE) {
            const auto id = static_cast<std::size_t>(info.id);
            if (!param_accepts_file_value(info.id, header.values[id])) {
                line = header.lines[id];
                break;
            }
        }
        return stop(r, line);
    }
    for (std::int32_t i = 0; i < header.station_count; ++i) {
        StationRecord record;
        if (Result r = read_station(tokens, network, header, &record); r != RES_SUCCESS) {
            return stop(r, tokens->token_line);
        }
        // The record is a local of this pass, so visit has to copy what it wants to keep. When a
        // later record fails, the calls made for earlier stations have already happened.
        if (visit != nullptr) visit(&record, data);
    }
    for (;;) {
        const Result r = read_traffic(tokens, network);
        // The end marker of read_traffic stops here and becomes success for the caller.
        if (r == RES_NO_AVAILABLE_PACKETS) break;
        if (r != RES_SUCCESS) return stop(r, tokens->token_line);
    }
    return RES_SUCCESS;
}

}  // namespace

Result network_read_file_at(Network* network, const char* path, std::int64_t* failed_line) {
    return network_read_file_visiting(network, path, failed_line, nullptr, nullptr);
}

Result network_read_file_visiting(Network* network, const char* path, std::int64_t* failed_line,
                                  StationRecordFn visit, void* data) {
    if (network == nullptr || path == nullptr) return RES_INVALID_ARGUMENT;
    // Set before the open, so that a file that cannot be opened gives 0, as does a complete load.
    if (failed_line != nullptr) *failed_line = 0;
    OwnedFile file;
    if (Result r = text_file_open(path, "r", &file); r != RES_SUCCESS) return r;
    TokenReader tokens;
    token_reader_init(&tokens, file.get());
    try {
        return read_records(network, &tokens, failed_line, visit, data);
    } catch (const std::bad_alloc&) {  // a token too long to hold
        // Stations and traffic loaded before the exception stay in the network.
        if (failed_line != nullptr) *failed_line = tokens.token_line;
        return RES_OUT_OF_MEMORY;
    }
}

Result network_write_file(const Network* network, const char* path) {
    // Checked before the open, because mode w empties an existing file.
    if (network == nullptr || path == nullptr) return RES_INVALID_ARGUMENT;
    OwnedFile file;
    if (Result r = text_file_open(path, "w", &file); r != RES_SUCCESS) return r;
    return network_write_stream(network, file.get());
}

Result network_write_stream(const Network* network, std::FILE* out) {
    if (network == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    const SimParams* params = network->params;
    double width = 0.0;
    double height = 0.0;
    std::int32_t station_count = 0;
    // Both values are fetched before the first output, so a failure of either leaves the stream
    // untouched.
    Result r = sim_params_get_area(params, &width, &height);
    if (r == RES_SUCCESS) r = ordered_list_count(network->stations, &station_count);
    if (r != RES_SUCCESS) return r;

    // The header: every parameter in file order, each record on a line of its own.
    for (const ParamSpec& info : PARAM_TABLE) {
        std::array<char, PARAM_TEXT_SIZE> text{};
        if (r = sim_params_format_file_value(params, info.id, text.data(), text.size());
            r != RES_SUCCESS) {
            return r;
        }
        // The next entry is found at id + 1, so a parameter's id has to equal its position in
        // PARAM_TABLE. The first test keeps the last parameter from looking past the end of the
        // table.
        const bool last_of_record =
            info.id == PARAM_COUNT - 1 ||
            PARAM_TABLE[static_cast<std::size_t>(info.id) + 1].record != info.record;
        std::fputs(text.data(), out);
        // Written where read_header expects it. The leading space parts it from the parameter's
        // value, and the separator that follows both is added below.
        if (info.id == PARAM_BEFORE_STATION_COUNT) std::fprintf(out, " %d", station_count);
        std::fputc(last_of_record ? '\n' : ' ', out);
    }
    std::fprintf(out, "\n\n");

    const LinkedList* stations = network->stations->list;
    for (const ListNode* node = stations->first; node != nullptr; node = node->next) {
        const auto* station = list_item_as<Station>(node);
        const double vx = station->velocity_x;
        const double vy = station->velocity_y;
        const double speed = std::sqrt(vx * vx + vy * vy);
        double heading = 0.0;
        // A station at rest has no direction and the division would be 0 / 0, so it is written
        // with heading 0, whatever heading the file gave it.
        if (speed != 0.0) {
            // acos only covers 0 to 180 degrees, so the sign of vy picks the half. A velocity of
            // (0, -2) gives 90 and stays 90; (0, 2) also gives 90 and becomes 270. read_station
            // turns both back into the same velocities, up to rounding.
            const double h = std::acos(vx / speed) * 180.0 / PI;
            heading = vy <= 0.0 ? h : 360.0 - h;
        }
        // The centring done by read_station is undone and the fraction then cut off: in an area
        // 100 wide, a position of -19.5 gives 30.5 and is written as 30.
        std::fprintf(out, "%d %d %d %lf %lf\n", station->id,
                     truncate_to_int(station->position_x + width / 2.0),
                     truncate_to_int(station->position_y + height / 2.0), heading, speed);
    }
    std::fprintf(out, "\n\n");
    // Traffic needs a second pass after all stations, because read_traffic looks up each sender
    // among the stations already loaded.
    for (const ListNode* node = stations->first; node != nullptr; node = node->next) {
        (void)station_write_traffic(list_item_as<Station>(node), out);
    }
    return RES_SUCCESS;
}
