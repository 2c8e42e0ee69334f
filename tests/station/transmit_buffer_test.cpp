/*
 * Checks how a station's transmit buffer queues packets, chooses one per pass and hands it over,
 * and when it retries, discards or gives up an entry. A test builds a StationRig, seeds routes
 * with learn, queues packets with station_enqueue and then either drives single passes with take,
 * moving the clock by set_now, or lets run_until play the exchange. Results are read from the
 * returned packet, the queue, the free byte count and the reports that the rig collects. Routes
 * have to be learned before the pass that needs them, because a missing one turns that pass into a
 * route search.
 */
#include "station/transmit_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "station/station_fixture.h"

namespace {

using station_test::make_ack;
using station_test::make_data;
using station_test::OwnedPacket;
using station_test::queue_of;
using station_test::routes_of;
using station_test::size_on_air;
using station_test::StationRig;
using station_test::targets_of;

// Uses EXPECT rather than ASSERT because a fatal assertion can only stand in a function returning
// void. If the call fails, the test goes on with whatever bytes holds, 0 at first.
std::uint32_t free_bytes(const Station* station) {
    std::uint32_t bytes = 0;
    EXPECT_EQ(RES_SUCCESS, station_get_free_buffer(station, &bytes));
    return bytes;
}

// Runs one pass at the rig's current time. Having nothing to send is also RES_SUCCESS with a null
// packet, so callers compare the result with nullptr to tell the two outcomes apart.
OwnedPacket take(Station* station) {
    Packet* packet = nullptr;
    EXPECT_EQ(RES_SUCCESS, station_take_packet(station, &packet));
    return OwnedPacket{packet};
}

// A failed ASSERT here leaves this helper but not the calling test, which then runs on without the
// route.
void learn(Station* station, std::int32_t target, std::int32_t next_hop, std::uint32_t hops) {
    ASSERT_EQ(RES_SUCCESS, routing_table_learn(station->routing_table, target, next_hop, hops));
}

}  // namespace

TEST(TransmitBuffer, RefusesNullArguments) {
    StationRig rig;
    Station* s = rig.add(1, 0.0, 0.0);
    Packet* out = nullptr;
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_enqueue(s, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_take_packet(s, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_take_packet(nullptr, &out));
    // A call refused for a null station leaves the packet with the caller, so the test destroys it
    // itself.
    Packet* kept = make_data(1, 2);
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_enqueue(nullptr, kept));
    (void)packet_destroy(&kept);
    EXPECT_TRUE(queue_of(s).empty());
}

// Covers what queueing fixes for an entry: its sequence value, its number of attempts, its place
// in the queue and the bytes it takes from the free space.
TEST(TransmitBuffer, EnqueueNumbersReservesAndReports) {
    StationRig rig;
    Station* s = rig.add(1, 0.0, 0.0);
    const std::uint32_t start = free_bytes(s);
    // Seeded with a value that queueing does not produce, so that finding it unchanged below
    // proves that station_enqueue leaves the field alone.
    s->last_buffer_event = BUFFER_GIVEN_UP;
    Packet* data = make_data(1, 2, 1000);
    Packet* broadcast = make_data(1, BROADCAST_ADDRESS, 20);
    // Naming the broadcast address as the final target is not enough. The destination must be set
    // too, or the packet is routed like unicast Data.
    broadcast->destination = BROADCAST_ADDRESS;
    Packet* ack = make_ack(1, 3, 77);
    ASSERT_EQ(RES_SUCCESS, station_enqueue(s, data));
    ASSERT_EQ(RES_SUCCESS, station_enqueue(s, broadcast));
    ASSERT_EQ(RES_SUCCESS, station_enqueue(s, ack));

    struct Expected {
        const Packet* packet;
        std::int32_t sequence;
        std::int32_t attempts_left;
    };
    // Data and broadcast draw 0 and 1 from the station's counter, while the Ack keeps the 77 it
    // was made with, which is why next_sequence ends at 2 and not 3. Unicast Data starts with the
    // default retry limit of 5; broadcasts and Acks get a single attempt.
    const Expected expected[] = {{data, 0, 5}, {broadcast, 1, 1}, {ack, 77, 1}};
    ASSERT_EQ(3u, rig.buffer_reports.size());
    for (std::size_t k = 0; k < 3; ++k) {
        SCOPED_TRACE(k);
        const station_test::BufferReport& r = rig.buffer_reports[k];
        EXPECT_EQ(BUFFER_QUEUED, r.event);
        EXPECT_EQ(expected[k].packet, r.packet);
        EXPECT_EQ(expected[k].sequence, r.sequence);
        EXPECT_EQ(expected[k].attempts_left, r.attempts_left);
        EXPECT_EQ(0.0, r.not_before);
    }
    EXPECT_EQ(2, s->next_sequence);
    EXPECT_EQ(BUFFER_GIVEN_UP, s->last_buffer_event);  // queueing does not end anything
    // A packet costs its payload plus 32 bytes: 1000 + 32 = 1032 for the Data, 20 + 32 = 52 for
    // the broadcast, and 32 for the Ack, which has no payload.
    EXPECT_EQ(start - 1032u - 52u - 32u, free_bytes(s));

    const std::vector<BufferEntry*> queue = queue_of(s);
    ASSERT_EQ(3u, queue.size());
    EXPECT_EQ(ack, queue[0]->packet);  // Acks go in front
    EXPECT_EQ(data, queue[1]->packet);
    EXPECT_EQ(broadcast, queue[2]->packet);
    for (const BufferEntry* e : queue) {
        EXPECT_EQ(0.0, e->not_before);
        EXPECT_EQ(0, e->final);
    }

    // The retry limit is read when a packet is queued, so a change in the parameters shows in the
    // next entry.
    ASSERT_EQ(RES_SUCCESS, sim_params_set_retry_limit(rig.params, 2));
    ASSERT_EQ(RES_SUCCESS, station_enqueue(s, make_data(1, 2)));
    EXPECT_EQ(2, queue_of(s).back()->attempts_left);
}

