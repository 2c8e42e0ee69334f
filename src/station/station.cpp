/*
 * Builds, resets and tears down a simulated radio node and keeps the books of its transmit buffer.
 * A buffered packet lives in an entry from station_new_entry, is queued by station_link_entry and
 * ends in end_entry, which returns its bytes, reports the event and frees it. station_init leaves
 * the free byte count at 0; station_reset loads it from the parameters, and station_fini runs that
 * reset before destroying the components. Motion is lazy: the stored position belongs to
 * last_move_time until station_move brings it up to the clock.
 */
#include "station/station.h"

#include <cassert>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

namespace {

// Installed as the routing table's observer by station_set_routing_callback, with the station as
// data; it adds the station to the table's arguments and swaps in the user's own data pointer.
void relay_route_event(std::int32_t target, std::int32_t next_hop, double expiry,
                       std::int32_t hops, std::int32_t retries_left, std::int32_t event,
                       void* data) {
    auto* station = static_cast<Station*>(data);
    if (station->routing_callback == nullptr) return;
    station->routing_callback(station, target, next_hop, expiry, hops, retries_left, event,
                              station->routing_user_data);
}

void relay_traffic_event(TrafficItem* item, void* data) {
    auto* station = static_cast<Station*>(data);
    if (station->traffic_callback == nullptr) return;
    station->traffic_callback(station, item, station->traffic_user_data);
}

// Frees whatever components exist; used when initialisation stops half-way.
void free_components(Station* station) {
    // station_init starts from an empty Station, so a component it never reached is still null and
    // is skipped.
    if (station->traffic_schedule != nullptr) {
        (void)traffic_schedule_destroy(&station->traffic_schedule);
    }
    if (station->transmit_queue != nullptr) (void)list_destroy(&station->transmit_queue);
    if (station->routing_table != nullptr) (void)routing_table_destroy(&station->routing_table);
    station->buffer_cells.release();
}

}  // namespace

BufferEntry* station_new_entry(Station* station) {
    BufferCell* cell = station->buffer_cells.take();
    if (cell == nullptr) return nullptr;
    // Needed on every take: a free cell uses node.item as its link to the next free cell, while
    // queue walks read it to find the entry.
    cell->node.item = &cell->entry;
    return &cell->entry;
}

void station_free_entry(Station* station, BufferEntry* entry) {
    assert(station->buffer_cells.holds(buffer_cell_of(entry)) &&
           "an entry comes from its station's cells");
    station->buffer_cells.give(buffer_cell_of(entry));
}

// The entry must already hold its packet, which supplies the cell's address copies and decides the
// search request count. Byte accounting and buffer_changes are left to the caller.
void station_link_entry(Station* station, BufferEntry* entry, bool front) {
    BufferCell* cell = buffer_cell_of(entry);
    const Packet* packet = entry->packet;
    cell->to = packet->to;
    cell->destination = packet->destination;
    if (packet->type == PACKET_SEARCH_REQUEST) ++station->queued_search_requests;
    if (front) {
        list_link_front(station->transmit_queue, &cell->node);
    } else {
        list_link_back(station->transmit_queue, &cell->node);
    }
}

void station_unlink_entry(Station* station, BufferEntry* entry) {
    // Reads the type through the packet, so this must run before the packet is destroyed. The type
    // must not change while queued, or the count would drift from station_link_entry's increment.
    if (entry->packet->type == PACKET_SEARCH_REQUEST) --station->queued_search_requests;
    list_unlink(station->transmit_queue, &buffer_cell_of(entry)->node);
}

// Replaces the whole record without destroying components it may point to, so it must not be run
// on a station still in use.
Result station_init(Station* station, double velocity_x, double velocity_y, double x, double y,
                    Timeline* timeline, SimParams* params) {
    if (station == nullptr || timeline == nullptr || params == nullptr) {
        return RES_INVALID_ARGUMENT;
    }
    *station = Station{};
    station->id = UNASSIGNED_ID;
    station->velocity_x = velocity_x;
    station->velocity_y = velocity_y;
    station->position_x = x;
    station->position_y = y;
    station->initial_x = x;
    station->initial_y = y;
    station->params = params;
    station->timeline = timeline;
    Result r = routing_table_create(&station->routing_table, params, timeline);
    if (r == RES_SUCCESS) r = list_create(&station->transmit_queue);
    if (r == RES_SUCCESS) r = traffic_schedule_create(&station->traffic_schedule, timeline);
    if (r != RES_SUCCESS) free_components(station);
    return r;
}

