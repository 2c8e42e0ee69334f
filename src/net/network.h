// Network: the simulated world. It owns the stations (a registry ordered by id), the statistics
// and the optional path loss table, borrows the clock and the parameters, and offers hooks
// through which a front end watches what happens.
#pragma once

#include <cstdint>
#include <map>

#include "core/ordered_list.h"
#include "core/result.h"
#include "sim/packet.h"
#include "sim/sim_params.h"
#include "sim/timeline.h"
#include "station/station.h"

struct Statistics;
struct PathLossTable;

enum StationEvent : std::int32_t {
    STATION_ADDED = 0,
    STATION_REMOVED = 1,
    STATION_UPDATED = 2,
};

// hook(packet, sender, receiver, status, data): one transmission event; sender and receiver may
// be null, status is a DeliveryStatus, the packet is borrowed for the call.
using PacketHookFn = void (*)(const Packet* packet, const Station* sender,
                              const Station* receiver, std::int32_t status, void* data);
using StationHookFn = void (*)(Station* station, std::int32_t event, void* data);
// hook(packet, sender, data): the packet goes on air, once per transmission whoever hears it,
// with its hop stamped in (one stopped by its hops limit never goes on air); borrowed for the
// call.
using TransmissionHookFn = void (*)(const Packet* packet, const Station* sender, void* data);

// The engine that runs the steps may keep part of the stations' state outside their records
// (where its moving stations have got to). The network calls it before it changes or reads
// the records; a null function is not called.
struct NetworkEngineLink {
    // The registry, the path loss table or the run is about to change: write everything back
    // into the station records and let the state go.
    void (*release)(void* engine) = nullptr;
    // A run is being prepared: the same, and the run may be taken over again from its start.
    void (*restart)(void* engine) = nullptr;
    // One station's record is about to be read: bring it up to the last step.
    void (*update_station)(void* engine, Station* station) = nullptr;
    // Sets a station's velocity between two steps in the engine's state and the record.
    Result (*set_velocity)(void* engine, Station* station, double velocity_x,
                           double velocity_y) = nullptr;
    void* engine = nullptr;
};

struct Network {
    OrderedList* stations = nullptr;  // of Station, ascending unsigned id; owned with the stations
    Timeline* timeline = nullptr;     // borrowed
    SimParams* params = nullptr;      // borrowed
    Statistics* statistics = nullptr;  // owned
    PathLossTable* path_loss = nullptr;  // owned, or null
    std::int32_t notify_due = 0;
    double last_notify_time = 0.0;
    std::int32_t active_count = 0;
    char* path_loss_file = nullptr;  // owned copy, or null
    PacketHookFn packet_hook = nullptr;
    void* packet_hook_data = nullptr;
    StationHookFn station_hook = nullptr;
    void* station_hook_data = nullptr;
    StationRoutingFn route_hook = nullptr;
    void* route_hook_data = nullptr;
    StationTrafficFn traffic_hook = nullptr;
    void* traffic_hook_data = nullptr;
    StationBufferFn buffer_hook = nullptr;
    void* buffer_hook_data = nullptr;
    StationHookFn motion_hook = nullptr;  // hears of velocity changes only: no step needs it
    void* motion_hook_data = nullptr;
    // Hears of each transmission from the sender alone: the fast engine can keep it.
    TransmissionHookFn transmission_hook = nullptr;
    void* transmission_hook_data = nullptr;
    NetworkEngineLink engine_link;  // all null without an engine that keeps state
    // Side index of stations: the node of each registered id, in the registry's unsigned order,
    // so that a lookup or an insertion finds its place without walking the list. The list stays
    // the one record of the registry.
    std::map<std::uint32_t, ListNode*> station_index;
    std::int32_t free_id_hint = 0;  // every id from 0 to below this one is registered
};

Result network_create(Network** handle, SimParams* params, Timeline* timeline);
Result network_init(Network* network, SimParams* params, Timeline* timeline);
// Destroys every station (each reported as removed), resets the clock, zeroes the statistics.
Result network_clear(Network* network);
Result network_fini(Network* network);
Result network_destroy(Network** handle);

// An id of UNASSIGNED_ID becomes the smallest free id; a taken id gives RES_ITEM_NOT_UNIQUE and
// the station stays the caller's. On success the network owns the station.
Result network_add_station(Network* network, Station* station);
// Destroys the registered station with the given station's id.
Result network_remove_station(Network* network, Station* station);
// RES_LIST_ITEM_NOT_FOUND when no station has the id.
Result network_find_station_node(const Network* network, std::int32_t id, ListNode** out);
Result network_get_station(const Network* network, std::int32_t id, Station** out);
Result network_for_each_station(const Network* network, ListVisitFn visit, void* context);
// The smallest non-negative id not in use.
std::int32_t network_next_free_id(const Network* network);
// The last id in registry order plus 1, or 0 without stations.
std::int32_t network_id_after_last(const Network* network);
// 1 when a transmission of a reaches b: the path loss table when loaded, else the distance test.
Result network_in_range(const Network* network, const Station* a, const Station* b,
                        std::int32_t* out);

// Where the station stands at the given time, no earlier than its last move: its position at
// the last step moved on in a straight line (station_position_at), or where it stays once it
// has left the area or while a path loss table decides the reach. *inside: 1 while it is in
// the area (it takes part in the steps); inside may be null.
Result network_station_position(Network* network, Station* station, double time, double* x,
                                double* y, std::int32_t* inside);
// Changes a station's velocity between two steps of a run: its record is brought up to the
// last step first, so that the new velocity counts from its last move, and the motion hook
// hears of it (STATION_UPDATED). An engine that keeps state goes on with the new motion.
Result network_set_station_velocity(Network* network, Station* station, double velocity_x,
                                    double velocity_y);

Result network_get_statistics(const Network* network, Statistics** out);
// Stores a copy of the name, or null; a copy that cannot be made leaves no name.
Result network_set_path_loss_file(Network* network, const char* name);
// Resets the clock and every station, the statistics for the run, and loads the path loss file.
Result network_prepare(Network* network);
Result network_load_path_loss(Network* network);

Result network_set_packet_hook(Network* network, PacketHookFn hook, void* data);
Result network_set_station_hook(Network* network, StationHookFn hook, void* data);
Result network_set_route_hook(Network* network, StationRoutingFn hook, void* data);
Result network_set_traffic_hook(Network* network, StationTrafficFn hook, void* data);
Result network_set_buffer_hook(Network* network, StationBufferFn hook, void* data);
Result network_set_motion_hook(Network* network, StationHookFn hook, void* data);
Result network_set_transmission_hook(Network* network, TransmissionHookFn hook, void* data);
// The engine that runs the steps registers itself here (an empty link: none).
Result network_set_engine_link(Network* network, const NetworkEngineLink& link);
