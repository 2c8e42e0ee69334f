/*
 * Puts stations on a line, queues packets and checks what each transmission does at the stations
 * around it. Stations are added first, then network_prepare is called, and only after that are
 * routes learned and transmissions made. A test then either calls network_step, which works
 * through the timeline, or calls network_transmit directly and leaves the clock out of it. Results
 * are read from the events recorded by the fixture's hooks, from the statistics and from the
 * fields of the stations.
 */
#include "net/medium.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "engine/reference_engine.h"
#include "net/network_fixture.h"
#include "station/transmit_buffer.h"
#include "stats/statistics.h"

namespace {

// Adds packet queueing and access to the counters to the shared fixture. Each test gets a fresh
// network, so counters and routes do not carry over from one test to the next.
class RadioMedium : public NetworkFixture {
protected:
    // Queues a Data packet at the sender with a known one-hop route to `to`.
    void queue_data(Station* sender, std::int32_t to, std::int32_t hops_limit = 8,
                    std::int32_t message_id = 1) {
        // The destination doubles as its own next hop. The station `to` need not exist, which lets
        // a test address an id that nobody holds. An ASSERT that fails here returns from this
        // helper only; the calling test carries on with nothing queued.
        ASSERT_EQ(RES_SUCCESS, routing_table_learn(sender->routing_table, to, to, 1));
        Packet* data = nullptr;
        ASSERT_EQ(RES_SUCCESS,
                  packet_create_data(&data, sender->id, to, 100, message_id, hops_limit));
        ASSERT_EQ(RES_SUCCESS, station_enqueue(sender, data));
    }