// A packet that does not fit is no error for the caller: the call succeeds, but nothing is queued
// or reported.
TEST(TransmitBuffer, FullBufferDropsSilentlyButUsesUpTheSequence) {
    StationRig rig;
    Station* s = rig.add(1, 0.0, 0.0);
    for (int k = 0; k < 63; ++k) ASSERT_EQ(RES_SUCCESS, station_enqueue(s, make_data(1, 2, 1000)));
    // 63 packets of 1032 bytes take 65016 of the 65536, which leaves 520.
    EXPECT_EQ(65536u - 63u * 1032u, free_bytes(s));
    EXPECT_EQ(63u, rig.buffer_reports.size());

    EXPECT_EQ(RES_SUCCESS, station_enqueue(s, make_data(1, 2, 1000)));  // 1032 > 520: dropped
    EXPECT_EQ(63u, rig.buffer_reports.size());
    EXPECT_EQ(63u, queue_of(s).size());
    EXPECT_EQ(520u, free_bytes(s));
    // The 63 queued packets used 0 to 62 and the dropped one used 63, so the next packet gets 64
    // and the numbering has a gap.
    EXPECT_EQ(64, s->next_sequence);

    // 488 + 32 = 520 equals the free space, so the comparison must let an exact fit in.
    ASSERT_EQ(RES_SUCCESS, station_enqueue(s, make_data(1, 2, 488)));  // exactly the rest
    ASSERT_EQ(64u, rig.buffer_reports.size());
    EXPECT_EQ(64, rig.buffer_reports.back().sequence);
    EXPECT_EQ(0u, free_bytes(s));
}

// Acks enter at the head of the queue and Data at the tail, so Acks leave in reverse order of
// queueing and Data in order of queueing.
TEST(TransmitBuffer, AcksGoOutFirstNewestFirst) {
    StationRig rig;
    Station* s = rig.add(1, 0.0, 0.0);
    // Both neighbours need a route, for the Acks as well as for the Data, or the passes would
    // yield Search requests instead.
    learn(s, 2, 2, 1);
    learn(s, 3, 3, 1);
    ASSERT_EQ(RES_SUCCESS, station_enqueue(s, make_data(1, 2, 10, 1)));
    ASSERT_EQ(RES_SUCCESS, station_enqueue(s, make_data(1, 3, 10, 2)));
    Packet* first_ack = make_ack(1, 2, 40);
    Packet* second_ack = make_ack(1, 3, 41);
    ASSERT_EQ(RES_SUCCESS, station_enqueue(s, first_ack));
    ASSERT_EQ(RES_SUCCESS, station_enqueue(s, second_ack));

    OwnedPacket out = take(s);
    EXPECT_EQ(second_ack, out.get());  // an Ack is handed over itself
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(41, out->sequence);
    out = take(s);
    EXPECT_EQ(first_ack, out.get());
    out = take(s);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(PACKET_DATA, out->type);
    EXPECT_EQ(1, out->message_id);
    EXPECT_EQ(2, out->destination);
    out = take(s);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(2, out->message_id);
    EXPECT_EQ(3, out->destination);
    EXPECT_EQ(nullptr, take(s));  // both Data packets now wait for their Acks
    EXPECT_EQ(2u, queue_of(s).size());
    // The Acks gave their bytes back when handed over. The two Data packets still hold 10 + 32 =
    // 42 bytes each, since their entries stay for a possible retransmission.
    EXPECT_EQ(65536u - 2u * 42u, free_bytes(s));
}

