// Test helpers for the station folder: an event-driven clock with default parameters, and
// stations in a real network, whose hooks record what the stations report and what happens on
// air; the network's own step and medium move the packets.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/list_typed.h"
#include "engine/reference_engine.h"
#include "net/medium.h"
#include "net/network.h"
#include "sim/packet.h"
#include "sim/random.h"
#include "sim/sim_params.h"
#include "sim/timeline.h"
#include "station/reception.h"
#include "station/routing_table.h"
#include "station/station.h"
#include "station/transmit_buffer.h"
#include "stats/delivery_status.h"

namespace station_test {

inline constexpr std::int32_t NOBODY = -99;  // no sender or receiver in an air event

struct PacketDeleter {
    void operator()(Packet* packet) const { (void)packet_destroy(&packet); }
};
using OwnedPacket = std::unique_ptr<Packet, PacketDeleter>;

// A Data packet as the loader makes it: source = from, destination not chosen yet.
inline Packet* make_data(std::int32_t from, std::int32_t to, std::int32_t payload = 100,
                         std::int32_t message_id = 1, std::int32_t hops_limit = NO_HOPS_LIMIT) {
    Packet* packet = nullptr;
    EXPECT_EQ(RES_SUCCESS, packet_create_data(&packet, from, to, payload, message_id, hops_limit));
    return packet;
}

inline Packet* make_ack(std::int32_t from, std::int32_t to, std::int32_t sequence) {
    Packet* packet = nullptr;
    EXPECT_EQ(RES_SUCCESS, packet_create_ack(&packet, from, to));
    if (packet != nullptr) packet->sequence = sequence;
    return packet;
}

inline std::vector<std::int32_t> path_of(const Packet& packet) {
    return {packet.path.begin(), packet.path.begin() + packet.path_length};
}

inline std::uint32_t size_on_air(const Packet& packet) {
    std::uint32_t size = 0;
    EXPECT_EQ(RES_SUCCESS, packet_size_on_air(&packet, &size));
    return size;
}

inline std::vector<BufferEntry*> queue_of(const Station* station) {
    std::vector<BufferEntry*> entries;
    for (const ListNode* n = station->transmit_queue->first; n != nullptr; n = n->next) {
        entries.push_back(list_item_as<BufferEntry>(n));
    }
    return entries;
}

inline std::vector<RouteEntry> routes_of(const RoutingTable* table) {
    std::vector<RouteEntry> routes;
    for (const ListNode* n = table->entries->first; n != nullptr; n = n->next) {
        routes.push_back(*list_item_as<RouteEntry>(n));
    }
    return routes;
}

inline std::vector<std::int32_t> targets_of(const RoutingTable* table) {
    std::vector<std::int32_t> targets;
    for (const RouteEntry& e : routes_of(table)) targets.push_back(e.target);
    return targets;
}

// Number of values drawn from the random sequence to get from `before` to `after`, or -1.
inline int draws_between(Random before, Random after) {
    for (int n = 0; n < 64; ++n) {
        if (before.state == after.state) return n;
        (void)random_next(&before);
    }
    return -1;
}

// Moves the shared random sequence on so that its next value is `wanted`.
inline void prepare_draw(SimParams* params, std::int32_t wanted) {
    Random probe = params->random;
    for (int i = 0; i < 50'000'000; ++i) {
        const Random before = probe;
        if (random_next(&probe) == wanted) {
            params->random = before;
            return;
        }
    }
    ADD_FAILURE() << "the random sequence never gives " << wanted;
}

// The event-driven clock of a run and a default parameter set.
class World {
public:
    World() {
        EXPECT_EQ(RES_SUCCESS, timeline_create(&timeline));
        EXPECT_EQ(RES_SUCCESS, timeline_set_fixed_step(timeline, 0));
        EXPECT_EQ(RES_SUCCESS, sim_params_create(&params));
    }
    ~World() {
        EXPECT_EQ(RES_SUCCESS, sim_params_destroy(&params));
        EXPECT_EQ(nullptr, params);
        EXPECT_EQ(RES_SUCCESS, timeline_destroy(&timeline));
        EXPECT_EQ(nullptr, timeline);
    }
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    void set_now(double t) { timeline->now = t; }
    double now() const { return timeline->now; }
    std::vector<double> stored_times() const { return timeline->times.ascending(); }
    bool has_time(double t) const {
        const std::vector<double> times = stored_times();
        return std::find(times.begin(), times.end(), t) != times.end();
    }

    Timeline* timeline = nullptr;
    SimParams* params = nullptr;
};

struct BufferReport {
    std::int32_t station;
    std::int32_t event;
    const Packet* packet;  // identity only: it may be freed right after the report
    std::int32_t type;
    std::int32_t sequence;
    std::int32_t destination;
    std::int32_t attempts_left;
    double not_before;
    double time;
};

struct RouteReport {
    std::int32_t station;
    std::int32_t target;
    std::int32_t next_hop;
    double expiry;
    std::int32_t hops;
    std::int32_t retries_left;
    std::int32_t event;
};

struct TrafficReport {
    std::int32_t station;
    std::int32_t message_id;
    std::int32_t status;
    double status_time;  // status_times[status] at the moment of the report
};

struct AirEvent {
    double time;
    std::int32_t sender;    // NOBODY when none
    std::int32_t receiver;  // NOBODY when none
    std::int32_t status;
    Packet packet;
};

// Stations of one network on one clock, with their reports and every event on air.
class StationRig : public World {
public:
    StationRig() {
        EXPECT_EQ(RES_SUCCESS, network_create(&network, params, timeline));
        EXPECT_EQ(RES_SUCCESS, network_set_packet_hook(network, on_air, this));
        EXPECT_EQ(RES_SUCCESS, network_set_buffer_hook(network, on_buffer, this));
        EXPECT_EQ(RES_SUCCESS, network_set_route_hook(network, on_route, this));
        EXPECT_EQ(RES_SUCCESS, network_set_traffic_hook(network, on_traffic, this));
    }
    ~StationRig() {
        EXPECT_EQ(RES_SUCCESS, network_destroy(&network));  // and the stations with it
        EXPECT_EQ(nullptr, network);
    }
    StationRig(const StationRig&) = delete;
    StationRig& operator=(const StationRig&) = delete;

