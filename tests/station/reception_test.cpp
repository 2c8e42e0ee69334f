/*
 * Checks how a station hears packets from the air and what it then does with them: acknowledge,
 * forward, answer a search, learn a route or drop. A StationRig supplies the shared clock, the
 * random source, the air and the report logs. Some tests send through the rig, some hand a packet
 * to station_receive and later step the station at the reception end, and others call
 * station_process_received directly to leave the channel out. Time has to be moved before a step,
 * because a reception completes only if the station is stepped at the moment it ends.
 */
#include "station/reception.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "station/station_fixture.h"

namespace {

using station_test::AirEvent;
using station_test::BufferReport;
using station_test::make_data;
using station_test::NOBODY;
using station_test::OwnedPacket;
using station_test::path_of;
using station_test::queue_of;
using station_test::routes_of;
using station_test::StationRig;

// A Data packet on air: transmitted last by `sender`, after the stations of `before`.
Packet on_air(std::int32_t from, std::int32_t to, std::int32_t destination, std::int32_t sender,
              std::vector<std::int32_t> before = {}, std::int32_t payload = 100) {
    // Helpers that return a value can use only EXPECT here, since a failing gtest ASSERT expands
    // to a bare return and compiles only in void functions.
    Packet p{};
    EXPECT_EQ(RES_SUCCESS, packet_init_data(&p, from, to, payload, 1, NO_HOPS_LIMIT));
    p.destination = destination;
    p.source = sender;
    before.push_back(sender);
    // The path lists the stations that have transmitted the packet, oldest first, and the hop
    // count must agree with it. With sender 1 and before {2} the path is {2, 1} and hops_count is
    // 2.
    for (std::int32_t id : before) p.path[static_cast<std::size_t>(p.path_length++)] = id;
    p.hops_count = p.path_length;
    return p;
}

// Asks the same parameters the stations use, so that tests can compare reception ends with exact
// equality instead of a tolerance.
double transmission_time(const StationRig& rig, const Packet& p) {
    double t = 0.0;
    EXPECT_EQ(RES_SUCCESS, sim_params_transmission_time(rig.params, &p, &t));
    return t;
}

// Steps the station once and takes ownership of the packet whose reception completed. The result
// is null when nothing completed or when the completed packet was not meant for this station.
OwnedPacket step(Station* station) {
    Packet* received = nullptr;
    EXPECT_EQ(RES_SUCCESS, station_step(station, &received));
    return OwnedPacket{received};
}

// Takes the next packet the station may send now. It is null while the channel is busy, while an
// Ack deadline is still running or when the queued entry gets discarded, so null does not mean
// that the queue was empty.
OwnedPacket take(Station* station) {
    Packet* packet = nullptr;
    EXPECT_EQ(RES_SUCCESS, station_take_packet(station, &packet));
    return OwnedPacket{packet};
}

// Writes a route straight into the table, which spares a test the discovery. The ASSERT leaves
// only this helper: a calling test runs on after a failure.
void learn(Station* station, std::int32_t target, std::int32_t next_hop, std::uint32_t hops) {
    ASSERT_EQ(RES_SUCCESS, routing_table_learn(station->routing_table, target, next_hop, hops));
}

// Scans the entries in list order and returns the first one for the target, or null. The entry
// still belongs to the routing table, so it must not be freed by the caller.
const RouteEntry* route_to(const Station* station, std::int32_t target) {
    for (const ListNode* n = station->routing_table->entries->first; n != nullptr; n = n->next) {
        const auto* e = static_cast<const RouteEntry*>(n->item);
        if (e->target == target) return e;
    }
    return nullptr;
}

}  // namespace

TEST(Reception, RefusesNullArgumentsAndUnknownTypes) {
    StationRig rig;
    Station* b = rig.add(2, 0.0, 0.0);
    Packet p = on_air(1, 2, 2, 1);
    Packet* lost = nullptr;
    Packet* received = nullptr;
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_receive(nullptr, &p, &lost));
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_receive(b, nullptr, &lost));
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_step(nullptr, &received));
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_step(b, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_process_received(nullptr, &p));
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_process_received(b, nullptr));
    // The packet is valid apart from its type, so the type alone causes the refusal, both on
    // reception and in direct processing.
    for (std::int32_t type : {4, -1}) {
        SCOPED_TRACE(type);
        Packet odd = p;
        odd.type = type;
        EXPECT_EQ(RES_INVALID_ARGUMENT, station_receive(b, &odd, &lost));
        EXPECT_EQ(RES_INVALID_ARGUMENT, station_process_received(b, &odd));
    }
    // These are the values of a station that has heard nothing: the refused calls must not start a
    // reception or mark the channel busy.
    EXPECT_EQ(0, b->receiving);
    EXPECT_EQ(nullptr, b->reception_slot);
    EXPECT_EQ(-1.0, b->busy_until);
}

TEST(Reception, RefusesANullLostPacketOutput) {
    // The lost-packet output is an out-parameter like any other: refused before anything changes.
    StationRig rig;
    Station* b = rig.add(2, 0.0, 0.0);
    Packet p = on_air(1, 2, 2, 1);
    // The packet itself is addressed to station 2 and would be accepted, which leaves the missing
    // output as the only ground for refusal.
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_receive(b, &p, nullptr));
    EXPECT_EQ(0, b->receiving);
    EXPECT_EQ(nullptr, b->reception_slot);
    EXPECT_EQ(-1.0, b->busy_until);
}

