// Station: one simulated radio node. It moves in a straight line and owns its routing table,
// transmit buffer, traffic schedule and reception slot; it borrows the clock and the parameters.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/list.h"
#include "core/result.h"
#include "core/slab_pool.h"
#include "sim/packet.h"
#include "sim/sim_params.h"
#include "sim/timeline.h"
#include "station/routing_table.h"
#include "station/traffic_schedule.h"

enum BufferEvent : std::int32_t {
    BUFFER_QUEUED = 0,
    BUFFER_ACKNOWLEDGED = 2,
    BUFFER_GIVEN_UP = 4,
    BUFFER_DISCARDED = 5,
    BUFFER_FLUSHED = 6,
};

// One packet in the transmit buffer.
struct BufferEntry {
    Packet* packet = nullptr;  // owned
    std::int32_t attempts_left = 0;
    double not_before = 0.0;  // earliest time of the next transmission
    std::int32_t final = 0;   // the next transmission hands over the packet itself
};

// A queued entry beside its list node, in one cache line, so that a walk of the queue fetches
// one line per entry rather than a node, then its entry, then its packet. While the entry is
// queued the cell also holds its packet's to and destination: nothing but a selection pass
// writes those fields of a queued packet, and the pass writes both copies.
struct alignas(64) BufferCell {
    BufferEntry entry;  // first: an entry's address is its cell's
    ListNode node;      // its item is the entry; on the free list, the next free cell
    std::int32_t to = 0;
    std::int32_t destination = 0;
};
static_assert(sizeof(BufferCell) == 64);

// BufferCells: a station's own storage of entry cells, so that a station's entries sit together
// and keep their addresses while they live (a selected entry and the walks hold them). Most
// stations queue a few entries at a time: the first block is one of four cells. Once no entry
// lives, every block but the first goes back to the heap, so that a station keeps no more than a
// few cells of a queue it no longer has.
using BufferCells = ShapedSlabPool<BufferCell, SlabShape{4, 64, true}>;

inline BufferCell* buffer_cell_of(BufferEntry* entry) {
    return reinterpret_cast<BufferCell*>(entry);
}
inline const BufferCell* buffer_cell_of(const BufferEntry* entry) {
    return reinterpret_cast<const BufferCell*>(entry);
}

struct Station;

// buffer(station, packet, event, attempts_left, not_before, data)
using StationBufferFn = void (*)(Station* station, Packet* packet, std::int32_t event,
                                 std::int32_t attempts_left, double not_before, void* data);
// routing(station, target, next_hop, expiry, hops, retries_left, event, data)
using StationRoutingFn = void (*)(Station* station, std::int32_t target, std::int32_t next_hop,
                                  double expiry, std::int32_t hops, std::int32_t retries_left,
                                  std::int32_t event, void* data);
using StationTrafficFn = void (*)(Station* station, TrafficItem* item, void* data);

struct Station {
    std::int32_t id = UNASSIGNED_ID;
    double velocity_x = 0.0;
    double velocity_y = 0.0;
    double position_x = 0.0;
    double position_y = 0.0;
    double initial_x = 0.0;
    double initial_y = 0.0;
    RoutingTable* routing_table = nullptr;       // owned
    LinkedList* transmit_queue = nullptr;        // of BufferEntry, owned with entries and packets
    TrafficSchedule* traffic_schedule = nullptr;  // owned
    SimParams* params = nullptr;                 // lent
    Timeline* timeline = nullptr;                // lent
    double busy_until = 0.0;
    double reception_end = 0.0;
    BufferEntry* selected_entry = nullptr;  // set only during a selection pass
    // The packet being received: a copy the station owns or, while reception_share is set, the
    // packet of that share, which the station holds (never frees) until the reception is over.
    Packet* reception_slot = nullptr;
    SharedPacket* reception_share = nullptr;
    std::int32_t receiving = 0;
    std::int32_t transmitting = 0;
    // The fast engine tells a selection pass that changed nothing from the four counters
    // next_sequence, free_buffer_bytes, buffer_changes and the routing table's changes (its
    // skip S4): whatever a pass can change must show in one of them.
    std::int32_t next_sequence = 0;
    std::uint32_t free_buffer_bytes = 0;
    double last_move_time = 0.0;
    StationTrafficFn traffic_callback = nullptr;
    void* traffic_user_data = nullptr;
    StationRoutingFn routing_callback = nullptr;
    void* routing_user_data = nullptr;
    StationBufferFn buffer_callback = nullptr;
    void* buffer_user_data = nullptr;
    std::int32_t last_buffer_event = BUFFER_QUEUED;
    // Counts every entry queued or ended, so that a caller can tell whether a selection pass
    // changed the queue (the fast engine's skip S4 rests on it).
    std::uint64_t buffer_changes = 0;
    BufferCells buffer_cells;  // where the queued and selected entries live
    // Queued entries whose packet is a Search request: a pass reads no packet's type while
    // there are none.
    std::uint32_t queued_search_requests = 0;
};

