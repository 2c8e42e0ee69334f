/*
 * Checks a station through its public calls and, where a value has no getter in use here, by
 * reading the struct's fields directly. Some tests take stations from a StationRig, which also
 * records buffer and route reports; others call station_create themselves and must then end with
 * station_destroy. The time is set with set_now before the step that depends on it, so expected
 * positions can be worked out by hand. Doubles are compared exactly, which works because the
 * chosen speeds and times give results a double can hold exactly.
 */
#include "station/station.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "station/station_fixture.h"

namespace {

using station_test::make_ack;
using station_test::make_data;
using station_test::queue_of;
using station_test::StationRig;
using station_test::World;

struct Position {
    double x;
    double y;
};

Position position_of(const Station* station) {
    Position p{-1.0, -1.0};
    EXPECT_EQ(RES_SUCCESS, station_get_position(station, &p.x, &p.y));
    return p;
}

}  // namespace

// station_create takes the velocity before the position: 2.0, -1.0 is the speed and 10.0, -5.0 the
// start point. Four different values make a swapped pair show up in the checks below.
TEST(Station, CreateGivesAnUnassignedStationWithoutBufferSpace) {
    World world;
    Station* station = nullptr;
    EXPECT_EQ(RES_INVALID_ARGUMENT,
              station_create(nullptr, 0.0, 0.0, 0.0, 0.0, world.timeline, world.params));
    EXPECT_EQ(RES_INVALID_ARGUMENT,
              station_create(&station, 0.0, 0.0, 0.0, 0.0, nullptr, world.params));
    // The pointer must still be null after a refused create, so a caller cannot take a half-built
    // station for a usable one.
    EXPECT_EQ(nullptr, station);
    EXPECT_EQ(RES_INVALID_ARGUMENT,
              station_create(&station, 0.0, 0.0, 0.0, 0.0, world.timeline, nullptr));
    EXPECT_EQ(nullptr, station);

    ASSERT_EQ(RES_SUCCESS,
              station_create(&station, 2.0, -1.0, 10.0, -5.0, world.timeline, world.params));
    ASSERT_NE(nullptr, station);
    std::int32_t id = 0;
    EXPECT_EQ(RES_SUCCESS, station_get_id(station, &id));
    EXPECT_EQ(UNASSIGNED_ID, id);
    double vx = 0.0;
    double vy = 0.0;
    EXPECT_EQ(RES_SUCCESS, station_get_velocity(station, &vx, &vy));
    EXPECT_EQ(2.0, vx);
    EXPECT_EQ(-1.0, vy);
    EXPECT_EQ(10.0, position_of(station).x);
    EXPECT_EQ(-5.0, position_of(station).y);
    EXPECT_EQ(10.0, station->initial_x);
    EXPECT_EQ(-5.0, station->initial_y);
    // Starts at 99 so that the getter has to write the zero. Creation alone grants no buffer
    // space, whereas a station added through the rig has the whole buffer free.
    std::uint32_t free_bytes = 99;
    EXPECT_EQ(RES_SUCCESS, station_get_free_buffer(station, &free_bytes));
    EXPECT_EQ(0u, free_bytes);
    EXPECT_NE(nullptr, station->routing_table);
    EXPECT_NE(nullptr, station->transmit_queue);
    EXPECT_NE(nullptr, station->traffic_schedule);
    EXPECT_EQ(world.params, station->params);
    EXPECT_EQ(world.timeline, station->timeline);
    // Both times start at 0.0 here, but station_reset sets them to -1.0, so a station just created
    // and one just reset are not in the same state.
    EXPECT_EQ(0.0, station->busy_until);
    EXPECT_EQ(0.0, station->reception_end);
    EXPECT_EQ(nullptr, station->selected_entry);
    EXPECT_EQ(nullptr, station->reception_slot);
    EXPECT_EQ(0, station->receiving);
    EXPECT_EQ(0, station->transmitting);
    EXPECT_EQ(0, station->next_sequence);
    EXPECT_EQ(nullptr, station->buffer_callback);
    EXPECT_EQ(nullptr, station->routing_callback);
    EXPECT_EQ(nullptr, station->traffic_callback);

    EXPECT_EQ(RES_SUCCESS, station_destroy(&station));
    EXPECT_EQ(nullptr, station);
    // The first destroy set the variable to null, so a second call with it is refused instead of
    // freeing the station twice.
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_destroy(&station));
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_destroy(nullptr));
}