TEST(Reception, DataIsAcknowledgedAndForwardedWithTheNewSource) {
    // Station 3 makes station 2 a relay, so it queues an Ack and a forwarded copy. Station 2 makes
    // it the final receiver, so it queues the Ack alone.
    for (std::int32_t to : {3, 2}) {
        SCOPED_TRACE(to);
        const bool final = to == 2;
        StationRig rig;
        Station* a = rig.add(1, 0.0, 0.0);
        Station* b = rig.add(2, 80.0, 0.0);
        learn(a, to, 2, final ? 1 : 2);
        // Starting at 6 gives the packet a sequence that differs from station 2's own counter,
        // which is still at 0. The Ack must repeat the 6, while the forwarded copy must get a 0.
        a->next_sequence = 6;
        ASSERT_EQ(RES_SUCCESS, station_enqueue(a, make_data(1, to, 100, 5)));
        ASSERT_TRUE(rig.transmit(a));
        ASSERT_EQ(1u, rig.air.size());
        EXPECT_EQ(STATUS_PENDING, rig.air[0].status);
        EXPECT_EQ(2, rig.air[0].receiver);
        EXPECT_EQ(1, b->receiving);

        // The clock stops at the end of the transmission, which the sender registered.
        ASSERT_EQ(RES_SUCCESS, timeline_advance(rig.timeline));
        EXPECT_EQ(136.0 / 65536.0, rig.now());
        // The sender hears itself too, so its own reception ends at the same moment. It refuses
        // that packet and has nothing to hand out, but it still needs this step to stop receiving.
        EXPECT_EQ(nullptr, step(a));
        OwnedPacket got = step(b);
        ASSERT_NE(nullptr, got);
        EXPECT_EQ(PACKET_DATA, got->type);
        EXPECT_EQ(6, got->sequence);
        EXPECT_EQ((std::vector<std::int32_t>{1}), path_of(*got));
        EXPECT_EQ(0, b->receiving);
        EXPECT_EQ(nullptr, b->reception_slot);

        // The Ack goes ahead of the forwarded copy, so the previous sender is answered before the
        // packet travels on.
        const std::vector<BufferEntry*> queue = queue_of(b);
        ASSERT_EQ(final ? 1u : 2u, queue.size());
        const Packet& ack = *queue[0]->packet;
        EXPECT_EQ(PACKET_ACK, ack.type);
        EXPECT_EQ(2, ack.from);
        EXPECT_EQ(1, ack.to);
        EXPECT_EQ(2, ack.source);
        EXPECT_EQ(1, ack.destination);
        EXPECT_EQ(6, ack.sequence);
        EXPECT_EQ(1, ack.hops_limit);
        if (!final) {
            const Packet& copy = *queue[1]->packet;
            EXPECT_EQ(PACKET_DATA, copy.type);
            EXPECT_EQ(2, copy.source);
            EXPECT_EQ(1, copy.from);
            EXPECT_EQ(3, copy.to);
            // The copy still names station 2 as its destination and carries only station 1 in its
            // path. Queueing changes the source, not the next hop or the path.
            EXPECT_EQ(2, copy.destination);
            EXPECT_EQ(1, copy.hops_count);
            EXPECT_EQ((std::vector<std::int32_t>{1}), path_of(copy));
            EXPECT_EQ(5, copy.message_id);
            EXPECT_EQ(100, copy.payload_size);
            EXPECT_EQ(NO_HOPS_LIMIT, copy.hops_limit);
            EXPECT_EQ(0, copy.sequence);  // the forwarder's own numbering
            EXPECT_EQ(5, queue[1]->attempts_left);
        }
        // Receiving the packet also taught station 2 the way back: one path entry, so station 1 is
        // its own next hop at 1 hop.
        const RouteEntry* back = route_to(b, 1);
        ASSERT_NE(nullptr, back);
        EXPECT_EQ(1, back->next_hop);
        EXPECT_EQ(1u, back->hops);

        // The Ack reaches the sender, which ends its entry.
        rig.set_now(b->busy_until);
        ASSERT_TRUE(rig.transmit(b));
        EXPECT_EQ(PACKET_ACK, rig.sent.back().type);
        EXPECT_EQ(1, rig.sent.back().destination);
        // Station 2 hears its own Ack, so its reception_end is also the moment the Ack has fully
        // arrived at station 1.
        rig.set_now(b->reception_end);
        OwnedPacket ack_got = step(a);
        ASSERT_NE(nullptr, ack_got);
        EXPECT_EQ(PACKET_ACK, ack_got->type);
        const std::vector<BufferReport> acked = rig.buffer_reports_with(BUFFER_ACKNOWLEDGED);
        ASSERT_EQ(1u, acked.size());
        EXPECT_EQ(1, acked[0].station);
        EXPECT_EQ(6, acked[0].sequence);
        // The Data packet stays queued at the sender until this Ack comes. Matching sequence 6 is
        // what removes it; sending it did not.
        EXPECT_TRUE(queue_of(a).empty());
    }
}

