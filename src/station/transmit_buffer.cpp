#include "station/transmit_buffer.h"

#include <cstdint>
#include <memory>

namespace {

bool is_broadcast_or_ack(const Packet* packet) {
    return packet->type == PACKET_ACK || packet->destination == BROADCAST_ADDRESS;
}

// A Search request made for lack of a route, selected at once in place of any queued packet:
// it reserves its bytes but is never queued, numbered or reported as queued.
Result select_search_request(Station* station, std::unique_ptr<Packet> request) {
    std::uint32_t size = 0;
    (void)packet_size_on_air(request.get(), &size);
    if (station->free_buffer_bytes < size) return RES_SUCCESS;
    BufferEntry* entry = station_new_entry(station);
    if (entry == nullptr) return RES_OUT_OF_MEMORY;
    station->free_buffer_bytes -= size;
    entry->packet = request.release();
    entry->attempts_left = 1;
    entry->final = 1;
    station->selected_entry = entry;
    return RES_SUCCESS;
}

// The first lack of memory among the results the pass otherwise passes over.
void note_failure(Result* failure, Result code) {
    if (*failure == RES_SUCCESS) *failure = result_only_out_of_memory(code);
}

// The entry rule of a selection pass; an entry it removes leaves the queue inside it. A lack of
// memory in what the rule otherwise passes over goes to failure. The packet itself is read
// only where the cell's copies of its to and destination do not answer: while the station
// queues a Search request, and for the entry that is to go on air.
void apply_entry_rule(Station* station, BufferEntry* entry, Result* failure) {
    BufferCell* cell = buffer_cell_of(entry);
    RoutingTable* routes = station->routing_table;
    std::uint32_t metric = 0;

    if (station->queued_search_requests != 0 && entry->packet->type == PACKET_SEARCH_REQUEST) {
        if (routing_table_lookup(routes, cell->to, nullptr, nullptr) == RES_SUCCESS) {
            station_end_entry(station, entry, BUFFER_DISCARDED);
            return;
        }
        note_failure(failure, routing_table_discover(routes, cell->to));
    }

    if (cell->destination != BROADCAST_ADDRESS) {
        std::int32_t next_hop = cell->destination;
        const Result found = routing_table_lookup(routes, cell->to, &next_hop, &metric);
        if (next_hop != cell->destination) {
            cell->destination = next_hop;
            entry->packet->destination = next_hop;
        }
        if (found != RES_SUCCESS) {
            Packet* request = nullptr;
            const Result created = packet_create_search_request(&request, station->id, cell->to);
            note_failure(failure, created);
            if (created == RES_SUCCESS) {
                if (station->selected_entry != nullptr) {
                    note_failure(failure, station_enqueue(station, request));
                } else {
                    note_failure(failure,
                                 select_search_request(station, std::unique_ptr<Packet>{request}));
                }
            }
            note_failure(failure, routing_table_discover(routes, cell->to));
            return;
        }
    }

    if (station->selected_entry != nullptr) return;
    if (cell->destination == UNASSIGNED_ID) return;
    // The retransmission time is looked at before the hop limit, which is in the packet: both
    // only keep the entry.
    double now = 0.0;
    (void)timeline_now(station->timeline, &now);
    if (entry->not_before > now) return;
    Packet* packet = entry->packet;
    if (static_cast<std::uint32_t>(packet->hops_limit) < metric) return;

    const std::int32_t attempts_before = entry->attempts_left;
    // The retry limit comes from the file unchecked: the lowest int wraps like a 32-bit
    // counter instead of overflowing.
    entry->attempts_left =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(attempts_before) - 1u);
    if (attempts_before == 0) {
        (void)routing_table_remove_via(routes, packet->destination);
        station_end_entry(station, entry, BUFFER_GIVEN_UP);
        return;
    }

    station->selected_entry = entry;
    if (is_broadcast_or_ack(packet)) {
        entry->final = 1;
        station_unlink_entry(station, entry);  // it lives on only as the selected entry
        return;
    }
    double ack_timeout = 0.0;
    (void)sim_params_get_ack_timeout(station->params, &ack_timeout);
    entry->not_before = now + ack_timeout;
    note_failure(failure, timeline_schedule_at(station->timeline, entry->not_before, packet));
}

}  // namespace

Result station_enqueue(Station* station, Packet* packet) {
    if (station == nullptr || packet == nullptr) return RES_INVALID_ARGUMENT;
    std::unique_ptr<Packet> owned{packet};
    if (packet->type != PACKET_ACK) {
        packet->sequence = station->next_sequence;
        // The counter wraps like a 32-bit signed value instead of overflowing.
        station->next_sequence =
            static_cast<std::int32_t>(static_cast<std::uint32_t>(station->next_sequence) + 1u);
    }
    std::uint32_t size = 0;
    if (Result r = packet_size_on_air(packet, &size); r != RES_SUCCESS) return r;
    if (station->free_buffer_bytes < size) return RES_SUCCESS;  // dropped without a report

    BufferEntry* entry = station_new_entry(station);
    if (entry == nullptr) return RES_OUT_OF_MEMORY;
    std::int32_t retry_limit = 0;
    if (Result r = sim_params_get_retry_limit(station->params, &retry_limit); r != RES_SUCCESS) {
        station_free_entry(station, entry);
        return r;
    }
    station->free_buffer_bytes -= size;
    entry->packet = packet;
    entry->attempts_left = is_broadcast_or_ack(packet) ? 1 : retry_limit;
    if (station->buffer_callback != nullptr) {
        station->buffer_callback(station, packet, BUFFER_QUEUED, entry->attempts_left, 0.0,
                                 station->buffer_user_data);
    }
    if (station->transmit_queue == nullptr) {
        station->free_buffer_bytes += size;
        station_free_entry(station, entry);
        return RES_INVALID_ARGUMENT;
    }
    station_link_entry(station, entry, packet->type == PACKET_ACK);
    owned.release();
    ++station->buffer_changes;
    return RES_SUCCESS;
}

Result station_take_packet(Station* station, Packet** out) {
    if (station == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    *out = nullptr;
    double now = 0.0;
    if (Result r = timeline_now(station->timeline, &now); r != RES_SUCCESS) return r;
    if (station->busy_until > now) return RES_SUCCESS;

    station->selected_entry = nullptr;
    if (station->transmit_queue == nullptr) return RES_INVALID_ARGUMENT;
    Result failure = RES_SUCCESS;
    // The rule may end or unlink its entry; an entry it queues at the back while the last one
    // is looked at waits for the next pass.
    station_for_each_queued(station, [station, &failure](BufferEntry* entry) {
        apply_entry_rule(station, entry, &failure);
    });
    BufferEntry* selected = station->selected_entry;
    if (selected == nullptr) return failure;

    if (selected->final != 0) {
        std::uint32_t size = 0;
        (void)packet_size_on_air(selected->packet, &size);
        station->free_buffer_bytes += size;
        std::unique_ptr<Packet> packet{selected->packet};
        station_free_entry(station, selected);
        station->selected_entry = nullptr;
        // Nothing goes on air from a pass that ran short of memory.
        if (failure != RES_SUCCESS) return failure;
        *out = packet.release();
    } else if (failure != RES_SUCCESS) {
        // The entry stays queued, as after a copy that failed.
        station->selected_entry = nullptr;
        return failure;
    } else if (Result r = packet_copy(out, selected->packet); r != RES_SUCCESS) {
        // The entry is still queued and goes out at a later pass; leaving it selected would let
        // a reset end it a second time.
        station->selected_entry = nullptr;
        return r;
    }
    station->selected_entry = nullptr;
    return RES_SUCCESS;
}