// Follows one unicast packet through all its attempts to the end. The limits include 1, where
// there is no retransmission at all, and the default of 5.
TEST(TransmitBuffer, UnicastToASilentNeighbourIsGivenUpAfterItsRetryLimit) {
    for (std::int32_t retry_limit : {5, 1, 3}) {
        SCOPED_TRACE(retry_limit);
        StationRig rig;
        ASSERT_EQ(RES_SUCCESS, sim_params_set_retry_limit(rig.params, retry_limit));
        Station* a = rig.add(1, 0.0, 0.0);  // station 2 is never there to answer
        // Out of everybody's range; a network with fewer than two stations in the area ends.
        ASSERT_NE(nullptr, rig.add(7, 250.0, 150.0));
        // Targets 2 and 3 both go through neighbour 2, while 4 goes through 5, so the removal at
        // the end can be seen to depend on the next hop and not on the target.
        learn(a, 2, 2, 1);
        learn(a, 3, 2, 2);
        learn(a, 4, 5, 1);
        ASSERT_EQ(RES_SUCCESS, station_enqueue(a, make_data(1, 2, 100)));
        // Drops the reports made while learning, so that what remains comes from the run.
        rig.route_reports.clear();
        rig.run_until(10.0);

        ASSERT_EQ(static_cast<std::size_t>(retry_limit), rig.sent.size());
        for (std::size_t k = 0; k < rig.sent.size(); ++k) {
            EXPECT_EQ(PACKET_DATA, rig.sent[k].type);
            EXPECT_EQ(2, rig.sent[k].destination);
            EXPECT_EQ(0, rig.sent[k].sequence);
        }
        std::vector<double> times;
        for (const station_test::AirEvent& e : rig.air) {
            // The silent neighbour makes each sending end as out of range, which gives one time
            // per attempt to measure the spacing by.
            if (e.sender == 1 && e.status == STATUS_OUT_OF_RANGE) times.push_back(e.time);
        }
        ASSERT_EQ(static_cast<std::size_t>(retry_limit), times.size());
        for (std::size_t k = 1; k < times.size(); ++k) EXPECT_GE(times[k], times[k - 1] + 0.05);

        const std::vector<station_test::BufferReport> given_up =
            rig.buffer_reports_with(BUFFER_GIVEN_UP);
        ASSERT_EQ(1u, given_up.size());
        // The count drops by one at each sending and once more at the pass that gives up. With a
        // limit of 1 it goes from 1 to 0 when the packet is sent, then to -1 once the wait of 0.05
        // is over.
        EXPECT_EQ(-1, given_up[0].attempts_left);
        EXPECT_GE(given_up[0].time, times.back() + 0.05);
        EXPECT_EQ(BUFFER_GIVEN_UP, a->last_buffer_event);
        EXPECT_TRUE(queue_of(a).empty());
        EXPECT_EQ(65536u, free_bytes(a));
        // Every route through the silent neighbour is dropped, and only those.
        EXPECT_EQ((std::vector<std::int32_t>{4}), targets_of(a->routing_table));
        ASSERT_EQ(2u, rig.route_reports.size());
        for (const station_test::RouteReport& r : rig.route_reports) {
            EXPECT_EQ(ROUTE_REMOVED, r.event);
            EXPECT_EQ(2, r.next_hop);
        }
    }
}