// An overlapping packet spoils the reception in progress whoever either packet is for. The second
// result depends on the second packet alone: a collision if it was for this station, not accepted
// otherwise. The first packet is reported as lost only if it was accepted at the start.
TEST(Reception, SecondTransmissionCollidesWithTheOneInProgress) {
    struct Case {
        const char* name;
        std::int32_t first_destination;
        // When set, station 2 is already in the path of the first packet, which makes the station
        // refuse even a broadcast.
        bool first_passed_here;
        std::int32_t second_destination;
        Result first_result;
        Result second_result;
        bool first_reported_lost;
    };
    constexpr Case CASES[] = {
        {"for me, then for me", 2, false, 2, RES_SUCCESS, RES_PACKET_COLLISION, true},
        {"for me, then for another", 2, false, 9, RES_SUCCESS, RES_PACKET_NOT_ACCEPTED, true},
        {"broadcast, then broadcast", BROADCAST_ADDRESS, false, BROADCAST_ADDRESS, RES_SUCCESS,
         RES_PACKET_COLLISION, true},
        {"for another, then for me", 9, false, 2, RES_PACKET_NOT_ACCEPTED, RES_PACKET_COLLISION,
         false},
        {"passed me before, then for me", BROADCAST_ADDRESS, true, 2, RES_PACKET_NOT_ACCEPTED,
         RES_PACKET_COLLISION, false},
        {"for another, then for another", 9, false, 9, RES_PACKET_NOT_ACCEPTED,
         RES_PACKET_NOT_ACCEPTED, false},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        StationRig rig;
        Station* b = rig.add(2, 0.0, 0.0);
        const Packet first = c.first_passed_here
                                 ? on_air(2, 7, c.first_destination, 1, {2}, 100)
                                 : on_air(1, 7, c.first_destination, 1, {}, 100);
        // The second packet is four times the payload and would end well after the first. This
        // shows that the later check on reception_end really distinguishes the two.
        const Packet second = on_air(3, 7, c.second_destination, 3, {}, 400);
        Packet* lost = nullptr;
        EXPECT_EQ(c.first_result, station_receive(b, &first, &lost));
        EXPECT_EQ(nullptr, lost);
        EXPECT_EQ(1, b->receiving);
        ASSERT_NE(nullptr, b->reception_slot);  // taken in whoever it is for
        const double end = transmission_time(rig, first);
        EXPECT_EQ(end, b->reception_end);

        // The first transmission lasts about 0.0021, so 0.001 falls inside it and the two overlap.
        rig.set_now(0.001);
        EXPECT_EQ(c.second_result, station_receive(b, &second, &lost));
        // The lost packet belongs to the caller. Wrapping it at once frees it even if an ASSERT
        // below ends the test.
        OwnedPacket owned_lost{lost};
        if (c.first_reported_lost) {
            ASSERT_NE(nullptr, lost);
            EXPECT_EQ(first.from, lost->from);
            EXPECT_EQ(first.destination, lost->destination);
            EXPECT_EQ(path_of(first), path_of(*lost));
        } else {
            EXPECT_EQ(nullptr, lost);
        }
        // The slot is empty but the station is still receiving: the spoiled reception occupies it
        // until the first packet's end, and a step at that time must clear the flag without
        // handing anything out.
        EXPECT_EQ(nullptr, b->reception_slot);
        EXPECT_EQ(1, b->receiving);
        EXPECT_EQ(end, b->reception_end);  // the first packet decides

        rig.set_now(end);
        EXPECT_EQ(nullptr, step(b));
        EXPECT_EQ(0, b->receiving);
        EXPECT_TRUE(queue_of(b).empty());

        const Packet third = on_air(4, 2, 2, 4);
        // The station can receive normally again. The call also overwrites the output with null,
        // though it may still hold the pointer from the collision, so that packet had to have an
        // owner by now.
        EXPECT_EQ(RES_SUCCESS, station_receive(b, &third, &lost));
        EXPECT_EQ(nullptr, lost);
    }
}

// Follows the hold that a station keeps on a shared packet. It is taken when the reception starts,
// even for a packet meant for another, and must be given back on each way a reception can end, or
// the packet would never be freed.
TEST(Reception, ASharedPacketIsHeldUntilTheReceptionEndsAndWhatGoesOutIsACopy) {
    // How the reception of a shared packet ends: completed and accepted (the caller gets a copy),
    // completed but not meant here, lost to a collision while meant here (the collided output is
    // a copy), lost while meant for another, and dropped by a reset.
    enum class End { COMPLETED, COLLIDED, RESET };
    struct Case {
        const char* name;
        std::int32_t destination;
        End end;
        // Whether the caller gets a packet at all: only if it was meant for this station and the
        // reception was not cut off by a reset.
        bool handed_out;
    };
    constexpr Case CASES[] = {
        {"accepted", 2, End::COMPLETED, true},
        {"not meant here", 9, End::COMPLETED, false},
        {"collided, meant here", 2, End::COLLIDED, true},
        {"collided, meant for another", 9, End::COLLIDED, false},
        {"reset", 2, End::RESET, false},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        StationRig rig;
        Station* b = rig.add(2, 0.0, 0.0);
        const Packet first = on_air(1, 2, c.destination, 1);
        SharedPacket* shared = nullptr;
        ASSERT_EQ(RES_SUCCESS, packet_share(&shared, &first));
        Packet* lost = nullptr;
        EXPECT_EQ(c.destination == 2 ? RES_SUCCESS : RES_PACKET_NOT_ACCEPTED,
                  station_receive_shared(b, shared, &lost));
        EXPECT_EQ(nullptr, lost);
        EXPECT_EQ(&shared->packet, b->reception_slot);  // referred to, not copied
        // One hold belongs to the test and one to the station.
        EXPECT_EQ(2, shared->holders);
        EXPECT_EQ(transmission_time(rig, first), b->reception_end);

        OwnedPacket out;
        switch (c.end) {
            case End::COMPLETED:
                rig.set_now(b->reception_end);
                out = step(b);
                break;
            case End::COLLIDED: {
                rig.set_now(0.001);
                // This packet is for station 9, so its own result is not accepted in both collided
                // cases. What comes back through the output depends on the first packet only.
                const Packet second = on_air(3, 7, 9, 3);
                EXPECT_EQ(RES_PACKET_NOT_ACCEPTED, station_receive(b, &second, &lost));
                out.reset(lost);
                break;
            }
            case End::RESET:
                EXPECT_EQ(RES_SUCCESS, station_reset(b));
                break;
        }
        EXPECT_EQ(nullptr, b->reception_slot);
        EXPECT_EQ(nullptr, b->reception_share);
        EXPECT_EQ(1, shared->holders);  // only the test's own hold is left
        if (c.handed_out) {
            ASSERT_NE(nullptr, out);
            // The caller owns and frees what it gets, so it must be a separate packet with the
            // same bytes. Handing out the shared one would free it under the other holders.
            EXPECT_NE(&shared->packet, out.get());
            EXPECT_EQ(0, std::memcmp(&first, out.get(), sizeof(Packet)));
        } else {
            EXPECT_EQ(nullptr, out);
        }
        EXPECT_EQ(0, std::memcmp(&first, &shared->packet, sizeof(Packet)));
        // The test gives up its own hold last, because the checks above still read the shared
        // packet.
        ASSERT_EQ(RES_SUCCESS, packet_share_release(&shared));
    }
}

