/*
 * Works out why data packets were lost and writes the per-flow, per-station and time series
 * tables. run_results_start sets up the clock, station index and bins; the hooks then feed
 * RunResults as the simulation runs. A packet turned away by a full buffer is recognised by a
 * missing queue event, so an issue and a forward each leave a mark that a later hook call confirms
 * or counts as a drop. At the end run_results_drops adds the data packets still queued, and the
 * writers join these counts with the item rows of items_visit.
 */
#include "results.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <new>
#include <utility>

#include "core/list_typed.h"
#include "items.h"
#include "net/transmission.h"
#include "station/routing_table.h"

namespace {

// items_visit takes a plain function and a void pointer, so the callable's address travels as the
// data and a lambda without captures casts it back. That address is good only until this function
// returns.
template <class Visit>
Result visit_items(const Network* network, const RunRecorder* recorder, Visit visit) {
    return items_visit(
        network, recorder,
        [](const ItemRow& row, void* data) { (*static_cast<Visit*>(data))(row); }, &visit);
}

// Gives 0 when no timeline is set.
double now_of(const RunResults& results) {
    double now = 0.0;
    if (results.timeline != nullptr) (void)timeline_now(results.timeline, &now);
    return now;
}

// Null when tallies are off or the id was not in the network at the start. The pointer leads into
// the stations vector, which grows only in run_results_start, so it stays good during the hooks.
StationTally* tally_of(RunResults* results, std::int32_t id) {
    if (!results->per_station) return nullptr;
    const auto found = results->station_index.find(id);
    return found != results->station_index.end() ? &results->stations[found->second] : nullptr;
}

// The bin of a time; a time past the last bin (none comes before the end time) counts in it.
std::size_t bin_index(double width, std::size_t count, double time) {
    // With width 10 and 3 bins, time 25 gives bin 2, and time 30 gives 3, which is held to 2. Both
    // limits are tested before the cast, because converting a double that does not fit is
    // undefined; the negated test also sends a NaN to bin 0.
    const double index = std::floor(time / width);
    if (!(index > 0.0)) return 0;
    if (index >= static_cast<double>(count)) return count - 1;
    return static_cast<std::size_t>(index);
}

// Keeps the single event with its time, so that run_results_write_series can still sort it into
// bins of another width later.
void keep_time(RunResults* results, double time, SeriesColumn column, std::uint32_t bytes) {
    if (!results->keep_times) return;
    try {
        results->timed.push_back(TimedCount{time, column, bytes});
    } catch (const std::bad_alloc&) {
        results->out_of_memory = true;
    }
}

// Also records the event's time, even when there are no bins and null comes back, so it must be
// called exactly once per counted event.
SeriesBin* bin_of(RunResults* results, double time, SeriesColumn column, std::uint32_t bytes) {
    keep_time(results, time, column, bytes);
    if (results->bins.empty()) return nullptr;
    return &results->bins[bin_index(results->bin_width, results->bins.size(), time)];
}

// Raises the run's total, the station's tally and the time bin together, so that the three agree
// on the drops seen during the run.
void count_drop(RunResults* results, std::int32_t station, DropCause cause, double time) {
    ++results->drops[static_cast<std::size_t>(cause)];
    if (StationTally* tally = tally_of(results, station); tally != nullptr) {
        ++tally->drops[static_cast<std::size_t>(cause)];
    }
    if (SeriesBin* bin = bin_of(results, time, SERIES_DROP, 0); bin != nullptr) ++bin->drops;
}

// An issued item whose packet was not queued before this hook call was turned away.
void settle_issue(RunResults* results) {
    // The mark is cleared before the drop is counted, so one issue gives at most one drop. The
    // drop is dated at the hook call that finds it out.
    if (!results->issue_pending) return;
    results->issue_pending = false;
    count_drop(results, results->issue_station, DROP_BUFFER_FULL, now_of(*results));
}

// Whether every transmission of the queued packet by this station stops as "Hops limit
// reached": the rule that stamps the copies put on air, tried on a copy of its own.
bool stopped_by_hop_limit(const Packet& packet, const Station& station) {
    // The stamp is given a pointer it may write through, so the copy keeps the queued packet as it
    // is.
    Packet probe = packet;
    return !transmission_stamp(&probe, &station);
}

// The station's route to a target without touching the table (a lookup would reorder it).
const RouteEntry* find_route(const Station& station, std::int32_t target) {
    const RouteEntry* route = nullptr;
    if (station.routing_table == nullptr) return nullptr;
    (void)list_for_each_as<RouteEntry>(station.routing_table->entries,
                                       [&](const RouteEntry& entry) {
                                           // True goes on to the next entry and false ends the
                                           // walk, so the first entry for the target is taken. The
                                           // pointer leads into the table itself and must not be
                                           // kept once the table can change.
                                           if (entry.target != target) return true;
                                           route = &entry;
                                           return false;
                                       });
    return route;
}

// Names the cause for a data packet still queued at the end. The tests run in order and the first
// that holds wins: a station outside the area is reported as such even if it also lacks a route.
// With a limit of 3 and a route of 5 hops the cause is DROP_HOP_LIMIT; with a limit of 5 the
// packet could still have arrived, so the end of the run is the cause.
DropCause held_cause(const Station& station, bool inside, const Packet& packet) {
    if (!inside) return DROP_LEFT_AREA;
    const RouteEntry* route = find_route(station, packet.to);
    if (route == nullptr || route->next_hop == UNASSIGNED_ID) return DROP_ROUTE_NOT_FOUND;
    if (static_cast<std::uint32_t>(packet.hops_limit) < route->hops) return DROP_HOP_LIMIT;
    return DROP_END_OF_RUN;
}

// Linear between the closest ranks of the sorted values, as numpy's and pandas' default.
double quantile(const std::vector<double>& sorted, double p) {
    // For the values 1, 2, 3, 4 and p = 0.95 the position is 2.85, which gives 3 + (4 - 3) * 0.85
    // = 3.85. The vector must not be empty, since size() - 1 would wrap around.
    const double position = p * static_cast<double>(sorted.size() - 1);
    const auto low = static_cast<std::size_t>(std::floor(position));
    // Held to the last index, so that a single value, or p = 1, does not read past the end.
    const std::size_t high = std::min(low + 1, sorted.size() - 1);
    const double fraction = position - static_cast<double>(low);
    return sorted[low] + (sorted[high] - sorted[low]) * fraction;
}

// The comma is written even without a value, so an absent figure leaves an empty column and the
// later ones stay in place.
void put_optional(std::FILE* file, bool present, double value) {
    std::fputc(',', file);
    if (present) std::fprintf(file, "%.17g", value);
}

}  // namespace

