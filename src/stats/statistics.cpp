/*
 * Keeps the running totals of a simulation in one caller-held record. Transmissions add to
 * counters per status and per packet type, while traffic item status changes move the scheduled,
 * issued and delivered totals. A delivery also feeds the sampled delay, path length and throughput
 * figures, whose sample number is the delivered count just raised. Arguments are checked before a
 * counter moves, and a record passes from statistics_create to statistics_destroy, with the
 * clearing functions in between reusing the same allocation.
 */
#include "stats/statistics.h"

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace {

// Signed overflow is undefined, so the counters add in unsigned arithmetic, whose wrap the
// conversion back to int32 keeps.
std::int32_t wrapping_add(std::int32_t counter, std::uint32_t amount) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) + amount);
}

// Conversion to unsigned is modulo 2^32, so a negative amount still subtracts: 5 plus -1 becomes 5
// + 4294967295, which wraps to 4.
std::int32_t wrapping_add(std::int32_t counter, std::int32_t amount) {
    return wrapping_add(counter, static_cast<std::uint32_t>(amount));
}

std::int32_t wrapping_subtract(std::int32_t counter, std::int32_t amount) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(counter) -
                                     static_cast<std::uint32_t>(amount));
}

// Kept apart from min_avg_max_add because the throughput needs these extremes but works out its
// average differently.
void update_extremes(MinAvgMax* m, std::int32_t n, double value) {
    if (n <= 1) {
        m->minimum = value;
        m->maximum = value;
        return;
    }
    if (value < m->minimum) m->minimum = value;
    if (value > m->maximum) m->maximum = value;
}

// The caller has already checked that the item has a packet. The count is raised first, so the
// first delivery after a reset passes n = 1 and starts every figure afresh.
void count_delivery(Statistics* s, const TrafficItem* item) {
    const Packet* packet = item->packet;
    const std::int32_t n = wrapping_add(s->delivered_count, 1);
    s->delivered_count = n;
    s->delivered_bytes = wrapping_add(s->delivered_bytes, packet->payload_size);

    const double delay =
        item->status_times[SCHED_DELIVERED] - item->status_times[SCHED_ISSUED];
    s->total_delay += delay;
    (void)min_avg_max_add(&s->delay_msec, n, delay * 1000.0);
    const auto path_length = static_cast<std::uint32_t>(packet->path_length);
    (void)min_avg_max_add(&s->path_length_stats, n, static_cast<double>(path_length));

    // A zero delay has no finite throughput; it counts as 0 so the report stays printable.
    const auto payload = static_cast<std::uint32_t>(packet->payload_size);
    // For example, 200 bytes delivered in 0.5 s give 1600 / 0.5 = 3200 bit/s.
    const double per_item = delay == 0.0 ? 0.0 : (static_cast<double>(payload) * 8) / delay;
    update_extremes(&s->throughput, n, per_item);
    // Total bits over total delay, so slow items weigh more: 100 bytes in 1 s and 100 bytes in 3 s
    // give 1600 / 4 = 400 bit/s, where the mean of the two rates would be about 533.
    s->throughput.average = s->total_delay == 0.0
                                ? 0.0
                                : (8.0 * static_cast<double>(s->delivered_bytes)) / s->total_delay;
}

}  // namespace

Result statistics_create(Statistics** handle) {
    if (handle == nullptr) return RES_INVALID_ARGUMENT;
    *handle = nullptr;
    std::unique_ptr<Statistics> owned{new (std::nothrow) Statistics{}};
    if (!owned) return RES_OUT_OF_MEMORY;
    *handle = owned.release();
    return RES_SUCCESS;
}

Result statistics_destroy(Statistics** handle) {
    if (handle == nullptr || *handle == nullptr) return RES_INVALID_ARGUMENT;
    // The caller's handle is null before the record is freed on return, so a second call with it
    // is refused instead of freeing twice.
    std::unique_ptr<Statistics> owned{std::exchange(*handle, nullptr)};
    return RES_SUCCESS;
}

