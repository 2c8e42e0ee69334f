/*
 * Keeps routes as entries in a pool of numbered cells, tied together by structures that must
 * agree: the list in use order, the index from target to cell, and the chain of free cells.
 * Lookups, discoveries and learned routes move the entry they find to the front, so an insert into
 * a full table drops from the back. An entry whose next hop is UNASSIGNED_ID is a search still
 * pending. Two stored times bound the route expiries and the discovery deadlines still ahead from
 * below, so a check can often skip the walk of the list.
 */
#include "station/routing_table.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>

#include "core/list_typed.h"

// Pops the head of the free chain and grows the pool only when that chain is empty. Growth moves
// the cells, so pointers to entries or nodes obtained earlier must not be used after this call,
// while cell numbers stay valid. NO_CELL means that the pool could not grow.
std::uint32_t RouteCells::take(LinkedList* list, std::size_t limit) noexcept {
    if (free_ == NO_CELL && !grow(list, limit)) return NO_CELL;
    const std::uint32_t number = free_;
    RouteCell& cell = cells_[number];
    // A free cell keeps the number of the next free one in entry.target, so the link is read
    // before the reset wipes it.
    free_ = static_cast<std::uint32_t>(cell.entry.target);
    cell = RouteCell{};
    cell.node.item = &cell.entry;
    return number;
}

// Overwrites entry.target with the chain link, so the caller must be done with the target and have
// the node out of the list. The cell given last is the first to be taken again.
void RouteCells::give(std::uint32_t cell) noexcept {
    cells_[cell].entry.target = static_cast<std::int32_t>(free_);
    free_ = cell;
}

bool RouteCells::grow(LinkedList* list, std::size_t limit) noexcept {
    const std::size_t size = size_;
    constexpr std::size_t most = NO_CELL;  // every number below it names a cell
    if (size >= most) return false;
    // Doubles (eight cells at first), but grows no further than the size bound needs.
    const std::size_t doubled = std::max<std::size_t>(size * 2, 8);
    // With 8 cells and a limit of 10 this gives 10; with a limit of 100 it gives 16. The size + 1
    // makes sure that growing adds at least one cell even when the limit is no larger than the
    // present size.
    const std::size_t room = std::min(most, std::max(size + 1, std::min(doubled, limit)));
    std::unique_ptr<RouteCell[]> larger{new (std::nothrow) RouteCell[room]};
    if (!larger) return false;
    // Only a table whose cells are all taken grows, and every taken cell is in the use order,
    // so the old cells are copied with their links carried over to the new places.
    auto moved = [this, &larger](const ListNode* node) -> ListNode* {
        return node == nullptr ? nullptr : &larger[number_of(node)].node;
    };
    for (std::size_t i = 0; i < size; ++i) {
        const RouteCell& from = cells_[i];
        RouteCell& to = larger[i];
        to.entry = from.entry;
        to.node.next = moved(from.node.next);
        to.node.previous = moved(from.node.previous);
        to.node.item = &to.entry;
    }
    // The list's ends are translated before the swap, while cells_ still holds the old cells their
    // numbers are worked out from.
    list->first = moved(list->first);
    list->last = moved(list->last);
    cells_.swap(larger);
    size_ = static_cast<std::uint32_t>(room);
    // Handing the new cells over from the highest down puts the lowest on top: after growing from
    // 8 to 16, cell 8 is taken next. The chain was empty before, so it ends in NO_CELL.
    for (std::size_t i = room; i-- > size;) give(static_cast<std::uint32_t>(i));
    return true;
}