// One transmission is stored once however many stations hear it. Three stations hear this
// broadcast, the sender included, so the slots are equal and the holders are exactly 3.
TEST(Reception, StationsThatHearOneTransmissionReferToOnePacket) {
    StationRig rig;
    Station* a = rig.add(1, 0.0, 0.0);
    Station* b = rig.add(2, 50.0, 0.0);
    Station* c = rig.add(3, -50.0, 0.0);
    Packet* data = make_data(1, BROADCAST_ADDRESS, 10);
    data->destination = BROADCAST_ADDRESS;
    ASSERT_EQ(RES_SUCCESS, station_enqueue(a, data));
    ASSERT_TRUE(rig.transmit(a));
    ASSERT_NE(nullptr, b->reception_slot);
    EXPECT_EQ(b->reception_slot, c->reception_slot);
    EXPECT_EQ(a->reception_slot, b->reception_slot);  // the sender hears itself
    ASSERT_NE(nullptr, b->reception_share);
    EXPECT_EQ(3, b->reception_share->holders);  // the medium has let go of it
    // The path was empty when the packet was queued. The sender was added to it on transmission,
    // before the stations took hold of it.
    EXPECT_EQ((std::vector<std::int32_t>{1}), path_of(*b->reception_slot));
}

TEST(Reception, OwnTransmissionDuringAReceptionLosesIt) {
    StationRig rig;
    Station* b = rig.add(2, 0.0, 0.0);
    const Packet incoming = on_air(1, 2, 2, 1);
    const Packet own = on_air(2, 5, 5, 2, {}, 300);
    Packet* lost = nullptr;
    ASSERT_EQ(RES_SUCCESS, station_receive(b, &incoming, &lost));
    rig.set_now(0.001);
    EXPECT_EQ(RES_PACKET_NOT_ACCEPTED, station_receive(b, &own, &lost));
    OwnedPacket owned_lost{lost};
    ASSERT_NE(nullptr, lost);
    EXPECT_EQ(1, lost->from);
    std::int32_t transmitting = 0;
    ASSERT_EQ(RES_SUCCESS, station_is_transmitting(b, &transmitting));
    EXPECT_EQ(1, transmitting);
    EXPECT_EQ(0.001 + transmission_time(rig, own), b->reception_end);
    EXPECT_TRUE(rig.has_time(b->reception_end));
}

TEST(Reception, TransmitterHearsItsOwnPacket) {
    StationRig rig;
    Station* a = rig.add(1, 0.0, 0.0);
    learn(a, 2, 2, 1);
    ASSERT_EQ(RES_SUCCESS, station_enqueue(a, make_data(1, 2, 100)));
    // The generator is copied and the copy is drawn from, which predicts the transmission's random
    // delay without using up the number. The copy must be made before the transmission, and the
    // mask keeps the draw within 0 to 31.
    Random probe = rig.params->random;
    const std::int32_t r = random_next(&probe) & 31;
    ASSERT_TRUE(rig.transmit(a));
    // Nobody else is there: the sender refuses its own packet, so only "nobody heard it".
    ASSERT_EQ(1u, rig.air.size());
    EXPECT_EQ(STATUS_OUT_OF_RANGE, rig.air[0].status);
    EXPECT_EQ(NOBODY, rig.air[0].receiver);

    const double tx = 136.0 / 65536.0;
    std::int32_t transmitting = 0;
    ASSERT_EQ(RES_SUCCESS, station_is_transmitting(a, &transmitting));
    EXPECT_EQ(1, transmitting);
    EXPECT_EQ(1, a->receiving);
    EXPECT_EQ(tx, a->reception_end);
    // Busy time is the transmission plus a random delay. With r = 3 the delay is about 3.00003 *
    // 0.5 / 65536, or 0.000023, which gives about 0.002098. The added 1 keeps the delay above zero
    // even for r = 0. The comparison is exact, so the order of the operations matters.
    const double busy = 0.0 + (tx + ((r * 32767.0 + 1.0) / 32767.0 * 0.5) / 65536.0);
    EXPECT_EQ(busy, a->busy_until);
    EXPECT_GT(a->busy_until, tx);
    EXPECT_TRUE(rig.has_time(tx));
    EXPECT_TRUE(rig.has_time(busy));
    EXPECT_TRUE(rig.has_time(0.05));  // the Ack deadline

    // A shorter packet heard meanwhile never lowers the busy time.
    Packet ack{};
    // The Ack is for station 9, so it is not accepted rather than reported as a collision. Its
    // path is filled in by hand because it does not go through a transmission.
    ASSERT_EQ(RES_SUCCESS, packet_init_ack(&ack, 3, 9));
    ack.path_length = 1;
    ack.path[0] = 3;
    Packet* lost = nullptr;
    EXPECT_EQ(RES_PACKET_NOT_ACCEPTED, station_receive(a, &ack, &lost));
    EXPECT_EQ(nullptr, lost);  // its own packet is not reported as lost
    EXPECT_EQ(busy, a->busy_until);

    rig.set_now(tx);
    EXPECT_EQ(nullptr, step(a));
    ASSERT_EQ(RES_SUCCESS, station_is_transmitting(a, &transmitting));
    EXPECT_EQ(0, transmitting);
    EXPECT_EQ(0, a->receiving);
    // Just short of the busy time nothing may leave. At 1.0 both the busy time and the Ack
    // deadline at 0.05 are past, so the unacknowledged packet comes out again.
    rig.set_now(busy - 1e-9);
    EXPECT_EQ(nullptr, take(a));
    rig.set_now(1.0);
    EXPECT_NE(nullptr, take(a));  // the retransmission, once the channel and deadline allow
}

