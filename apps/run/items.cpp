/*
 * Turns the traffic items that have a packet into ItemRow values and hands them, one at a time, to
 * a visitor; the CSV writer and both accumulators are such visitors. for_each_row holds the one
 * walk over stations and schedules, so every result sees the same rows in the same order. Nothing
 * is kept between calls: each public function walks the network afresh. A walk that fails part way
 * leaves the rows already visited in the file or the sums, so the Result has to be looked at
 * before they are used.
 */
#include "items.h"

#include "core/list_typed.h"

namespace {

// Dereferences item.packet without a test; for_each_row drops items that have none. The delivery
// fields keep their ItemRow defaults unless the item is delivered.
ItemRow make_row(std::int32_t source, const TrafficItem& item, const RunRecorder& recorder) {
    const Packet& packet = *item.packet;
    ItemRow row;
    row.source = source;
    row.destination = packet.to;
    row.message_id = packet.message_id;
    row.payload_bytes = packet.payload_size;
    row.scheduled_time = traffic_item_due_time(&item);
    row.delivered = item.status == SCHED_DELIVERED;
    // The status holds one value, so a delivered item no longer equals SCHED_ISSUED and has to be
    // counted as issued here.
    row.issued = row.delivered || item.status == SCHED_ISSUED;
    // Copied whatever the status is, so a reader looks at issued before using it.
    row.issued_time = item.status_times[SCHED_ISSUED];
    if (row.delivered) {
        row.delivery_time = item.status_times[SCHED_DELIVERED];
        row.delay_s = row.delivery_time - row.issued_time;
        // The map is keyed by the item's address, so the recorder must belong to this very
        // network. Without an entry the packet's own path length is taken.
        const auto found = recorder.delivered_path_length.find(&item);
        row.path_length = found != recorder.delivered_path_length.end() ? found->second
                                                                         : packet.path_length;
    }
    return row;
}

// Visit: void(const ItemRow&), for every item of every station in row order.
template <class Visit>
Result for_each_row(const Network* network, const RunRecorder* recorder, Visit visit) {
    if (network == nullptr || recorder == nullptr) return RES_INVALID_ARGUMENT;
    // Keeps the code of the station that failed, since the callback itself can only say go on or
    // stop.
    Result failure = RES_SUCCESS;
    auto per_station = [&](Station& station) {
        std::int32_t id = 0;
        if (Result r = station_get_id(&station, &id); r != RES_SUCCESS) {
            failure = r;
            return false;
        }
        const Result items = list_for_each_as<TrafficItem>(
            station.traffic_schedule->items->list, [&](TrafficItem& item) {
                if (item.packet != nullptr) visit(make_row(id, item, *recorder));
                return true;
            });
        if (items != RES_SUCCESS) failure = items;
        return items == RES_SUCCESS;
    };
    // A lambda without captures converts to the plain function pointer the walk takes; per_station
    // travels as the context and lives in this frame until the walk returns.
    auto thunk = [](void* item, void* context) -> int {
        return (*static_cast<decltype(per_station)*>(context))(*static_cast<Station*>(item)) ? 1
                                                                                          : 0;
    };
    const Result walked = network_for_each_station(network, thunk, &per_station);
    return failure != RES_SUCCESS ? failure : walked;
}

}  // namespace

Result items_visit(const Network* network, const RunRecorder* recorder,
                   void (*visit)(const ItemRow& row, void* data), void* data) {
    if (visit == nullptr) return RES_INVALID_ARGUMENT;
    return for_each_row(network, recorder, [&](const ItemRow& row) { visit(row, data); });
}

Result items_write_csv(const Network* network, const RunRecorder* recorder, std::FILE* file) {
    if (file == nullptr) return RES_INVALID_ARGUMENT;
    std::fputs(ITEMS_HEADER, file);
    return for_each_row(network, recorder, [&](const ItemRow& row) {
        // The line ends in a comma and issued_time may stay empty, so every row has 11 fields: an
        // unissued item gives "3,7,12,512,1.5,0,0,,,,".
        std::fprintf(file, "%d,%d,%d,%d,%.17g,%d,%d,", row.source, row.destination,
                     row.message_id, row.payload_bytes, row.scheduled_time, row.issued ? 1 : 0,
                     row.delivered ? 1 : 0);
        if (row.issued) std::fprintf(file, "%.17g", row.issued_time);
        if (row.delivered) {
            std::fprintf(file, ",%.17g,%.17g,%d\n", row.delivery_time, row.delay_s,
                         row.path_length);
        } else {
            std::fputs(",,,\n", file);
        }
    });
}

Result items_delivery_figures(const Network* network, const RunRecorder* recorder,
                              DeliveryFigures* out) {
    if (out == nullptr) return RES_INVALID_ARGUMENT;
    *out = DeliveryFigures{};
    return for_each_row(network, recorder, [&](const ItemRow& row) {
        if (!row.delivered) return;
        // Path lengths are counts, taken unsigned as the statistics take them.
        const double length = static_cast<double>(static_cast<std::uint32_t>(row.path_length));
        // The first delivered item sets both ends, as the zeros of a fresh DeliveryFigures would
        // win every minimum. Delays 0.3 and 0.1 give min 0.1, max 0.3 and sum 0.4.
        if (out->delivered == 0) {
            out->delay_min = out->delay_max = row.delay_s;
            out->path_length_min = out->path_length_max = length;
        } else {
            if (row.delay_s < out->delay_min) out->delay_min = row.delay_s;
            if (row.delay_s > out->delay_max) out->delay_max = row.delay_s;
            if (length < out->path_length_min) out->path_length_min = length;
            if (length > out->path_length_max) out->path_length_max = length;
        }
        ++out->delivered;
        out->delay_sum += row.delay_s;
        out->path_length_sum += length;
    });
}

Result items_window_figures(const Network* network, const RunRecorder* recorder, double start,
                            double end, double stop_time, WindowFigures* out) {
    if (out == nullptr) return RES_INVALID_ARGUMENT;
    *out = WindowFigures{};
    // Half-open, so a time of 5 belongs to [5, 10) and not to [0, 5), and adjoining windows never
    // count it twice.
    auto inside = [start, end](double t) { return start <= t && t < end; };
    return for_each_row(network, recorder, [&](const ItemRow& row) {
        if (inside(row.scheduled_time)) {
            out->scheduled_bytes += row.payload_bytes;
            // An item due at the stop or later had no chance to be sent.
            if (row.scheduled_time < stop_time) {
                ++out->due;
                if (row.delivered) ++out->due_delivered;
            }
        }
        // Judged by delivery time alone: with the window [5, 10), an item due at 4 and delivered
        // at 6 adds here but not to scheduled_bytes or due.
        if (row.delivered && inside(row.delivery_time)) out->delivered_bytes += row.payload_bytes;
    });
}