// Where a call needs several pointers, most lines pass just one null among valid ones, so that one
// check alone must refuse it. For example, station_get_position(s, &d, nullptr) can only fail on
// the missing y.
TEST(Station, RefusesNullArguments) {
    StationRig rig;
    Station* s = rig.add(1, 0.0, 0.0);
    double d = 0.0;
    std::int32_t i = 0;
    std::uint32_t u = 0;
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_get_id(nullptr, &i));
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_get_id(s, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_set_id(nullptr, 3));
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_get_position(s, &d, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_get_position(nullptr, &d, &d));
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_set_position(nullptr, 0.0, 0.0));
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_get_velocity(s, nullptr, &d));
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_set_velocity(nullptr, 0.0, 0.0));
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_get_free_buffer(s, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_get_free_buffer(nullptr, &u));
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_is_transmitting(s, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_move(nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_is_in_area(s, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_is_in_range(s, nullptr, &i));
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_is_in_range(s, s, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_reset(nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_flush_buffer(nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_set_buffer_callback(nullptr, nullptr, nullptr));
    // A null callback is a valid way to switch routing and traffic reports off, so in those two
    // calls it is the null station that gets them refused.
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_set_routing_callback(nullptr, nullptr, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_set_traffic_callback(nullptr, nullptr, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_schedule_traffic(s, nullptr, 1.0));
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_mark_delivered(s, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_write_traffic(s, nullptr));
    // With no station there is no schedule to take the packet over, so it still belongs to this
    // test and must be destroyed here.
    Packet* kept = make_data(1, 2);
    EXPECT_EQ(RES_INVALID_ARGUMENT, station_schedule_traffic(nullptr, kept, 1.0));
    (void)packet_destroy(&kept);
    EXPECT_EQ(RES_SUCCESS, station_set_id(s, -7));  // any id is taken
    EXPECT_EQ(RES_SUCCESS, station_get_id(s, &i));
    EXPECT_EQ(-7, i);
}

TEST(Station, MovesInAStraightLineSinceItsLastMove) {
    StationRig rig;
    Station* s = nullptr;
    ASSERT_EQ(RES_SUCCESS, station_create(&s, 2.0, 0.0, 10.0, -5.0, rig.timeline, rig.params));
    ASSERT_EQ(RES_SUCCESS, station_reset(s));
    // x goes from 10.0 to 10.0 + 2.0 * 3.0 = 16.0; the y speed is zero, so y stays at -5.0.
    rig.set_now(3.0);
    ASSERT_EQ(RES_SUCCESS, station_move(s));
    EXPECT_EQ(16.0, position_of(s).x);
    EXPECT_EQ(-5.0, position_of(s).y);
    // Elapsed time runs from the last move, not from time 0. Counting the 3.0 units again would
    // put x at 22.0.
    ASSERT_EQ(RES_SUCCESS, station_move(s));  // no time has passed
    EXPECT_EQ(16.0, position_of(s).x);
    // The new speed applies from the move at 3.0 onwards: 1.5 units give x = 16.0 - 1.5 = 14.5 and
    // y = -5.0 + 4.0 * 1.5 = 1.0.
    ASSERT_EQ(RES_SUCCESS, station_set_velocity(s, -1.0, 4.0));
    rig.set_now(4.5);
    ASSERT_EQ(RES_SUCCESS, station_move(s));
    EXPECT_EQ(14.5, position_of(s).x);
    EXPECT_EQ(1.0, position_of(s).y);

    // A reset goes back to the start point and counts the next move from time 0.
    ASSERT_EQ(RES_SUCCESS, station_reset(s));
    EXPECT_EQ(10.0, position_of(s).x);
    EXPECT_EQ(-5.0, position_of(s).y);
    EXPECT_EQ(0.0, s->last_move_time);
    // The clock goes back from 4.5 to 1.0, which only works because the reset cleared
    // last_move_time. The velocity survives a reset, so one unit at -1.0, 4.0 leads from 10.0,
    // -5.0 to 9.0, -1.0.
    rig.set_now(1.0);
    ASSERT_EQ(RES_SUCCESS, station_move(s));
    EXPECT_EQ(9.0, position_of(s).x);
    EXPECT_EQ(-1.0, position_of(s).y);

    // A new position is also the new start point.
    ASSERT_EQ(RES_SUCCESS, station_set_position(s, 1.0, 2.0));
    ASSERT_EQ(RES_SUCCESS, station_set_velocity(s, 0.0, 0.0));
    ASSERT_EQ(RES_SUCCESS, station_reset(s));
    EXPECT_EQ(1.0, position_of(s).x);
    EXPECT_EQ(2.0, position_of(s).y);
    ASSERT_EQ(RES_SUCCESS, station_destroy(&s));
    EXPECT_EQ(nullptr, s);
}

// The area is centred on the origin: 600 by 400 means x from -300 to 300 and y from -200 to 200.
// The outside cases pass the edge on one axis while the other coordinate is 0, so each axis is
// checked by itself.
TEST(Station, AreaIncludesItsBorder) {
    struct Case {
        double x;
        double y;
        std::int32_t inside;
    };
    constexpr Case CASES[] = {{300.0, -200.0, 1},  {-300.0, 200.0, 1}, {0.0, 0.0, 1},
                              {300.0001, 0.0, 0}, {0.0, -200.0001, 0}, {-300.5, 0.0, 0}};
    StationRig rig;
    ASSERT_EQ(RES_SUCCESS, sim_params_set_area(rig.params, 600.0, 400.0));
    Station* s = rig.add(1, 0.0, 0.0);
    for (const Case& c : CASES) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        ASSERT_EQ(RES_SUCCESS, station_set_position(s, c.x, c.y));
        // -1 is neither answer, so a call that succeeds without writing its output is caught.
        std::int32_t inside = -1;
        ASSERT_EQ(RES_SUCCESS, station_is_in_area(s, &inside));
        EXPECT_EQ(c.inside, inside);
    }
    // The area is read at every call.
    ASSERT_EQ(RES_SUCCESS, sim_params_set_area(rig.params, 602.0, 400.0));
    // The station still stands at x = -300.5 from the last case. A width of 602 moves the edge to
    // -301 and takes it in, so this step depends on which case comes last.
    std::int32_t inside = -1;
    ASSERT_EQ(RES_SUCCESS, station_is_in_area(s, &inside));
    EXPECT_EQ(1, inside);
}

// The bound here is 100 in a straight line. An offset of 60, 80 gives the square root of 3600 +
// 6400, exactly 100, and is in range; 70.8, 70.8 gives about 100.13 and is out, although each axis
// alone is below 100.
TEST(Station, RangeIncludesItsBound) {
    struct Case {
        double dx;
        double dy;
        std::int32_t in_range;
    };
    constexpr Case CASES[] = {{100.0, 0.0, 1}, {0.0, -100.0, 1}, {60.0, 80.0, 1},
                              {100.0001, 0.0, 0}, {70.8, 70.8, 0}, {0.0, 0.0, 1}};
    StationRig rig;
    // Station a stands away from the origin so that the difference of the positions matters: the
    // case 0, -100 puts b at -50, -90, which is about 103 from the origin but 100 from a.
    Station* a = rig.add(1, -50.0, 10.0);
    Station* b = rig.add(2, 0.0, 0.0);
    for (const Case& c : CASES) {
        SCOPED_TRACE(testing::Message() << c.dx << ", " << c.dy);
        ASSERT_EQ(RES_SUCCESS, station_set_position(b, -50.0 + c.dx, 10.0 + c.dy));
        std::int32_t there = -1;
        std::int32_t back = -1;
        // Asked in both directions, because the answer must not depend on which station comes
        // first.
        ASSERT_EQ(RES_SUCCESS, station_is_in_range(a, b, &there));
        ASSERT_EQ(RES_SUCCESS, station_is_in_range(b, a, &back));
        EXPECT_EQ(c.in_range, there);
        EXPECT_EQ(c.in_range, back);
    }
    std::int32_t itself = -1;
    ASSERT_EQ(RES_SUCCESS, station_is_in_range(a, a, &itself));
    EXPECT_EQ(1, itself);
}

TEST(Station, ResetFlushesTheBufferAndReturnsToTheStartState) {
    StationRig rig;
    Station* s = rig.add(1, 0.0, 0.0);
    std::int32_t buffer_size = 0;
    ASSERT_EQ(RES_SUCCESS, sim_params_get_buffer_size(rig.params, &buffer_size));
    std::uint32_t free_bytes = 0;
    ASSERT_EQ(RES_SUCCESS, station_get_free_buffer(s, &free_bytes));
    EXPECT_EQ(static_cast<std::uint32_t>(buffer_size), free_bytes);

    // One learned route and one still being looked for give the reset two different kinds of entry
    // to remove.
    ASSERT_EQ(RES_SUCCESS, routing_table_learn(s->routing_table, 2, 2, 1));
    ASSERT_EQ(RES_SUCCESS, routing_table_discover(s->routing_table, 3));
    ASSERT_EQ(RES_SUCCESS, station_enqueue(s, make_data(1, 2, 500)));
    ASSERT_EQ(RES_SUCCESS, station_enqueue(s, make_data(1, 3, 10)));
    // The acknowledgement goes in last, yet the first flush report below must be for it: it is
    // queued ahead of the data packets.
    ASSERT_EQ(RES_SUCCESS, station_enqueue(s, make_ack(1, 2, 4)));
    const std::vector<BufferEntry*> queued = queue_of(s);
    ASSERT_EQ(3u, queued.size());
    // The flush ends these entries, so the packet addresses are saved now. After the reset they
    // may only be compared, not followed.
    std::vector<const Packet*> packets;
    for (const BufferEntry* e : queued) packets.push_back(e->packet);

    // A packet from station 2 for station 1 whose reception is started and never finished, so that
    // the reset finds an occupied reception slot to drop.
    Packet heard{};
    ASSERT_EQ(RES_SUCCESS, packet_init_data(&heard, 2, 1, 10, 1, NO_HOPS_LIMIT));
    heard.destination = 1;
    heard.path_length = 1;
    heard.path[0] = 2;
    heard.source = 2;
    Packet* lost = nullptr;
    ASSERT_EQ(RES_SUCCESS, station_receive(s, &heard, &lost));
    ASSERT_NE(nullptr, s->reception_slot);
    // station_set_position also makes 5.0, 5.0 the start point. Writing position_x directly then
    // displaces the station without touching initial_x, so reading 5.0 after the reset proves a
    // real return.
    ASSERT_EQ(RES_SUCCESS, station_set_position(s, 5.0, 5.0));
    s->position_x = 40.0;
    // The steps above may have reported as well; with both lists emptied, the counts below belong
    // to the reset alone.
    rig.buffer_reports.clear();
    rig.route_reports.clear();

    rig.set_now(0.5);
    ASSERT_EQ(RES_SUCCESS, station_reset(s));
    ASSERT_EQ(3u, rig.buffer_reports.size());
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(BUFFER_FLUSHED, rig.buffer_reports[k].event);
        EXPECT_EQ(packets[k], rig.buffer_reports[k].packet);  // front to back
    }
    EXPECT_EQ(PACKET_ACK, rig.buffer_reports[0].type);
    EXPECT_EQ(2u, rig.route_reports.size());
    for (const station_test::RouteReport& r : rig.route_reports) {
        EXPECT_EQ(ROUTE_REMOVED, r.event);
    }
    EXPECT_TRUE(queue_of(s).empty());
    ASSERT_EQ(RES_SUCCESS, station_get_free_buffer(s, &free_bytes));
    EXPECT_EQ(static_cast<std::uint32_t>(buffer_size), free_bytes);
    EXPECT_EQ(BUFFER_FLUSHED, s->last_buffer_event);
    EXPECT_EQ(nullptr, s->reception_slot);
    EXPECT_EQ(0, s->receiving);
    EXPECT_EQ(0, s->transmitting);
    EXPECT_EQ(-1.0, s->busy_until);
    EXPECT_EQ(-1.0, s->reception_end);
    EXPECT_EQ(0, s->next_sequence);
    EXPECT_EQ(nullptr, s->selected_entry);
    EXPECT_EQ(5.0, position_of(s).x);
    EXPECT_EQ(0, s->routing_table->entries->count);

    // A selection pass left unfinished: its entry, which lives outside the queue, ends too.
    BufferEntry* left = station_new_entry(s);
    ASSERT_NE(nullptr, left);
    left->packet = make_data(1, 2, 68);
    left->attempts_left = 1;
    left->final = 1;
    // This entry did not pass through station_enqueue, so its 100 bytes are taken off the free
    // count by hand. The count has to be the full buffer size again after the reset.
    s->free_buffer_bytes -= 100u;
    s->selected_entry = left;
    rig.buffer_reports.clear();
    ASSERT_EQ(RES_SUCCESS, station_reset(s));
    ASSERT_EQ(1u, rig.buffer_reports.size());
    EXPECT_EQ(BUFFER_FLUSHED, rig.buffer_reports[0].event);
    EXPECT_EQ(nullptr, s->selected_entry);
    ASSERT_EQ(RES_SUCCESS, station_get_free_buffer(s, &free_bytes));
    EXPECT_EQ(static_cast<std::uint32_t>(buffer_size), free_bytes);

    // An empty flush still records the event.
    s->last_buffer_event = BUFFER_QUEUED;
    ASSERT_EQ(RES_SUCCESS, station_flush_buffer(s));
    EXPECT_EQ(BUFFER_FLUSHED, s->last_buffer_event);
}

// Destruction reports in two passes, a restart of the items in due order and then their removal,
// so two items give four reports. The callback and its data must therefore stay valid until
// station_destroy returns.
TEST(Station, DestroyReportsEveryTrafficItemRestartedThenRemoved) {
    World world;
    Station* s = nullptr;
    ASSERT_EQ(RES_SUCCESS, station_create(&s, 0.0, 0.0, 0.0, 0.0, world.timeline, world.params));
    struct Seen {
        Station* station;
        std::int32_t message_id;
        std::int32_t status;
    };
    std::vector<Seen> seen;
    // Without captures the lambda converts to a plain function pointer, and the vector travels
    // through data. Id and status are copied because the status changes between the two passes and
    // the items do not outlive the station.
    auto note = [](Station* station, TrafficItem* item, void* data) {
        static_cast<std::vector<Seen>*>(data)->push_back(
            {station, item->packet->message_id, item->status});
    };
    ASSERT_EQ(RES_SUCCESS, station_set_traffic_callback(s, note, &seen));
    ASSERT_EQ(RES_SUCCESS, station_schedule_traffic(s, make_data(0, 1, 10, 21), 1.0));
    ASSERT_EQ(RES_SUCCESS, station_schedule_traffic(s, make_data(0, 1, 10, 22), 2.0));
    ASSERT_EQ(2u, seen.size());
    // Scheduling reported each item once already; those two reports would shift the indexes
    // checked below.
    seen.clear();
    EXPECT_EQ(RES_SUCCESS, station_destroy(&s));
    EXPECT_EQ(nullptr, s);
    ASSERT_EQ(4u, seen.size());
    EXPECT_EQ(21, seen[0].message_id);
    EXPECT_EQ(SCHED_RESTARTED, seen[0].status);
    EXPECT_EQ(22, seen[1].message_id);
    EXPECT_EQ(SCHED_RESTARTED, seen[1].status);
    EXPECT_EQ(SCHED_REMOVED, seen[2].status);
    EXPECT_EQ(SCHED_REMOVED, seen[3].status);
    // The station is gone by now, so the address handed to the callback is only compared with
    // null.
    EXPECT_NE(nullptr, seen[0].station);
}

// The routing table and the traffic schedule each have an observer slot of their own. The station
// passes their events on with its own pointer as the first argument, so one callback can serve
// several stations.
TEST(Station, RelaysRoutingAndTrafficEventsWithItselfInFront) {
    World world;
    Station* s = nullptr;
    ASSERT_EQ(RES_SUCCESS, station_create(&s, 0.0, 0.0, 0.0, 0.0, world.timeline, world.params));
    ASSERT_EQ(RES_SUCCESS, station_set_id(s, 4));
    struct RouteSeen {
        Station* station;
        std::int32_t target;
        std::int32_t next_hop;
        std::int32_t hops;
        std::int32_t retries_left;
        std::int32_t event;
    };
    std::vector<RouteSeen> routes;
    auto note = [](Station* station, std::int32_t target, std::int32_t next_hop, double,
                   std::int32_t hops, std::int32_t retries_left, std::int32_t event, void* data) {
        static_cast<std::vector<RouteSeen>*>(data)->push_back(
            {station, target, next_hop, hops, retries_left, event});
    };
    ASSERT_EQ(RES_SUCCESS, station_set_routing_callback(s, note, &routes));
    ASSERT_EQ(RES_SUCCESS, routing_table_discover(s->routing_table, 9));
    ASSERT_EQ(1u, routes.size());
    EXPECT_EQ(s, routes[0].station);
    EXPECT_EQ(9, routes[0].target);
    // Nothing is known about the way to 9 yet, so the entry has no next hop, -1 as its hop count
    // and 10 retries left.
    EXPECT_EQ(UNASSIGNED_ID, routes[0].next_hop);
    EXPECT_EQ(-1, routes[0].hops);
    EXPECT_EQ(10, routes[0].retries_left);
    EXPECT_EQ(ROUTE_ADDED, routes[0].event);

    ASSERT_EQ(RES_SUCCESS, station_set_routing_callback(s, nullptr, nullptr));
    // Clearing the station's callback detaches the table's observer too, so learning the route to
    // 9 below changes the table without adding a second report.
    EXPECT_EQ(nullptr, s->routing_table->observer);
    ASSERT_EQ(RES_SUCCESS, routing_table_learn(s->routing_table, 9, 3, 1));
    EXPECT_EQ(1u, routes.size());

    // No traffic callback was set in this test: clearing one that is not there must succeed as
    // well.
    ASSERT_EQ(RES_SUCCESS, station_set_traffic_callback(s, nullptr, nullptr));
    EXPECT_EQ(nullptr, s->traffic_schedule->observer);
    ASSERT_EQ(RES_SUCCESS, station_destroy(&s));
    EXPECT_EQ(nullptr, s);
}

// The line holds the message id, the first two make_data arguments, the due time with six
// decimals, the size and the hop limit, so make_data(2, 5, 512, 7, 10) due at 1.5 starts with 7.
TEST(Station, WritesItsTrafficLines) {
    World world;
    Station* s = nullptr;
    ASSERT_EQ(RES_SUCCESS, station_create(&s, 0.0, 0.0, 0.0, 0.0, world.timeline, world.params));
    ASSERT_EQ(RES_SUCCESS, station_schedule_traffic(s, make_data(2, 5, 512, 7, 10), 1.5));
    std::FILE* file = std::tmpfile();
    ASSERT_NE(nullptr, file);
    ASSERT_EQ(RES_SUCCESS, station_write_traffic(s, file));
    // A stream that was just written needs a repositioning call before it may be read; rewind does
    // that and returns to the first line.
    std::rewind(file);
    // The expected line is 22 characters with its newline, so 64 bytes let fgets return it whole.
    char line[64] = {};
    ASSERT_NE(nullptr, std::fgets(line, sizeof line, file));
    std::fclose(file);
    EXPECT_STREQ("7 2 5 1.500000 512 10\n", line);
    ASSERT_EQ(RES_SUCCESS, station_destroy(&s));
    EXPECT_EQ(nullptr, s);
}