    // Creates the station, gives it its id and registers it, then prepares the network as a
    // run does (a new station has no buffer space before its reset). Stations are added before
    // anything else happens: preparing resets the clock and every station.
    Station* add(std::int32_t id, double x, double y) {
        Station* station = nullptr;
        EXPECT_EQ(RES_SUCCESS, station_create(&station, 0.0, 0.0, x, y, timeline, params));
        if (station == nullptr) return nullptr;
        EXPECT_EQ(RES_SUCCESS, station_set_id(station, id));
        if (network_add_station(network, station) != RES_SUCCESS) {
            ADD_FAILURE() << "station " << id << " was not added";
            (void)station_destroy(&station);
            return nullptr;
        }
        EXPECT_EQ(RES_SUCCESS, network_prepare(network));
        stations.push_back(station);
        std::sort(stations.begin(), stations.end(),
                  [](const Station* a, const Station* b) { return a->id < b->id; });
        return station;
    }

    Station* find(std::int32_t id) const {
        Station* station = nullptr;
        return network_get_station(network, id, &station) == RES_SUCCESS ? station : nullptr;
    }

    // The sender's transmission turn, played out by the network's medium; true when it put a
    // packet on air (that is, when some event on air came of it).
    bool transmit(Station* sender) {
        const std::size_t before = sent.size();
        last_sender = NOBODY;  // a new turn, even at the same time
        EXPECT_EQ(RES_SUCCESS, network_transmit(network, sender));
        return sent.size() > before;
    }

    // One network step. Gives its result: RES_TIMELINE_FINISHED when nothing is left to
    // happen or fewer than two stations are inside the area.
    Result step() { return network_step(network); }

    // Steps until the clock is past end or the network is done.
    void run_until(double end) {
        for (int guard = 0; guard < 100000 && now() <= end; ++guard) {
            if (step() != RES_SUCCESS) return;
        }
    }

    std::vector<AirEvent> events_with(std::int32_t status) const {
        std::vector<AirEvent> found;
        for (const AirEvent& e : air) {
            if (e.status == status) found.push_back(e);
        }
        return found;
    }

    std::vector<BufferReport> buffer_reports_with(std::int32_t event) const {
        std::vector<BufferReport> found;
        for (const BufferReport& r : buffer_reports) {
            if (r.event == event) found.push_back(r);
        }
        return found;
    }

    Network* network = nullptr;
    std::vector<Station*> stations;  // ascending ids; the network owns them
    std::vector<BufferReport> buffer_reports;
    std::vector<RouteReport> route_reports;
    std::vector<TrafficReport> traffic_reports;
    std::vector<AirEvent> air;
    // Every packet put on air, as stamped: the first event of each transmission turn. A packet
    // that no event came of (every station that heard it refused it) is not here.
    std::vector<Packet> sent;

private:
    // A station has one transmission turn per step: the turn is known by its time and sender.
    void note_sent(const Packet& packet, std::int32_t sender, std::int32_t status) {
        if (sender == NOBODY || (sender == last_sender && now() == last_sent_time)) return;
        const bool own = packet.path_length > 0 &&
                         packet.path[static_cast<std::size_t>(packet.path_length - 1)] == sender;
        if (!own && status != STATUS_HOPS_LIMIT_REACHED) return;  // a packet lost to this one
        sent.push_back(packet);
        last_sender = sender;
        last_sent_time = now();
    }

    static void on_air(const Packet* packet, const Station* sender, const Station* receiver,
                       std::int32_t status, void* data) {
        auto* rig = static_cast<StationRig*>(data);
        const std::int32_t from = sender != nullptr ? sender->id : NOBODY;
        rig->air.push_back(
            {rig->now(), from, receiver != nullptr ? receiver->id : NOBODY, status, *packet});
        rig->note_sent(*packet, from, status);
    }
    static void on_buffer(Station* station, Packet* packet, std::int32_t event,
                          std::int32_t attempts_left, double not_before, void* data) {
        auto* rig = static_cast<StationRig*>(data);
        rig->buffer_reports.push_back({station->id, event, packet, packet->type, packet->sequence,
                                       packet->destination, attempts_left, not_before,
                                       rig->now()});
    }
    static void on_route(Station* station, std::int32_t target, std::int32_t next_hop,
                         double expiry, std::int32_t hops, std::int32_t retries_left,
                         std::int32_t event, void* data) {
        static_cast<StationRig*>(data)->route_reports.push_back(
            {station->id, target, next_hop, expiry, hops, retries_left, event});
    }
    static void on_traffic(Station* station, TrafficItem* item, void* data) {
        static_cast<StationRig*>(data)->traffic_reports.push_back(
            {station->id, item->packet->message_id, item->status,
             item->status_times[static_cast<std::size_t>(item->status)]});
    }

    std::int32_t last_sender = NOBODY;
    double last_sent_time = 0.0;
};

}  // namespace station_test