Result statistics_clear(Statistics* s) {
    if (s == nullptr) return RES_INVALID_ARGUMENT;
    *s = Statistics{};
    return RES_SUCCESS;
}

Result statistics_reset_for_run(Statistics* s) {
    if (s == nullptr) return RES_INVALID_ARGUMENT;
    // Starting from a fresh record means a field added later is zeroed here unless it is copied
    // across explicitly.
    Statistics reset{};
    reset.scheduled_count = s->scheduled_count;
    reset.scheduled_bytes = s->scheduled_bytes;
    *s = reset;
    return RES_SUCCESS;
}

Result statistics_count_transmission(Statistics* s, const Packet* packet, std::int32_t status) {
    if (s == nullptr || packet == nullptr) return RES_INVALID_ARGUMENT;
    if (status < 0 || status >= DELIVERY_STATUS_COUNT) return RES_INVALID_ARGUMENT;
    const bool delivered = status == STATUS_DELIVERED;
    // The type indexes the per-type arrays below. Only a delivery uses them, so other statuses are
    // counted whatever the type.
    if (delivered && (packet->type < 0 || packet->type > PACKET_ACK)) return RES_INVALID_ARGUMENT;

    auto& status_count = s->status_counts[static_cast<std::size_t>(status)];
    status_count = wrapping_add(status_count, 1);
    if (!delivered) return RES_SUCCESS;
    // The status stays counted when the size cannot be had: the event did happen.
    std::uint32_t size = 0;
    if (Result r = packet_size_on_air(packet, &size); r != RES_SUCCESS) return r;
    const auto type = static_cast<std::size_t>(packet->type);
    s->type_bytes[type] = wrapping_add(s->type_bytes[type], size);
    s->type_counts[type] = wrapping_add(s->type_counts[type], 1);
    return RES_SUCCESS;
}

Result statistics_count_traffic_event(Statistics* s, const TrafficItem* item) {
    if (s == nullptr || item == nullptr || item->packet == nullptr) return RES_INVALID_ARGUMENT;
    const std::int32_t payload = item->packet->payload_size;
    switch (item->status) {
        case SCHED_REMOVED:
            s->scheduled_count = wrapping_subtract(s->scheduled_count, 1);
            s->scheduled_bytes = wrapping_subtract(s->scheduled_bytes, payload);
            break;
        case SCHED_SCHEDULED:
            s->scheduled_count = wrapping_add(s->scheduled_count, 1);
            s->scheduled_bytes = wrapping_add(s->scheduled_bytes, payload);
            break;
        case SCHED_RESTARTED:
            // The sampled figures and the summed delay live on until the next reset.
            s->issued_count = 0;
            s->delivered_count = 0;
            s->issued_bytes = 0;
            s->delivered_bytes = 0;
            break;
        case SCHED_ISSUED:
            s->issued_count = wrapping_add(s->issued_count, 1);
            s->issued_bytes = wrapping_add(s->issued_bytes, payload);
            break;
        case SCHED_DELIVERED:
            count_delivery(s, item);
            break;
        // Other statuses leave the totals alone and still count as success.
        default:
            break;
    }
    return RES_SUCCESS;
}

Result min_avg_max_add(MinAvgMax* m, std::int32_t n, double value) {
    if (m == nullptr) return RES_INVALID_ARGUMENT;
    update_extremes(m, n, value);
    if (n <= 1) {
        m->average = value;  // also keeps a sample number of 0 or below from dividing by it
        return RES_SUCCESS;
    }
    const double count = static_cast<double>(n);
    // Rebuilds the old sum from the average, so n must rise by one per sample: an average of 4
    // over two samples and a new value of 10 give (2 * 4 + 10) / 3 = 6.
    m->average = ((count - 1.0) * m->average + value) / count;
    return RES_SUCCESS;
}