    // Uses EXPECT because ASSERT does not compile in a function that returns a value. The callers
    // read a counter straight from the result.
    Statistics* statistics() {
        Statistics* s = nullptr;
        EXPECT_EQ(RES_SUCCESS, network_get_statistics(network, &s));
        return s;
    }
};

// Follows one scheduled packet through two steps: the first issues it and puts it on air, the
// second runs at the end of the transmission and delivers it.
TEST_F(RadioMedium, DeliversAUnicastPacketAtTheEndOfItsTransmission) {
    Station* a = add_station(0, 0, 0);
    add_station(1, 50, 0);
    Packet* data = nullptr;
    ASSERT_EQ(RES_SUCCESS, packet_create_data(&data, 0, 1, 100, 7, 8));
    ASSERT_EQ(RES_SUCCESS, station_schedule_traffic(a, data, 0.0));
    ASSERT_EQ(RES_SUCCESS, network_prepare(network));
    // The route has to be known before the first step, so that the packet can leave as Data
    // addressed to station 1 in that step.
    ASSERT_EQ(RES_SUCCESS, routing_table_learn(a->routing_table, 1, 1, 1));

    ASSERT_EQ(RES_SUCCESS, network_step(network));  // issue and transmit at 0
    ASSERT_EQ((std::vector<PacketEvent>{{PACKET_DATA, 0, 1, STATUS_PENDING}}), packet_events);
    double now = 0.0;
    // After a step the clock already stands at the next event, here the end of the transmission:
    // 136 / 65536, about 0.002075.
    ASSERT_EQ(RES_SUCCESS, timeline_now(timeline, &now));
    EXPECT_DOUBLE_EQ(136.0 / 65536.0, now);  // 100 + 4 x 1 + 32 bytes on air

    packet_events.clear();
    ASSERT_EQ(RES_SUCCESS, network_step(network));
    ASSERT_FALSE(packet_events.empty());
    // On delivery the hook is given no sender, hence NONE. Only the first event is compared, so
    // the receiver may cause further events in the same step.
    EXPECT_EQ((PacketEvent{PACKET_DATA, NONE, 1, STATUS_DELIVERED}), packet_events[0]);
    EXPECT_EQ(1, statistics()->delivered_count);
    // The schedule holds just the item made by station_schedule_traffic above; its status must
    // follow the packet to delivery.
    EXPECT_EQ(SCHED_DELIVERED,
              static_cast<TrafficItem*>(a->traffic_schedule->items->list->first->item)->status);
}

// With the only other station at 250, beyond the range of 100, there is one event without a
// receiver and the out-of-range counter stays at 0.
TEST_F(RadioMedium, APacketNobodyElseHearsIsOutOfRangeAndNotCounted) {
    Station* a = add_station(0, 0, 0);
    add_station(1, 250, 0);
    ASSERT_EQ(RES_SUCCESS, network_prepare(network));
    // Id 5 belongs to no station, so there is no addressed station to name in the event either.
    queue_data(a, 5);
    ASSERT_EQ(RES_SUCCESS, network_transmit(network, a));
    EXPECT_EQ((std::vector<PacketEvent>{{PACKET_DATA, 0, NONE, STATUS_OUT_OF_RANGE}}),
              packet_events);
    EXPECT_EQ(0, statistics()->status_counts[STATUS_OUT_OF_RANGE]);
}

// Unlike the case where nobody hears the packet, the addressed station exists here and a third
// station is near enough to hear. The event then names station 1 as receiver, and the counter goes
// up by one.
TEST_F(RadioMedium, AnAddressedStationOutOfRangeIsReportedAndCounted) {
    Station* a = add_station(0, 0, 0);
    add_station(1, 250, 0);
    add_station(2, 50, 0);
    ASSERT_EQ(RES_SUCCESS, network_prepare(network));
    queue_data(a, 1);
    ASSERT_EQ(RES_SUCCESS, network_transmit(network, a));
    EXPECT_EQ((std::vector<PacketEvent>{{PACKET_DATA, 0, 1, STATUS_OUT_OF_RANGE}}),
              packet_events);
    EXPECT_EQ(1, statistics()->status_counts[STATUS_OUT_OF_RANGE]);
    // The list is in id order, so the last item is station 2. It hears the packet at distance 50
    // and is busy receiving it although it is not addressed, yet no event is recorded for it.
    EXPECT_EQ(1, static_cast<Station*>(network->stations->list->last->item)->receiving);
}

TEST_F(RadioMedium, TheHopLimitStopsAPacketBeforeAnyoneHearsIt) {
    Station* a = add_station(0, 0, 0);
    Station* b = add_station(1, 50, 0);
    ASSERT_EQ(RES_SUCCESS, network_prepare(network));
    // A zero limit is never sent; a Search response may travel only as far as its request did.
    Packet* response = nullptr;
    ASSERT_EQ(RES_SUCCESS, packet_create_search_response(&response, 0, 1, 1));
    // With a path of one entry, the first transmission of the response already reaches the limit.
    response->path_length = 1;
    response->path[0] = 9;
    ASSERT_EQ(RES_SUCCESS, routing_table_learn(a->routing_table, 1, 1, 1));
    ASSERT_EQ(RES_SUCCESS, station_enqueue(a, response));
    ASSERT_EQ(RES_SUCCESS, network_transmit(network, a));
    // There is a single event without a receiver, but in contrast to a packet that nobody hears it
    // is counted.
    EXPECT_EQ((std::vector<PacketEvent>{{PACKET_SEARCH_RESPONSE, 0, NONE,
                                         STATUS_HOPS_LIMIT_REACHED}}),
              packet_events);
    // Station b is at 50, well within range, so only the hops limit can have kept it from
    // receiving.
    EXPECT_EQ(0, b->receiving);
    EXPECT_EQ(1, statistics()->status_counts[STATUS_HOPS_LIMIT_REACHED]);
}

TEST_F(RadioMedium, APathWithoutRoomForTheSenderEndsAsHopsLimitReached) {
    Station* a = add_station(0, 0, 0);
    Station* b = add_station(1, 50, 0);
    ASSERT_EQ(RES_SUCCESS, network_prepare(network));
    Packet* request = nullptr;
    ASSERT_EQ(RES_SUCCESS, packet_create_search_request(&request, 70, 99));
    // The path is filled to its last place, so the sender cannot append its own id.
    request->path_length = PACKET_PATH_CAPACITY;
    // The ids start at 100, so neither station 0 nor station 1 occurs in the path and the lack of
    // room is what ends the packet.
    for (std::int32_t i = 0; i < PACKET_PATH_CAPACITY; ++i) request->path[i] = 100 + i;
    request->hops_count = PACKET_PATH_CAPACITY;
    ASSERT_EQ(RES_SUCCESS, station_enqueue(a, request));
    // Filled by the hook below with pairs of hops_count and path_length, which a PacketEvent does
    // not hold. The vector travels through the hook's void pointer, because a lambda that is
    // passed as a function pointer cannot capture it.
    std::vector<std::int32_t> hops_seen;
    ASSERT_EQ(RES_SUCCESS,
              network_set_packet_hook(
                  network,
                  [](const Packet* p, const Station*, const Station*, std::int32_t status,
                     void* data) {
                      if (status == STATUS_HOPS_LIMIT_REACHED) {
                          static_cast<std::vector<std::int32_t>*>(data)->push_back(p->hops_count);
                          static_cast<std::vector<std::int32_t>*>(data)->push_back(p->path_length);
                      }
                  },
                  &hops_seen));
    ASSERT_EQ(RES_SUCCESS, network_transmit(network, a));
    // The hop is still counted, giving capacity + 1, while the path keeps its length because
    // nothing was added to it. Exactly one pair also shows that the limit was reported once.
    EXPECT_EQ((std::vector<std::int32_t>{PACKET_PATH_CAPACITY + 1, PACKET_PATH_CAPACITY}),
              hops_seen);
    EXPECT_EQ(0, b->receiving);
}

// A transmission goes on air once however many stations hear it, and not at all when its
// hops limit stops it.
TEST_F(RadioMedium, TheTransmissionHookHearsEachTransmissionOnceAsItGoesOnAir) {
    // SPENT_RESPONSE is a Search response with a path of one entry, which its first hop uses up.
    enum class Sent { SEARCH_REQUEST, DATA, SPENT_RESPONSE };
    struct Case {
        const char* name;
        std::vector<double> others_x;  // stations 1, 2, ... on the line through station 0
        Sent sent;
        std::int32_t on_air;    // times the hook is called
        std::int32_t heard_by;  // stations that start receiving it
    };
    // The two counts are independent: a request heard by three stations goes on air once and
    // starts three receptions, and a packet with stations only at 250 and 300 still goes on air
    // once but starts none.
    const Case cases[] = {
        {"a request heard by three", {50, 60, 70}, Sent::SEARCH_REQUEST, 1, 3},
        {"a Data packet heard by its next hop", {50}, Sent::DATA, 1, 1},
        {"a packet nobody hears", {250, 300}, Sent::SEARCH_REQUEST, 1, 0},
        {"a packet stopped by its hops limit", {50, 60}, Sent::SPENT_RESPONSE, 0, 0},
    };
    struct OnAir {
        std::int32_t type;
        std::int32_t sender;
        std::int32_t hops_count;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case adds ids 0, 1 and so on again, and a taken id is refused, so the registry has
        // to be emptied first. The recorded events are cleared as well, since the count at the end
        // of the loop covers them all.
        ASSERT_EQ(RES_SUCCESS, network_clear(network));
        packet_events.clear();
        Station* a = add_station(0, 0, 0);
        for (std::size_t i = 0; i < c.others_x.size(); ++i) {
            add_station(static_cast<std::int32_t>(i + 1), c.others_x[i], 0);
        }
        ASSERT_EQ(RES_SUCCESS, network_prepare(network));
        Packet* packet = nullptr;
        if (c.sent == Sent::DATA) {
            queue_data(a, 1);
        } else if (c.sent == Sent::SEARCH_REQUEST) {
            ASSERT_EQ(RES_SUCCESS, packet_create_search_request(&packet, 0, 9));
            ASSERT_EQ(RES_SUCCESS, station_enqueue(a, packet));
        } else {
            ASSERT_EQ(RES_SUCCESS, packet_create_search_response(&packet, 0, 1, 1));
            packet->path_length = 1;
            packet->path[0] = 9;
            ASSERT_EQ(RES_SUCCESS, routing_table_learn(a->routing_table, 1, 1, 1));
            ASSERT_EQ(RES_SUCCESS, station_enqueue(a, packet));
        }
        std::vector<OnAir> on_air;
        ASSERT_EQ(RES_SUCCESS,
                  network_set_transmission_hook(
                      network,
                      [](const Packet* p, const Station* sender, void* data) {
                          static_cast<std::vector<OnAir>*>(data)->push_back(
                              {p->type, sender->id, p->hops_count});
                      },
                      &on_air));
        ASSERT_EQ(RES_SUCCESS, network_transmit(network, a));
        // The hook points to on_air, which ends with this iteration. It has to be removed before
        // then, or a transmission in the next case could write to a dead vector.
        ASSERT_EQ(RES_SUCCESS, network_set_transmission_hook(network, nullptr, nullptr));
        // The size is checked before the loop, which would pass without checking anything if the
        // hook had never been called.
        ASSERT_EQ(static_cast<std::size_t>(c.on_air), on_air.size());
        for (const OnAir& t : on_air) {
            EXPECT_EQ(0, t.sender);
            EXPECT_EQ(1, t.hops_count);  // the hop is stamped before it goes on air
        }
        std::int32_t heard = 0;
        // A PENDING event marks the start of one reception, so counting them gives the number of
        // stations that hear the packet.
        for (const PacketEvent& e : packet_events) heard += e.status == STATUS_PENDING ? 1 : 0;
        EXPECT_EQ(c.heard_by, heard);
    }
}

// Stations at 0, 60 and 120 with a range of 100: b hears both of the others, while a and c are 120
// apart. No step runs between the two transmissions, so the second starts while the first is still
// on air.
TEST_F(RadioMedium, ASecondTransmissionCollidesWithTheOneInProgress) {
    // a and c cannot hear each other, so neither defers to the other.
    Station* a = add_station(0, 0, 0);
    Station* b = add_station(1, 60, 0);
    Station* c = add_station(2, 120, 0);
    ASSERT_EQ(RES_SUCCESS, network_prepare(network));
    queue_data(a, 1);
    queue_data(c, 1);
    ASSERT_EQ(RES_SUCCESS, network_transmit(network, a));
    ASSERT_EQ(RES_SUCCESS, network_transmit(network, c));
    // The order matters: a's packet starts, c's transmission destroys it, then c's own packet
    // starts at b and is lost too. Both collisions name c as the sender, and both are counted.
    const std::vector<PacketEvent> expected = {
        {PACKET_DATA, 0, 1, STATUS_PENDING},
        {PACKET_DATA, 2, 1, STATUS_COLLISION},  // a's packet, lost at b through c's transmission
        {PACKET_DATA, 2, 1, STATUS_PENDING},
        {PACKET_DATA, 2, 1, STATUS_COLLISION},
    };
    EXPECT_EQ(expected, packet_events);
    EXPECT_EQ(2, statistics()->status_counts[STATUS_COLLISION]);
    // Both packets are lost, so b must not be left holding either of them.
    EXPECT_EQ(nullptr, b->reception_slot);
}

// Station 1 covers 1000 units by time 1.0. The traffic at 1.0 gives the timeline an event at that
// moment, so the second step is the one that finds it gone.
TEST_F(RadioMedium, EndsTheRunOnceFewerThanTwoStationsAreInTheArea) {
    add_station(0, 0, 0);
    add_station(1, 0, 0, 1000.0, 0.0);  // leaves the area at once
    Packet* data = nullptr;
    ASSERT_EQ(RES_SUCCESS, packet_create_data(&data, 0, 1, 10, 1, 8));
    ASSERT_EQ(RES_SUCCESS,
              station_schedule_traffic(static_cast<Station*>(network->stations->list->first->item),
                                       data, 1.0));
    ASSERT_EQ(RES_SUCCESS, network_prepare(network));
    // network_prepare reports stations as updated too, so its events are dropped to make sure that
    // the one checked below comes from a step.
    station_events.clear();
    ASSERT_EQ(RES_SUCCESS, network_step(network));  // at 0: nothing moves yet
    ASSERT_EQ(RES_SUCCESS, network_step(network));  // at 1.0: station 1 leaves
    EXPECT_EQ(1, network->active_count);
    EXPECT_EQ(STATION_UPDATED, station_events.back().event);
    EXPECT_EQ(RES_TIMELINE_FINISHED, network_step(network));
}

// The times are 0.006 apart. At 0.006 too little has passed since 0; at 0.012 there is a
// notification, from which the interval is measured anew, so 0.018 is too early again and 0.024 is
// not.
TEST_F(RadioMedium, NotifiesOnlyWhenMoreThanTheIntervalHasPassed) {
    add_station(0, 0, 0);
    add_station(1, 50, 0);
    ASSERT_EQ(RES_SUCCESS, network_prepare(network));
    std::vector<double> notified_at;
    const double times[] = {0.0, 0.006, 0.012, 0.018, 0.024};
    for (double t : times) {
        station_events.clear();
        // The clock is set by hand so that the step sees exactly t, wherever the previous step
        // left it.
        timeline->now = t;
        // Puts an entry later than t on the timeline. The result of the step is ignored, as only
        // the notifications matter here.
        ASSERT_EQ(RES_SUCCESS, timeline_schedule_at(timeline, t + 1.0, nullptr));
        (void)network_step(network);
        if (!station_events.empty()) notified_at.push_back(t);
    }
    EXPECT_EQ((std::vector<double>{0.012, 0.024}), notified_at);
}

// At speed 5 the mover would be at x = 15 by time 3.0. With a path loss table in use it has to
// stay at exactly 0.
TEST_F(RadioMedium, StationsStandStillUnderAPathLossTable) {
    Station* mover = add_station(0, 0, 0, 5.0, 0.0);
    add_station(1, 50, 0);
    const auto path =
        std::filesystem::path(::testing::TempDir()) / "quillmarsh_medium_pathloss.txt";
    { std::ofstream(path) << "0 0 0 0\n0 1 0 0\n"; }
    // The file must exist before network_prepare, which is the call that opens it.
    ASSERT_EQ(RES_SUCCESS, network_set_path_loss_file(network, path.string().c_str()));
    ASSERT_EQ(RES_SUCCESS, network_prepare(network));
    // Gives the clock a time to move to: the first step ends at 3.0, and the second is the one
    // that would move the station.
    ASSERT_EQ(RES_SUCCESS, timeline_schedule_at(timeline, 3.0, nullptr));
    ASSERT_EQ(RES_SUCCESS, network_step(network));
    ASSERT_EQ(3.0, timeline->now);
    (void)network_step(network);
    EXPECT_EQ(0.0, mover->position_x);
    std::filesystem::remove(path);
}

}  // namespace