// The next hop is looked up again for a retransmission, so a route that changed during the wait
// takes effect without queueing the packet anew.
TEST(TransmitBuffer, RetransmissionGoesToTheCurrentNextHop) {
    StationRig rig;
    Station* a = rig.add(1, 0.0, 0.0);
    learn(a, 9, 2, 3);
    ASSERT_EQ(RES_SUCCESS, station_enqueue(a, make_data(1, 9)));
    OwnedPacket out = take(a);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(2, out->destination);
    // Handing over at time 0 sets the earliest retry to 0.05 and also puts that time on the clock.
    // Without the clock entry nothing would start the retry pass in a run.
    EXPECT_EQ(0.05, queue_of(a).front()->not_before);
    EXPECT_TRUE(rig.has_time(0.05));
    EXPECT_EQ(4, queue_of(a).front()->attempts_left);
    // Two hops through 6 replace three hops through 2 while the first attempt is still waiting for
    // its Ack.
    learn(a, 9, 6, 2);
    rig.set_now(0.049);
    EXPECT_EQ(nullptr, take(a));
    // The bound is inclusive: at 0.049 the entry is still held back, at exactly 0.05 it may go.
    rig.set_now(0.05);
    out = take(a);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(6, out->destination);
}

// The packet without a route is first in the queue, so the pass has selected nothing yet when it
// finds the gap and hands over the Search request directly.
TEST(TransmitBuffer, MissingRouteSendsASearchRequestInPlaceOfTheQueuedPacket) {
    StationRig rig;
    Station* a = rig.add(1, 0.0, 0.0);
    learn(a, 2, 2, 1);
    // A start other than 0 shows that the search deadline counts from the current time.
    rig.set_now(0.5);
    ASSERT_EQ(RES_SUCCESS, station_enqueue(a, make_data(1, 9, 100, 1)));  // no route to 9
    ASSERT_EQ(RES_SUCCESS, station_enqueue(a, make_data(1, 2, 100, 2)));
    const std::uint32_t before = free_bytes(a);
    rig.buffer_reports.clear();
    rig.route_reports.clear();

    OwnedPacket out = take(a);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(PACKET_SEARCH_REQUEST, out->type);
    EXPECT_EQ(1, out->from);
    EXPECT_EQ(9, out->to);
    EXPECT_EQ(1, out->source);
    EXPECT_EQ(BROADCAST_ADDRESS, out->destination);
    EXPECT_EQ(NO_HOPS_LIMIT, out->hops_limit);
    EXPECT_EQ(0, out->sequence);  // made in the pass: no sequence value used up
    EXPECT_EQ(2, a->next_sequence);
    EXPECT_TRUE(rig.buffer_reports.empty());
    EXPECT_EQ(before, free_bytes(a));
    // The handed-over request has no queue entry behind it, so no selection may be left over from
    // the pass.
    EXPECT_EQ(nullptr, a->selected_entry);

    // The discovery is registered with its deadline on the clock.
    ASSERT_EQ(1u, rig.route_reports.size());
    EXPECT_EQ(9, rig.route_reports[0].target);
    EXPECT_EQ(UNASSIGNED_ID, rig.route_reports[0].next_hop);
    EXPECT_EQ(ROUTE_ADDED, rig.route_reports[0].event);
    // The search began at 0.5 and may take 2.0, hence 2.5. The pending search is itself a routing
    // table entry, one with no next hop assigned.
    EXPECT_EQ(2.5, rig.route_reports[0].expiry);
    EXPECT_TRUE(rig.has_time(2.5));

    // Both Data packets stay; the later one had its next hop refreshed but was not sent.
    const std::vector<BufferEntry*> queue = queue_of(a);
    ASSERT_EQ(2u, queue.size());
    EXPECT_EQ(UNASSIGNED_ID, queue[0]->packet->destination);
    EXPECT_EQ(5, queue[0]->attempts_left);
    EXPECT_EQ(2, queue[1]->packet->destination);
    EXPECT_EQ(5, queue[1]->attempts_left);
    EXPECT_EQ(0.0, queue[1]->not_before);

    // The next pass skips the packet whose route is pending.
    out = take(a);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(2, out->message_id);
    // Neither packet can go now: the one for 9 waits for its route, the one for 2 for its Ack.
    EXPECT_EQ(nullptr, take(a));
    EXPECT_EQ(UNASSIGNED_ID, queue_of(a).front()->packet->destination);
}

