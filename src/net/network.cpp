/*
 * Keeps the registry of stations twice, as a list sorted by unsigned id and as a map from id to
 * list node; adding and removing a station change both, so that a lookup need not walk the list.
 * An engine may hold newer station state than the records, so code that changes the registry or
 * the path loss table has it released, and a position query asks it to update that one station. A
 * run starts with network_prepare, which resets the clock, the stations and the statistics and
 * then loads the table.
 */
#include "net/network.h"

#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <utility>

#include "core/list_typed.h"
#include "net/path_loss.h"
#include "stats/statistics.h"

namespace {

// Ids are ordered as unsigned, so negative ones come after the rest: -1 becomes 4294967295, the
// largest key.
std::uint32_t unsigned_id(const Station* station) {
    return static_cast<std::uint32_t>(station->id);
}

int compare_station_ids(const void* item, const void* other, void* /*context*/) {
    const std::uint32_t a = unsigned_id(static_cast<const Station*>(item));
    const std::uint32_t b = unsigned_id(static_cast<const Station*>(other));
    // Gives -1, 0 or 1 without subtracting, as the difference of two unsigned ids can wrap or not
    // fit an int.
    return (a > b) - (a < b);
}

void notify_station(const Network* network, Station* station, StationEvent event) {
    if (network->station_hook != nullptr) {
        network->station_hook(station, event, network->station_hook_data);
    }
}

void forward_route_event(Station* station, std::int32_t target, std::int32_t next_hop,
                         double expiry, std::int32_t hops, std::int32_t retries_left,
                         std::int32_t event, void* data) {
    const auto* network = static_cast<const Network*>(data);
    // The hook is read at call time, so one set after the station was added still hears of its
    // routes.
    if (network->route_hook == nullptr) return;
    network->route_hook(station, target, next_hop, expiry, hops, retries_left, event,
                        network->route_hook_data);
}

// Traffic events always reach the statistics: the report's traffic figures come from here.
void forward_traffic_event(Station* station, TrafficItem* item, void* data) {
    auto* network = static_cast<Network*>(data);
    if (network->traffic_hook != nullptr) {
        network->traffic_hook(station, item, network->traffic_hook_data);
    }
    (void)statistics_count_traffic_event(network->statistics, item);
}

void forward_buffer_event(Station* station, Packet* packet, std::int32_t event,
                          std::int32_t attempts_left, double not_before, void* data) {
    const auto* network = static_cast<const Network*>(data);
    if (network->buffer_hook == nullptr) return;
    network->buffer_hook(station, packet, event, attempts_left, not_before,
                         network->buffer_hook_data);
}

// Every hook is a function and its user data, stored together; a null function disables it.
template <class Hook>
Result set_hook(Network* network, Hook Network::*hook_field, void* Network::*data_field, Hook hook,
                void* data) {
    if (network == nullptr) return RES_INVALID_ARGUMENT;
    network->*hook_field = hook;
    network->*data_field = data;
    return RES_SUCCESS;
}

// Files list their stations in ascending id order and ids are given out in ascending order:
// an id past the largest one needs no search.
bool after_every_id(const Network* network, std::uint32_t id) {
    const auto& index = network->station_index;
    // The map is ordered, so its last key is the largest: with 0, 1 and 5 registered, 6 is past
    // them and 3 is not.
    return index.empty() || id > std::prev(index.end())->first;
}

void release_engine(Network* network) {
    // Called before stations are destroyed or the table is swapped, while the engine can still
    // write its state back.
    if (network->engine_link.release != nullptr) {
        network->engine_link.release(network->engine_link.engine);
    }
}

bool id_taken(const Network* network, std::int32_t id) {
    const auto key = static_cast<std::uint32_t>(id);
    return !after_every_id(network, key) && network->station_index.contains(key);
}

// The place the sorted insertion with the unique flag finds: before the first larger id, or at
// the end; an equal id is refused.
Result insert_station(Network* network, Station* station) {
    const std::uint32_t id = unsigned_id(station);
    auto& index = network->station_index;
    // With 2, 5 and 9 registered, both 5 and 7 find 9 as the first larger id. The entry before it
    // is 5, which refuses the 5 and lets the 7 in ahead of 9.
    const auto later = after_every_id(network, id) ? index.end() : index.upper_bound(id);
    if (later != index.begin() && std::prev(later)->first == id) return RES_ITEM_NOT_UNIQUE;
    LinkedList* list = network->stations->list;
    Result r = later != index.end() ? list_insert_before(list, later->second, station)
                                    : list_push_back(list, station);
    if (r != RES_SUCCESS) return r;
    // The insertions hand back no node, so the new one is found by its place: just before the
    // larger id, or at the tail.
    ListNode* node = later != index.end() ? later->second->previous : list->last;
    try {
        // If the map cannot grow, the list entry is taken out again, so that list and index keep
        // holding the same stations.
        index.emplace_hint(later, id, node);
    } catch (const std::bad_alloc&) {
        (void)list_remove(list, node);
        return RES_OUT_OF_MEMORY;
    }
    while (id_taken(network, network->free_id_hint)) ++network->free_id_hint;
    // The loop has moved the hint past ids taken in a row: with 0, 1 and 3 registered it stood at
    // 2, and adding 2 takes it to 4.
    return RES_SUCCESS;
}

}  // namespace