Result station_create(Station** handle, double velocity_x, double velocity_y, double x, double y,
                      Timeline* timeline, SimParams* params) {
    if (handle == nullptr) return RES_INVALID_ARGUMENT;
    *handle = nullptr;
    std::unique_ptr<Station> owned{new (std::nothrow) Station{}};
    if (!owned) return RES_OUT_OF_MEMORY;
    if (Result r = station_init(owned.get(), velocity_x, velocity_y, x, y, timeline, params);
        r != RES_SUCCESS) {
        return r;
    }
    *handle = owned.release();
    return RES_SUCCESS;
}

Result station_fini(Station* station) {
    if (station == nullptr) return RES_INVALID_ARGUMENT;
    // The due times a reset registers are of no use to a station being destroyed: that they
    // could not be registered for lack of memory does not stop it.
    if (Result r = station_reset(station); r != RES_SUCCESS && r != RES_OUT_OF_MEMORY) return r;
    // The reset has to come first because it ends entries through the queue and the cells, which
    // must still exist then.
    if (Result r = traffic_schedule_destroy(&station->traffic_schedule); r != RES_SUCCESS) return r;
    if (Result r = list_destroy(&station->transmit_queue); r != RES_SUCCESS) return r;
    station->buffer_cells.release();
    return routing_table_destroy(&station->routing_table);
}

Result station_destroy(Station** handle) {
    if (handle == nullptr || *handle == nullptr) return RES_INVALID_ARGUMENT;
    if (Result r = station_fini(*handle); r != RES_SUCCESS) return r;
    // Reached only after station_fini succeeded: the caller's handle becomes null, and the record
    // is deleted when owned goes out of scope.
    std::unique_ptr<Station> owned{std::exchange(*handle, nullptr)};
    return RES_SUCCESS;
}

void station_clear_reception_slot(Station* station) {
    // With a share, the slot merely points at the share's packet, so it is cleared without
    // destroying the packet and only the hold is released. A station that is receiving nothing
    // takes the other branch, whose result is ignored.
    if (station->reception_share != nullptr) {
        station->reception_slot = nullptr;
        (void)packet_share_release(&station->reception_share);
    } else {
        (void)packet_destroy(&station->reception_slot);
    }
}

namespace {

// Ends an entry whether or not it is queued; unlinks it when it is.
void end_entry(Station* station, BufferEntry* entry, BufferEvent event, bool queued) {
    station->last_buffer_event = event;
    ++station->buffer_changes;
    std::uint32_t size = 0;
    (void)packet_size_on_air(entry->packet, &size);
    station->free_buffer_bytes += size;
    // The callback sees the bytes already given back, while the packet is still valid and a queued
    // entry still linked. The packet is destroyed right after, so the callback must not keep the
    // pointer.
    if (station->buffer_callback != nullptr) {
        station->buffer_callback(station, entry->packet, event, entry->attempts_left,
                                 entry->not_before, station->buffer_user_data);
    }
    if (queued) station_unlink_entry(station, entry);
    (void)packet_destroy(&entry->packet);
    station_free_entry(station, entry);
}

}  // namespace

void station_end_entry(Station* station, BufferEntry* entry, BufferEvent event) {
    end_entry(station, entry, event, true);
}

Result station_flush_buffer(Station* station) {
    if (station == nullptr) return RES_INVALID_ARGUMENT;
    station->last_buffer_event = BUFFER_FLUSHED;
    if (station->transmit_queue == nullptr) return RES_INVALID_ARGUMENT;
    station_end_entries_if(station, BUFFER_FLUSHED, [](const BufferEntry&) { return true; });
    return RES_SUCCESS;
}