namespace {

// Counts the change even when no observer is set, so changes can be used to notice that the table
// was altered.
void report(RoutingTable* table, const RouteEntry& entry, RouteEvent event) {
    ++table->changes;
    if (table->observer == nullptr) return;
    table->observer(entry.target, entry.next_hop, entry.expiry,
                    static_cast<std::int32_t>(entry.hops), entry.retries_left, event,
                    table->observer_data);
}

// Reports an entry's removal, then unlinks it and gives its cell back.
void drop(RoutingTable* table, ListNode* node) {
    const std::uint32_t number = table->cells.number_of(node);
    const RouteEntry& entry = table->cells[number].entry;
    // The order matters: the observer and the index both need the entry's target, which give
    // overwrites with the free chain's link.
    report(table, entry, ROUTE_REMOVED);
    table->cell_of_target.erase(entry.target);
    list_unlink(table->entries, node);
    table->cells.give(number);
}

bool is_pending(const RouteEntry& entry) { return entry.next_hop == UNASSIGNED_ID; }

// Returns a taken cell to the pool at the end of the scope, unless number has been set to NO_CELL
// because the table has taken the cell over.
struct CellReturn {
    RouteCells* cells;
    std::uint32_t number;
    ~CellReturn() {
        if (number != NO_CELL) cells->give(number);
    }
};

// Finds the entry for target and makes it the most recently used; null when there is none.
Result find_and_use(RoutingTable* table, std::int32_t target, RouteEntry** out) {
    *out = nullptr;
    const std::uint32_t number = table->cell_of_target.find(target);
    if (number == NO_CELL) return RES_SUCCESS;
    // The entry's node itself moves to the front: the same order as giving the entry a new
    // node there, and the index keeps naming its cell.
    RouteCell& cell = table->cells[number];
    list_relink_front(table->entries, &cell.node);
    *out = &cell.entry;
    return RES_SUCCESS;
}

// expiry = now + (L + ((r / 32767) x 0.1) x L), evaluated in exactly that order.
Result set_route_expiry(RoutingTable* table, RouteEntry* entry) {
    double now = 0.0;
    double lifetime = 0.0;
    std::int32_t draw = 0;
    if (Result r = timeline_now(table->timeline, &now); r != RES_SUCCESS) return r;
    if (Result r = sim_params_get_route_lifetime(table->params, &lifetime); r != RES_SUCCESS) {
        return r;
    }
    if (Result r = sim_params_draw_random(table->params, &draw); r != RES_SUCCESS) return r;
    // With a lifetime of 10 at time 5, a draw of 0 gives 15 and a draw of 32767 gives 16. The
    // spread keeps routes learned together from all expiring at once.
    entry->expiry = now + (lifetime + ((static_cast<double>(draw) / 32767.0) * 0.1) * lifetime);
    // The bound is only lowered here. When an entry's expiry moves later the bound may be too
    // early, which costs a needless walk but misses no expiry.
    table->earliest_route_expiry = std::min(table->earliest_route_expiry, entry->expiry);
    return RES_SUCCESS;
}

// Sets now + discovery_timeout and registers it so that the clock stops there.
Result set_discovery_deadline(RoutingTable* table, RouteEntry* entry) {
    double now = 0.0;
    double timeout = 0.0;
    if (Result r = timeline_now(table->timeline, &now); r != RES_SUCCESS) return r;
    if (Result r = sim_params_get_discovery_timeout(table->params, &timeout); r != RES_SUCCESS) {
        return r;
    }
    const double deadline = now + timeout;
    if (Result r = timeline_schedule_at(table->timeline, deadline, nullptr); r != RES_SUCCESS) {
        return r;
    }
    // Stored only once the timeline has accepted the time, so a refused deadline leaves the
    // entry's expiry as it was.
    entry->expiry = deadline;
    table->earliest_discovery_deadline = std::min(table->earliest_discovery_deadline, deadline);
    return RES_SUCCESS;
}

// Reports and frees every entry for which remove says so, first to last; the others keep their
// order.
template <class Remove>
Result remove_entries(RoutingTable* table, Remove remove) {
    for (ListNode* node = table->entries->first; node != nullptr;) {
        ListNode* next = node->next;  // read first: the node goes back to the pool
        if (remove(*list_item_as<RouteEntry>(node))) drop(table, node);
        node = next;
    }
    return RES_SUCCESS;
}

}  // namespace