// The reverse order of the test above: a routable packet is selected first, so the request for the
// second packet cannot be handed over in the same pass and joins the queue.
TEST(TransmitBuffer, SearchRequestIsQueuedWhenAnotherPacketWasSelectedAndLaterDiscarded) {
    StationRig rig;
    Station* a = rig.add(1, 0.0, 0.0);
    learn(a, 2, 2, 1);
    ASSERT_EQ(RES_SUCCESS, station_enqueue(a, make_data(1, 2, 100, 1)));
    ASSERT_EQ(RES_SUCCESS, station_enqueue(a, make_data(1, 9, 100, 2)));
    rig.buffer_reports.clear();
    const std::uint32_t before = free_bytes(a);

    OwnedPacket out = take(a);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(1, out->message_id);
    std::vector<BufferEntry*> queue = queue_of(a);
    ASSERT_EQ(3u, queue.size());
    const Packet* request = queue[2]->packet;
    EXPECT_EQ(PACKET_SEARCH_REQUEST, request->type);
    EXPECT_EQ(9, request->to);
    // The two Data packets used 0 and 1. Unlike a request that is handed over directly, a queued
    // one draws from the counter and takes up 32 bytes.
    EXPECT_EQ(2, request->sequence);  // queued like any packet
    ASSERT_EQ(1u, rig.buffer_reports.size());
    EXPECT_EQ(BUFFER_QUEUED, rig.buffer_reports[0].event);
    EXPECT_EQ(1, rig.buffer_reports[0].attempts_left);
    EXPECT_EQ(before - 32u, free_bytes(a));

    // Before the deadline the pending entry makes the queued request stale.
    rig.set_now(0.01);
    // At 0.01 the search for 9 is still pending until 2.0 and the first packet is held until 0.05,
    // so the pass yields nothing and just removes the request.
    EXPECT_EQ(nullptr, take(a));
    ASSERT_EQ(2u, rig.buffer_reports.size());
    EXPECT_EQ(BUFFER_DISCARDED, rig.buffer_reports[1].event);
    EXPECT_EQ(request, rig.buffer_reports[1].packet);
    // Discarding does not count as an attempt, so the request still has its one.
    EXPECT_EQ(1, rig.buffer_reports[1].attempts_left);
    EXPECT_EQ(BUFFER_DISCARDED, a->last_buffer_event);
    EXPECT_EQ(before, free_bytes(a));
    EXPECT_EQ(2u, queue_of(a).size());
}

TEST(TransmitBuffer, DestinationThatNeverAnswersKeepsItsPacketQueued) {
    StationRig rig;
    Station* a = rig.add(1, 0.0, 0.0);
    // Out of everybody's range; a network with fewer than two stations in the area ends.
    ASSERT_NE(nullptr, rig.add(7, 250.0, 150.0));
    ASSERT_EQ(RES_SUCCESS, station_enqueue(a, make_data(1, 9, 100)));
    // Runs far beyond the last repetition, so that a twelfth request or a stray timer would show.
    rig.run_until(1000.0);
    // One Search request per deadline: the first and the ten repetitions.
    ASSERT_EQ(11u, rig.sent.size());
    for (const Packet& p : rig.sent) {
        EXPECT_EQ(PACKET_SEARCH_REQUEST, p.type);
        EXPECT_EQ(9, p.to);
    }
    std::vector<double> times;
    for (const station_test::AirEvent& e : rig.air) times.push_back(e.time);
    ASSERT_EQ(11u, times.size());
    // Requests go out at 0, 2, 4 and so on up to 20. These values are exact in binary, so
    // comparing for equality is fine.
    for (std::size_t k = 0; k < times.size(); ++k) EXPECT_EQ(2.0 * static_cast<double>(k), times[k]);
    // The end of the search does not end the packet: it keeps its 100 + 32 bytes, and with no time
    // stored on the clock nothing wakes the station for it again.
    ASSERT_EQ(1u, queue_of(a).size());
    EXPECT_EQ(65536u - 132u, free_bytes(a));
    EXPECT_TRUE(rig.stored_times().empty());
}

