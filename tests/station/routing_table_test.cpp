/*
 * Drives the routing table through its public calls and checks what it stores, in what order and
 * what it reports. Each fixture test works on a fresh table tied to a World, whose clock and
 * parameters the test sets by hand. An observer turns every change into a Report, so a test can
 * clear the reports, make one call and compare exactly what that call did. The entry list itself
 * is read from its front, the most recently used target, to its back. Copies of the random
 * sequence taken before a call show how many values the call drew. The last test replaces
 * hand-picked cases with a long random run against a simple model.
 */
#include "station/routing_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "station/station_fixture.h"

namespace {

using station_test::draws_between;
using station_test::prepare_draw;
using station_test::routes_of;
using station_test::targets_of;
using station_test::World;

// One observer call with its arguments. Hops are signed here: a pending entry is reported with -1,
// while a lookup of the same entry gives PENDING_HOPS.
struct Report {
    std::int32_t target;
    std::int32_t next_hop;
    double expiry;
    std::int32_t hops;
    std::int32_t retries_left;
    std::int32_t event;
    std::int32_t entries_then;  // entries in the table when the report was made
};

// Expiry is compared exactly, so an expected value must come out to the same bits as the table's
// own sum. Deadlines such as 1.0 + 2.0 = 3.0 do.
bool operator==(const Report& a, const Report& b) {
    return a.target == b.target && a.next_hop == b.next_hop && a.expiry == b.expiry &&
           a.hops == b.hops && a.retries_left == b.retries_left && a.event == b.event &&
           a.entries_then == b.entries_then;
}

// GoogleTest finds this through argument-dependent lookup when it prints a failed comparison, so
// it must stay in the namespace of Report.
std::ostream& operator<<(std::ostream& out, const Report& r) {
    return out << "{target " << r.target << ", next " << r.next_hop << ", expiry " << r.expiry
               << ", hops " << r.hops << ", retries " << r.retries_left << ", event " << r.event
               << ", entries " << r.entries_then << "}";
}

// Route expiry written in the order the table must evaluate it.
double route_expiry(double now, double lifetime, std::int32_t draw) {
    // The draw stretches the lifetime by up to a tenth: now 5, lifetime 20 and draw 32767 give 5 +
    // (20 + 2) = 27, and draw 0 gives 25. Keep the brackets as they are, because tests compare the
    // result with EXPECT_EQ and another grouping can change the last bits.
    return now + (lifetime + ((draw / 32767.0) * 0.1) * lifetime);
}

// Owns a World, a table built on its clock and parameters, and the reports collected so far.
// Reports pile up from the first call on, so a test clears them before the step it wants to look
// at.
class RoutingTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(RES_SUCCESS, routing_table_create(&table, world.params, world.timeline));
        ASSERT_EQ(RES_SUCCESS, routing_table_set_observer(table, record, this));
    }
    // Runs before the members are destroyed. The table must go first: destroying it still reports
    // its remaining entries into `reports`, and it was created on the parameters and clock that
    // World frees.
    void TearDown() override {
        EXPECT_EQ(RES_SUCCESS, routing_table_destroy(&table));
        EXPECT_EQ(nullptr, table);
    }

    // Static, so that it can serve as a plain callback; SetUp hands over the fixture as `data`.
    static void record(std::int32_t target, std::int32_t next_hop, double expiry,
                       std::int32_t hops, std::int32_t retries_left, std::int32_t event,
                       void* data) {
        auto* self = static_cast<RoutingTableTest*>(data);
        // The count is read inside the callback, which is what shows whether an entry is reported
        // before or after it is linked or unlinked.
        self->reports.push_back({target, next_hop, expiry, hops, retries_left, event,
                                 self->table->entries->count});
    }

    // Walks the list instead of calling routing_table_lookup, because a lookup moves the entry to
    // the front and reports an overdue discovery as not found. Gives null when the target is
    // absent. The pointer leads into the table's own storage, so copy the entry if its old values
    // are needed after a further call.
    const RouteEntry* entry(std::int32_t target) const {
        for (const ListNode* n = table->entries->first; n != nullptr; n = n->next) {
            const auto* e = static_cast<const RouteEntry*>(n->item);
            if (e->target == target) return e;
        }
        return nullptr;
    }

    // A failed ASSERT here leaves only this helper; the calling test goes on.
    void learn(std::int32_t target, std::int32_t next_hop, std::uint32_t hops) {
        ASSERT_EQ(RES_SUCCESS, routing_table_learn(table, target, next_hop, hops));
    }

    World world;
    RoutingTable* table = nullptr;
    std::vector<Report> reports;
};

}  // namespace