// The clock has to be exactly at the end of the reception for a step to complete it. A station
// outside the area completes early, yet even there a step after the end is too late.
TEST(Reception, CompletesOnlyAtTheEndOrWhenOutsideTheArea) {
    struct Case {
        const char* name;
        double step_at;  // as a fraction of the transmission time
        bool outside;
        bool completed;
    };
    constexpr Case CASES[] = {{"before the end", 0.5, false, false},
                              {"at the end", 1.0, false, true},
                              {"stepped over", 2.0, false, false},
                              {"outside the area, before the end", 0.5, true, true},
                              {"outside the area, stepped over", 2.0, true, false}};
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        StationRig rig;
        Station* b = rig.add(2, 0.0, 0.0);
        const Packet incoming = on_air(1, 2, 2, 1);
        Packet* lost = nullptr;
        ASSERT_EQ(RES_SUCCESS, station_receive(b, &incoming, &lost));
        const double end = b->reception_end;
        if (c.outside) b->position_x = 1000.0;
        // The reception started at 0, so its end equals its duration and a fraction of it is a
        // clock time. For 0.5 the step falls halfway through the packet.
        rig.set_now(c.step_at == 1.0 ? end : end * c.step_at);
        OwnedPacket got = step(b);
        EXPECT_EQ(c.completed, got != nullptr);
        EXPECT_EQ(c.completed ? 0 : 1, b->receiving);
        if (c.completed) continue;
        // A reception never completed leaves the station deaf to the next packet for it.
        rig.set_now(end * 3.0);
        const Packet next = on_air(3, 2, 2, 3);
        EXPECT_EQ(RES_PACKET_COLLISION, station_receive(b, &next, &lost));
        OwnedPacket owned_lost{lost};
        EXPECT_NE(nullptr, lost);
    }
}