Result routing_table_init(RoutingTable* table, SimParams* params, Timeline* timeline) {
    if (table == nullptr || params == nullptr || timeline == nullptr) return RES_INVALID_ARGUMENT;
    *table = RoutingTable{};
    table->params = params;
    table->timeline = timeline;
    // The table points into itself from here on, so an initialised record must not be copied or
    // moved to another address.
    table->entries = &table->entry_list;
    return list_init(table->entries);
}

Result routing_table_create(RoutingTable** handle, SimParams* params, Timeline* timeline) {
    if (handle == nullptr || params == nullptr || timeline == nullptr) return RES_INVALID_ARGUMENT;
    *handle = nullptr;
    std::unique_ptr<RoutingTable> owned{new (std::nothrow) RoutingTable{}};
    if (!owned) return RES_OUT_OF_MEMORY;
    if (Result r = routing_table_init(owned.get(), params, timeline); r != RES_SUCCESS) return r;
    *handle = owned.release();
    return RES_SUCCESS;
}

Result routing_table_set_observer(RoutingTable* table, RouteObserverFn observer, void* data) {
    if (table == nullptr) return RES_INVALID_ARGUMENT;
    table->observer = observer;
    table->observer_data = data;
    return RES_SUCCESS;
}

// Expects that target has no entry yet, as routing_table_discover and routing_table_learn check
// first. For a target already present, the index would name the new cell and the older entry would
// stay in the list, out of reach of a lookup.
Result routing_table_insert(RoutingTable* table, std::int32_t target, std::int32_t next_hop,
                            std::uint32_t hops) {
    if (table == nullptr) return RES_INVALID_ARGUMENT;
    std::int32_t max = 0;
    if (Result r = sim_params_get_routing_table_size(table->params, &max); r != RES_SUCCESS) {
        return r;
    }
    std::int32_t count = table->entries->count;
    // Drops the least recently used entries until one more fits: with a maximum of 3 and 3
    // entries, one goes. A maximum of 0 or less empties the table and is then refused, so max is
    // at least 1 below.
    while (count >= max) {
        if (table->entries->last == nullptr) return RES_INVALID_ARGUMENT;
        drop(table, table->entries->last);
        --count;
    }

    const std::uint32_t number = table->cells.take(table->entries, static_cast<std::size_t>(max));
    if (number == NO_CELL) return RES_OUT_OF_MEMORY;
    // Gives the cell back on every early return.
    CellReturn held{&table->cells, number};
    RouteCell& cell = table->cells[number];
    RouteEntry* entry = &cell.entry;
    entry->target = target;
    entry->next_hop = next_hop;
    entry->hops = hops;
    entry->retries_left = 0;
    if (next_hop == UNASSIGNED_ID) {
        if (Result r = set_discovery_deadline(table, entry); r != RES_SUCCESS) return r;
        if (Result r = sim_params_get_discovery_attempts(table->params, &entry->retries_left);
            r != RES_SUCCESS) {
            return r;
        }
    } else if (Result r = set_route_expiry(table, entry); r != RES_SUCCESS) {
        return r;
    }
    report(table, *entry, ROUTE_ADDED);
    try {
        table->cell_of_target.set(target, number);
    } catch (const std::bad_alloc&) {
        return RES_OUT_OF_MEMORY;
    }
    // Linked only after the last step that can return early, so the guard cannot give back a cell
    // that is in the use order. Clearing its number then leaves the cell with the table.
    list_link_front(table->entries, &cell.node);
    held.number = NO_CELL;
    return RES_SUCCESS;
}