Result station_reset(Station* station) {
    if (station == nullptr) return RES_INVALID_ARGUMENT;
    station->position_x = station->initial_x;
    station->position_y = station->initial_y;
    station_clear_reception_slot(station);
    // The exchange clears selected_entry before the callback runs, so the station never points at
    // an entry being freed. Passing false also keeps queued_search_requests right, since an entry
    // outside the queue is not counted in it.
    if (station->selected_entry != nullptr) {
        // A selected entry left over is not queued: it was taken out of the queue, or never
        // put into it.
        end_entry(station, std::exchange(station->selected_entry, nullptr), BUFFER_FLUSHED,
                  false);
    }
    // Both ends lie before time 0, where last_move_time restarts, so at time 0 they are already
    // past.
    station->busy_until = -1.0;
    station->reception_end = -1.0;
    station->receiving = 0;
    station->transmitting = 0;
    station->next_sequence = 0;
    station->last_buffer_event = BUFFER_FLUSHED;
    station->last_move_time = 0.0;
    if (Result r = routing_table_clear(station->routing_table); r != RES_SUCCESS) return r;
    // A due time left off the time line for lack of memory is reported once the rest of the
    // reset is done, so that the station is still emptied.
    const Result restarted = traffic_schedule_restart(station->traffic_schedule);
    if (restarted != RES_SUCCESS && restarted != RES_OUT_OF_MEMORY) return restarted;
    if (Result r = station_flush_buffer(station); r != RES_SUCCESS) return r;
    std::int32_t buffer_size = 0;
    if (Result r = sim_params_get_buffer_size(station->params, &buffer_size); r != RES_SUCCESS) {
        return r;
    }
    // Overwrites the count instead of adding to it, as the flush has already returned the entries'
    // bytes. With 1000 bytes configured the result is 1000 whatever stood there before, and a size
    // changed in the parameters takes effect here.
    station->free_buffer_bytes = static_cast<std::uint32_t>(buffer_size);
    return restarted;
}