// A request is always used to learn the way back to the searcher. After that the station answers
// if it is the target or has a route; otherwise it queues the request again, and whether it really
// goes out is decided only when the packet is taken.
TEST(Reception, SearchRequestIsAnsweredByItsTargetOrByAStationWithARoute) {
    enum Outcome { ANSWERED, REBROADCAST, DISCARDED };
    struct Case {
        const char* name;
        std::int32_t target;
        std::uint32_t known_hops;  // 0: no route
        bool own_search_pending;
        Outcome outcome;
        // The hops from the answering station to the target: 0 for the target itself, 3 for a
        // station with a 3-hop route. The answer starts its hop count there, so that receivers
        // learn the full distance.
        std::int32_t answer_hops;
    };
    constexpr Case CASES[] = {
        {"the target itself", 2, 0, false, ANSWERED, 0},
        {"knows a 3-hop route", 4, 3, false, ANSWERED, 3},
        {"knows nothing", 4, 0, false, REBROADCAST, 0},
        {"searches the target itself", 4, 0, true, DISCARDED, 0},
    };
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        StationRig rig;
        Station* b = rig.add(2, 0.0, 0.0);
        if (c.known_hops != 0) learn(b, c.target, 3, c.known_hops);
        if (c.own_search_pending) {
            // This leaves a route entry without a next hop. It cannot answer the request, and it
            // later causes the queued request to be dropped.
            ASSERT_EQ(RES_SUCCESS, routing_table_discover(b->routing_table, c.target));
        }
        // Station 1 searched; station 5 passed the request on.
        Packet request{};
        ASSERT_EQ(RES_SUCCESS, packet_init_search_request(&request, 1, c.target));
        request.source = 5;
        request.hops_count = 2;
        request.path_length = 2;
        request.path[0] = 1;
        request.path[1] = 5;
        rig.buffer_reports.clear();
        rig.route_reports.clear();
        EXPECT_EQ(RES_SUCCESS, station_process_received(b, &request));

        const RouteEntry* back = route_to(b, 1);
        ASSERT_NE(nullptr, back);
        // The route to station 1 leads through the station that passed the request on, not to
        // station 1 directly. The answer is therefore addressed to 5 and limited to the 2 hops of
        // that way.
        EXPECT_EQ(5, back->next_hop);
        EXPECT_EQ(2u, back->hops);
        const std::vector<BufferEntry*> queue = queue_of(b);
        ASSERT_EQ(1u, queue.size());  // a broadcast is never acknowledged
        const Packet& queued = *queue[0]->packet;
        if (c.outcome == ANSWERED) {
            EXPECT_EQ(PACKET_SEARCH_RESPONSE, queued.type);
            EXPECT_EQ(c.target, queued.from);  // it speaks for the station searched for
            EXPECT_EQ(1, queued.to);
            EXPECT_EQ(2, queued.source);
            EXPECT_EQ(5, queued.destination);
            EXPECT_EQ(c.answer_hops, queued.hops_count);
            EXPECT_EQ(2, queued.hops_limit);
            EXPECT_EQ(0, queued.path_length);
            OwnedPacket out = take(b);
            ASSERT_NE(nullptr, out);
            EXPECT_EQ(PACKET_SEARCH_RESPONSE, out->type);
            EXPECT_EQ(5, out->destination);
            continue;
        }
        EXPECT_EQ(PACKET_SEARCH_REQUEST, queued.type);
        EXPECT_EQ(1, queued.from);
        EXPECT_EQ(c.target, queued.to);
        EXPECT_EQ(2, queued.source);
        EXPECT_EQ(BROADCAST_ADDRESS, queued.destination);
        EXPECT_EQ(2, queued.hops_count);
        // Station 2 is not in the path yet, since a station is added on transmission and not when
        // the packet is queued.
        EXPECT_EQ((std::vector<std::int32_t>{1, 5}), path_of(queued));
        EXPECT_EQ(NO_HOPS_LIMIT, queued.hops_limit);
        const Packet* queued_packet = queue[0]->packet;
        rig.route_reports.clear();
        OwnedPacket out = take(b);
        if (c.outcome == REBROADCAST) {
            // The same pointer comes out, so ownership moves from the queue to the caller and no
            // copy is made.
            EXPECT_EQ(queued_packet, out.get());
            // The pass checks a forwarded request like its own and starts a discovery.
            const RouteEntry* pending = route_to(b, c.target);
            ASSERT_NE(nullptr, pending);
            EXPECT_EQ(UNASSIGNED_ID, pending->next_hop);
        } else {
            EXPECT_EQ(nullptr, out);
            const std::vector<BufferReport> dropped = rig.buffer_reports_with(BUFFER_DISCARDED);
            ASSERT_EQ(1u, dropped.size());
            // Only the address is compared. The entry has already left the queue, so the packet
            // must not be read through this pointer.
            EXPECT_EQ(queued_packet, dropped[0].packet);
        }
        EXPECT_TRUE(queue_of(b).empty());
    }
}

// A route is learned only if both the originator and the last transmitter are other stations.
// Otherwise a station would record a way to itself or through itself.
TEST(Reception, LearnsRoutesOnlyFromPacketsOfOthers) {
    struct Case {
        const char* name;
        std::int32_t from;
        std::int32_t source;
        bool learns;
    };
    constexpr Case CASES[] = {{"another's", 1, 5, true},
                              {"sent by itself", 1, 2, false},
                              {"originated by itself", 2, 5, false}};
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.name);
        StationRig rig;
        Station* b = rig.add(2, 0.0, 0.0);
        Packet p = on_air(c.from, 9, 2, c.source, {7});
        (void)station_process_received(b, &p);
        EXPECT_EQ(c.learns, !routes_of(b->routing_table).empty());
    }
}

// A repeated packet gets no second Ack while the first is still queued. Once that Ack has been
// taken, the next repetition must be acknowledged again, because the sender repeats when an Ack
// did not reach it.
TEST(Reception, IdenticalUnicastPacketsGetOneAckWhileItWaits) {
    StationRig rig;
    Station* b = rig.add(2, 0.0, 0.0);
    Packet p = on_air(1, 2, 2, 1);
    p.sequence = 7;
    EXPECT_EQ(RES_SUCCESS, station_process_received(b, &p));
    EXPECT_EQ(RES_SUCCESS, station_process_received(b, &p));
    ASSERT_EQ(1u, queue_of(b).size());
    EXPECT_EQ(PACKET_ACK, queue_of(b)[0]->packet->type);
    EXPECT_EQ(7, queue_of(b)[0]->packet->sequence);

    OwnedPacket ack = take(b);
    ASSERT_NE(nullptr, ack);
    EXPECT_EQ(PACKET_ACK, ack->type);
    EXPECT_EQ(RES_SUCCESS, station_process_received(b, &p));  // a retransmission, acked again
    ASSERT_EQ(1u, queue_of(b).size());
    EXPECT_EQ(7, queue_of(b)[0]->packet->sequence);
}

