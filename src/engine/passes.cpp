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

namespace {

// Asks for the memory at address ahead of its use. The stations of one list (the receivers of
// a transmission, the stations whose reception ends now) lie scattered over the heap: asking
// for all of them first lets their cache misses overlap instead of following one another.
// Changes nothing but the timing.
inline void prefetch(const void* address) { __builtin_prefetch(address); }

// The parts of the station records that hearing a transmission and ending a reception use;
// with_routes adds the routing table records that ending a reception reads. Their addresses
// are read from the station records just asked for, in the same loop, so that those loads of
// successive stations overlap too (measured faster than a second loop at 12,800 stations).
void prefetch_stations(const FastEngine& e, const std::vector<std::int32_t>& indices,
                       bool with_routes = false) {
    if (indices.size() < 2) return;  // nothing to overlap with
    for (const std::int32_t index : indices) {
        const Station* s = e.stations[static_cast<std::size_t>(index)].station;
        prefetch(s);
        prefetch(&s->busy_until);
        prefetch(&s->receiving);
        if (with_routes) prefetch(s->routing_table);
    }
}

}  // namespace

namespace fast {

double wake_time(Station* station, double now) {
    double wake = INF;
    for (const ListNode* node = station->transmit_queue->first; node != nullptr;
         node = node->next) {
        const double not_before = list_item_as<BufferEntry>(node)->not_before;
        if (not_before > now) wake = std::min(wake, not_before);
    }
    // exact: S1, S4
    return std::min(wake, routing_table_next_change_time(station->routing_table, now));
}

void push_traffic_due(FastEngine& e, std::int32_t index, double now) {
    FastStation& fs = e.stations[static_cast<std::size_t>(index)];
    const TrafficSchedule* schedule = fs.station->traffic_schedule;
    if (schedule->cursor == nullptr) return;
    const double due = traffic_item_due_time(list_item_as<TrafficItem>(schedule->cursor));
    if (due == fs.queued_due && due > now) return;
    fs.queued_due = due;
    e.first_pass.push(due, now, index);  // exact: S2
}

Result first_pass(Network* network, FastEngine& e, double now) {
    std::vector<std::int32_t>& due = e.scratch;
    due.clear();
    e.first_pass.take_due(now, &due);  // exact: S2
    sort_unique(&due);
    // A reception ends for all the stations that heard the transmission at once.
    prefetch_stations(e, due, true);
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
        // A station with nothing to send is listed again by whatever enqueues. exact: S4
        if (fs.station->transmit_queue->count > 0) list_for_pass(e, index, now);
        if (Result r = result_only_out_of_memory(stepped); r != RES_SUCCESS) return r;
        if (Result r = result_only_out_of_memory(reported); r != RES_SUCCESS) return r;
    }
    return RES_SUCCESS;
}

Result second_pass(Network* network, FastEngine& e, double now) {
    std::vector<std::int32_t>& candidates = e.candidates;
    candidates.clear();
    candidates.swap(e.pending);
    const auto take = [&](std::uint64_t key, std::int32_t index) {
        std::uint64_t& queued = e.second_due[static_cast<std::size_t>(index)];
        if (key != queued) return;  // stale: the station's one live visit is another entry
        queued = NO_VISIT;
        candidates.push_back(index);
    };
    e.second_pass.take_due(now, take);
    e.free_channel.take_at(now, take);
    sort_unique(&candidates);
    std::vector<std::int32_t>& receivers = e.scratch;
    for (const std::int32_t index : candidates) {
        FastStation& fs = e.stations[static_cast<std::size_t>(index)];
        fs.listed = false;
        if (!fs.active) continue;
        Station* sender = fs.station;
        if (sender->transmit_queue->count == 0) continue;  // exact: S4; an enqueue lists it
        if (sender->busy_until > now) {  // exact: S4
            queue_for_free_channel(e, index, sender->busy_until, now);
            continue;
        }
        (void)routing_table_expire(sender->routing_table);  // exact: S1
        const std::uint64_t route_changes = routing_table_changes(sender->routing_table);
        const std::uint64_t buffer_changes = sender->buffer_changes;
        const std::int32_t next_sequence = sender->next_sequence;
        const std::uint32_t free_bytes = sender->free_buffer_bytes;
        Packet* taken = nullptr;
        const Result selected = station_take_packet(sender, &taken);
        OwnedPacket packet{taken};
        // exact: S4
        const bool idle = selected == RES_SUCCESS && !packet &&
                          route_changes == routing_table_changes(sender->routing_table) &&
                          buffer_changes == sender->buffer_changes &&
                          next_sequence == sender->next_sequence &&
                          free_bytes == sender->free_buffer_bytes;
        // A queue left empty needs no pass until an enqueue lists the station. exact: S4
        const bool waits = sender->transmit_queue->count > 0;
        if (!idle) {
            // A sender is listed once its own transmission has made its channel busy, so that
            // its pass is queued for the time the channel gets free. exact: S4
            if (waits && !packet) list_for_pass(e, index, now);
        } else if (const double wake = waits ? wake_time(sender, now) : INF; wake < INF) {
            if (wake > now) {
                queue_for_pass(e, index, wake, now);
            } else {
                list_for_pass(e, index, now);
            }
        }
        if (Result r = result_only_out_of_memory(selected); r != RES_SUCCESS) return r;
        if (!packet) continue;

        receivers.clear();
        std::int32_t unreached_addressed = -1;
        const std::vector<std::int32_t>* known = nullptr;
        if (network->path_loss != nullptr) {
            known = &reach_list(e, network->path_loss, index);  // exact: S5
        } else if (!e.motion) {
            known = &resting_reach_list(e, index, now);  // exact: S5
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
            grid_candidates(e, fs, now, &receivers);  // exact: S5
            receivers.push_back(index);
            if (addressed >= 0) receivers.push_back(addressed);
            sort_unique(&receivers);
        }
        prefetch_stations(e, receivers);
        const Result played = transmission_play(network, sender, packet.get(), [&](auto&& offer) {
            for (const std::int32_t r : receivers) {
                FastStation& receiver = e.stations[static_cast<std::size_t>(r)];
                if (!receiver.active) continue;
                const bool reached = known != nullptr ? r != unreached_addressed
                                                      : reaches_by_distance(e, fs, receiver);
                const double reception_end = receiver.station->reception_end;
                const double busy_until = receiver.station->busy_until;
                const Result offered = offer(receiver.station, reached);
                if (receiver.station->reception_end != reception_end) {
                    e.first_pass.push(receiver.station->reception_end, now, r);  // exact: S2
                }
                if (receiver.station->busy_until != busy_until) {
                    queue_past_busy(e, r, receiver.station->busy_until, now);  // exact: S4
                }
                if (offered != RES_SUCCESS) return offered;
            }
            return RES_SUCCESS;
        });
        if (waits) list_for_pass(e, index, now);
        if (Result r = result_only_out_of_memory(played); r != RES_SUCCESS) return r;
    }
    return RES_SUCCESS;
}

}  // namespace fast
