// RoutingTable: a station's routes to final destinations, learned from packet paths, with route
// expiry, least-recently-used eviction and the bookkeeping of route discovery.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "core/list.h"
#include "core/result.h"
#include "sim/packet.h"
#include "sim/sim_params.h"
#include "sim/timeline.h"
#include "station/route_index.h"

// The hop count of a pending entry: all bits set, so every real route is shorter.
inline constexpr std::uint32_t PENDING_HOPS = 0xFFFFFFFFu;

inline constexpr double NO_ROUTE_EXPIRY = std::numeric_limits<double>::infinity();

enum RouteEvent : std::int32_t {
    ROUTE_ADDED = 0,
    ROUTE_UPDATED = 1,
    ROUTE_REMOVED = 2,
};

struct RouteEntry {
    std::int32_t target = 0;
    std::int32_t next_hop = UNASSIGNED_ID;  // UNASSIGNED_ID while a discovery is pending
    double expiry = 0.0;  // a route's end of validity, or a pending entry's discovery deadline
    std::uint32_t hops = PENDING_HOPS;
    std::int32_t retries_left = 0;
};

// An entry together with its node in the use order, so that finding an entry and moving it to
// the front touch one block of memory. The node's item points at the entry beside it; a cell
// takes one cache line of its own, so that one fetch brings both.
struct alignas(64) RouteCell {
    ListNode node;
    RouteEntry entry;
};

// RouteCells: a table's own storage of cells, in one array that doubles its room when every
// cell is taken (up to the table's size bound), reused through a free list. Growing moves the
// cells: the links of the use order and its ends move with them, so a cell is known outside by
// its number, never by its address.
class RouteCells {
public:
    // A cell with a fresh entry and an unlinked node, or NO_CELL when no memory is left.
    // list is the use order that the cells' nodes make up; limit is the room worth growing to.
    std::uint32_t take(LinkedList* list, std::size_t limit) noexcept;
    void give(std::uint32_t cell) noexcept;
    RouteCell& operator[](std::uint32_t cell) noexcept { return cells_[cell]; }
    const RouteCell& operator[](std::uint32_t cell) const noexcept { return cells_[cell]; }
    // The number of the cell whose node this is.
    std::uint32_t number_of(const ListNode* node) const noexcept {
        // The node is the cell's first member, so the two addresses are one.
        return static_cast<std::uint32_t>(reinterpret_cast<const RouteCell*>(node) -
                                          cells_.get());
    }

private:
    bool grow(LinkedList* list, std::size_t limit) noexcept;
    // A pointer and two numbers: the table's record stays small, and its hot fields close.
    std::unique_ptr<RouteCell[]> cells_;
    std::uint32_t size_ = 0;
    std::uint32_t free_ = NO_CELL;  // linked through entry.target
};

// observer(target, next_hop, expiry, hops, retries_left, event, data)
using RouteObserverFn = void (*)(std::int32_t target, std::int32_t next_hop, double expiry,
                                 std::int32_t hops, std::int32_t retries_left, std::int32_t event,
                                 void* data);

struct RoutingTable {
    LinkedList* entries = nullptr;  // of RouteEntry, most recently used first; &entry_list
    SimParams* params = nullptr;    // lent; route lifetimes draw from its random sequence
    Timeline* timeline = nullptr;   // lent
    std::int32_t removal_next_hop = 0;
    // No route expires before this time: lets routing_table_expire skip the walk until then.
    // The fast engine wakes an idle station no later than this (its skips S1 and S4), so it
    // must never be later than a route's expiry.
    double earliest_route_expiry = NO_ROUTE_EXPIRY;
    // No pending entry that may still be repeated has an earlier deadline than this one (a
    // lower bound; an entry whose deadline has come keeps it until it is looked at). The fast
    // engine wakes an idle station no later than this (its skip S4).
    double earliest_discovery_deadline = NO_ROUTE_EXPIRY;
    // Counts every reported change (an entry added, updated or removed; not a reordering), so
    // that a caller can tell whether a series of operations changed the table. The fast
    // engine's skip S4 rests on it: every change a selection pass can make must count here.
    std::uint64_t changes = 0;
    RouteObserverFn observer = nullptr;
    void* observer_data = nullptr;
    // The header of the list that entries points to, kept in the record so that reaching the
    // use order costs no fetch of its own.
    LinkedList entry_list;
    // Side index of entries: the cell of each target's entry, so that a lookup need not walk
    // the list. The list stays the one record of the entries and their use order.
    RouteIndex cell_of_target;
    // Where the entries and their list nodes live; the list's own pool is not used.
    RouteCells cells;
};

Result routing_table_create(RoutingTable** handle, SimParams* params, Timeline* timeline);
Result routing_table_init(RoutingTable* table, SimParams* params, Timeline* timeline);
Result routing_table_set_observer(RoutingTable* table, RouteObserverFn observer, void* data);

// RES_LIST_ITEM_NOT_FOUND when the table has no entry for the target, or when its pending
// discovery may be repeated now; the outputs (each may be null) are then left alone. A pending
// entry otherwise answers with next hop UNASSIGNED_ID and PENDING_HOPS.
Result routing_table_lookup(RoutingTable* table, std::int32_t target, std::int32_t* next_hop,
                            std::uint32_t* hops);
// Starts a discovery (a pending entry) or repeats it once its deadline has come. On a route, or
// on a pending entry without retries left, it changes nothing and succeeds.
Result routing_table_discover(RoutingTable* table, std::int32_t target);
// Keeps the shorter route; on equal length the newer next hop wins.
Result routing_table_learn(RoutingTable* table, std::int32_t target, std::int32_t next_hop,
                           std::uint32_t hops);
Result routing_table_learn_from_packet(RoutingTable* table, const Packet* packet);
// Adds an entry for a target that has none, evicting the least recently used while full.
Result routing_table_insert(RoutingTable* table, std::int32_t target, std::int32_t next_hop,
                            std::uint32_t hops);
// Removes every route whose expiry has come; pending entries never expire.
Result routing_table_expire(RoutingTable* table);
// The count of reported changes so far (the field changes).
inline std::uint64_t routing_table_changes(const RoutingTable* table) { return table->changes; }
// The earliest time after now at which the table may answer the same lookups differently
// without any operation on it: a route's expiry or the deadline of a pending discovery that
// may still be repeated (NO_ROUTE_EXPIRY: none). Tightens the discovery bound on the way.
double routing_table_next_change_time(RoutingTable* table, double now);
Result routing_table_remove_via(RoutingTable* table, std::int32_t next_hop);
Result routing_table_clear(RoutingTable* table);
Result routing_table_fini(RoutingTable* table);
Result routing_table_destroy(RoutingTable** handle);