// Overwrites the record without freeing what it held, so it must not be called on a network in
// use.
Result network_init(Network* network, SimParams* params, Timeline* timeline) {
    if (network == nullptr || params == nullptr) return RES_INVALID_ARGUMENT;
    *network = Network{};
    if (Result r = ordered_list_create(&network->stations, compare_station_ids, network);
        r != RES_SUCCESS) {
        return r;
    }
    if (Result r = statistics_create(&network->statistics); r != RES_SUCCESS) {
        (void)ordered_list_destroy(&network->stations);
        return r;
    }
    network->params = params;
    network->timeline = timeline;
    return RES_SUCCESS;
}

Result network_create(Network** handle, SimParams* params, Timeline* timeline) {
    if (handle == nullptr || params == nullptr) return RES_INVALID_ARGUMENT;
    *handle = nullptr;
    std::unique_ptr<Network> owned{new (std::nothrow) Network{}};
    if (!owned) return RES_OUT_OF_MEMORY;
    // On failure owned frees the record and the handle stays null.
    if (Result r = network_init(owned.get(), params, timeline); r != RES_SUCCESS) return r;
    *handle = owned.release();
    return RES_SUCCESS;
}

Result network_clear(Network* network) {
    if (network == nullptr) return RES_INVALID_ARGUMENT;
    release_engine(network);
    LinkedList* stations = network->stations->list;
    while (stations->first != nullptr) {
        ListNode* node = stations->first;
        auto* station = list_item_as<Station>(node);
        // Read now, because the index entry is erased after the station is gone.
        const std::uint32_t id = unsigned_id(station);
        // Told before the destruction, while the hook can still read the station.
        notify_station(network, station, STATION_REMOVED);
        if (Result r = station_destroy(&station); r != RES_SUCCESS) return r;
        network->station_index.erase(id);
        if (Result r = list_remove(stations, node); r != RES_SUCCESS) return r;
    }
    network->free_id_hint = 0;
    if (network->timeline != nullptr) {
        if (Result r = timeline_reset(network->timeline); r != RES_SUCCESS) return r;
    }
    if (Result r = statistics_clear(network->statistics); r != RES_SUCCESS) return r;
    // A count of -1 makes a step report the end of the timeline until network_prepare sets a new
    // one.
    network->active_count = -1;
    network->last_notify_time = 0.0;
    return RES_SUCCESS;
}

