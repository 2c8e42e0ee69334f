#include "station/reception.h"

#include <array>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/list_typed.h"
#include "station/transmit_buffer.h"

namespace {

using PacketHandlerFn = Result (*)(Station* station, const Packet* packet);

bool is_valid_type(std::int32_t type) {
    return static_cast<std::uint32_t>(type) <= static_cast<std::uint32_t>(PACKET_ACK);
}

bool addressed_to(const Station* station, std::int32_t address) {
    return address == BROADCAST_ADDRESS || address == station->id;
}

// The packet has already passed this station, or this hop is meant for another one.
bool filtered_out(const Station* station, const Packet* packet) {
    return packet_path_contains(packet, station->id) || !addressed_to(station, packet->destination);
}

// Busy time and reception timing of a packet heard now.
Result hear(Station* station, const Packet* packet) {
    double now = 0.0;
    double duration = 0.0;
    double backoff = 0.0;
    if (Result r = timeline_now(station->timeline, &now); r != RES_SUCCESS) return r;
    if (Result r = sim_params_transmission_time(station->params, packet, &duration);
        r != RES_SUCCESS) {
        return r;
    }
    if (Result r = sim_params_backoff_time(station->params, packet, &backoff); r != RES_SUCCESS) {
        return r;
    }
    const double end = now + duration;
    const double free_at = now + backoff;
    if (free_at > station->busy_until) {
        if (Result r = timeline_schedule_at(station->timeline, free_at, nullptr);
            r != RES_SUCCESS) {
            return r;
        }
        station->busy_until = free_at;
    }
    if (packet->source == station->id) {
        station->transmitting = 1;
        if (Result r = timeline_schedule_at(station->timeline, end, nullptr); r != RES_SUCCESS) {
            return r;
        }
        station->receiving = 1;
        station->reception_end = end;
    } else if (station->receiving == 0) {
        // The first packet of an overlap decides when the station can receive again.
        station->receiving = 1;
        station->reception_end = end;
    }
    return RES_SUCCESS;
}

Result handle_data(Station* station, const Packet* packet) {
    return addressed_to(station, packet->to) ? RES_SUCCESS : RES_PACKET_NOT_ACCEPTED;
}

Result handle_ack(Station* station, const Packet* packet) {
    if (!addressed_to(station, packet->to)) return RES_PACKET_NOT_ACCEPTED;
    // Only the sequence is compared, so a queued Ack with the same value ends as well.
    const std::int32_t sequence = packet->sequence;
    station_end_entries_if(station, BUFFER_ACKNOWLEDGED, [sequence](const BufferEntry& entry) {
        return entry.packet->sequence == sequence;
    });
    return RES_SUCCESS;
}

// Answers on behalf of the station searched for, with its known distance already counted.
Result answer_search(Station* station, const Packet* request, std::uint32_t hops) {
    Packet* response = nullptr;
    if (Result r = packet_create_search_response(&response, station->id, request->from,
                                                 request->hops_count);
        r != RES_SUCCESS) {
        return r;
    }
    response->hops_count = static_cast<std::int32_t>(hops);
    response->destination = request->source;
    response->from = request->to;
    return station_enqueue(station, response);
}

Result handle_search_request(Station* station, const Packet* packet) {
    if (packet->to == station->id) return answer_search(station, packet, 0);
    std::int32_t next_hop = UNASSIGNED_ID;
    std::uint32_t hops = 0;
    if (Result r = routing_table_lookup(station->routing_table, packet->to, &next_hop, &hops);
        r != RES_SUCCESS) {
        return r;
    }
    if (next_hop == UNASSIGNED_ID) return RES_LIST_ITEM_NOT_FOUND;  // its own search is pending
    return answer_search(station, packet, hops);
}

constexpr std::array<PacketHandlerFn, 4> PACKET_HANDLERS = {
    handle_search_request,  // PACKET_SEARCH_REQUEST
    handle_data,            // PACKET_SEARCH_RESPONSE: the same rule as Data
    handle_data,            // PACKET_DATA
    handle_ack,             // PACKET_ACK
};
static_assert(PACKET_HANDLERS.size() == PACKET_ACK + 1);

Result forward(Station* station, const Packet* packet) {
    Packet* copy = nullptr;
    if (Result r = packet_copy(&copy, packet); r != RES_SUCCESS) return r;
    copy->source = station->id;
    return station_enqueue(station, copy);
}

Result acknowledge(Station* station, const Packet* packet) {
    const std::int32_t to = packet->source;
    const std::int32_t sequence = packet->sequence;
    // Every Ack is queued at the front and every other packet at the back, so the Acks are the
    // queue's leading run: the search ends at the first packet that is not one.
    for (const ListNode* node = station->transmit_queue->first; node != nullptr;
         node = node->next) {
        const Packet* p = list_item_as<BufferEntry>(node)->packet;
        if (p->type != PACKET_ACK) break;
        if (p->destination == to && p->sequence == sequence) {
            return RES_SUCCESS;  // one Ack already waits to go out
        }
    }
    Packet* ack = nullptr;
    if (Result r = packet_create_ack(&ack, station->id, to); r != RES_SUCCESS) return r;
    ack->sequence = sequence;
    return station_enqueue(station, ack);
}

// Takes the packet out of the reception slot as one the caller owns: the copy the slot owns,
// or a copy of the shared packet it refers to (whose hold it drops). The slot is left empty.
Result take_slot_packet(Station* station, Packet** out) {
    *out = nullptr;
    if (station->reception_share == nullptr) {
        *out = std::exchange(station->reception_slot, nullptr);
        return RES_SUCCESS;
    }
    const Result copied = packet_copy(out, station->reception_slot);
    station_clear_reception_slot(station);
    return copied;
}

// What station_receive and station_receive_shared have in common; take_in fills the empty slot
// of an idle station with the packet.
template <class TakeIn>
Result receive_with(Station* station, const Packet* packet, Packet** collided, TakeIn take_in) {
    *collided = nullptr;
    Result result = RES_SUCCESS;
    if (station->receiving == 1) {
        result = RES_PACKET_COLLISION;
        const Packet* lost = station->reception_slot;
        if (lost != nullptr) {
            const bool meant_here = !packet_path_contains(lost, station->id) &&
                                    addressed_to(station, lost->destination);
            if (meant_here) {
                if (Result r = take_slot_packet(station, collided); r != RES_SUCCESS) return r;
            } else {
                station_clear_reception_slot(station);
            }
        }
    } else {
        // An idle station takes in every packet it hears, whoever it is addressed to.
        station_clear_reception_slot(station);
        if (Result r = take_in(); r != RES_SUCCESS) return r;
    }
    if (filtered_out(station, packet)) result = RES_PACKET_NOT_ACCEPTED;
    if (Result r = hear(station, packet); r != RES_SUCCESS) return r;
    return result;
}

}  // namespace

