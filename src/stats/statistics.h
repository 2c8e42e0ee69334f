// Statistics: the network-wide counters of a run and its delivery delay, path length and
// throughput figures, fed by transmission events and traffic item status changes.
#pragma once

#include <array>
#include <cstdint>

#include "core/result.h"
#include "sim/packet.h"
#include "station/traffic_schedule.h"
#include "stats/delivery_status.h"

// A sampled quantity; all three are 0.0 before the first sample.
struct MinAvgMax {
    double minimum = 0.0;
    double average = 0.0;
    double maximum = 0.0;
};

// Every counter is a 32-bit signed int that wraps around like one.
struct Statistics {
    std::array<std::int32_t, DELIVERY_STATUS_COUNT> status_counts{};  // by DeliveryStatus
    std::array<std::int32_t, PACKET_ACK + 1> type_counts{};           // delivered hops, by type
    std::array<std::int32_t, PACKET_ACK + 1> type_bytes{};            // their sizes on air
    std::int32_t scheduled_count = 0;
    std::int32_t issued_count = 0;
    std::int32_t delivered_count = 0;
    std::int32_t scheduled_bytes = 0;  // payload bytes, as are the two below
    std::int32_t issued_bytes = 0;
    std::int32_t delivered_bytes = 0;
    MinAvgMax path_length_stats;
    MinAvgMax delay_msec;
    MinAvgMax throughput;  // bit/s; the average is the aggregate, not the mean of the items
    double total_delay = 0.0;  // seconds
};

// Leaves the handle null when the allocation fails.
Result statistics_create(Statistics** handle);
// A handle that holds null is refused.
Result statistics_destroy(Statistics** handle);
Result statistics_clear(Statistics* s);
// Zeroes everything but the scheduled count and bytes, which the loaded traffic built up.
Result statistics_reset_for_run(Statistics* s);
// A status outside the five delivery statuses, or a delivered packet of no known type, is
// refused with RES_INVALID_ARGUMENT before anything is counted.
Result statistics_count_transmission(Statistics* s, const Packet* packet, std::int32_t status);
// Accounts for the item's current status; an item without its packet is refused.
// A delivery with a delay of 0 counts 0 bit/s, and the aggregate throughput stays 0 while
// the summed delay is 0.
Result statistics_count_traffic_event(Statistics* s, const TrafficItem* item);
// n counts this sample, 1 for the first; any n <= 1 starts the figures afresh at value.
Result min_avg_max_add(MinAvgMax* m, std::int32_t n, double value);