Result station_get_id(const Station* station, std::int32_t* out) {
    if (station == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    *out = station->id;
    return RES_SUCCESS;
}

Result station_set_id(Station* station, std::int32_t id) {
    if (station == nullptr) return RES_INVALID_ARGUMENT;
    station->id = id;
    return RES_SUCCESS;
}

Result station_get_position(const Station* station, double* x, double* y) {
    if (station == nullptr || x == nullptr || y == nullptr) return RES_INVALID_ARGUMENT;
    *x = station->position_x;
    *y = station->position_y;
    return RES_SUCCESS;
}

Result station_set_position(Station* station, double x, double y) {
    if (station == nullptr) return RES_INVALID_ARGUMENT;
    station->position_x = x;
    station->position_y = y;
    // Without this the next station_reset would return the station to its old start.
    // last_move_time is unchanged, so the next move still covers the time since the last one.
    station->initial_x = x;
    station->initial_y = y;
    return RES_SUCCESS;
}

Result station_get_velocity(const Station* station, double* velocity_x, double* velocity_y) {
    if (station == nullptr || velocity_x == nullptr || velocity_y == nullptr) {
        return RES_INVALID_ARGUMENT;
    }
    *velocity_x = station->velocity_x;
    *velocity_y = station->velocity_y;
    return RES_SUCCESS;
}

Result station_set_velocity(Station* station, double velocity_x, double velocity_y) {
    if (station == nullptr) return RES_INVALID_ARGUMENT;
    // Applies to the whole time since last_move_time, not just from now on; calling station_move
    // first settles the stretch travelled at the old velocity.
    station->velocity_x = velocity_x;
    station->velocity_y = velocity_y;
    return RES_SUCCESS;
}

Result station_get_free_buffer(const Station* station, std::uint32_t* out) {
    if (station == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    *out = station->free_buffer_bytes;
    return RES_SUCCESS;
}

Result station_is_transmitting(const Station* station, std::int32_t* out) {
    if (station == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    *out = station->transmitting;
    return RES_SUCCESS;
}

Result station_position_at(const Station* station, double time, double* x, double* y) {
    if (station == nullptr || x == nullptr || y == nullptr) return RES_INVALID_ARGUMENT;
    // With position_x 10, velocity_x 2 and last_move_time 3, time 5 gives dt 2 and x 14. An
    // earlier time than the last move gives a negative dt and a point further back on the line.
    const double dt = time - station->last_move_time;
    *x = station->position_x + station->velocity_x * dt;
    *y = station->position_y + station->velocity_y * dt;
    return RES_SUCCESS;
}

Result station_move(Station* station) {
    if (station == nullptr) return RES_INVALID_ARGUMENT;
    double now = 0.0;
    if (Result r = timeline_now(station->timeline, &now); r != RES_SUCCESS) return r;
    double x = 0.0;
    double y = 0.0;
    // Computed into locals, so a failure leaves the station untouched. Position and last_move_time
    // must then change together: updating the position alone would count the same stretch again at
    // the next move.
    if (Result r = station_position_at(station, now, &x, &y); r != RES_SUCCESS) return r;
    station->last_move_time = now;
    station->position_x = x;
    station->position_y = y;
    return RES_SUCCESS;
}

Result station_is_in_area(const Station* station, std::int32_t* out) {
    if (station == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    double width = 0.0;
    double height = 0.0;
    if (Result r = sim_params_get_area(station->params, &width, &height); r != RES_SUCCESS) {
        return r;
    }
    // A width of 200 gives bounds of -100 and 100, so x = 100 is inside and 100.5 is not. The
    // stored position is tested, which is only as current as the last station_move.
    const double half_width = width / 2.0;
    const double half_height = height / 2.0;
    *out = station_area_contains(half_width, half_height, station->position_x,
                                 station->position_y)
               ? 1
               : 0;
    return RES_SUCCESS;
}

Result station_is_in_range(const Station* station, const Station* other, std::int32_t* out) {
    if (station == nullptr || other == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    double range = 0.0;
    // The range comes from the first station's parameters, not the other's. Comparing squares
    // avoids a root: offsets of 3 and 4 with a range of 5 give 25 <= 25, which is in range.
    if (Result r = sim_params_range(station->params, &range); r != RES_SUCCESS) return r;
    *out = station_range_contains(station->position_x, station->position_y, other->position_x,
                                  other->position_y, range * range)
               ? 1
               : 0;
    return RES_SUCCESS;
}

Result station_set_buffer_callback(Station* station, StationBufferFn callback, void* data) {
    if (station == nullptr) return RES_INVALID_ARGUMENT;
    // No relay is needed here, since end_entry has the station at hand and calls this directly;
    // null turns the reports off.
    station->buffer_callback = callback;
    station->buffer_user_data = data;
    return RES_SUCCESS;
}

Result station_set_routing_callback(Station* station, StationRoutingFn callback, void* data) {
    if (station == nullptr) return RES_INVALID_ARGUMENT;
    station->routing_callback = callback;
    station->routing_user_data = data;
    // The table is given the station's address as observer data, so the record must stay in place
    // while a callback is set. A null callback removes the observer itself rather than leaving the
    // relay to drop each event.
    if (callback != nullptr) {
        return routing_table_set_observer(station->routing_table, relay_route_event, station);
    }
    return routing_table_set_observer(station->routing_table, nullptr, nullptr);
}

Result station_set_traffic_callback(Station* station, StationTrafficFn callback, void* data) {
    if (station == nullptr) return RES_INVALID_ARGUMENT;
    station->traffic_callback = callback;
    station->traffic_user_data = data;
    // As with routing, the relay is installed only while there is a user callback to pass events
    // to.
    if (callback != nullptr) {
        return traffic_schedule_set_callback(station->traffic_schedule, relay_traffic_event,
                                             station);
    }
    return traffic_schedule_set_callback(station->traffic_schedule, nullptr, nullptr);
}

Result station_schedule_traffic(Station* station, Packet* packet, double due_time) {
    // On this early return the packet stays with the caller; past it, the schedule owns the packet
    // even if adding fails.
    if (station == nullptr || packet == nullptr) return RES_INVALID_ARGUMENT;
    return traffic_schedule_add(station->traffic_schedule, packet, due_time);
}

Result station_mark_delivered(Station* station, const Packet* packet) {
    if (station == nullptr || packet == nullptr) return RES_INVALID_ARGUMENT;
    return traffic_schedule_mark_delivered(station->traffic_schedule, packet);
}

Result station_write_traffic(const Station* station, std::FILE* file) {
    if (station == nullptr || file == nullptr) return RES_INVALID_ARGUMENT;
    return traffic_schedule_write(station->traffic_schedule, file);
}
