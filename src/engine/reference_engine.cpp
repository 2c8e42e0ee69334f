/*
 * Runs one network step in two passes over the registry: the first steps and moves the stations
 * inside the area and counts those still there, the second gives them their turn to transmit. With
 * the passes apart, a transmission meets stations already brought to this step, wherever the
 * sender stands in the list. The count in active_count outlives the step and decides whether the
 * next one runs. The clock moves on last, once both passes are through.
 */
#include "engine/reference_engine.h"

#include "core/list_typed.h"
#include "net/medium.h"
#include "net/network.h"
#include "net/transmission.h"
#include "station/transmit_buffer.h"

namespace {

// A failed area test counts as outside, so the station is skipped and the step goes on.
bool inside_area(const Station* station) {
    std::int32_t inside = 0;
    return station_is_in_area(station, &inside) == RES_SUCCESS && inside != 0;
}

void notify_updated(const Network* network, Station* station) {
    if (network->station_hook != nullptr) {
        network->station_hook(station, STATION_UPDATED, network->station_hook_data);
    }
}

// What goes wrong in a visit is passed over, but for lack of memory, which ends the step once
// the visit is done.
Result first_pass_visit(Network* network, Station* station) {
    if (!inside_area(station)) return RES_SUCCESS;  // a station that left stays where it left
    Packet* received = nullptr;
    const Result stepped = station_step(station, &received);
    OwnedPacket delivered{received};
    // With a path loss table loaded, reach is looked up by ids, so positions can stand still.
    if (network->path_loss == nullptr) (void)station_move(station);
    const bool still_inside = inside_area(station);
    Result reported = RES_SUCCESS;
    if (delivered) {
        reported = network_report(network, delivered.get(), nullptr, station, STATUS_DELIVERED);
    }
    // Judged after the move, so a station that has just left drops out of the count at once.
    if (still_inside) {
        ++network->active_count;
    } else {
        notify_updated(network, station);
    }
    if (Result r = result_only_out_of_memory(stepped); r != RES_SUCCESS) return r;
    return result_only_out_of_memory(reported);
}

}  // namespace

Result network_transmit(Network* network, Station* sender) {
    if (network == nullptr || sender == nullptr) return RES_INVALID_ARGUMENT;
    Packet* taken = nullptr;
    if (Result r = station_take_packet(sender, &taken); r != RES_SUCCESS) return r;
    OwnedPacket packet{taken};
    if (!packet) return RES_SUCCESS;

    // The walk does not leave out the sender, and stations out of reach are offered too, with
    // false.
    return transmission_play(network, sender, packet.get(), [network, sender](auto&& offer) {
        for (ListNode* node = network->stations->list->first; node != nullptr;
             node = node->next) {
            auto* receiver = list_item_as<Station>(node);
            if (!inside_area(receiver)) continue;
            std::int32_t reach = 0;
            if (Result r = network_in_range(network, sender, receiver, &reach); r != RES_SUCCESS) {
                return r;
            }
            if (Result r = offer(receiver, reach != 0); r != RES_SUCCESS) return r;
        }
        return RES_SUCCESS;
    });
}

Result network_step(Network* network) {
    if (network == nullptr) return RES_INVALID_ARGUMENT;
    // Must come before network_begin_step, which sets the count back to 0.
    if (network->active_count <= 1) return RES_TIMELINE_FINISHED;
    double now = 0.0;
    if (Result r = network_begin_step(network, &now); r != RES_SUCCESS) return r;

    const LinkedList* stations = network->stations->list;
    for (ListNode* node = stations->first; node != nullptr; node = node->next) {
        if (Result r = first_pass_visit(network, list_item_as<Station>(node)); r != RES_SUCCESS) {
            return r;
        }
    }
    for (ListNode* node = stations->first; node != nullptr; node = node->next) {
        auto* station = list_item_as<Station>(node);
        // Asked again because the first pass may have carried the station out of the area.
        if (!inside_area(station)) continue;
        const Result transmitted = network_transmit(network, station);
        if (network->notify_due != 0) notify_updated(network, station);
        if (Result r = result_only_out_of_memory(transmitted); r != RES_SUCCESS) return r;
    }
    return timeline_advance(network->timeline);
}