// The Acks waiting to go out lead the queue, newest first, with the other packets behind them:
// a waiting Ack is found wherever it sits among them, and only an exact match spares a new one.
TEST(Reception, AWaitingAckIsFoundAmongSeveralAcksAheadOfOtherPackets) {
    struct Case {
        std::int32_t source;
        std::int32_t sequence;
        bool new_ack;
    };
    // The queue holds the Ack to 4 with sequence 9, then the Ack to 1 with sequence 3, then Data
    // with sequence 7. Both station and sequence must match: a packet from 1 with sequence 9 fits
    // neither Ack and gets a new one.
    constexpr Case CASES[] = {
        {1, 3, false},  // the older Ack, behind the newer one
        {4, 9, false},  // the newer Ack, at the front
        {1, 9, true},   // the sequence of one and the station of the other
        {5, 7, true},   // the sequence of a queued Data packet is no Ack
    };
    for (const Case& c : CASES) {
        // The label joins both numbers, so a failure for station 4 and sequence 9 shows as 409.
        SCOPED_TRACE(c.source * 100 + c.sequence);
        StationRig rig;
        Station* b = rig.add(2, 0.0, 0.0);
        b->next_sequence = 7;
        ASSERT_EQ(RES_SUCCESS, station_enqueue(b, make_data(2, 5)));  // sequence 7
        ASSERT_EQ(RES_SUCCESS, station_enqueue(b, station_test::make_ack(2, 1, 3)));
        ASSERT_EQ(RES_SUCCESS, station_enqueue(b, station_test::make_ack(2, 4, 9)));
        ASSERT_EQ(3u, queue_of(b).size());

        Packet p = on_air(c.source, 2, 2, c.source);
        p.sequence = c.sequence;
        EXPECT_EQ(RES_SUCCESS, station_process_received(b, &p));
        const std::vector<BufferEntry*> queue = queue_of(b);
        ASSERT_EQ(c.new_ack ? 4u : 3u, queue.size());
        if (c.new_ack) {
            EXPECT_EQ(PACKET_ACK, queue[0]->packet->type);
            EXPECT_EQ(c.source, queue[0]->packet->destination);
            EXPECT_EQ(c.sequence, queue[0]->packet->sequence);
        }
        // The new Ack goes to the front and the Data packet stays last, which keeps all Acks
        // together at the head.
        EXPECT_EQ(PACKET_DATA, queue.back()->packet->type);
    }
}

// An incoming Ack is matched by sequence alone. With sequence 7 it removes the Data packet 7 and
// also the queued Ack for station 5 that carries 7, while Data packet 8 stays.
TEST(Reception, AckEndsEveryQueuedEntryWithItsSequence) {
    StationRig rig;
    Station* b = rig.add(2, 0.0, 0.0);
    b->next_sequence = 7;
    ASSERT_EQ(RES_SUCCESS, station_enqueue(b, make_data(2, 3)));  // sequence 7
    ASSERT_EQ(RES_SUCCESS, station_enqueue(b, make_data(2, 4)));  // sequence 8
    ASSERT_EQ(RES_SUCCESS, station_enqueue(b, station_test::make_ack(2, 5, 7)));
    // The addresses are noted before the Ack arrives, because the reports can be compared with
    // removed packets only by address.
    std::vector<const Packet*> before;
    for (const BufferEntry* e : queue_of(b)) before.push_back(e->packet);
    ASSERT_EQ(3u, before.size());
    const std::uint32_t free_before = b->free_buffer_bytes;

    Packet ack{};
    ASSERT_EQ(RES_SUCCESS, packet_init_ack(&ack, 3, 2));
    ack.sequence = 7;
    ack.hops_count = 1;
    ack.path_length = 1;
    ack.path[0] = 3;
    EXPECT_EQ(RES_SUCCESS, station_process_received(b, &ack));
    const std::vector<BufferReport> acked = rig.buffer_reports_with(BUFFER_ACKNOWLEDGED);
    ASSERT_EQ(2u, acked.size());
    EXPECT_EQ(before[0], acked[0].packet);  // the queued Ack with that sequence too
    EXPECT_EQ(PACKET_ACK, acked[0].type);
    EXPECT_EQ(PACKET_DATA, acked[1].type);
    EXPECT_EQ(7, acked[1].sequence);
    EXPECT_EQ(BUFFER_ACKNOWLEDGED, b->last_buffer_event);
    const std::vector<BufferEntry*> after = queue_of(b);
    ASSERT_EQ(1u, after.size());  // no Ack for an Ack, nothing forwarded
    EXPECT_EQ(8, after[0]->packet->sequence);
    // The removed Ack and Data packet give back 32 + 132 = 164 bytes. The space of Data packet 8
    // stays reserved.
    EXPECT_EQ(free_before + 32u + 132u, b->free_buffer_bytes);
}

TEST(Reception, BroadcastDataIsConsumedByEveryStationAndNotForwarded) {
    StationRig rig;
    Station* a = rig.add(1, 0.0, 0.0);
    Station* b = rig.add(2, 50.0, 0.0);
    Station* c = rig.add(3, -50.0, 0.0);
    Packet* data = make_data(1, BROADCAST_ADDRESS, 10);
    data->destination = BROADCAST_ADDRESS;
    ASSERT_EQ(RES_SUCCESS, station_enqueue(a, data));
    ASSERT_TRUE(rig.transmit(a));
    // Three stations hear the broadcast, but only the two others count as receivers; the sender
    // refuses its own packet.
    EXPECT_EQ(2u, rig.events_with(STATUS_PENDING).size());
    ASSERT_EQ(RES_SUCCESS, timeline_advance(rig.timeline));
    (void)rig.step();
    const std::vector<AirEvent> delivered = rig.events_with(STATUS_DELIVERED);
    ASSERT_EQ(2u, delivered.size());
    EXPECT_EQ(2, delivered[0].receiver);
    EXPECT_EQ(3, delivered[1].receiver);
    EXPECT_TRUE(queue_of(b).empty());
    EXPECT_TRUE(queue_of(c).empty());
}

