/*
 * Opens a step and passes a reported event on in a fixed order: the packet hook, then the
 * originator, then the statistics.
 */
#include "net/medium.h"

#include "net/path_loss.h"
#include "station/reception.h"
#include "station/transmit_buffer.h"
#include "stats/statistics.h"

Result network_begin_step(Network* network, double* now) {
    if (network == nullptr || now == nullptr) return RES_INVALID_ARGUMENT;
    network->active_count = 0;
    if (Result r = timeline_now(network->timeline, now); r != RES_SUCCESS) return r;
    // With a last notification at 1.000, a clock of 1.005 gives 0 and 1.020 gives 1, which also
    // moves the last notification to 1.020.
    network->notify_due = (*now - network->last_notify_time > NOTIFY_INTERVAL) ? 1 : 0;
    if (network->notify_due != 0) network->last_notify_time = *now;
    if (network->path_loss != nullptr) {
        if (Result r = path_loss_advance(network->path_loss, *now); r != RES_SUCCESS) return r;
    }
    return RES_SUCCESS;
}

Result network_report(Network* network, const Packet* packet, const Station* sender,
                      const Station* receiver, std::int32_t status) {
    if (network == nullptr || packet == nullptr) return RES_INVALID_ARGUMENT;
    if (network->packet_hook != nullptr) {
        network->packet_hook(packet, sender, receiver, status, network->packet_hook_data);
    }
    // Holds for the last hop alone: a data packet for station 7 handed to relay 3 has to 3 and
    // destination 7, so its originator is not told yet.
    if (packet->type == PACKET_DATA && status == STATUS_DELIVERED &&
        packet->to == packet->destination) {
        Station* originator = nullptr;
        if (Result r = network_get_station(network, packet->from, &originator); r != RES_SUCCESS) {
            return r;
        }
        if (Result r = station_mark_delivered(originator, packet); r != RES_SUCCESS) return r;
    }
    // Pending events and out-of-range ones without a receiver reach the hook but are not counted.
    if (status == STATUS_PENDING) return RES_SUCCESS;
    if (status == STATUS_OUT_OF_RANGE && receiver == nullptr) return RES_SUCCESS;
    return statistics_count_transmission(network->statistics, packet, status);
}