// Returns 0 for a width or end time that cannot be used and RUN_SERIES_MAX_BINS + 1 for too many
// bins, so callers must test both ends. An end time on a boundary opens one more bin for the
// events at that very time: width 10 gives 3 bins for 25 and 4 for 30.
std::int64_t run_results_bin_count(double bin_width, double end_time) {
    if (!(bin_width > 0.0) || !std::isfinite(end_time) || end_time < 0.0) return 0;
    const double last = std::floor(end_time / bin_width);
    // Compared as doubles before the cast, as the quotient may be too large for an integer or
    // infinite.
    if (!(last < static_cast<double>(RUN_SERIES_MAX_BINS))) return RUN_SERIES_MAX_BINS + 1;
    return static_cast<std::int64_t>(last) + 1;
}

// To be called once on a fresh RunResults, before the hooks: a second call would append the
// stations again. A width that is not positive leaves the bins empty, and events are then not
// counted by time here.
Result run_results_start(RunResults* results, const Network* network, bool per_station,
                         double bin_width) {
    if (results == nullptr || network == nullptr) return RES_INVALID_ARGUMENT;
    results->timeline = network->timeline;
    results->per_station = per_station;
    results->bin_width = bin_width;
    try {
        if (bin_width > 0.0) {
            double end_time = 0.0;
            if (Result r = sim_params_get_end_time(network->params, &end_time); r != RES_SUCCESS) {
                return r;
            }
            const std::int64_t count = run_results_bin_count(bin_width, end_time);
            if (count > RUN_SERIES_MAX_BINS) return RES_INVALID_ARGUMENT;
            results->bins.assign(static_cast<std::size_t>(count), SeriesBin{});
        }
        if (per_station) {
            for (ListNode* node = network->stations->list->first; node != nullptr;
                 node = node->next) {
                const auto* station = list_item_as<Station>(node);
                // The index is the vector's size before the push, so the two must stay in this
                // order.
                results->station_index.emplace(station->id, results->stations.size());
                results->stations.push_back(StationTally{station->id});
            }
        }
    } catch (const std::bad_alloc&) {
        return RES_OUT_OF_MEMORY;
    }
    return RES_SUCCESS;
}