Result network_fini(Network* network) {
    if (network == nullptr) return RES_INVALID_ARGUMENT;
    // Goes first, since it walks the registry and clears the statistics that are destroyed next.
    if (Result r = network_clear(network); r != RES_SUCCESS) return r;
    if (Result r = statistics_destroy(&network->statistics); r != RES_SUCCESS) return r;
    if (Result r = ordered_list_destroy(&network->stations); r != RES_SUCCESS) return r;
    if (network->path_loss != nullptr) {
        if (Result r = path_loss_destroy(&network->path_loss); r != RES_SUCCESS) return r;
    }
    delete[] std::exchange(network->path_loss_file, nullptr);
    return RES_SUCCESS;
}

Result network_destroy(Network** handle) {
    if (handle == nullptr || *handle == nullptr) return RES_INVALID_ARGUMENT;
    // The handle is emptied after success alone: if this fails, the caller still holds the
    // network.
    if (Result r = network_fini(*handle); r != RES_SUCCESS) return r;
    std::unique_ptr<Network> owned{std::exchange(*handle, nullptr)};
    return RES_SUCCESS;
}

Result network_add_station(Network* network, Station* station) {
    if (network == nullptr || station == nullptr) return RES_INVALID_ARGUMENT;
    std::int32_t id = 0;
    if (Result r = station_get_id(station, &id); r != RES_SUCCESS) return r;
    // The id must be settled before the insertion, which sorts by it.
    if (id == UNASSIGNED_ID) {
        if (Result r = station_set_id(station, network_next_free_id(network)); r != RES_SUCCESS) {
            return r;
        }
    }
    if (Result r = insert_station(network, station); r != RES_SUCCESS) return r;
    // Comes after the insertion, so a refused station costs the engine nothing; its state is
    // dropped because it was built without the newcomer.
    release_engine(network);
    notify_station(network, station, STATION_ADDED);
    if (Result r = station_set_routing_callback(station, forward_route_event, network);
        r != RES_SUCCESS) {
        return r;
    }
    if (Result r = station_set_traffic_callback(station, forward_traffic_event, network);
        r != RES_SUCCESS) {
        return r;
    }
    return station_set_buffer_callback(station, forward_buffer_event, network);
}

Result network_remove_station(Network* network, Station* station) {
    if (network == nullptr || station == nullptr) return RES_INVALID_ARGUMENT;
    ListNode* node = nullptr;
    const std::int32_t id = station->id;
    // An unknown id returns here, before the engine is released or a hook hears of a removal.
    if (Result r = network_find_station_node(network, id, &node); r != RES_SUCCESS) return r;
    release_engine(network);
    notify_station(network, station, STATION_REMOVED);
    Station* doomed = station;
    if (Result r = station_destroy(&doomed); r != RES_SUCCESS) return r;
    network->station_index.erase(static_cast<std::uint32_t>(id));
    // With 0 to 4 registered the hint is 5, and removing 2 brings it down to 2. Negative ids lie
    // outside the hint's range and leave it alone.
    if (id >= 0 && id < network->free_id_hint) network->free_id_hint = id;
    return ordered_list_remove(network->stations, node);
}