// Uses no fixture, since it needs a table pointer that is still null and makes the destroy calls
// itself.
TEST(RoutingTable, CreateAndDestroyCheckTheirArguments) {
    World world;
    RoutingTable* table = nullptr;
    EXPECT_EQ(RES_INVALID_ARGUMENT, routing_table_create(nullptr, world.params, world.timeline));
    EXPECT_EQ(RES_INVALID_ARGUMENT, routing_table_create(&table, nullptr, world.timeline));
    EXPECT_EQ(nullptr, table);
    EXPECT_EQ(RES_INVALID_ARGUMENT, routing_table_create(&table, world.params, nullptr));
    EXPECT_EQ(nullptr, table);

    ASSERT_EQ(RES_SUCCESS, routing_table_create(&table, world.params, world.timeline));
    ASSERT_NE(nullptr, table);
    EXPECT_EQ(0, table->removal_next_hop);
    EXPECT_EQ(nullptr, table->observer);
    EXPECT_EQ(0, table->entries->count);

    Packet packet{};
    EXPECT_EQ(RES_INVALID_ARGUMENT, routing_table_lookup(nullptr, 1, nullptr, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, routing_table_discover(nullptr, 1));
    EXPECT_EQ(RES_INVALID_ARGUMENT, routing_table_learn(nullptr, 1, 1, 1));
    EXPECT_EQ(RES_INVALID_ARGUMENT, routing_table_learn_from_packet(nullptr, &packet));
    // The one call here with a real table: the missing packet must be refused, and the count
    // checked below shows that nothing was inserted.
    EXPECT_EQ(RES_INVALID_ARGUMENT, routing_table_learn_from_packet(table, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, routing_table_insert(nullptr, 1, 1, 1));
    EXPECT_EQ(RES_INVALID_ARGUMENT, routing_table_expire(nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, routing_table_remove_via(nullptr, 1));
    EXPECT_EQ(RES_INVALID_ARGUMENT, routing_table_clear(nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, routing_table_set_observer(nullptr, nullptr, nullptr));
    EXPECT_EQ(0, table->entries->count);

    // Destruction reports what it frees.
    std::vector<std::int32_t> removed;
    // Captures nothing, so it converts to a function pointer; the vector travels as `data` and has
    // to outlive the destroy call.
    auto note = [](std::int32_t target, std::int32_t, double, std::int32_t, std::int32_t,
                   std::int32_t event, void* data) {
        if (event == ROUTE_REMOVED) static_cast<std::vector<std::int32_t>*>(data)->push_back(target);
    };
    ASSERT_EQ(RES_SUCCESS, routing_table_set_observer(table, note, &removed));
    ASSERT_EQ(RES_SUCCESS, routing_table_learn(table, 3, 3, 1));
    ASSERT_EQ(RES_SUCCESS, routing_table_discover(table, 8));
    EXPECT_EQ(RES_SUCCESS, routing_table_destroy(&table));
    EXPECT_EQ(nullptr, table);
    // The discovery of 8 came last and put it at the front, so it is freed before 3.
    EXPECT_EQ((std::vector<std::int32_t>{8, 3}), removed);
    // The first destroy set the pointer to null, so a second one is refused instead of freeing the
    // table twice.
    EXPECT_EQ(RES_INVALID_ARGUMENT, routing_table_destroy(&table));
    EXPECT_EQ(RES_INVALID_ARGUMENT, routing_table_destroy(nullptr));
}

// With the default settings used here a discovery waits 2.0 and may be repeated 10 times: started
// at 1.0 it is due at 3.0, and its first repeat is due at 5.0 with 9 retries left.
TEST_F(RoutingTableTest, EmptyTableStartsADiscoveryThatRepeatsAtItsDeadline) {
    world.set_now(1.0);
    // Marker values: a lookup that finds nothing must leave both outputs as they were.
    std::int32_t next_hop = 77;
    std::uint32_t hops = 77;
    EXPECT_EQ(RES_LIST_ITEM_NOT_FOUND, routing_table_lookup(table, 7, &next_hop, &hops));
    EXPECT_EQ(77, next_hop);
    EXPECT_EQ(77u, hops);

    const Random before = world.params->random;
    ASSERT_EQ(RES_SUCCESS, routing_table_discover(table, 7));
    EXPECT_EQ(0, draws_between(before, world.params->random));  // deadlines draw nothing
    EXPECT_EQ((std::vector<Report>{{7, UNASSIGNED_ID, 3.0, -1, 10, ROUTE_ADDED, 0}}), reports);
    // The deadline is also stored in the timeline, so that the event-driven clock stops there and
    // the search can be repeated on time.
    EXPECT_EQ((std::vector<double>{3.0}), world.stored_times());

    world.set_now(2.999);
    // A pending entry counts as found until its deadline. The caller sees UNASSIGNED_ID and waits,
    // rather than starting a second search.
    EXPECT_EQ(RES_SUCCESS, routing_table_lookup(table, 7, &next_hop, &hops));
    EXPECT_EQ(UNASSIGNED_ID, next_hop);
    EXPECT_EQ(PENDING_HOPS, hops);

    world.set_now(3.0);  // the deadline has come, inclusively
    next_hop = 77;
    hops = 77;
    EXPECT_EQ(RES_LIST_ITEM_NOT_FOUND, routing_table_lookup(table, 7, &next_hop, &hops));
    EXPECT_EQ(77, next_hop);
    EXPECT_EQ(77u, hops);
    ASSERT_EQ(RES_SUCCESS, routing_table_discover(table, 7));
    ASSERT_EQ(2u, reports.size());
    // Discovering again reuses the entry: it is an update with one retry fewer, and the table
    // already holds 1 entry when it is reported.
    EXPECT_EQ((Report{7, UNASSIGNED_ID, 5.0, -1, 9, ROUTE_UPDATED, 1}), reports[1]);
    EXPECT_TRUE(world.has_time(5.0));
    EXPECT_EQ(RES_SUCCESS, routing_table_lookup(table, 7, &next_hop, &hops));
    EXPECT_EQ(UNASSIGNED_ID, next_hop);
}

// The first search is not a retry, so 3 attempts with a timeout of 0.5 give four searches, at 0,
// 0.5, 1.0 and 1.5. With 0 attempts there is just the one at time 0.
TEST_F(RoutingTableTest, DestinationThatNeverAnswersIsSearchedOnePlusAttemptsTimes) {
    struct Case {
        std::int32_t attempts;
        double timeout;
    };
    constexpr Case CASES[] = {{10, 2.0}, {0, 2.0}, {3, 0.5}};
    std::int32_t target = 100;
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.attempts);
        // The previous case left the clock at 1000, and the expected search times count from 0.
        ASSERT_EQ(RES_SUCCESS, timeline_reset(world.timeline));
        ASSERT_EQ(RES_SUCCESS, sim_params_set_discovery_attempts(world.params, c.attempts));
        ASSERT_EQ(RES_SUCCESS, sim_params_set_discovery_timeout(world.params, c.timeout));
        // A new target for each case, because the spent entry of the previous one is still in the
        // table and would be found.
        ++target;
        // The transmit buffer's calling rule: discover right after a failed lookup.
        std::vector<double> searches;
        // Normally ends when the timeline has no further time to advance to; the guard stops the
        // test from hanging if deadlines keep coming.
        for (int guard = 0; guard < 100; ++guard) {
            if (routing_table_lookup(table, target, nullptr, nullptr) == RES_LIST_ITEM_NOT_FOUND) {
                searches.push_back(world.now());
                ASSERT_EQ(RES_SUCCESS, routing_table_discover(table, target));
            }
            if (timeline_advance(world.timeline) != RES_SUCCESS) break;
        }
        std::vector<double> expected;
        // Multiplying gives the same doubles as the table's repeated additions only because 2.0
        // and 0.5 are exact in binary. A timeout such as 0.1 could fail this comparison.
        for (std::int32_t i = 0; i <= c.attempts; ++i) expected.push_back(i * c.timeout);
        EXPECT_EQ(expected, searches);

        // Pending for good: found with no next hop, never expired, never searched again.
        reports.clear();
        world.set_now(1000.0);
        std::int32_t next_hop = 0;
        EXPECT_EQ(RES_SUCCESS, routing_table_lookup(table, target, &next_hop, nullptr));
        EXPECT_EQ(UNASSIGNED_ID, next_hop);
        ASSERT_EQ(RES_SUCCESS, routing_table_expire(table));
        ASSERT_NE(nullptr, entry(target));
        // A copy, since a pointer into the table would show any change made by the discover call
        // below and hide the difference.
        const RouteEntry spent = *entry(target);
        const std::vector<double> times = world.stored_times();
        // With no retries left, discover still succeeds but does nothing: no new deadline, no
        // stored time and no report.
        EXPECT_EQ(RES_SUCCESS, routing_table_discover(table, target));
        EXPECT_EQ(0, entry(target)->retries_left);
        EXPECT_EQ(spent.expiry, entry(target)->expiry);
        EXPECT_EQ(times, world.stored_times());
        EXPECT_TRUE(reports.empty());
    }
}

TEST_F(RoutingTableTest, DiscoverOnARouteChangesNothing) {
    learn(5, 4, 2);
    const RouteEntry route = *entry(5);
    reports.clear();
    // Moves the clock so that a rewritten expiry would differ from the one learned at time 0.
    world.set_now(3.0);
    const Random before = world.params->random;
    EXPECT_EQ(RES_SUCCESS, routing_table_discover(table, 5));
    EXPECT_EQ(4, entry(5)->next_hop);
    EXPECT_EQ(2u, entry(5)->hops);
    EXPECT_EQ(route.expiry, entry(5)->expiry);
    EXPECT_EQ(0, entry(5)->retries_left);
    EXPECT_TRUE(reports.empty());
    // Also shows that learning a route puts no time in the timeline; only discovery deadlines are
    // stored there.
    EXPECT_TRUE(world.stored_times().empty());
    EXPECT_EQ(0, draws_between(before, world.params->random));
}

// Each station on the path becomes a target reached through the last transmitter. The distance is
// counted back from the end of the path: in 4, 7, 9 station 9 is 1 hop away, 7 is 2 and 4 is 3.
// The path is learned from its start, so the last transmitter ends up at the front of the list.
TEST_F(RoutingTableTest, LearnsRoutesFromAPacketPathLastTransmitterFirst) {
    Packet data{};
    ASSERT_EQ(RES_SUCCESS, packet_init_data(&data, 4, 11, 100, 1, NO_HOPS_LIMIT));
    data.source = 9;
    data.hops_count = 3;
    data.path_length = 3;
    data.path[0] = 4;
    data.path[1] = 7;
    data.path[2] = 9;
    const Random before = world.params->random;
    ASSERT_EQ(RES_SUCCESS, routing_table_learn_from_packet(table, &data));
    EXPECT_EQ(3, draws_between(before, world.params->random));  // one draw per new route
    ASSERT_EQ(3u, reports.size());
    const std::int32_t order[] = {4, 7, 9};
    const std::int32_t hops[] = {3, 2, 1};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(order[i], reports[i].target);
        EXPECT_EQ(9, reports[i].next_hop);
        EXPECT_EQ(hops[i], reports[i].hops);
        EXPECT_EQ(0, reports[i].retries_left);
        EXPECT_EQ(ROUTE_ADDED, reports[i].event);
        EXPECT_EQ(i, reports[i].entries_then);  // reported before it enters the list
    }
    EXPECT_EQ((std::vector<std::int32_t>{9, 7, 4}), targets_of(table));

    // A Search response speaks for its `from`, whose distance its hop count carries.
    Packet response{};
    ASSERT_EQ(RES_SUCCESS, packet_init_search_response(&response, 20, 4, 2));
    // Here the path holds 2 stations but the hop count is 5. Path distances still come from the
    // path, giving 5 at 2 hops and 9 at 1, while the count of 5 belongs to 12.
    response.from = 12;
    response.source = 9;
    response.hops_count = 5;
    response.path_length = 2;
    response.path[0] = 5;
    response.path[1] = 9;
    reports.clear();
    ASSERT_EQ(RES_SUCCESS, routing_table_learn_from_packet(table, &response));
    // Three routes are offered but two are reported: the one to 9 is the same as before and is
    // ignored. The offer still counts as a use, which is why 9 stands ahead of 5 in the order
    // below.
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ(5, reports[0].target);
    EXPECT_EQ(2, reports[0].hops);
    EXPECT_EQ(12, reports[1].target);
    EXPECT_EQ(9, reports[1].next_hop);
    EXPECT_EQ(5, reports[1].hops);
    EXPECT_EQ((std::vector<std::int32_t>{12, 9, 5, 7, 4}), targets_of(table));

    // Hop count equal to the path length: nothing beyond the path is learned.
    Packet plain{};
    ASSERT_EQ(RES_SUCCESS, packet_init_data(&plain, 30, 11, 0, 2, NO_HOPS_LIMIT));
    plain.source = 31;
    plain.hops_count = 1;
    plain.path_length = 1;
    plain.path[0] = 31;
    ASSERT_EQ(RES_SUCCESS, routing_table_learn_from_packet(table, &plain));
    // The packet names 30 as its origin, but with 1 hop and a path of 1 there is no distance
    // beyond the path to record for it.
    EXPECT_EQ(nullptr, entry(30));
    ASSERT_NE(nullptr, entry(31));
}

TEST_F(RoutingTableTest, KeepsTheShorterRouteAndTheNewerOfEqualOnes) {
    // A route offered for target 20 and whether it should displace the stored one. The offers
    // build on each other: each meets the route left by those before it.
    struct Offer {
        double now;
        std::int32_t next_hop;
        std::uint32_t hops;
        bool replaces;
    };
    // The stored route starts as 2 hops through 5, learned at time 0.
    constexpr Offer OFFERS[] = {
        {1.0, 7, 3, false},  // longer: ignored
        {1.0, 5, 2, false},  // the same route: ignored, not renewed
        {2.0, 8, 2, true},   // as long, through another neighbour: the newer wins
        {3.0, 8, 2, false},  // the same again: not renewed
        {4.0, 6, 1, true},   // shorter
    };
    learn(20, 5, 2);
    for (const Offer& o : OFFERS) {
        SCOPED_TRACE(o.now);
        // Puts 30 at the front, so that finding 20 there afterwards can only be the work of the
        // offer, even one that is ignored.
        learn(30, 30, 1);  // something else was used last
        world.set_now(o.now);
        const RouteEntry stored = *entry(20);
        reports.clear();
        // Taken after the route to 30 was learned, so that a draw made for that one is not
        // counted.
        const Random before = world.params->random;
        learn(20, o.next_hop, o.hops);
        EXPECT_EQ(20, targets_of(table).front());  // found counts as used
        const RouteEntry& now_stored = *entry(20);
        if (o.replaces) {
            EXPECT_EQ(1, draws_between(before, world.params->random));
            EXPECT_EQ(o.next_hop, now_stored.next_hop);
            EXPECT_EQ(o.hops, now_stored.hops);
            // The draw is not fixed in this test, so only its range is known: the lifetime of 20
            // plus at most a tenth of it.
            EXPECT_GE(now_stored.expiry, o.now + 20.0);
            EXPECT_LE(now_stored.expiry, o.now + 22.0);
            ASSERT_EQ(1u, reports.size());
            EXPECT_EQ((Report{20, o.next_hop, now_stored.expiry, static_cast<std::int32_t>(o.hops),
                              0, ROUTE_UPDATED, 2}),
                      reports[0]);
        } else {
            EXPECT_EQ(0, draws_between(before, world.params->random));
            EXPECT_EQ(stored.next_hop, now_stored.next_hop);
            EXPECT_EQ(stored.hops, now_stored.hops);
            EXPECT_EQ(stored.expiry, now_stored.expiry);
            EXPECT_TRUE(reports.empty());
        }
    }
}

// A pending entry has no route to compare with, so even 1000 hops is an improvement. The 9 retries
// left after the repeated discovery stay with the entry, unlike a newly added route, which starts
// with 0.
TEST_F(RoutingTableTest, AnyRouteReplacesAPendingEntryAndKeepsItsRetries) {
    ASSERT_EQ(RES_SUCCESS, routing_table_discover(table, 9));
    world.set_now(2.0);
    ASSERT_EQ(RES_LIST_ITEM_NOT_FOUND, routing_table_lookup(table, 9, nullptr, nullptr));
    ASSERT_EQ(RES_SUCCESS, routing_table_discover(table, 9));  // retries 9 now
    reports.clear();
    learn(9, 3, 1000);
    ASSERT_NE(nullptr, entry(9));
    EXPECT_EQ(3, entry(9)->next_hop);
    EXPECT_EQ(1000u, entry(9)->hops);
    EXPECT_EQ(9, entry(9)->retries_left);
    ASSERT_EQ(1u, reports.size());
    EXPECT_EQ(ROUTE_UPDATED, reports[0].event);
    EXPECT_EQ(9, reports[0].retries_left);
    std::int32_t next_hop = 0;
    EXPECT_EQ(RES_SUCCESS, routing_table_lookup(table, 9, &next_hop, nullptr));
    EXPECT_EQ(3, next_hop);
}

// Room is made before the new entry is linked, so the removal is reported first. With a size of 2
// the removal of 1 sees 2 entries and the addition of 3 sees 1.
TEST_F(RoutingTableTest, FullTableEvictsTheLeastRecentlyUsedEntry) {
    ASSERT_EQ(RES_SUCCESS, sim_params_set_routing_table_size(world.params, 2));
    learn(1, 1, 1);
    learn(2, 2, 1);
    reports.clear();
    learn(3, 3, 1);
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ(1, reports[0].target);
    EXPECT_EQ(ROUTE_REMOVED, reports[0].event);
    EXPECT_EQ(2, reports[0].entries_then);  // reported while still in the table
    EXPECT_EQ(3, reports[1].target);
    EXPECT_EQ(ROUTE_ADDED, reports[1].event);
    EXPECT_EQ(1, reports[1].entries_then);
    EXPECT_EQ((std::vector<std::int32_t>{3, 2}), targets_of(table));

    // A lookup is a use: 2 becomes the most recent, so 3 makes room for a discovery.
    ASSERT_EQ(RES_SUCCESS, routing_table_lookup(table, 2, nullptr, nullptr));
    reports.clear();
    ASSERT_EQ(RES_SUCCESS, routing_table_discover(table, 4));
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ(3, reports[0].target);
    EXPECT_EQ(ROUTE_REMOVED, reports[0].event);
    EXPECT_EQ(4, reports[1].target);
    EXPECT_EQ(ROUTE_ADDED, reports[1].event);
    EXPECT_EQ((std::vector<std::int32_t>{4, 2}), targets_of(table));

    // A shrunk table gives up as many entries as it must.
    ASSERT_EQ(RES_SUCCESS, sim_params_set_routing_table_size(world.params, 1));
    reports.clear();
    learn(5, 5, 1);
    ASSERT_EQ(3u, reports.size());
    EXPECT_EQ(2, reports[0].target);
    EXPECT_EQ(4, reports[1].target);
    EXPECT_EQ(5, reports[2].target);
    EXPECT_EQ((std::vector<std::int32_t>{5}), targets_of(table));
}

// With a bound of zero or less no eviction could make room, so the insertion is refused before
// anything is changed or reported. The parameter setter accepts these sizes, which leaves the
// check to the table.
TEST_F(RoutingTableTest, TableWithoutRoomRefusesEveryInsertion) {
    for (std::int32_t size : {0, -3}) {
        SCOPED_TRACE(size);
        ASSERT_EQ(RES_SUCCESS, sim_params_set_routing_table_size(world.params, size));
        EXPECT_EQ(RES_INVALID_ARGUMENT, routing_table_learn(table, 1, 1, 1));
        EXPECT_EQ(RES_INVALID_ARGUMENT, routing_table_discover(table, 2));
        EXPECT_EQ(0, table->entries->count);
        EXPECT_TRUE(reports.empty());
    }
}

TEST_F(RoutingTableTest, DiscoveryDeadlineFollowsTheClockRules) {
    world.set_now(4.0);
    ASSERT_EQ(RES_SUCCESS, sim_params_set_discovery_timeout(world.params, -1.0));
    // At time 4.0 a timeout of -1.0 would put the deadline at 3.0, in the past. The call fails and
    // must not leave a half-made entry behind.
    EXPECT_EQ(RES_INVALID_ARGUMENT, routing_table_discover(table, 6));
    EXPECT_EQ(0, table->entries->count);
    EXPECT_TRUE(reports.empty());

    ASSERT_EQ(RES_SUCCESS, sim_params_set_discovery_timeout(world.params, 0.0));
    EXPECT_EQ(RES_SUCCESS, routing_table_discover(table, 6));  // deadline now: accepted
    ASSERT_NE(nullptr, entry(6));
    EXPECT_EQ(4.0, entry(6)->expiry);
    // A deadline equal to the present is not stored as a future time, and since deadlines are
    // inclusive the lookup below already finds the search overdue.
    EXPECT_TRUE(world.stored_times().empty());
    EXPECT_EQ(RES_LIST_ITEM_NOT_FOUND, routing_table_lookup(table, 6, nullptr, nullptr));
}

TEST_F(RoutingTableTest, RouteExpiresAtExactlyItsExpiryTime) {
    learn(1, 1, 1);
    learn(2, 2, 1);
    ASSERT_EQ(RES_SUCCESS, routing_table_discover(table, 3));  // deadline 2.0, never expires
    learn(4, 4, 1);
    // The real expiry times depend on random draws, so they are overwritten with known ones. The
    // cast is sound because the entries themselves are not const.
    const_cast<RouteEntry*>(entry(1))->expiry = 10.0;
    const_cast<RouteEntry*>(entry(2))->expiry = 10.5;
    const_cast<RouteEntry*>(entry(4))->expiry = 10.0;
    table->earliest_route_expiry = 10.0;  // the poked times bypass the table's own bookkeeping
    reports.clear();

    world.set_now(9.999);
    ASSERT_EQ(RES_SUCCESS, routing_table_expire(table));
    EXPECT_TRUE(reports.empty());
    world.set_now(10.0);
    // Until expire runs, a route past its time still answers.
    ASSERT_EQ(RES_SUCCESS, routing_table_lookup(table, 2, nullptr, nullptr));
    // Before the lookup the order was 4, 3, 2, 1; using 2 moves it to the front. Expiry then walks
    // from the front, so 4 is reported before 1, while 2 stays until 10.5.
    EXPECT_EQ((std::vector<std::int32_t>{2, 4, 3, 1}), targets_of(table));
    ASSERT_EQ(RES_SUCCESS, routing_table_expire(table));
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ(4, reports[0].target);
    EXPECT_EQ(ROUTE_REMOVED, reports[0].event);
    EXPECT_EQ(1, reports[1].target);
    EXPECT_EQ((std::vector<std::int32_t>{2, 3}), targets_of(table));

    world.set_now(500.0);
    reports.clear();
    ASSERT_EQ(RES_SUCCESS, routing_table_expire(table));
    // Entry 3 passed its deadline of 2.0 long ago, but that deadline only governs repeating the
    // search. Expiry removes routes, not pending entries.
    EXPECT_EQ((std::vector<std::int32_t>{3}), targets_of(table));  // the pending one stays
}

TEST_F(RoutingTableTest, RouteLifetimeSpansTheRangeOfTheDraw) {
    struct Case {
        std::int32_t draw;
        double now;
        double lifetime;
        double expected;
    };
    constexpr Case CASES[] = {
        {0, 5.0, 20.0, 25.0},
        {32767, 5.0, 20.0, 27.0},
        {16384, 0.0, 20.0, 21.000030518},
        {32767, 1.5, 7.0, 9.2},
        // Values where another grouping of the same terms rounds differently.
        {12345, 0.3, 7.0, 7.5637256996},
        {1000, 0.0, 20.5, 20.5625629444},
    };
    std::int32_t target = 1;
    for (const Case& c : CASES) {
        SCOPED_TRACE(c.draw);
        world.set_now(c.now);
        ASSERT_EQ(RES_SUCCESS, sim_params_set_route_lifetime(world.params, c.lifetime));
        // Must come right before the learn, since any draw in between would use up the prepared
        // value.
        prepare_draw(world.params, c.draw);
        learn(target, 50, 1);
        // The exact comparison checks the order of evaluation; the written-out number below it
        // checks the formula itself, which the helper could otherwise get wrong in the same way as
        // the table.
        EXPECT_EQ(route_expiry(c.now, c.lifetime, c.draw), entry(target)->expiry);
        EXPECT_NEAR(c.expected, entry(target)->expiry, 1e-9);

        // A replacement draws anew.
        prepare_draw(world.params, c.draw);
        // The same length through another neighbour, 51 instead of 50: an identical route would be
        // ignored and draw nothing.
        learn(target, 51, 1);
        EXPECT_EQ(route_expiry(c.now, c.lifetime, c.draw), entry(target)->expiry);
        ++target;
    }
}

// The order before removal is 3, 4, 2, 1. Routes are matched by next hop, not by target, so 3 and
// 1 go in list order, while 2 runs through 5 and the pending 4 has no next hop.
TEST_F(RoutingTableTest, RemoveViaDropsOnlyTheRoutesThroughThatNeighbour) {
    learn(1, 9, 2);
    learn(2, 5, 1);
    ASSERT_EQ(RES_SUCCESS, routing_table_discover(table, 4));
    learn(3, 9, 1);
    reports.clear();
    ASSERT_EQ(RES_SUCCESS, routing_table_remove_via(table, 9));
    // The neighbour stays recorded in the table after the call has returned.
    EXPECT_EQ(9, table->removal_next_hop);
    ASSERT_EQ(2u, reports.size());
    EXPECT_EQ(3, reports[0].target);
    EXPECT_EQ(ROUTE_REMOVED, reports[0].event);
    EXPECT_EQ(1, reports[1].target);
    EXPECT_EQ((std::vector<std::int32_t>{4, 2}), targets_of(table));
}

TEST_F(RoutingTableTest, ClearReportsEveryEntryFirstEntryFirstAndStaysUsable) {
    learn(1, 1, 1);
    learn(2, 2, 1);
    ASSERT_EQ(RES_SUCCESS, routing_table_discover(table, 3));
    reports.clear();
    ASSERT_EQ(RES_SUCCESS, routing_table_clear(table));
    ASSERT_EQ(3u, reports.size());
    EXPECT_EQ(3, reports[0].target);
    EXPECT_EQ(2, reports[1].target);
    EXPECT_EQ(1, reports[2].target);
    for (const Report& r : reports) EXPECT_EQ(ROUTE_REMOVED, r.event);
    EXPECT_TRUE(routes_of(table).empty());
    learn(1, 1, 1);
    EXPECT_EQ((std::vector<std::int32_t>{1}), targets_of(table));
}

// Random lookups, learns, discoveries, removals through a neighbour and evictions on a table
// that fills, shrinks and grows again, against a plain list of targets in use order: the
// storage of the entries moves as the table grows, and the order and the entries must not.
TEST_F(RoutingTableTest, KeepsItsUseOrderAndEntriesWhileItsStorageGrows) {
    ASSERT_EQ(RES_SUCCESS, sim_params_set_routing_table_size(world.params, 100));
    ASSERT_EQ(RES_SUCCESS, routing_table_set_observer(table, nullptr, nullptr));
    std::vector<std::int32_t> model;  // targets, most recently used first
    // Indexed by target, with room for the extra target 200 used below. Values of targets that
    // have left the table go stale, but they are overwritten when the target is inserted again.
    std::vector<std::int32_t> next_hop_of(201, UNASSIGNED_ID);
    // Erasing first keeps each target in the model once; for a new target the erase does nothing.
    auto use = [&model](std::int32_t target) {
        std::erase(model, target);
        model.insert(model.begin(), target);
    };
    // A fixed seed makes the run repeatable, so the step number in a failure message leads back to
    // the same state.
    std::mt19937 random(23);
    for (int step = 0; step < 6000; ++step) {
        const auto target = static_cast<std::int32_t>(random() % 150);
        const bool known = std::find(model.begin(), model.end(), target) != model.end();
        switch (random() % 4) {
            case 0: {
                std::int32_t next_hop = -7;
                // The clock stays at 0 throughout this test, so no discovery comes due and a
                // lookup succeeds exactly when the model holds the target.
                const Result r = routing_table_lookup(table, target, &next_hop, nullptr);
                ASSERT_EQ(known ? RES_SUCCESS : RES_LIST_ITEM_NOT_FOUND, r) << "step " << step;
                if (known) {
                    EXPECT_EQ(next_hop_of[static_cast<std::size_t>(target)], next_hop);
                    use(target);
                }
                break;
            }
            case 1:
                if (!known) {
                    ASSERT_EQ(RES_SUCCESS, routing_table_discover(table, target));
                    // The table evicts its last entry when 100 are present, and the model drops
                    // its last target to match.
                    if (model.size() == 100) model.pop_back();
                    use(target);
                    next_hop_of[static_cast<std::size_t>(target)] = UNASSIGNED_ID;
                }
                break;
            case 2: {
                const auto via = static_cast<std::int32_t>(random() % 5);
                const std::uint32_t hops = random() % 4 + 1;
                // Copied before the learn, because the rule below needs the old hops and next hop,
                // which the call may overwrite.
                const std::vector<RouteEntry> before = routes_of(table);
                learn(target, via, hops);
                if (!known && model.size() == 100) model.pop_back();
                use(target);
                bool replaced = !known;
                for (const RouteEntry& e : before) {
                    if (e.target == target) {
                        // The replacement rule again: shorter wins, and so does equal length
                        // through a different neighbour. From 2 hops through 3, an offer of 2
                        // through 3 changes nothing, but 2 through 4 replaces it. A pending entry
                        // takes the first branch as long as its hops field is above 4, the longest
                        // offer here.
                        replaced = e.hops > hops || (e.hops == hops && e.next_hop != via);
                    }
                }
                if (replaced) next_hop_of[static_cast<std::size_t>(target)] = via;
                break;
            }
            default:
                // Removals come about once in 32 steps, which gives the table time to fill up
                // between them.
                if (random() % 8 == 0) {
                    const auto via = static_cast<std::int32_t>(random() % 5);
                    ASSERT_EQ(RES_SUCCESS, routing_table_remove_via(table, via));
                    std::erase_if(model, [&next_hop_of, via](std::int32_t t) {
                        return next_hop_of[static_cast<std::size_t>(t)] == via;
                    });
                }
                break;
        }
        ASSERT_EQ(model, targets_of(table)) << "step " << step;
        ASSERT_EQ(static_cast<std::int32_t>(model.size()), table->entries->count);
        // The order check above follows only the forward links. This walk checks each backward
        // link and that the list's last pointer is the final node; for an empty list both are
        // null.
        const ListNode* previous = nullptr;
        for (const ListNode* n = table->entries->first; n != nullptr; n = n->next) {
            ASSERT_EQ(previous, n->previous);
            previous = n;
        }
        ASSERT_EQ(previous, table->entries->last);
        if (step == 3000) {
            // A smaller bound gives up the least recently used entries on the next insertion;
            // raised again, it lets the table fill its storage once more.
            ASSERT_EQ(RES_SUCCESS, sim_params_set_routing_table_size(world.params, 10));
            learn(200, 4, 1);
            // A bound of 10 leaves room for 9 old entries beside the new one. The min keeps resize
            // from padding a shorter model with zeros. Target 200 lies outside the random range of
            // 0 to 149, so it is sure to be a new entry.
            model.resize(std::min<std::size_t>(model.size(), 9));
            use(200);
            next_hop_of[200] = 4;
            ASSERT_EQ(model, targets_of(table));
            ASSERT_EQ(RES_SUCCESS, sim_params_set_routing_table_size(world.params, 100));
        }
    }
}