// The destination is left unset here, so the packet is treated as unicast and a route to the
// broadcast address is looked up like any other.
TEST(TransmitBuffer, DataForTheBroadcastAddressWaitsForARouteThatNeverComes) {
    StationRig rig;
    Station* a = rig.add(1, 0.0, 0.0);
    ASSERT_EQ(RES_SUCCESS, station_enqueue(a, make_data(1, BROADCAST_ADDRESS, 10)));
    OwnedPacket out = take(a);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(PACKET_SEARCH_REQUEST, out->type);
    EXPECT_EQ(BROADCAST_ADDRESS, out->to);
    EXPECT_EQ(nullptr, take(a));
    ASSERT_EQ(1u, queue_of(a).size());
    EXPECT_EQ(UNASSIGNED_ID, queue_of(a).front()->packet->destination);
}

// A packet is held back when its route has more hops than its limit allows. That is no missing
// route, so no Search request is made either.
TEST(TransmitBuffer, RouteLongerThanTheHopLimitKeepsThePacketQueued) {
    struct Case {
        std::uint32_t route_hops;
        std::int32_t hops_limit;
        bool sent;
    };
    // The limit is inclusive: 3 hops pass a limit of 3 but not one of 2. NO_HOPS_LIMIT switches
    // the check off.
    constexpr Case CASES[] = {
        {1, 0, false}, {3, 2, false}, {3, 3, true}, {1, NO_HOPS_LIMIT, true}, {64, 63, false}};
    for (const Case& c : CASES) {
        SCOPED_TRACE(testing::Message() << c.route_hops << " hops, limit " << c.hops_limit);
        StationRig rig;
        Station* a = rig.add(1, 0.0, 0.0);
        learn(a, 9, 2, c.route_hops);
        ASSERT_EQ(RES_SUCCESS, station_enqueue(a, make_data(1, 9, 10, 1, c.hops_limit)));
        OwnedPacket out = take(a);
        EXPECT_EQ(c.sent, out != nullptr);
        ASSERT_EQ(1u, queue_of(a).size());
        const BufferEntry* entry = queue_of(a).front();
        EXPECT_EQ(2, entry->packet->destination);  // refreshed all the same
        EXPECT_EQ(c.sent ? 4 : 5, entry->attempts_left);
        if (!c.sent) {
            // Waiting does not help, since the entry is held by the route's length and not by a
            // time.
            rig.set_now(30.0);
            EXPECT_EQ(nullptr, take(a));
        }
    }
}

TEST(TransmitBuffer, BusyChannelHandsOverNothing) {
    StationRig rig;
    Station* a = rig.add(1, 0.0, 0.0);
    learn(a, 2, 2, 1);
    ASSERT_EQ(RES_SUCCESS, station_enqueue(a, make_data(1, 2)));
    a->busy_until = 1.0;
    rig.set_now(0.5);
    EXPECT_EQ(nullptr, take(a));
    // A pass would have written 2 here, so the unassigned value shows that the busy check comes
    // before any work on the queue.
    EXPECT_EQ(UNASSIGNED_ID, queue_of(a).front()->packet->destination);  // no pass was made
    EXPECT_EQ(1.0, a->busy_until);
    // The channel counts as free from busy_until itself onwards.
    rig.set_now(1.0);
    OwnedPacket out = take(a);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(1.0, a->busy_until);  // the pass itself never changes it
}

// No Ack is awaited for a broadcast, so its entry and bytes go at the handover and the caller
// receives the queued packet itself rather than one that leaves an entry behind.
TEST(TransmitBuffer, BroadcastIsHandedOverItselfWithoutARouteLookup) {
    StationRig rig;
    Station* a = rig.add(1, 0.0, 0.0);
    Packet* broadcast = make_data(1, BROADCAST_ADDRESS, 10);
    broadcast->destination = BROADCAST_ADDRESS;
    ASSERT_EQ(RES_SUCCESS, station_enqueue(a, broadcast));
    OwnedPacket out = take(a);
    EXPECT_EQ(broadcast, out.get());
    EXPECT_TRUE(queue_of(a).empty());
    EXPECT_EQ(65536u, free_bytes(a));
    EXPECT_TRUE(routes_of(a->routing_table).empty());
    EXPECT_TRUE(rig.route_reports.empty());
    EXPECT_EQ(nullptr, take(a));
}