void run_results_packet_event(RunResults* results, const Packet* packet,
                              const Station* receiver, std::int32_t status) {
    if (results == nullptr || packet == nullptr) return;
    // Any packet event after an issue shows that the issued packet was not queued, so the open
    // issue is settled before this event is looked at.
    settle_issue(results);
    const double now = now_of(*results);
    if (status == STATUS_COLLISION) {
        if (receiver != nullptr) {
            if (StationTally* tally = tally_of(results, receiver->id); tally != nullptr) {
                ++tally->collisions;
            }
        }
        // The bin counts a collision even without a receiver, whereas the tally needs a station to
        // count it for.
        if (SeriesBin* bin = bin_of(results, now, SERIES_COLLISION, 0); bin != nullptr) {
            ++bin->collisions;
        }
        return;
    }
    if (status != STATUS_DELIVERED || receiver == nullptr || packet->type != PACKET_DATA) return;
    // The packet's to is the end of its route, not the next hop: held_cause looks up a route by
    // it. A match therefore means the data has arrived.
    if (packet->to == receiver->id) {
        if (StationTally* tally = tally_of(results, receiver->id); tally != nullptr) {
            ++tally->received;
        }
        return;
    }
    if (packet->to == BROADCAST_ADDRESS) return;
    // A hop that ends short of the destination is passed on: its copy was queued just before.
    const bool queued = results->forward_queued && results->forward_station == receiver->id &&
                        results->forward_from == packet->from &&
                        results->forward_message == packet->message_id;
    // Cleared whether it matched or not, so one queued copy vouches for one delivery only. If
    // station 7 hears message 12 from station 3 and no copy with these three values was queued,
    // its buffer turned the packet away.
    results->forward_queued = false;
    if (!queued) {
        count_drop(results, receiver->id, DROP_BUFFER_FULL, now);
    } else if (StationTally* tally = tally_of(results, receiver->id); tally != nullptr) {
        ++tally->forwarded;
    }
}

void run_results_traffic_event(RunResults* results, const Station* station,
                               const TrafficItem* item) {
    if (results == nullptr || item == nullptr || item->packet == nullptr || station == nullptr) {
        return;
    }
    // There is room for one open issue only, so the previous one must be settled before the fields
    // below are overwritten.
    settle_issue(results);
    if (item->status != SCHED_ISSUED) return;
    results->issue_pending = true;
    results->issue_station = station->id;
    results->issue_message = item->packet->message_id;
}

void run_results_buffer_event(Station* station, Packet* packet, std::int32_t event,
                              std::int32_t /*attempts_left*/, double /*not_before*/,
                              void* data) {
    auto* results = static_cast<RunResults*>(data);
    if (results == nullptr || station == nullptr || packet == nullptr) return;
    const bool data_packet = packet->type == PACKET_DATA;
    // This test must come before settle_issue, which would otherwise count the packet as dropped
    // at the very moment it is queued. Station, sender and message id must all match the open
    // issue.
    if (event == BUFFER_QUEUED && data_packet && results->issue_pending &&
        results->issue_station == station->id && packet->from == station->id &&
        packet->message_id == results->issue_message) {
        results->issue_pending = false;
        return;
    }
    settle_issue(results);
    if (!data_packet) return;
    // A queued packet that began at another station is a copy to pass on. The mark waits for the
    // delivery event of the same hop, where run_results_packet_event takes it up.
    if (event == BUFFER_QUEUED && packet->from != station->id) {
        results->forward_queued = true;
        results->forward_station = station->id;
        results->forward_from = packet->from;
        results->forward_message = packet->message_id;
    } else if (event == BUFFER_GIVEN_UP) {
        count_drop(results, station->id,
                   stopped_by_hop_limit(*packet, *station) ? DROP_HOP_LIMIT : DROP_RETRY_LIMIT,
                   now_of(*results));
    }
}

