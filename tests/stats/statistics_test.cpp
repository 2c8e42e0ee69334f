/*
 * Pins down how transmissions and traffic events are counted, and how minimum, average and maximum
 * follow from the samples. Transmission tests hand a packet and a status to
 * statistics_count_transmission; scheduling tests mainly use ItemFixture, which fills in an item
 * and its packet and reports them. Results are read straight from the fields of a Statistics local
 * to the test, so the tests share no changing state. ASSERT guards calls that later lines depend
 * on, while EXPECT lets the remaining checks go on.
 */
#include "stats/statistics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

constexpr std::int32_t INT32_MAX_VALUE = std::numeric_limits<std::int32_t>::max();
constexpr std::int32_t INT32_MIN_VALUE = std::numeric_limits<std::int32_t>::min();

// A traffic item with its own template packet, reported to the statistics in one status.
struct ItemFixture {
    Packet packet{};
    TrafficItem item{};

    // item.packet points into this same object, so a copied fixture would still refer to the
    // original's packet; loops therefore go over addresses of fixtures.
    explicit ItemFixture(std::int32_t payload_size) {
        packet.type = PACKET_DATA;
        packet.payload_size = payload_size;
        item.packet = &packet;
    }

    // One fixture can be reported repeatedly, and no order of statuses is enforced: some tests
    // deliver an item that was never scheduled.
    Result report(Statistics* s, SchedulingStatus status) {
        item.status = status;
        return statistics_count_traffic_event(s, &item);
    }

    // Times are in seconds while delay_msec is in milliseconds: 1.0 to 1.5 gives a delay of 500.
    // The times and path length must be stored before report, which does the counting.
    Result deliver(Statistics* s, double issued_at, double delivered_at,
                   std::int32_t path_length) {
        item.status_times[SCHED_ISSUED] = issued_at;
        item.status_times[SCHED_DELIVERED] = delivered_at;
        packet.path_length = path_length;
        return report(s, SCHED_DELIVERED);
    }
};

// EXPECT_DOUBLE_EQ allows 4 units in the last place, which absorbs rounding in divisions such as
// 8000 / 1.5. It also takes -0.0 as equal to 0.0, so checking a sign needs std::signbit.
void expect_figures(const MinAvgMax& m, double minimum, double average, double maximum) {
    EXPECT_DOUBLE_EQ(minimum, m.minimum);
    EXPECT_DOUBLE_EQ(average, m.average);
    EXPECT_DOUBLE_EQ(maximum, m.maximum);
}

TEST(Statistics, CreatesZeroedAndDestroysToNull) {
    Statistics* s = nullptr;
    ASSERT_EQ(RES_SUCCESS, statistics_create(&s));
    ASSERT_NE(nullptr, s);
    for (std::int32_t count : s->status_counts) EXPECT_EQ(0, count);
    for (std::int32_t count : s->type_counts) EXPECT_EQ(0, count);
    for (std::int32_t bytes : s->type_bytes) EXPECT_EQ(0, bytes);
    EXPECT_EQ(0, s->scheduled_count);
    EXPECT_EQ(0, s->delivered_bytes);
    expect_figures(s->throughput, 0.0, 0.0, 0.0);
    EXPECT_EQ(0.0, s->total_delay);
    // Destroying takes the pointer's address so that it can null it; the second call then finds a
    // null pointer and must report an error.
    EXPECT_EQ(RES_SUCCESS, statistics_destroy(&s));
    EXPECT_EQ(nullptr, s);
    EXPECT_EQ(RES_INVALID_ARGUMENT, statistics_destroy(&s));
}