// Both packets are due at 1.0, yet each step moves only one into the queue. Two steps are needed
// to issue both, and a third changes nothing.
TEST(Reception, StepIssuesAtMostOneDueTrafficPacket) {
    StationRig rig;
    Station* a = rig.add(1, 0.0, 0.0);
    ASSERT_EQ(RES_SUCCESS, station_schedule_traffic(a, make_data(1, 2, 100, 31), 1.0));
    ASSERT_EQ(RES_SUCCESS, station_schedule_traffic(a, make_data(1, 2, 100, 32), 1.0));
    ASSERT_EQ(RES_SUCCESS, station_reset(a));  // puts the due time on the clock
    EXPECT_TRUE(rig.has_time(1.0));
    rig.traffic_reports.clear();

    rig.set_now(0.5);
    EXPECT_EQ(nullptr, step(a));
    EXPECT_TRUE(queue_of(a).empty());
    rig.set_now(1.0);
    for (std::size_t expected = 1; expected <= 2; ++expected) {
        EXPECT_EQ(nullptr, step(a));
        ASSERT_EQ(expected, queue_of(a).size());
        ASSERT_EQ(expected, rig.traffic_reports.size());
        EXPECT_EQ(SCHED_ISSUED, rig.traffic_reports.back().status);
        EXPECT_EQ(1.0, rig.traffic_reports.back().status_time);
    }
    EXPECT_EQ(nullptr, step(a));
    EXPECT_EQ(2u, queue_of(a).size());
    EXPECT_EQ(0, queue_of(a)[0]->packet->sequence);
    EXPECT_EQ(1, queue_of(a)[1]->packet->sequence);
    EXPECT_EQ(2u, rig.buffer_reports_with(BUFFER_QUEUED).size());
    // The schedule keeps its templates.
    for (const ListNode* n = a->traffic_schedule->items->list->first; n != nullptr; n = n->next) {
        const auto* item = static_cast<const TrafficItem*>(n->item);
        // Each queue entry must hold its own packet. If it shared the scheduled one, ending the
        // entry would free a packet that the schedule still uses.
        for (const BufferEntry* e : queue_of(a)) EXPECT_NE(item->packet, e->packet);
    }
}

// Runs the whole exchange: station 1 has no route, so its Data packet waits while a search goes
// out through station 2, and it travels only after the answer has returned.
TEST(Reception, DataTravelsTwoHopsAfterDiscoveringTheRoute) {
    StationRig rig;
    Station* a = rig.add(1, 0.0, 0.0);
    Station* b = rig.add(2, 80.0, 0.0);
    Station* c = rig.add(3, 160.0, 0.0);  // out of range of 1
    ASSERT_EQ(RES_SUCCESS, station_schedule_traffic(a, make_data(1, 3, 200, 42), 1.0));
    ASSERT_EQ(RES_SUCCESS, station_reset(a));
    rig.traffic_reports.clear();
    rig.run_until(60.0);

    struct Hop {
        std::int32_t type;
        std::int32_t receiver;
        std::vector<std::int32_t> path;
    };
    // The deliveries in order, with the path as each receiver saw it. Each unicast hop is followed
    // by an Ack, the broadcast requests are not. Station 1 also hears the request repeated by 2,
    // but it is already in the path {1, 2}, so no delivery to it is listed.
    const std::vector<Hop> expected = {
        {PACKET_SEARCH_REQUEST, 2, {1}},     {PACKET_SEARCH_REQUEST, 3, {1, 2}},
        {PACKET_SEARCH_RESPONSE, 2, {3}},    {PACKET_ACK, 3, {2}},
        {PACKET_SEARCH_RESPONSE, 1, {3, 2}}, {PACKET_ACK, 2, {1}},
        {PACKET_DATA, 2, {1}},               {PACKET_ACK, 1, {2}},
        {PACKET_DATA, 3, {1, 2}},            {PACKET_ACK, 2, {3}},
    };
    const std::vector<AirEvent> delivered = rig.events_with(STATUS_DELIVERED);
    ASSERT_EQ(expected.size(), delivered.size());
    for (std::size_t k = 0; k < expected.size(); ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(expected[k].type, delivered[k].packet.type);
        EXPECT_EQ(expected[k].receiver, delivered[k].receiver);
        EXPECT_EQ(expected[k].path, path_of(delivered[k].packet));
    }
    EXPECT_TRUE(rig.events_with(STATUS_COLLISION).empty());
    EXPECT_EQ(PACKET_SEARCH_REQUEST, rig.sent.front().type);
    EXPECT_EQ(0, rig.sent.front().sequence);
    // The response spoke for station 3 and gave station 1 its route of 2 hops through 2.
    const RouteEntry* route = route_to(a, 3);
    ASSERT_NE(nullptr, route);
    EXPECT_EQ(2, route->next_hop);
    EXPECT_EQ(2u, route->hops);
    // The origin learned of the delivery.
    ASSERT_FALSE(rig.traffic_reports.empty());
    EXPECT_EQ(SCHED_ISSUED, rig.traffic_reports.front().status);
    EXPECT_EQ(SCHED_DELIVERED, rig.traffic_reports.back().status);
    const auto* item = static_cast<const TrafficItem*>(a->traffic_schedule->items->list->first->item);
    // The scheduled packet now shows the way the delivered one took, 1 then 2, so it counts 2
    // hops.
    EXPECT_EQ(2, item->packet->path_length);
    EXPECT_EQ(2, item->packet->hops_count);
    for (const Station* s : {a, b, c}) {
        EXPECT_TRUE(queue_of(s).empty());
        // The full buffer size is free again at each station, so every queued packet gave back
        // exactly the space it had taken.
        EXPECT_EQ(65536u, s->free_buffer_bytes);
    }
}