Result routing_table_lookup(RoutingTable* table, std::int32_t target, std::int32_t* next_hop,
                            std::uint32_t* hops) {
    if (table == nullptr) return RES_INVALID_ARGUMENT;
    RouteEntry* entry = nullptr;
    if (Result r = find_and_use(table, target, &entry); r != RES_SUCCESS) return r;
    if (entry == nullptr) return RES_LIST_ITEM_NOT_FOUND;
    double now = 0.0;
    if (Result r = timeline_now(table->timeline, &now); r != RES_SUCCESS) return r;
    // Reporting the target as missing is what prompts a caller to search again. Once no retries
    // are left, the pending entry is found as usual, with UNASSIGNED_ID as its next hop, even
    // after its deadline.
    if (is_pending(*entry) && entry->retries_left > 0 && now >= entry->expiry) {
        return RES_LIST_ITEM_NOT_FOUND;  // the discovery is due to be repeated
    }
    if (hops != nullptr) *hops = entry->hops;
    if (next_hop != nullptr) *next_hop = entry->next_hop;
    return RES_SUCCESS;
}

// The first call adds a pending entry, and each later one spends a retry and sets a new deadline:
// with 3 attempts configured, the fourth repeat changes nothing. The deadline is not checked here;
// routing_table_lookup is what tells when a repeat is due. A target with a known route is left
// alone.
Result routing_table_discover(RoutingTable* table, std::int32_t target) {
    if (table == nullptr) return RES_INVALID_ARGUMENT;
    RouteEntry* entry = nullptr;
    if (Result r = find_and_use(table, target, &entry); r != RES_SUCCESS) return r;
    if (entry == nullptr) {
        return routing_table_insert(table, target, UNASSIGNED_ID,
                                    static_cast<std::uint32_t>(NO_HOPS_LIMIT));
    }
    if (!is_pending(*entry) || entry->retries_left <= 0) return RES_SUCCESS;
    entry->retries_left -= 1;
    if (Result r = set_discovery_deadline(table, entry); r != RES_SUCCESS) return r;
    report(table, *entry, ROUTE_UPDATED);
    return RES_SUCCESS;
}

Result routing_table_learn(RoutingTable* table, std::int32_t target, std::int32_t next_hop,
                           std::uint32_t hops) {
    if (table == nullptr) return RES_INVALID_ARGUMENT;
    RouteEntry* entry = nullptr;
    if (Result r = find_and_use(table, target, &entry); r != RES_SUCCESS) return r;
    if (entry == nullptr) return routing_table_insert(table, target, next_hop, hops);
    // For a stored route of 3 hops through 7, an offer of 2 hops replaces it, and so does one of 3
    // hops through 9. Another 3 hops through 7 changes nothing, so hearing the same route again
    // does not extend its expiry.
    const bool shorter = entry->hops > hops;
    const bool newer_equal = entry->hops == hops && entry->next_hop != next_hop;
    if (!shorter && !newer_equal) return RES_SUCCESS;
    entry->hops = hops;
    entry->next_hop = next_hop;
    if (Result r = set_route_expiry(table, entry); r != RES_SUCCESS) return r;
    report(table, *entry, ROUTE_UPDATED);
    return RES_SUCCESS;
}

Result routing_table_learn_from_packet(RoutingTable* table, const Packet* packet) {
    if (table == nullptr || packet == nullptr) return RES_INVALID_ARGUMENT;
    // The clamp keeps the reads inside the path array whatever length the packet carries.
    const std::int32_t length = std::clamp(packet->path_length, 0, PACKET_PATH_CAPACITY);
    for (std::int32_t i = 0; i < length; ++i) {
        // The path runs from the oldest station to the latest: with a length of 3, path[0] is 3
        // hops away and path[2] is 1. All of them are reached through the packet's source, the
        // station just heard.
        const auto hops = static_cast<std::uint32_t>(length - i);
        if (Result r = routing_table_learn(table, packet->path[static_cast<std::size_t>(i)],
                                           packet->source, hops);
            r != RES_SUCCESS) {
            return r;
        }
    }
    const auto hops_count = static_cast<std::uint32_t>(packet->hops_count);
    // A count above the path length means that from lies further back than the path tells: with 5
    // hops and a path of 3, from is learned at 5 hops.
    if (hops_count > static_cast<std::uint32_t>(length)) {
        return routing_table_learn(table, packet->from, packet->source, hops_count);
    }
    return RES_SUCCESS;
}

