#include "net/medium.h"

#include <memory>

#include "core/list_typed.h"
#include "net/path_loss.h"
#include "net/transmission.h"
#include "station/reception.h"
#include "station/transmit_buffer.h"
#include "stats/statistics.h"

namespace {

bool inside_area(const Station* station) {
    std::int32_t inside = 0;
    return station_is_in_area(station, &inside) == RES_SUCCESS && inside != 0;
}

}  // namespace

Result network_begin_step(Network* network, double* now) {
    if (network == nullptr || now == nullptr) return RES_INVALID_ARGUMENT;
    network->active_count = 0;
    if (Result r = timeline_now(network->timeline, now); r != RES_SUCCESS) return r;
    network->notify_due = (*now - network->last_notify_time > NOTIFY_INTERVAL) ? 1 : 0;
    if (network->notify_due != 0) network->last_notify_time = *now;
    if (network->path_loss != nullptr) {
        if (Result r = path_loss_advance(network->path_loss, *now); r != RES_SUCCESS) return r;
    }
    return RES_SUCCESS;
}

Result network_transmit(Network* network, Station* sender) {
    if (network == nullptr || sender == nullptr) return RES_INVALID_ARGUMENT;
    Packet* taken = nullptr;
    if (Result r = station_take_packet(sender, &taken); r != RES_SUCCESS) return r;
    OwnedPacket packet{taken};
    if (!packet) return RES_SUCCESS;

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

Result network_report(Network* network, const Packet* packet, const Station* sender,
                      const Station* receiver, std::int32_t status) {
    if (network == nullptr || packet == nullptr) return RES_INVALID_ARGUMENT;
    if (network->packet_hook != nullptr) {
        network->packet_hook(packet, sender, receiver, status, network->packet_hook_data);
    }
    if (packet->type == PACKET_DATA && status == STATUS_DELIVERED &&
        packet->to == packet->destination) {
        Station* originator = nullptr;
        if (Result r = network_get_station(network, packet->from, &originator); r != RES_SUCCESS) {
            return r;
        }
        if (Result r = station_mark_delivered(originator, packet); r != RES_SUCCESS) return r;
    }
    if (status == STATUS_PENDING) return RES_SUCCESS;
    if (status == STATUS_OUT_OF_RANGE && receiver == nullptr) return RES_SUCCESS;
    return statistics_count_transmission(network->statistics, packet, status);
}