// On a failure nothing is left allocated and the handle stays null.
Result station_create(Station** handle, double velocity_x, double velocity_y, double x, double y,
                      Timeline* timeline, SimParams* params);
Result station_init(Station* station, double velocity_x, double velocity_y, double x, double y,
                    Timeline* timeline, SimParams* params);
// Resets the station (with every report that makes), then destroys its components and the
// record. On a failure the record is not freed.
Result station_destroy(Station** handle);
Result station_fini(Station* station);
Result station_reset(Station* station);

Result station_get_id(const Station* station, std::int32_t* out);
Result station_set_id(Station* station, std::int32_t id);
Result station_get_position(const Station* station, double* x, double* y);
// Moves both the current and the initial position.
Result station_set_position(Station* station, double x, double y);
Result station_get_velocity(const Station* station, double* velocity_x, double* velocity_y);
Result station_set_velocity(Station* station, double velocity_x, double velocity_y);
Result station_get_free_buffer(const Station* station, std::uint32_t* out);
Result station_is_transmitting(const Station* station, std::int32_t* out);

// Where the straight-line move from the last position reaches at the given time, rounded as
// station_move rounds it: a move at that time lands exactly there.
Result station_position_at(const Station* station, double time, double* x, double* y);
// Advances the position in a straight line up to the current time.
Result station_move(Station* station);
// The area test and the range test, written once: every engine decides with these same
// expressions, so that its decisions agree with the station's to the last bit.
// Inside the area of the given half sizes centred on the origin, bounds included.
inline bool station_area_contains(double half_width, double half_height, double x, double y) {
    return -half_width <= x && x <= half_width && -half_height <= y && y <= half_height;
}
// Within range_squared of each other; a point is always within its own range.
inline bool station_range_contains(double x, double y, double other_x, double other_y,
                                   double range_squared) {
    const double dx = x - other_x;
    const double dy = y - other_y;
    return dx * dx + dy * dy <= range_squared;
}

// 1 inside the area centred on the origin, bounds included (station_area_contains).
Result station_is_in_area(const Station* station, std::int32_t* out);
// 1 when dx*dx + dy*dy <= range*range (station_range_contains); a station is always in its
// own range.
Result station_is_in_range(const Station* station, const Station* other, std::int32_t* out);

Result station_set_buffer_callback(Station* station, StationBufferFn callback, void* data);
Result station_set_routing_callback(Station* station, StationRoutingFn callback, void* data);
Result station_set_traffic_callback(Station* station, StationTrafficFn callback, void* data);

// The schedule takes the packet whenever station and packet are given, also on failure.
Result station_schedule_traffic(Station* station, Packet* packet, double due_time);
Result station_mark_delivered(Station* station, const Packet* packet);
Result station_write_traffic(const Station* station, std::FILE* file);
// Ends every queued entry, front to back, with BUFFER_FLUSHED.
Result station_flush_buffer(Station* station);

// Empties the reception slot: frees the copy it owns, or drops its hold of a shared packet.
void station_clear_reception_slot(Station* station);

// Ends a queued buffer entry with an event: gives its bytes back, reports it, unlinks it from
// the queue and frees it with its packet.
void station_end_entry(Station* station, BufferEntry* entry, BufferEvent event);

// A new all-zero entry from the station's cells, not queued; null when no memory is left.
BufferEntry* station_new_entry(Station* station);
// Gives back to the station's cells an entry from station_new_entry that is not queued (its
// packet is the caller's).
void station_free_entry(Station* station, BufferEntry* entry);
// Queues an entry taken from station_new_entry, with its packet, at the front or the back.
void station_link_entry(Station* station, BufferEntry* entry, bool front);
// Takes a queued entry, whose packet it still holds, out of the queue; it stays allocated.
void station_unlink_entry(Station* station, BufferEntry* entry);

// Calls visit(entry) for every queued entry, front to back. Each successor is read before visit
// runs, so that visit may end or unlink its entry, and an entry queued at the back while the
// last one is visited is not visited.
template <class Visit>
void station_for_each_queued(Station* station, Visit visit) {
    for (ListNode* node = station->transmit_queue->first; node != nullptr;) {
        ListNode* next = node->next;
        visit(static_cast<BufferEntry*>(node->item));
        node = next;
    }
}

// Ends with the event, front to back, every queued entry for which end(entry) is true
// (station_for_each_queued).
template <class End>
void station_end_entries_if(Station* station, BufferEvent event, End end) {
    station_for_each_queued(station, [station, event, &end](BufferEntry* entry) {
        if (end(static_cast<const BufferEntry&>(*entry))) {
            station_end_entry(station, entry, event);
        }
    });
}