TEST(TransmitBuffer, AckWithoutARouteStartsASearchLikeAnyUnicastPacket) {
    StationRig rig;
    Station* a = rig.add(1, 0.0, 0.0);
    Packet* ack = make_ack(1, 7, 3);
    ASSERT_EQ(RES_SUCCESS, station_enqueue(a, ack));
    OwnedPacket out = take(a);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(PACKET_SEARCH_REQUEST, out->type);
    EXPECT_EQ(7, out->to);
    ASSERT_EQ(1u, queue_of(a).size());
    EXPECT_EQ(ack, queue_of(a).front()->packet);
    // The failed lookup leaves the Ack's destination as it was made.
    EXPECT_EQ(7, ack->destination);
    EXPECT_EQ(nullptr, take(a));  // the route is pending

    // Learning the route ends the wait at once: the Ack goes out with the clock still at 0.
    learn(a, 7, 7, 1);
    out = take(a);
    EXPECT_EQ(ack, out.get());
    EXPECT_TRUE(queue_of(a).empty());
}

TEST(TransmitBuffer, ResetFlushesEveryQueuedEntry) {
    StationRig rig;
    Station* a = rig.add(1, 0.0, 0.0);
    learn(a, 2, 2, 1);
    ASSERT_EQ(RES_SUCCESS, station_enqueue(a, make_data(1, 2)));
    ASSERT_EQ(RES_SUCCESS, station_enqueue(a, make_data(1, 9)));
    OwnedPacket out = take(a);  // the first is sent and awaits its Ack; a request is queued
    ASSERT_NE(nullptr, out);
    ASSERT_EQ(3u, queue_of(a).size());
    rig.buffer_reports.clear();
    ASSERT_EQ(RES_SUCCESS, station_reset(a));
    ASSERT_EQ(3u, rig.buffer_reports.size());
    // Reports come in queue order and show the entries as they stood: the sent packet has used one
    // of its 5 attempts, and the request queued by the same pass is last.
    EXPECT_EQ(4, rig.buffer_reports[0].attempts_left);
    EXPECT_EQ(0.05, rig.buffer_reports[0].not_before);
    EXPECT_EQ(PACKET_SEARCH_REQUEST, rig.buffer_reports[2].type);
    for (const station_test::BufferReport& r : rig.buffer_reports) {
        EXPECT_EQ(BUFFER_FLUSHED, r.event);
    }
    EXPECT_EQ(65536u, free_bytes(a));
}

// Other code may hold pointers to entries across passes, so neither growing storage nor a pass may
// move them.
TEST(TransmitBuffer, EntriesKeepTheirAddressesAndEveryPassWritesTheNextHopIntoThePacket) {
    StationRig rig;
    Station* a = rig.add(1, 0.0, 0.0);
    learn(a, 2, 5, 3);
    // More entries than one block of cells holds, so that the storage grows under them.
    for (int k = 0; k < 20; ++k) ASSERT_EQ(RES_SUCCESS, station_enqueue(a, make_data(1, 2)));
    const std::vector<BufferEntry*> queued = queue_of(a);
    ASSERT_EQ(20u, queued.size());
    for (const BufferEntry* e : queued) EXPECT_TRUE(a->buffer_cells.holds(buffer_cell_of(e)));

    OwnedPacket out = take(a);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(5, out->destination);
    // The first entry has just been sent and the others were not selected, yet the pass updates
    // the packets of all 20.
    for (const BufferEntry* e : queued) EXPECT_EQ(5, e->packet->destination);

    learn(a, 2, 6, 1);  // a shorter route through another neighbour
    out = take(a);
    ASSERT_NE(nullptr, out);
    EXPECT_EQ(6, out->destination);
    // Compares the pointers themselves, so both the addresses and the order must be unchanged.
    EXPECT_EQ(queued, queue_of(a));
    for (const BufferEntry* e : queued) EXPECT_EQ(6, e->packet->destination);

    ASSERT_EQ(RES_SUCCESS, station_reset(a));
    EXPECT_TRUE(queue_of(a).empty());
    // The storage must serve new entries after a reset has emptied it.
    ASSERT_EQ(RES_SUCCESS, station_enqueue(a, make_ack(1, 3, 4)));
    ASSERT_EQ(1u, queue_of(a).size());
    EXPECT_TRUE(a->buffer_cells.holds(buffer_cell_of(queue_of(a).front())));
    EXPECT_EQ(3, queue_of(a).front()->packet->destination);
}