void run_results_transmission_event(const Packet* packet, const Station* sender, void* data) {
    auto* results = static_cast<RunResults*>(data);
    if (results == nullptr || packet == nullptr || sender == nullptr) return;
    // Data is left out, and so is a type outside the enumeration, so what remains is control
    // traffic. It is counted once per transmission at the sender, however many stations hear it.
    if (packet->type == PACKET_DATA || packet->type < 0 || packet->type > PACKET_ACK) return;
    std::uint32_t size = 0;
    if (packet_size_on_air(packet, &size) != RES_SUCCESS) return;
    ++results->control_transmissions;
    results->control_bytes += size;
    if (StationTally* tally = tally_of(results, sender->id); tally != nullptr) {
        ++tally->control_transmissions;
        tally->control_bytes += size;
    }
    if (SeriesBin* bin = bin_of(results, now_of(*results), SERIES_CONTROL, size); bin != nullptr) {
        ++bin->control_transmissions;
        bin->control_bytes += size;
    }
}

// Starts from a copy of the running counts and leaves results unchanged, so it can be called
// again. If per_station is given, it must hold the stations of results in the same order, because
// station_index supplies the positions.
Result run_results_drops(const RunResults* results, const Network* network,
                         std::array<std::int64_t, DROP_CAUSE_COUNT>* drops,
                         std::vector<StationTally>* per_station) {
    if (results == nullptr || network == nullptr || drops == nullptr) return RES_INVALID_ARGUMENT;
    *drops = results->drops;
    auto add = [&](std::int32_t id, DropCause cause) {
        ++(*drops)[static_cast<std::size_t>(cause)];
        if (per_station == nullptr) return;
        const auto found = results->station_index.find(id);
        if (found != results->station_index.end()) {
            ++(*per_station)[found->second].drops[static_cast<std::size_t>(cause)];
        }
    };
    // No later hook call is left to settle this issue, so it is counted here.
    if (results->issue_pending) add(results->issue_station, DROP_BUFFER_FULL);
    for (ListNode* node = network->stations->list->first; node != nullptr; node = node->next) {
        const auto* station = list_item_as<Station>(node);
        std::int32_t inside = 0;
        if (Result r = station_is_in_area(station, &inside); r != RES_SUCCESS) return r;
        if (Result r = list_for_each_as<BufferEntry>(
                station->transmit_queue,
                [&](const BufferEntry& entry) {
                    // Other packet types may wait in the queue too, but only data packets count as
                    // drops.
                    if (entry.packet->type == PACKET_DATA) {
                        add(station->id, held_cause(*station, inside != 0, *entry.packet));
                    }
                    return true;
                });
            r != RES_SUCCESS) {
            return r;
        }
    }
    return RES_SUCCESS;
}

