#include "engine/passes.h"

#include <algorithm>
#include <vector>

#include "core/list_typed.h"
#include "engine/motion.h"
#include "engine/reach.h"
#include "net/medium.h"
#include "net/transmission.h"
#include "station/reception.h"
#include "station/routing_table.h"
#include "station/transmit_buffer.h"

namespace fast {

double wake_time(Station* station, double now) {
    double wake = INF;
    for (const ListNode* node = station->transmit_queue->first; node != nullptr;
         node = node->next) {
        const double not_before = list_item_as<BufferEntry>(node)->not_before;
        if (not_before > now) wake = std::min(wake, not_before);
    }
    RoutingTable* table = station->routing_table;
    if (table->earliest_discovery_deadline <= now) {
        // The bound has come: find the next deadline still ahead. One whose time has come
        // changes nothing until an entry asks for its target, and a new entry lists the station.
        double next = NO_ROUTE_EXPIRY;
        for (const ListNode* node = table->entries->first; node != nullptr; node = node->next) {
            const auto* route = list_item_as<RouteEntry>(node);
            if (route->next_hop == UNASSIGNED_ID && route->retries_left > 0 &&
                route->expiry > now) {
                next = std::min(next, route->expiry);
            }
        }
        table->earliest_discovery_deadline = next;
    }
    return std::min({wake, table->earliest_discovery_deadline, table->earliest_route_expiry});
}

void push_traffic_due(FastEngine& e, std::int32_t index, double now) {
    FastStation& fs = e.stations[static_cast<std::size_t>(index)];
    const TrafficSchedule* schedule = fs.station->traffic_schedule;
    if (schedule->cursor == nullptr) return;
    const double due = traffic_item_due_time(list_item_as<TrafficItem>(schedule->cursor));
    if (due == fs.queued_due && due > now) return;
    fs.queued_due = due;
    e.first_pass.push(due, now, index);
}

Result first_pass(Network* network, FastEngine& e, double now) {
    std::vector<std::int32_t>& due = e.scratch;
    due.clear();
    e.first_pass.take_due(now, &due);
    sort_unique(&due);
    for (const std::int32_t index : due) {
        FastStation& fs = e.stations[static_cast<std::size_t>(index)];
        if (!fs.active) continue;
        Packet* received = nullptr;
        const Result stepped = station_step(fs.station, &received);
        OwnedPacket delivered{received};
        Result reported = RES_SUCCESS;
        if (delivered) {
            reported = network_report(network, delivered.get(), nullptr, fs.station,
                                      STATUS_DELIVERED);
        }
        push_traffic_due(e, index, now);
        list_for_pass(e, index);
        if (Result r = result_only_out_of_memory(stepped); r != RES_SUCCESS) return r;
        if (Result r = result_only_out_of_memory(reported); r != RES_SUCCESS) return r;
    }
    return RES_SUCCESS;
}

Result second_pass(Network* network, FastEngine& e, double now) {
    std::vector<std::int32_t>& candidates = e.candidates;
    candidates.clear();
    candidates.swap(e.pending);
    e.second_pass.take_due(now, &candidates);
    sort_unique(&candidates);
    std::vector<std::int32_t>& receivers = e.scratch;
    for (const std::int32_t index : candidates) {
        FastStation& fs = e.stations[static_cast<std::size_t>(index)];
        fs.listed = false;
        if (!fs.active) continue;
        Station* sender = fs.station;
        if (sender->transmit_queue->count == 0) continue;  // an enqueue lists it again
        if (sender->busy_until > now) {
            e.second_pass.push(sender->busy_until, now, index);
            continue;
        }
        (void)routing_table_expire(sender->routing_table);
        const std::uint64_t route_changes = sender->routing_table->changes;
        const std::uint64_t buffer_changes = sender->buffer_changes;
        const std::int32_t next_sequence = sender->next_sequence;
        const std::uint32_t free_bytes = sender->free_buffer_bytes;
        Packet* taken = nullptr;
        const Result selected = station_take_packet(sender, &taken);
        OwnedPacket packet{taken};
        const bool idle = selected == RES_SUCCESS && !packet &&
                          route_changes == sender->routing_table->changes &&
                          buffer_changes == sender->buffer_changes &&
                          next_sequence == sender->next_sequence &&
                          free_bytes == sender->free_buffer_bytes;
        if (!idle) {
            list_for_pass(e, index);
        } else if (const double wake = wake_time(sender, now); wake < INF) {
            if (wake > now) {
                e.second_pass.push(wake, now, index);
            } else {
                list_for_pass(e, index);
            }
        }
        if (Result r = result_only_out_of_memory(selected); r != RES_SUCCESS) return r;
        if (!packet) continue;

        receivers.clear();
        std::int32_t unreached_addressed = -1;
        const std::vector<std::int32_t>* known = nullptr;
        if (network->path_loss != nullptr) {
            known = &reach_list(e, network->path_loss, index);
        } else if (!e.motion) {
            known = &resting_reach_list(e, index, now);
        }
        const std::int32_t addressed = index_of(e, packet->destination);
        if (known != nullptr) {
            // Nothing moves: who is reached is known already; only the addressed station, if it
            // is not reached, still gets its place in the order for its "Out of range".
            receivers.assign(known->begin(), known->end());
            if (addressed >= 0 && e.stations[static_cast<std::size_t>(addressed)].active &&
                !std::binary_search(receivers.begin(), receivers.end(), addressed)) {
                unreached_addressed = addressed;
                receivers.insert(std::lower_bound(receivers.begin(), receivers.end(), addressed),
                                 addressed);
            }
        } else {
            grid_candidates(e, fs, now, &receivers);
            receivers.push_back(index);
            if (addressed >= 0) receivers.push_back(addressed);
            sort_unique(&receivers);
        }
        const Result played = transmission_play(network, sender, packet.get(), [&](auto&& offer) {
            for (const std::int32_t r : receivers) {
                FastStation& receiver = e.stations[static_cast<std::size_t>(r)];
                if (!receiver.active) continue;
                const bool reached = known != nullptr ? r != unreached_addressed
                                                      : reaches_by_distance(e, fs, receiver);
                const double reception_end = receiver.station->reception_end;
                const Result offered = offer(receiver.station, reached);
                if (receiver.station->reception_end != reception_end) {
                    e.first_pass.push(receiver.station->reception_end, now, r);
                }
                if (offered != RES_SUCCESS) return offered;
            }
            return RES_SUCCESS;
        });
        if (Result r = result_only_out_of_memory(played); r != RES_SUCCESS) return r;
    }
    return RES_SUCCESS;
}

}  // namespace fast