Result network_find_station_node(const Network* network, std::int32_t id, ListNode** out) {
    if (network == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    // The same cast as in insert_station, so negative ids are found too.
    const auto found = network->station_index.find(static_cast<std::uint32_t>(id));
    if (found == network->station_index.end()) {
        *out = nullptr;
        return RES_LIST_ITEM_NOT_FOUND;
    }
    *out = found->second;
    return RES_SUCCESS;
}

Result network_get_station(const Network* network, std::int32_t id, Station** out) {
    if (network == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    ListNode* node = nullptr;
    // When the id is unknown, out is left as it was, unlike in network_find_station_node, which
    // sets it to null.
    if (Result r = network_find_station_node(network, id, &node); r != RES_SUCCESS) return r;
    *out = list_item_as<Station>(node);
    return RES_SUCCESS;
}

Result network_for_each_station(const Network* network, ListVisitFn visit, void* context) {
    if (network == nullptr || visit == nullptr) return RES_INVALID_ARGUMENT;
    return ordered_list_for_each(network->stations, visit, context);
}

std::int32_t network_next_free_id(const Network* network) {
    // Every id below the hint is taken, so the walk of the registry from id 0 would only
    // confirm them one by one.
    std::int32_t candidate = network->free_id_hint;
    while (id_taken(network, candidate)) ++candidate;
    return candidate;
}

std::int32_t network_id_after_last(const Network* network) {
    const ListNode* last = network->stations->list->last;
    if (last == nullptr) return 0;
    // Wraps instead of overflowing for the largest id.
    return static_cast<std::int32_t>(unsigned_id(list_item_as<Station>(last)) + 1u);
}

Result network_in_range(const Network* network, const Station* a, const Station* b,
                        std::int32_t* out) {
    if (network == nullptr || a == nullptr || b == nullptr || out == nullptr) {
        return RES_INVALID_ARGUMENT;
    }
    // A failed lookup is returned as it is; the distance test does not step in for a loaded table.
    if (network->path_loss != nullptr) {
        return path_loss_lookup(network->path_loss, a->id, b->id, out);
    }
    return station_is_in_range(a, b, out);
}

Result network_station_position(Network* network, Station* station, double time, double* x,
                                double* y, std::int32_t* inside) {
    if (network == nullptr || station == nullptr || x == nullptr || y == nullptr) {
        return RES_INVALID_ARGUMENT;
    }
    // Must come first: the area test and the position below are read from the record.
    if (network->engine_link.update_station != nullptr) {
        network->engine_link.update_station(network->engine_link.engine, station);
    }
    std::int32_t in_area = 0;
    if (Result r = station_is_in_area(station, &in_area); r != RES_SUCCESS) return r;
    if (inside != nullptr) *inside = in_area;
    if (in_area == 0 || network->path_loss != nullptr) return station_get_position(station, x, y);
    return station_position_at(station, time, x, y);
}

Result network_set_station_velocity(Network* network, Station* station, double velocity_x,
                                    double velocity_y) {
    if (network == nullptr || station == nullptr) return RES_INVALID_ARGUMENT;
    const NetworkEngineLink& link = network->engine_link;
    // Without an engine link the record holds the motion itself, so the velocity goes straight
    // into it.
    if (Result r = link.set_velocity != nullptr
                       ? link.set_velocity(link.engine, station, velocity_x, velocity_y)
                       : station_set_velocity(station, velocity_x, velocity_y);
        r != RES_SUCCESS) {
        return r;
    }
    // Reached after success alone, so a refused change is not announced.
    if (network->motion_hook != nullptr) {
        network->motion_hook(station, STATION_UPDATED, network->motion_hook_data);
    }
    return RES_SUCCESS;
}

Result network_get_statistics(const Network* network, Statistics** out) {
    if (network == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    *out = network->statistics;
    return RES_SUCCESS;
}

Result network_set_path_loss_file(Network* network, const char* name) {
    if (network == nullptr) return RES_INVALID_ARGUMENT;
    // The old copy goes before name is read, so name must not point into it. It also goes when
    // name is null, which is how a name is cleared.
    delete[] std::exchange(network->path_loss_file, nullptr);
    if (name == nullptr) return RES_SUCCESS;
    const std::size_t length = std::strlen(name);
    char* copy = new (std::nothrow) char[length + 1];
    if (copy == nullptr) return RES_SUCCESS;  // the run falls back to the distance test
    std::memcpy(copy, name, length + 1);
    network->path_loss_file = copy;
    return RES_SUCCESS;
}

Result network_prepare(Network* network) {
    if (network == nullptr) return RES_INVALID_ARGUMENT;
    // Comes before the stations are reset: state written back later would put old positions over
    // the reset ones.
    if (network->engine_link.restart != nullptr) {
        network->engine_link.restart(network->engine_link.engine);
    }
    if (Result r = timeline_reset(network->timeline); r != RES_SUCCESS) return r;
    for (ListNode* node = network->stations->list->first; node != nullptr; node = node->next) {
        auto* station = list_item_as<Station>(node);
        // A reset's failures are passed over, but a station left without its traffic for lack
        // of memory is not the run that was asked for.
        const Result reset = station_reset(station);
        notify_station(network, station, STATION_UPDATED);
        if (Result r = result_only_out_of_memory(reset); r != RES_SUCCESS) return r;
    }
    if (Result r = statistics_reset_for_run(network->statistics); r != RES_SUCCESS) return r;
    if (Result r = network_load_path_loss(network); r != RES_SUCCESS) return r;
    // 2 is the smallest count a step lets through; the step then counts afresh.
    network->active_count = 2;  // the first step always runs
    network->last_notify_time = 0.0;
    return RES_SUCCESS;
}

Result network_load_path_loss(Network* network) {
    if (network == nullptr) return RES_INVALID_ARGUMENT;
    release_engine(network);
    // The old table goes even when no name is set, so clearing the name and loading again returns
    // to the distance test.
    if (network->path_loss != nullptr) {
        if (Result r = path_loss_destroy(&network->path_loss); r != RES_SUCCESS) return r;
    }
    if (network->path_loss_file == nullptr) return RES_SUCCESS;
    // Table lookups go by id, so the largest id counts and not the number of stations: ids 0, 1
    // and 7 give 8.
    const std::int32_t station_count = network_id_after_last(network);
    double max_path_loss = 0.0;
    if (Result r = sim_params_get_max_path_loss(network->params, &max_path_loss);
        r != RES_SUCCESS) {
        return r;
    }
    PathLossTable* table = nullptr;
    if (Result r = path_loss_create(&table, station_count, max_path_loss, network->path_loss_file);
        r != RES_SUCCESS) {
        // A failed creation may still have handed out a table, which nobody else would free.
        if (table != nullptr) (void)path_loss_destroy(&table);
        return r;
    }
    // Stored before the rewind, so if that fails network_fini still frees the table.
    network->path_loss = table;
    return path_loss_rewind(network->path_loss);
}

Result network_set_packet_hook(Network* network, PacketHookFn hook, void* data) {
    return set_hook(network, &Network::packet_hook, &Network::packet_hook_data, hook, data);
}

// While a hook is set here, engine_step runs on the reference engine; the route hook has the same
// effect.
Result network_set_station_hook(Network* network, StationHookFn hook, void* data) {
    return set_hook(network, &Network::station_hook, &Network::station_hook_data, hook, data);
}

Result network_set_route_hook(Network* network, StationRoutingFn hook, void* data) {
    return set_hook(network, &Network::route_hook, &Network::route_hook_data, hook, data);
}

// A null hook stops the calls but not the counting in forward_traffic_event.
Result network_set_traffic_hook(Network* network, StationTrafficFn hook, void* data) {
    return set_hook(network, &Network::traffic_hook, &Network::traffic_hook_data, hook, data);
}

Result network_set_buffer_hook(Network* network, StationBufferFn hook, void* data) {
    return set_hook(network, &Network::buffer_hook, &Network::buffer_hook_data, hook, data);
}

Result network_set_motion_hook(Network* network, StationHookFn hook, void* data) {
    return set_hook(network, &Network::motion_hook, &Network::motion_hook_data, hook, data);
}

Result network_set_transmission_hook(Network* network, TransmissionHookFn hook, void* data) {
    return set_hook(network, &Network::transmission_hook, &Network::transmission_hook_data, hook,
                    data);
}

// Copies the link, so a local one will do. An engine linked before is not released here:
// engine_fini does that itself before it passes the empty link.
Result network_set_engine_link(Network* network, const NetworkEngineLink& link) {
    if (network == nullptr) return RES_INVALID_ARGUMENT;
    network->engine_link = link;
    return RES_SUCCESS;
}