Result run_results_write_per_flow(const Network* network, const RunRecorder* recorder,
                                  const RunWindow& window, double stop_time, std::FILE* file) {
    if (file == nullptr) return RES_INVALID_ARGUMENT;
    struct Flow {
        std::int64_t scheduled = 0;
        std::int64_t offered = 0;
        std::vector<double> delays;  // of the offered items delivered, in row order
        double hops_sum = 0.0;
    };
    // The ordered map makes the rows come out by source and then by destination.
    std::map<std::pair<std::int32_t, std::int32_t>, Flow> flows;
    try {
        const Result walked = visit_items(network, recorder, [&](const ItemRow& row) {
            // The flow is created before the window is tested, so a flow with no offered item
            // still gets its row, with the ratio and delay columns empty.
            Flow& flow = flows[{row.source, row.destination}];
            ++flow.scheduled;
            // The items of delivery_ratio.of_due: due inside the window and before the stop.
            const double due = row.scheduled_time;
            // Both upper limits are exclusive: with a window from 10 to 100 and a stop at 80,
            // items due at 10 and 79 are offered and one due at 80 is not.
            if (!(window.start <= due && due < window.end && due < stop_time)) return;
            ++flow.offered;
            if (!row.delivered) return;
            flow.delays.push_back(row.delay_s);
            flow.hops_sum += static_cast<double>(static_cast<std::uint32_t>(row.path_length));
        });
        if (walked != RES_SUCCESS) return walked;
    } catch (const std::bad_alloc&) {
        return RES_OUT_OF_MEMORY;
    }
    std::fputs(PER_FLOW_HEADER, file);
    for (auto& [key, flow] : flows) {
        const auto delivered = static_cast<std::int64_t>(flow.delays.size());
        std::fprintf(file, "%d,%d,%lld,%lld,%lld", key.first, key.second,
                     static_cast<long long>(flow.scheduled), static_cast<long long>(flow.offered),
                     static_cast<long long>(delivered));
        // The quotient is worked out even when nothing was offered. As doubles, 0 / 0 gives a NaN
        // and no trap, and put_optional does not print it.
        put_optional(file, flow.offered > 0,
                     static_cast<double>(delivered) / static_cast<double>(flow.offered));
        // Summed in row order, before the sort, because the order of floating-point additions can
        // change the last digits of the mean.
        double sum = 0.0;
        for (double delay : flow.delays) sum += delay;
        const bool any = delivered > 0;
        put_optional(file, any, sum / static_cast<double>(delivered));
        std::sort(flow.delays.begin(), flow.delays.end());
        // Arguments are evaluated before put_optional can skip them, so the empty case must be
        // caught here: neither quantile nor back() may be used on an empty vector.
        put_optional(file, any, any ? quantile(flow.delays, 0.5) : 0.0);
        put_optional(file, any, any ? quantile(flow.delays, 0.95) : 0.0);
        put_optional(file, any, any ? flow.delays.back() : 0.0);
        put_optional(file, any, flow.hops_sum / static_cast<double>(delivered));
        std::fputc('\n', file);
    }
    return RES_SUCCESS;
}

Result run_results_write_per_station(const RunResults* results, const Network* network,
                                     const RunRecorder* recorder, std::FILE* file) {
    if (results == nullptr || file == nullptr) return RES_INVALID_ARGUMENT;
    std::vector<StationTally> tallies;
    std::array<std::int64_t, DROP_CAUSE_COUNT> drops{};
    try {
        // The final drops and the sent items are added to a copy, so writing the table does not
        // change the running tallies. Without per-station tallies it is empty and only the header
        // is written.
        tallies = results->stations;
        if (Result r = run_results_drops(results, network, &drops, &tallies); r != RES_SUCCESS) {
            return r;
        }
        const Result walked = visit_items(network, recorder, [&](const ItemRow& row) {
            // Sent comes from the item rows rather than the hooks: one for each issued item, at
            // its source.
            if (!row.issued) return;
            const auto found = results->station_index.find(row.source);
            if (found != results->station_index.end()) ++tallies[found->second].sent;
        });
        if (walked != RES_SUCCESS) return walked;
    } catch (const std::bad_alloc&) {
        return RES_OUT_OF_MEMORY;
    }
    std::fputs(PER_STATION_HEADER, file);
    for (const StationTally& t : tallies) {
        std::fprintf(file, "%d,%lld,%lld,%lld,%lld", t.id, static_cast<long long>(t.sent),
                     static_cast<long long>(t.forwarded), static_cast<long long>(t.received),
                     static_cast<long long>(t.collisions));
        // The drop columns follow the order of DropCause, which PER_STATION_HEADER must match.
        for (std::int64_t count : t.drops) std::fprintf(file, ",%lld", static_cast<long long>(count));
        std::fprintf(file, ",%lld,%lld\n", static_cast<long long>(t.control_transmissions),
                     static_cast<long long>(t.control_bytes));
    }
    return RES_SUCCESS;
}