Result station_receive(Station* station, const Packet* packet, Packet** collided) {
    if (station == nullptr || packet == nullptr || collided == nullptr ||
        !is_valid_type(packet->type)) {
        return RES_INVALID_ARGUMENT;
    }
    return receive_with(station, packet, collided,
                        [&] { return packet_copy(&station->reception_slot, packet); });
}

Result station_receive_shared(Station* station, SharedPacket* shared, Packet** collided) {
    if (station == nullptr || shared == nullptr || collided == nullptr ||
        !is_valid_type(shared->packet.type)) {
        return RES_INVALID_ARGUMENT;
    }
    return receive_with(station, &shared->packet, collided, [&] {
        (void)packet_share_hold(shared);
        station->reception_share = shared;
        station->reception_slot = &shared->packet;
        return RES_SUCCESS;
    });
}

Result station_step(Station* station, Packet** received) {
    if (station == nullptr || received == nullptr) return RES_INVALID_ARGUMENT;
    *received = nullptr;
    if (Result r = routing_table_expire(station->routing_table); r != RES_SUCCESS) return r;
    double now = 0.0;
    if (Result r = timeline_now(station->timeline, &now); r != RES_SUCCESS) return r;

    if (station->reception_end >= now) {
        std::int32_t inside = 1;
        (void)station_is_in_area(station, &inside);
        if (inside == 0 || station->reception_end == now) {
            station->receiving = 0;
            station->transmitting = 0;
            Packet* packet = std::exchange(station->reception_slot, nullptr);
            SharedPacket* share = std::exchange(station->reception_share, nullptr);
            if (packet != nullptr) {
                const Result processed = station_process_received(station, packet);
                if (share != nullptr) {
                    // The caller gets a packet of its own; the shared one stays with its holders.
                    const Result copied =
                        processed == RES_SUCCESS ? packet_copy(received, packet) : RES_SUCCESS;
                    (void)packet_share_release(&share);
                    if (copied != RES_SUCCESS) return copied;
                } else if (processed == RES_SUCCESS) {
                    *received = packet;
                } else {
                    (void)packet_destroy(&packet);
                }
                // A packet that could not be answered, forwarded or acknowledged for lack of
                // memory is not simply one that was not meant here.
                if (processed == RES_OUT_OF_MEMORY) return processed;
            }
        }
    }

    Packet* due = nullptr;
    const Result r = traffic_schedule_next_due(station->traffic_schedule, &due);
    if (r == RES_NO_AVAILABLE_PACKETS) return RES_SUCCESS;
    if (r != RES_SUCCESS) return r;
    return station_enqueue(station, due);
}

Result station_process_received(Station* station, const Packet* packet) {
    if (station == nullptr || packet == nullptr || !is_valid_type(packet->type)) {
        return RES_INVALID_ARGUMENT;
    }
    if (packet->source != station->id && packet->from != station->id) {
        if (Result r = routing_table_learn_from_packet(station->routing_table, packet);
            r != RES_SUCCESS) {
            return r;
        }
    }
    if (filtered_out(station, packet)) return RES_PACKET_NOT_ACCEPTED;
    const Result handled = PACKET_HANDLERS[static_cast<std::size_t>(packet->type)](station, packet);
    // An answer that could not be made is no reason to forward the request instead.
    if (handled == RES_OUT_OF_MEMORY) return handled;
    if (handled != RES_SUCCESS) {
        if (Result r = forward(station, packet); r != RES_SUCCESS) return r;
    }
    if (packet->type != PACKET_ACK && packet->destination != BROADCAST_ADDRESS) {
        return acknowledge(station, packet);
    }
    return RES_SUCCESS;
}
