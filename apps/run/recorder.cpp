/*
 * Turns the network's packet and traffic hook calls into log lines, rows of the events file and
 * 64-bit counts. Both hooks get the RunRecorder through their data pointer and pass the event on
 * to RunResults when one is attached. A packet event is logged and counted first and written as a
 * row last; a traffic event changes the scheduling counts by the item's status. The optional
 * outputs are null pointers in the recorder, tested at each event.
 */
#include "recorder.h"

#include <charconv>
#include <cstring>
#include <new>

#include "app/cli.h"
#include "results.h"

namespace {

// Indexed by the packet type's value, so the names must stand in the order of the enumeration.
constexpr std::array<const char*, PACKET_TYPE_COUNT> TYPE_NAMES = {
    "search_request", "search_response", "data", "ack"};
static_assert(TYPE_NAMES.size() == PACKET_ACK + 1);
// Indexed by the status value in the same way; a status past the last name here is not counted.
constexpr std::array<const char*, COUNTED_STATUS_COUNT> STATUS_NAMES = {
    "delivered", "collision", "out_of_range", "hops_limit_reached"};
static_assert(STATUS_NAMES.size() == STATUS_HOPS_LIMIT_REACHED + 1);

// Room for any row: a time of at most 24 characters, seven ints, two names and the commas.
constexpr std::size_t EVENT_LINE_SIZE = 256;

// Returns the position after the last digit and writes no terminating null, so the calls chain
// along one buffer.
template <class Number>
char* put_number(char* out, char* end, Number value) {
    return std::to_chars(out, end, value).ptr;
}

// As "%.17g" writes it: to_chars with the general format and a precision is printf's own rule.
char* put_time(char* out, char* end, double value) {
    return std::to_chars(out, end, value, std::chars_format::general, 17).ptr;
}

// Takes no end of the buffer: EVENT_LINE_SIZE has to leave room for the longest name.
char* put_text(char* out, const char* text) {
    const std::size_t length = std::strlen(text);
    std::memcpy(out, text, length);
    return out + length;
}

// One row: time,message_type,from,to,source,destination,station,message_id,size,hops_count,status
void write_event(std::FILE* file, const Packet* packet, const Station* receiver,
                 std::int32_t status, double now, std::uint32_t size) {
    char line[EVENT_LINE_SIZE];
    char* const end = line + sizeof line;
    char* p = put_time(line, end, now);
    *p++ = ',';
    p = put_text(p, recorder_type_name(packet->type));
    for (std::int32_t value : {packet->from, packet->to, packet->source, packet->destination}) {
        *p++ = ',';
        p = put_number(p, end, value);
    }
    *p++ = ',';
    // Without a receiver the station column stays empty, but its commas are still written, so
    // every row has eleven columns.
    if (receiver != nullptr) {
        std::int32_t id = 0;
        check_result(station_get_id(receiver, &id));
        p = put_number(p, end, id);
    }
    *p++ = ',';
    p = put_number(p, end, packet->message_id);
    *p++ = ',';
    p = put_number(p, end, size);
    *p++ = ',';
    p = put_number(p, end, packet->hops_count);
    *p++ = ',';
    p = put_text(p, recorder_status_name(status));
    *p++ = '\n';
    // The line has no terminating null, so its length comes from the write position.
    std::fwrite(line, 1, static_cast<std::size_t>(p - line), file);
}

// The network counts what the packet hook sees except started receptions and packets that
// nobody heard; a delivered hop also counts its packet's type and size.
void count_transmission(RunCounts* counts, const Packet* packet, const Station* receiver,
                        std::int32_t status, std::uint32_t size) {
    if (status == STATUS_OUT_OF_RANGE && receiver == nullptr) return;
    if (status < 0 || status >= static_cast<std::int32_t>(COUNTED_STATUS_COUNT)) return;
    const bool delivered = status == STATUS_DELIVERED;
    // Tested before the status is counted, so the delivered count stays equal to the sum of
    // type_counts.
    if (delivered && (packet->type < 0 || packet->type > PACKET_ACK)) return;  // refused there
    ++counts->status_counts[static_cast<std::size_t>(status)];
    if (!delivered) return;
    const auto type = static_cast<std::size_t>(packet->type);
    ++counts->type_counts[type];
    counts->type_bytes[type] += size;
}

}  // namespace

const char* recorder_type_name(std::int32_t type) {
    if (type < 0 || type > PACKET_ACK) return "unknown";
    return TYPE_NAMES[static_cast<std::size_t>(type)];
}

const char* recorder_status_name(std::int32_t status) {
    if (status < 0 || status >= static_cast<std::int32_t>(COUNTED_STATUS_COUNT)) {
        return "unknown";
    }
    return STATUS_NAMES[static_cast<std::size_t>(status)];
}

void recorder_packet_event(const Packet* packet, const Station* sender, const Station* receiver,
                           std::int32_t status, void* data) {
    auto* recorder = static_cast<RunRecorder*>(data);
    // A started reception leaves here, before the log and log_events, so neither includes it.
    if (recorder == nullptr || packet == nullptr || status == STATUS_PENDING) return;
    log_packet_event(packet, sender, receiver, status, &recorder->log);
    ++recorder->counts.log_events;
    std::uint32_t size = 0;
    check_result(packet_size_on_air(packet, &size));
    count_transmission(&recorder->counts, packet, receiver, status, size);
    if (recorder->results != nullptr) {
        run_results_packet_event(recorder->results, packet, receiver, status);
    }
    // The clock is read only for a row, so the log's timeline must be set whenever an events file
    // is open.
    if (recorder->events != nullptr) {
        double now = 0.0;
        check_result(timeline_now(recorder->log.timeline, &now));
        write_event(recorder->events, packet, receiver, status, now, size);
    }
}

void recorder_traffic_event(Station* station, TrafficItem* item, void* data) {
    auto* recorder = static_cast<RunRecorder*>(data);
    if (recorder == nullptr || item == nullptr || item->packet == nullptr) return;
    if (recorder->results != nullptr) run_results_traffic_event(recorder->results, station, item);
    RunCounts& c = recorder->counts;
    // Widened to 64 bits here, so that the byte totals are added up and taken back in that width.
    const std::int64_t payload = item->packet->payload_size;
    switch (item->status) {
        case SCHED_REMOVED:
            --c.scheduled_count;
            c.scheduled_bytes -= payload;
            break;
        case SCHED_SCHEDULED:
            ++c.scheduled_count;
            c.scheduled_bytes += payload;
            break;
        case SCHED_RESTARTED:
            // The issued and delivered totals go back to zero as a whole, not by this item's
            // share, while only this item's path length is forgotten.
            c.issued_count = 0;
            c.issued_bytes = 0;
            c.delivered_count = 0;
            c.delivered_bytes = 0;
            recorder->delivered_path_length.erase(item);
            break;
        case SCHED_ISSUED:
            ++c.issued_count;
            c.issued_bytes += payload;
            break;
        case SCHED_DELIVERED:
            ++c.delivered_count;
            c.delivered_bytes += payload;
            // A new map entry may need memory. A failure is kept as a flag instead of being thrown
            // through the network code that called the hook; the delivery itself is already
            // counted by then.
            try {
                recorder->delivered_path_length[item] = item->packet->path_length;
            } catch (const std::bad_alloc&) {
                recorder->out_of_memory = true;
            }
            break;
        default:
            break;
    }
}