Result routing_table_expire(RoutingTable* table) {
    if (table == nullptr) return RES_INVALID_ARGUMENT;
    double now = 0.0;
    if (Result r = timeline_now(table->timeline, &now); r != RES_SUCCESS) return r;
    if (now < table->earliest_route_expiry) return RES_SUCCESS;  // nothing can be due yet
    // Gathered anew from the routes that stay, so after the walk the bound is exact again. Pending
    // entries are passed over, since their expiry is a discovery deadline and does not remove
    // them.
    double earliest = NO_ROUTE_EXPIRY;
    Result r = remove_entries(table, [now, &earliest](const RouteEntry& e) {
        if (is_pending(e)) return false;
        if (e.expiry <= now) return true;
        earliest = std::min(earliest, e.expiry);
        return false;
    });
    table->earliest_route_expiry = earliest;
    return r;
}

// Drops the routes that go through next_hop; given UNASSIGNED_ID it would drop the pending
// searches instead. The stored bounds need no update, because removing entries can only leave them
// too early.
Result routing_table_remove_via(RoutingTable* table, std::int32_t next_hop) {
    if (table == nullptr) return RES_INVALID_ARGUMENT;
    table->removal_next_hop = next_hop;
    return remove_entries(table, [table](const RouteEntry& e) {
        return e.next_hop == table->removal_next_hop;
    });
}

// Each removal is still reported to the observer, and the cells return to the pool for reuse
// rather than to the heap.
Result routing_table_clear(RoutingTable* table) {
    if (table == nullptr || table->entries == nullptr) return RES_INVALID_ARGUMENT;
    table->earliest_route_expiry = NO_ROUTE_EXPIRY;
    table->earliest_discovery_deadline = NO_ROUTE_EXPIRY;
    return remove_entries(table, [](const RouteEntry&) { return true; });
}

Result routing_table_fini(RoutingTable* table) {
    if (Result r = routing_table_clear(table); r != RES_SUCCESS) return r;
    // The list's header lives in the record: finishing the table empties it and lets go of it.
    if (Result r = list_clear(table->entries); r != RES_SUCCESS) return r;
    // A null list marks the table as finished: routing_table_clear refuses it from then on, and
    // with it a second call of this method.
    table->entries = nullptr;
    return RES_SUCCESS;
}

Result routing_table_destroy(RoutingTable** handle) {
    if (handle == nullptr || *handle == nullptr) return RES_INVALID_ARGUMENT;
    // When finishing fails, the handle keeps the table; otherwise it is set to null and the record
    // is freed on return.
    if (Result r = routing_table_fini(*handle); r != RES_SUCCESS) return r;
    std::unique_ptr<RoutingTable> owned{std::exchange(*handle, nullptr)};
    return RES_SUCCESS;
}

// Gives a time no later than the next change that can happen by itself, though possibly earlier,
// as the bounds may be. For example, at time 10 with searches due at 8 and 14 and a route bound of
// 12, the discovery bound moves from 8 to 14 and the result is 12. The route bound is not
// refreshed here; that is left to routing_table_expire.
double routing_table_next_change_time(RoutingTable* table, double now) {
    if (table->earliest_discovery_deadline <= now) {
        // The bound has come: find the next deadline still ahead. One whose time has come
        // changes nothing until an entry asks for its target, and a new entry lists the station.
        double next = NO_ROUTE_EXPIRY;
        for (const ListNode* node = table->entries->first; node != nullptr; node = node->next) {
            const auto* route = list_item_as<RouteEntry>(node);
            if (route->next_hop == UNASSIGNED_ID && route->retries_left > 0 &&
                route->expiry > now) {
                next = std::min(next, route->expiry);
            }
        }
        table->earliest_discovery_deadline = next;
    }
    return std::min(table->earliest_discovery_deadline, table->earliest_route_expiry);
}