Result run_results_write_series(const RunResults* results, const Network* network,
                                const RunRecorder* recorder, const RunWindow& window,
                                double bin_width, double end_time, double stop_time,
                                std::FILE* file) {
    // The bins filled during the run serve only for exactly the width they were made with; for
    // another width the kept event times are sorted into bins afresh. The bins are read by the
    // count worked out below, so end_time must be the one run_results_start sized them with.
    const bool counted = results != nullptr && !results->bins.empty() &&
                         results->bin_width == bin_width;
    if (results == nullptr || file == nullptr || (!counted && !results->keep_times)) {
        return RES_INVALID_ARGUMENT;
    }
    const std::int64_t bin_count = run_results_bin_count(bin_width, end_time);
    if (bin_count < 1 || bin_count > RUN_SERIES_MAX_BINS) return RES_INVALID_ARGUMENT;
    struct ItemColumns {
        std::int64_t offered = 0;
        std::int64_t issued = 0;
        std::int64_t delivered = 0;
        std::int64_t delivered_bytes = 0;
    };
    const double width = bin_width;
    const auto count = static_cast<std::size_t>(bin_count);
    const double last_end = static_cast<double>(count) * width;
    std::vector<ItemColumns> items;
    std::vector<SeriesBin> bins;
    try {
        items.assign(count, ItemColumns{});
        if (counted) {
            bins = results->bins;
        } else {
            bins.assign(count, SeriesBin{});
            for (const TimedCount& event : results->timed) {
                // Uses the same bin_index as the hooks, so an event falls where it would have been
                // counted during the run.
                SeriesBin& bin = bins[bin_index(width, count, event.time)];
                if (event.column == SERIES_COLLISION) ++bin.collisions;
                if (event.column == SERIES_DROP) ++bin.drops;
                if (event.column == SERIES_CONTROL) {
                    ++bin.control_transmissions;
                    bin.control_bytes += event.bytes;
                }
            }
        }
        // An item issued into a full buffer at the last step is not settled yet.
        if (results->issue_pending) ++bins[bin_index(width, count, stop_time)].drops;
        const Result walked = visit_items(network, recorder, [&](const ItemRow& row) {
            // bin_index would put an item due after the last bin into that bin, so it is left out
            // first. Width 10 and an end time of 25 make 3 bins up to 30, and an item due at 31 is
            // not offered in any of them.
            if (row.scheduled_time < stop_time && row.scheduled_time < last_end) {
                ++items[bin_index(width, count, row.scheduled_time)].offered;
            }
            // The columns of one row may differ in their bins: with width 10, an item due at 9,
            // issued at 9.5 and delivered at 12 is offered and issued in bin 0 but delivered in
            // bin 1.
            if (row.issued) ++items[bin_index(width, count, row.issued_time)].issued;
            if (row.delivered) {
                ItemColumns& bin = items[bin_index(width, count, row.delivery_time)];
                ++bin.delivered;
                bin.delivered_bytes += row.payload_bytes;
            }
        });
        if (walked != RES_SUCCESS) return walked;
    } catch (const std::bad_alloc&) {
        return RES_OUT_OF_MEMORY;
    }
    std::fputs(SERIES_HEADER, file);
    for (std::size_t k = 0; k < count; ++k) {
        // Both edges are multiplied out instead of added up, so rounding errors do not build up
        // and each bin ends exactly where the next one starts.
        const double start = static_cast<double>(k) * width;
        const double end = static_cast<double>(k + 1) * width;
        // Only a bin that lies wholly inside the window is marked: with a window from 15 to 40 and
        // width 10, the bin from 10 to 20 gets 0 and the one from 20 to 30 gets 1.
        const bool in_window = window.start <= start && end <= window.end;
        const ItemColumns& i = items[k];
        const SeriesBin& b = bins[k];
        // The eighth column is the delivered payload as a bit rate: 1250 bytes in a bin of 10 s
        // give 8 * 1250 / 10 = 1000 bits per second.
        std::fprintf(file, "%.17g,%.17g,%d,%lld,%lld,%lld,%lld,%.17g,%lld,%lld,%lld,%lld\n",
                     start, end, in_window ? 1 : 0, static_cast<long long>(i.offered),
                     static_cast<long long>(i.issued), static_cast<long long>(i.delivered),
                     static_cast<long long>(i.delivered_bytes),
                     8.0 * static_cast<double>(i.delivered_bytes) / width,
                     static_cast<long long>(b.collisions), static_cast<long long>(b.drops),
                     static_cast<long long>(b.control_transmissions),
                     static_cast<long long>(b.control_bytes));
    }
    return RES_SUCCESS;
}
