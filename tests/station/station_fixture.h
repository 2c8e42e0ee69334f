// Test helpers for the station folder: an event-driven clock with default parameters, stations
// created and reset by hand, the reports of their observers, and the radio medium played the way
// the network plays it (stamp the packet, hand it to every station in range, sender included).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/list_typed.h"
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

// The packet as the medium delivers it after `sender` transmitted it.
inline Packet stamped(Packet packet, std::int32_t sender) {
    packet.hops_count += 1;
    packet.path[static_cast<std::size_t>(packet.path_length)] = sender;
    packet.path_length += 1;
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
    std::vector<double> stored_times() const {
        std::vector<double> times;
        for (const ListNode* n = timeline->times->list->first; n != nullptr; n = n->next) {
            times.push_back(*static_cast<const double*>(n->item));
        }
        return times;
    }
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

// Stations on one clock, with their reports and a hand-played radio medium.
class StationRig : public World {
public:
    StationRig() = default;
    ~StationRig() {
        for (Station*& station : stations) {
            EXPECT_EQ(RES_SUCCESS, station_destroy(&station));
            EXPECT_EQ(nullptr, station);
        }
    }

    // Creates the station, gives it its id and observers, and resets it (a new station has no
    // buffer space). Keeps the stations in ascending id order, as the network does.
    Station* add(std::int32_t id, double x, double y) {
        Station* station = nullptr;
        EXPECT_EQ(RES_SUCCESS, station_create(&station, 0.0, 0.0, x, y, timeline, params));
        if (station == nullptr) return nullptr;
        EXPECT_EQ(RES_SUCCESS, station_set_id(station, id));
        EXPECT_EQ(RES_SUCCESS, station_set_buffer_callback(station, on_buffer, this));
        EXPECT_EQ(RES_SUCCESS, station_set_routing_callback(station, on_route, this));
        EXPECT_EQ(RES_SUCCESS, station_set_traffic_callback(station, on_traffic, this));
        EXPECT_EQ(RES_SUCCESS, station_reset(station));
        stations.push_back(station);
        std::sort(stations.begin(), stations.end(),
                  [](const Station* a, const Station* b) { return a->id < b->id; });
        return station;
    }

    Station* find(std::int32_t id) const {
        for (Station* station : stations) {
            if (station->id == id) return station;
        }
        return nullptr;
    }

    static bool inside(const Station* station) {
        std::int32_t in_area = 0;
        return station_is_in_area(station, &in_area) == RES_SUCCESS && in_area != 0;
    }

    // Stamps the packet (taken over) and hands it to every station inside the area that the
    // sender reaches, recording what the network would report.
    void put_on_air(Station* sender, Packet* packet) {
        OwnedPacket owned{packet};
        packet->hops_count += 1;
        packet->path[static_cast<std::size_t>(packet->path_length)] = sender->id;
        packet->path_length += 1;
        sent.push_back(*packet);
        if (static_cast<std::uint32_t>(packet->path_length) >
            static_cast<std::uint32_t>(packet->hops_limit)) {
            record(*packet, sender->id, NOBODY, STATUS_HOPS_LIMIT_REACHED);
            return;
        }
        int heard = 0;
        for (Station* receiver : stations) {
            if (!inside(receiver)) continue;
            std::int32_t reach = 0;
            EXPECT_EQ(RES_SUCCESS, station_is_in_range(sender, receiver, &reach));
            if (reach == 0) {
                if (packet->destination == receiver->id) {
                    record(*packet, sender->id, receiver->id, STATUS_OUT_OF_RANGE);
                }
                continue;
            }
            ++heard;
            Packet* lost = nullptr;
            const Result r = station_receive(receiver, packet, &lost);
            if (lost != nullptr) {
                record(*lost, sender->id, receiver->id, STATUS_COLLISION);
                (void)packet_destroy(&lost);
            }
            if (r == RES_SUCCESS || r == RES_PACKET_COLLISION) {
                record(*packet, sender->id, receiver->id, STATUS_PENDING);
            }
            if (r == RES_PACKET_COLLISION) {
                record(*packet, sender->id, receiver->id, STATUS_COLLISION);
            }
            if (r != RES_SUCCESS && r != RES_PACKET_COLLISION && r != RES_PACKET_NOT_ACCEPTED) {
                ADD_FAILURE() << "station_receive gave " << r;
                return;
            }
        }
        if (heard < 2) record(*packet, sender->id, NOBODY, STATUS_OUT_OF_RANGE);
    }

    // The sender's transmission turn; true when it put a packet on air.
    bool transmit(Station* sender) {
        Packet* packet = nullptr;
        EXPECT_EQ(RES_SUCCESS, station_take_packet(sender, &packet));
        if (packet == nullptr) return false;
        put_on_air(sender, packet);
        return true;
    }

    // One network step: every station inside completes and issues, then every one transmits,
    // then the clock moves on. Gives the result of the advance.
    Result step() {
        for (Station* station : stations) {
            if (!inside(station)) continue;
            Packet* received = nullptr;
            EXPECT_EQ(RES_SUCCESS, station_step(station, &received));
            EXPECT_EQ(RES_SUCCESS, station_move(station));
            if (received == nullptr) continue;
            OwnedPacket owned{received};
            record(*received, NOBODY, station->id, STATUS_DELIVERED);
            if (received->type == PACKET_DATA && received->to == received->destination) {
                // As in the network's first pass, a failed delivery record is ignored.
                if (Station* origin = find(received->from); origin != nullptr) {
                    (void)station_mark_delivered(origin, received);
                }
            }
        }
        for (Station* station : stations) {
            if (inside(station)) (void)transmit(station);
        }
        return timeline_advance(timeline);
    }

    // Steps until the clock is past end or nothing is left to happen.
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

    std::vector<Station*> stations;  // ascending ids
    std::vector<BufferReport> buffer_reports;
    std::vector<RouteReport> route_reports;
    std::vector<TrafficReport> traffic_reports;
    std::vector<AirEvent> air;
    std::vector<Packet> sent;  // every packet put on air, as stamped

private:
    void record(const Packet& packet, std::int32_t sender, std::int32_t receiver,
                std::int32_t status) {
        air.push_back({now(), sender, receiver, status, packet});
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
};

}  // namespace station_test
