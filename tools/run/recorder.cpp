/*
 * Records what happens during a run, through two callbacks that receive a RunRecorder as their
 * void pointer. Packet events go to the log, then into the counts, then as a comma-separated row
 * to the events file if one is set. Traffic events update the scheduled, issued and delivered
 * totals and remember the path length of delivered items. Both callbacks return without effect on
 * a null recorder, packet or item.
 */
#include "recorder.h"

#include <new>

#include "app/cli.h"

namespace {

constexpr std::array<const char*, PACKET_TYPE_COUNT> TYPE_NAMES = {
    "search_request", "search_response", "data", "ack"};
// recorder_type_name checks its index against PACKET_ACK, and this ties that bound to the table's
// length. It does not notice a missing name, which would be a null pointer.
static_assert(TYPE_NAMES.size() == PACKET_ACK + 1);
constexpr std::array<const char*, COUNTED_STATUS_COUNT> STATUS_NAMES = {
    "delivered", "collision", "out_of_range", "hops_limit_reached"};
static_assert(STATUS_NAMES.size() == STATUS_HOPS_LIMIT_REACHED + 1);

void write_event(std::FILE* file, const Packet* packet, const Station* receiver,
                 std::int32_t status, double now, std::uint32_t size) {
    std::fprintf(file, "%.17g,%s,%d,%d,%d,%d,", now, recorder_type_name(packet->type),
                 packet->from, packet->to, packet->source, packet->destination);
    if (receiver != nullptr) {
        std::int32_t id = 0;
        check_result(station_get_id(receiver, &id));
        std::fprintf(file, "%d", id);
    }
    std::fprintf(file, ",%d,%u,%d,%s\n", packet->message_id, size, packet->hops_count,
                 recorder_status_name(status));
}

// The network counts what the packet hook sees except started receptions and packets that
// nobody heard; a delivered hop also counts its packet's type and size.
void count_transmission(RunCounts* counts, const Packet* packet, const Station* receiver,
                        std::int32_t status, std::uint32_t size) {
    if (status == STATUS_OUT_OF_RANGE && receiver == nullptr) return;
    if (status < 0 || status >= static_cast<std::int32_t>(COUNTED_STATUS_COUNT)) return;
    const bool delivered = status == STATUS_DELIVERED;
    // This comes before the first increment so that a refused packet leaves no trace in the
    // counts. A lost packet passes whatever its type, since only its status is counted.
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
    if (recorder == nullptr || packet == nullptr || status == STATUS_PENDING) return;
    log_packet_event(packet, sender, receiver, status, &recorder->log);
    // Counted before count_transmission filters, so log_events includes packets that nobody heard.
    ++recorder->counts.log_events;
    std::uint32_t size = 0;
    check_result(packet_size_on_air(packet, &size));
    count_transmission(&recorder->counts, packet, receiver, status, size);
    if (recorder->events != nullptr) {
        double now = 0.0;
        check_result(timeline_now(recorder->log.timeline, &now));
        write_event(recorder->events, packet, receiver, status, now, size);
    }
}

void recorder_traffic_event(Station* /*station*/, TrafficItem* item, void* data) {
    auto* recorder = static_cast<RunRecorder*>(data);
    if (recorder == nullptr || item == nullptr || item->packet == nullptr) return;
    RunCounts& c = recorder->counts;
    // Widened first, so the sums below are computed in 64 bits.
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
        // The issued and delivered totals restart for the whole run, while only this item's path
        // length is dropped; the scheduled figures stay.
        case SCHED_RESTARTED:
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
            try {
                // A repeated delivery of an item overwrites its entry, though delivered_count
                // rises again. If memory runs out, the totals above are already updated, and the
                // flag reports the loss without an exception leaving the callback.
                recorder->delivered_path_length[item] = item->packet->path_length;
            } catch (const std::bad_alloc&) {
                recorder->out_of_memory = true;
            }
            break;
        default:
            break;
    }
}