TEST(Statistics, RefusesNullArguments) {
    Statistics s{};
    Packet packet{};
    MinAvgMax m{};
    TrafficItem without_packet{};
    // A countable status leaves the missing packet as the reason for the refusal, and the zero
    // scheduled_count below shows that nothing was counted first.
    without_packet.status = SCHED_SCHEDULED;
    EXPECT_EQ(RES_INVALID_ARGUMENT, statistics_create(nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, statistics_destroy(nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, statistics_clear(nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, statistics_reset_for_run(nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, statistics_count_transmission(nullptr, &packet, 0));
    EXPECT_EQ(RES_INVALID_ARGUMENT, statistics_count_transmission(&s, nullptr, 0));
    EXPECT_EQ(RES_INVALID_ARGUMENT, statistics_count_traffic_event(nullptr, &without_packet));
    EXPECT_EQ(RES_INVALID_ARGUMENT, statistics_count_traffic_event(&s, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, statistics_count_traffic_event(&s, &without_packet));
    EXPECT_EQ(RES_INVALID_ARGUMENT, min_avg_max_add(nullptr, 1, 1.0));
    EXPECT_EQ(0, s.scheduled_count);
    expect_figures(m, 0.0, 0.0, 0.0);
}

TEST(Statistics, CountsEveryReceiverOfADeliveredBroadcast) {
    Statistics s{};
    Packet request{};
    ASSERT_EQ(RES_SUCCESS, packet_init_search_request(&request, 4, BROADCAST_ADDRESS));
    request.path_length = 2;
    std::uint32_t size = 0;
    ASSERT_EQ(RES_SUCCESS, packet_size_on_air(&request, &size));
    for (int receiver = 0; receiver < 3; ++receiver) {
        ASSERT_EQ(RES_SUCCESS, statistics_count_transmission(&s, &request, STATUS_DELIVERED));
    }
    EXPECT_EQ(3, s.status_counts[STATUS_DELIVERED]);
    EXPECT_EQ(3, s.type_counts[PACKET_SEARCH_REQUEST]);
    EXPECT_EQ(static_cast<std::int32_t>(3 * size), s.type_bytes[PACKET_SEARCH_REQUEST]);
    EXPECT_EQ(0, s.type_counts[PACKET_DATA]);
}

TEST(Statistics, CountsALostTransmissionByStatusOnly) {
    Statistics s{};
    Packet data{};
    ASSERT_EQ(RES_SUCCESS, packet_init_data(&data, 1, 2, 500, 7, NO_HOPS_LIMIT));
    ASSERT_EQ(RES_SUCCESS, statistics_count_transmission(&s, &data, STATUS_COLLISION));
    // Whole tables are compared with an otherwise zeroed Statistics, so a count landing in a wrong
    // slot fails too.
    const Statistics only_collision = [] {
        Statistics expected{};
        expected.status_counts[STATUS_COLLISION] = 1;
        return expected;
    }();
    EXPECT_EQ(only_collision.status_counts, s.status_counts);
    EXPECT_EQ(only_collision.type_counts, s.type_counts);
    EXPECT_EQ(only_collision.type_bytes, s.type_bytes);
}

TEST(Statistics, RefusesAStatusOrTypeOutsideTheTablesBeforeCounting) {
    Statistics s{};
    Packet packet{};
    EXPECT_EQ(RES_INVALID_ARGUMENT, statistics_count_transmission(&s, &packet, -1));
    EXPECT_EQ(RES_INVALID_ARGUMENT, statistics_count_transmission(&s, &packet, 5));
    // The status is valid but the type is past the table. The call has to refuse before touching
    // the status counter, or a delivery would be counted without a type.
    packet.type = 4;
    EXPECT_EQ(RES_INVALID_ARGUMENT, statistics_count_transmission(&s, &packet, STATUS_DELIVERED));
    EXPECT_EQ(0, s.status_counts[STATUS_DELIVERED]);
    // A lost packet of an unknown type is still counted: only its status is used.
    EXPECT_EQ(RES_SUCCESS, statistics_count_transmission(&s, &packet, STATUS_OUT_OF_RANGE));
    EXPECT_EQ(1, s.status_counts[STATUS_OUT_OF_RANGE]);
}

TEST(Statistics, CountersWrapLikeSigned32BitInts) {
    Statistics s{};
    s.status_counts[STATUS_DELIVERED] = INT32_MAX_VALUE;
    s.type_bytes[PACKET_DATA] = INT32_MAX_VALUE;
    Packet data{};
    ASSERT_EQ(RES_SUCCESS, packet_init_data(&data, 1, 2, 68, 7, NO_HOPS_LIMIT));  // 100 on air
    ASSERT_EQ(RES_SUCCESS, statistics_count_transmission(&s, &data, STATUS_DELIVERED));
    EXPECT_EQ(INT32_MIN_VALUE, s.status_counts[STATUS_DELIVERED]);
    // The maximum plus 1 is the minimum, and the other 99 of the 100 bytes go on from there.
    EXPECT_EQ(INT32_MIN_VALUE + 99, s.type_bytes[PACKET_DATA]);

    ItemFixture big(INT32_MAX_VALUE);
    ASSERT_EQ(RES_SUCCESS, big.report(&s, SCHED_SCHEDULED));
    ASSERT_EQ(RES_SUCCESS, big.report(&s, SCHED_ISSUED));
    ASSERT_EQ(RES_SUCCESS, big.report(&s, SCHED_SCHEDULED));
    // Two payloads of 2147483647 sum to 4294967294, which wraps to -2; the issued report in
    // between leaves scheduled_bytes alone.
    EXPECT_EQ(-2, s.scheduled_bytes);
    ItemFixture negative(INT32_MIN_VALUE);
    s.scheduled_bytes = 0;
    // Removal subtracts the payload: 0 - (-2147483648) is one past the maximum and wraps to the
    // minimum. The count drops from 2 to 1.
    ASSERT_EQ(RES_SUCCESS, negative.report(&s, SCHED_REMOVED));
    EXPECT_EQ(INT32_MIN_VALUE, s.scheduled_bytes);
    EXPECT_EQ(1, s.scheduled_count);
}

TEST(Statistics, ResetForRunKeepsOnlyTheScheduledFigures) {
    Statistics s{};
    ItemFixture small(100), middle(200), large(300);
    for (ItemFixture* f : {&small, &middle, &large}) {
        ASSERT_EQ(RES_SUCCESS, f->report(&s, SCHED_SCHEDULED));
    }
    EXPECT_EQ(3, s.scheduled_count);
    EXPECT_EQ(600, s.scheduled_bytes);
    // Gives the other figures values to lose; without them the zero checks after the reset would
    // pass even if it cleared nothing.
    ASSERT_EQ(RES_SUCCESS, small.report(&s, SCHED_ISSUED));
    ASSERT_EQ(RES_SUCCESS, small.deliver(&s, 1.0, 1.5, 2));
    Packet request{};
    ASSERT_EQ(RES_SUCCESS, statistics_count_transmission(&s, &request, STATUS_DELIVERED));

    ASSERT_EQ(RES_SUCCESS, statistics_reset_for_run(&s));
    Statistics expected{};
    expected.scheduled_count = 3;
    expected.scheduled_bytes = 600;
    EXPECT_EQ(expected.status_counts, s.status_counts);
    EXPECT_EQ(expected.type_bytes, s.type_bytes);
    EXPECT_EQ(0, s.issued_count);
    EXPECT_EQ(0, s.issued_bytes);
    EXPECT_EQ(0, s.delivered_count);
    EXPECT_EQ(0, s.delivered_bytes);
    expect_figures(s.delay_msec, 0.0, 0.0, 0.0);
    expect_figures(s.path_length_stats, 0.0, 0.0, 0.0);
    expect_figures(s.throughput, 0.0, 0.0, 0.0);
    EXPECT_EQ(0.0, s.total_delay);
    EXPECT_EQ(3, s.scheduled_count);
    EXPECT_EQ(600, s.scheduled_bytes);

    // The kept figures must still work as running totals: 600 less the 200 bytes of middle is 400.
    ASSERT_EQ(RES_SUCCESS, middle.report(&s, SCHED_REMOVED));
    EXPECT_EQ(2, s.scheduled_count);
    EXPECT_EQ(400, s.scheduled_bytes);

    ASSERT_EQ(RES_SUCCESS, statistics_clear(&s));
    EXPECT_EQ(0, s.scheduled_count);
    EXPECT_EQ(0, s.scheduled_bytes);
}

TEST(Statistics, DeliveriesGiveDelayAndAggregateThroughput) {
    Statistics s{};
    ItemFixture first(1000), second(1000);
    ASSERT_EQ(RES_SUCCESS, first.deliver(&s, 1.0, 1.5, 2));
    ASSERT_EQ(RES_SUCCESS, second.deliver(&s, 2.0, 3.5, 2));
    EXPECT_EQ(2, s.delivered_count);
    EXPECT_EQ(2000, s.delivered_bytes);
    EXPECT_DOUBLE_EQ(2.0, s.total_delay);
    expect_figures(s.delay_msec, 500.0, 1000.0, 1500.0);
    // The average weights each item by its delay: not the 10666.67 mean of the two items.
    expect_figures(s.throughput, 8000.0 / 1.5, 8000.0, 16000.0);
}

TEST(Statistics, PathLengthsAreAveragedOverDeliveries) {
    Statistics s{};
    ItemFixture item(10);
    // The average runs 2, 3, 3: the last length lies between the extremes and moves neither.
    for (std::int32_t length : {2, 4, 3}) {
        ASSERT_EQ(RES_SUCCESS, item.deliver(&s, 0.0, 1.0, length));
    }
    expect_figures(s.path_length_stats, 2.0, 3.0, 4.0);
}

TEST(Statistics, TakesPayloadAndPathLengthAsUnsigned) {
    Statistics s{};
    ItemFixture item(-1);
    // Read as unsigned, -1 is 4294967295 in the path length and in the item's own throughput. The
    // byte counter holds -1 instead, so the aggregate is -1 * 8 / 2.0 = -4, below the minimum.
    ASSERT_EQ(RES_SUCCESS, item.deliver(&s, 0.0, 2.0, -1));
    constexpr double ALL_BITS = 4294967295.0;
    expect_figures(s.path_length_stats, ALL_BITS, ALL_BITS, ALL_BITS);
    EXPECT_DOUBLE_EQ(ALL_BITS * 8 / 2.0, s.throughput.minimum);
    EXPECT_DOUBLE_EQ(ALL_BITS * 8 / 2.0, s.throughput.maximum);
    // The aggregate uses the signed byte counter, as the report shows it.
    EXPECT_DOUBLE_EQ(-4.0, s.throughput.average);
}

TEST(Statistics, ZeroDelayCountsAsNoThroughput) {
    Statistics s{};
    ItemFixture item(1000);
    // With no delay to divide by, the throughput is 0 rather than infinity, yet the 1000 bytes
    // still count. After the next delivery the average of 16000 therefore exceeds the largest
    // sample, 8000.
    ASSERT_EQ(RES_SUCCESS, item.deliver(&s, 3.0, 3.0, 1));
    expect_figures(s.throughput, 0.0, 0.0, 0.0);
    expect_figures(s.delay_msec, 0.0, 0.0, 0.0);
    ASSERT_EQ(RES_SUCCESS, item.deliver(&s, 3.0, 4.0, 1));
    expect_figures(s.throughput, 0.0, 16000.0, 8000.0);  // 2000 bytes over 1 s
}

TEST(Statistics, RestartZeroesIssuedAndDeliveredButKeepsTheSamples) {
    Statistics s{};
    ItemFixture item(1000);
    ASSERT_EQ(RES_SUCCESS, item.report(&s, SCHED_SCHEDULED));
    ASSERT_EQ(RES_SUCCESS, item.report(&s, SCHED_ISSUED));
    ASSERT_EQ(RES_SUCCESS, item.deliver(&s, 0.0, 0.5, 3));
    ASSERT_EQ(RES_SUCCESS, item.report(&s, SCHED_RESTARTED));
    EXPECT_EQ(1, s.scheduled_count);
    EXPECT_EQ(0, s.issued_count);
    EXPECT_EQ(0, s.issued_bytes);
    EXPECT_EQ(0, s.delivered_count);
    EXPECT_EQ(0, s.delivered_bytes);
    expect_figures(s.delay_msec, 500.0, 500.0, 500.0);
    EXPECT_DOUBLE_EQ(0.5, s.total_delay);

    // The first delivery after the restart starts every figure afresh; the summed delay goes on.
    ASSERT_EQ(RES_SUCCESS, item.deliver(&s, 0.0, 1.5, 5));
    expect_figures(s.delay_msec, 1500.0, 1500.0, 1500.0);
    expect_figures(s.path_length_stats, 5.0, 5.0, 5.0);
    EXPECT_DOUBLE_EQ(8000.0 / 1.5, s.throughput.minimum);
    // Only the 1000 bytes since the restart are set against the whole summed delay, 0.5 + 1.5 =
    // 2.0 s, so the average of 4000 lies below the minimum of 5333.33.
    EXPECT_DOUBLE_EQ(8000.0 / 2.0, s.throughput.average);
    EXPECT_DOUBLE_EQ(2.0, s.total_delay);
}

TEST(Statistics, IgnoresAnUnknownSchedulingStatus) {
    Statistics s{};
    ItemFixture item(100);
    // An unknown scheduling status succeeds without effect, whereas an unknown transmission status
    // is refused.
    item.item.status = 9;
    EXPECT_EQ(RES_SUCCESS, statistics_count_traffic_event(&s, &item.item));
    EXPECT_EQ(0, s.scheduled_count);
    EXPECT_EQ(0, s.delivered_count);
}

TEST(MinAvgMax, FirstSampleSetsEveryFigure) {
    // The stale figures lie on both sides of the sample: if they were compared, the minimum would
    // stay -7 and the maximum 1e9.
    MinAvgMax m{-7.0, 99.0, 1e9};
    ASSERT_EQ(RES_SUCCESS, min_avg_max_add(&m, 1, 4.0));
    expect_figures(m, 4.0, 4.0, 4.0);
    // NaN compares false with every number, so an update that consulted the old figures could not
    // replace it. A count of 0 is handled as a first sample, just as 1 is.
    m = {std::nan(""), std::nan(""), std::nan("")};
    ASSERT_EQ(RES_SUCCESS, min_avg_max_add(&m, 0, 2.0));
    expect_figures(m, 2.0, 2.0, 2.0);
}

TEST(MinAvgMax, KeepsExtremesUnderStrictComparisons) {
    MinAvgMax m{};
    ASSERT_EQ(RES_SUCCESS, min_avg_max_add(&m, 1, 0.0));
    // -0.0 equals 0.0, so neither extreme takes it; a non-strict test would store the sign.
    ASSERT_EQ(RES_SUCCESS, min_avg_max_add(&m, 2, -0.0));
    EXPECT_FALSE(std::signbit(m.minimum));
    EXPECT_FALSE(std::signbit(m.maximum));
    ASSERT_EQ(RES_SUCCESS, min_avg_max_add(&m, 3, 9.0));
    ASSERT_EQ(RES_SUCCESS, min_avg_max_add(&m, 4, -3.0));
    // The four samples sum to 6, hence an average of 1.5.
    expect_figures(m, -3.0, 1.5, 9.0);
}

struct TextCase {
    std::int32_t status;
    const char* text;
};
// The values 5 and -1 are no known status and must get the fallback text.
constexpr TextCase TEXT_CASES[] = {
    {STATUS_DELIVERED, "Delivered"},     {STATUS_COLLISION, "Collision"},
    {STATUS_OUT_OF_RANGE, "Out of range"}, {STATUS_HOPS_LIMIT_REACHED, "Hops limit reached"},
    {STATUS_PENDING, "Pending"},         {5, "Unknown"},
    {-1, "Unknown"},
};

TEST(DeliveryStatusText, GivesTheTextOfEveryStatus) {
    for (const TextCase& c : TEXT_CASES) {
        SCOPED_TRACE(c.status);
        EXPECT_STREQ(c.text, delivery_status_text(c.status));
    }
}

}  // namespace
