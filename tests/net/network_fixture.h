// A parameter set, a clock and a network for tests, with every hook call recorded.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "app/simulation.h"
#include "net/network.h"
#include "sim/sim_params.h"
#include "sim/timeline.h"
#include "station/station.h"

// One call of the packet hook. Ids are copied rather than pointers kept, so a record stays usable
// after its packet or station is destroyed.
struct PacketEvent {
    std::int32_t type;
    std::int32_t sender;    // -100 when null
    std::int32_t receiver;  // -100 when null
    std::int32_t status;
};

struct StationEventRecord {
    std::int32_t id;
    std::int32_t event;
};

class NetworkFixture : public ::testing::Test {
protected:
    // Stands for a null station. Tests also use negative ids such as -5, so a new test must not
    // give a station the id -100.
    static constexpr std::int32_t NONE = -100;

    // A failed ASSERT here makes the test framework skip the test body, so tests can rely on these
    // pointers.
    void SetUp() override {
        ASSERT_EQ(RES_SUCCESS, simulation_create(&simulation));
        params = simulation->params;
        timeline = simulation->timeline;
        network = simulation->network;
        // With a fixed step of 0 tests find the clock exactly at event times, such as 136 / 65536
        // or 3.0.
        ASSERT_EQ(RES_SUCCESS, timeline_set_fixed_step(timeline, 0));
        ASSERT_EQ(RES_SUCCESS, network_set_packet_hook(network, record_packet, this));
        ASSERT_EQ(RES_SUCCESS, network_set_station_hook(network, record_station, this));
    }

    // Destroying the simulation also ends params, timeline and network. The event vectors are
    // members and outlive this call, so hooks may still write to them.
    void TearDown() override {
        ASSERT_EQ(RES_SUCCESS, simulation_destroy(&simulation));
        EXPECT_EQ(nullptr, simulation);
    }

    // Adds a resting station at (x, y) with the given id (UNASSIGNED_ID for an automatic one).
    Station* add_station(std::int32_t id, double x, double y, double vx = 0.0, double vy = 0.0) {
        // The id is set before the station is added, because the registry sorts by it. With
        // UNASSIGNED_ID the returned station carries the id it was given.
        Station* station = nullptr;
        EXPECT_EQ(RES_SUCCESS, station_create(&station, vx, vy, x, y, timeline, params));
        EXPECT_EQ(RES_SUCCESS, station_set_id(station, id));
        EXPECT_EQ(RES_SUCCESS, network_add_station(network, station));
        return station;
    }

    // Walks the list in its stored order without sorting, so tests can check the order itself.
    std::vector<std::int32_t> registry_ids() const {
        std::vector<std::int32_t> ids;
        for (const ListNode* n = network->stations->list->first; n != nullptr; n = n->next) {
            ids.push_back(static_cast<const Station*>(n->item)->id);
        }
        return ids;
    }

    // Static because a hook is a plain function pointer; the fixture comes back through `data`.
    // Sender and receiver may be null, the packet may not.
    static void record_packet(const Packet* packet, const Station* sender, const Station* receiver,
                              std::int32_t status, void* data) {
        auto* self = static_cast<NetworkFixture*>(data);
        self->packet_events.push_back({packet->type, sender != nullptr ? sender->id : NONE,
                                       receiver != nullptr ? receiver->id : NONE, status});
    }

    static void record_station(Station* station, std::int32_t event, void* data) {
        static_cast<NetworkFixture*>(data)->station_events.push_back({station->id, event});
    }

    Simulation* simulation = nullptr;  // owns the three below
    SimParams* params = nullptr;
    Timeline* timeline = nullptr;
    Network* network = nullptr;
    std::vector<PacketEvent> packet_events;
    std::vector<StationEventRecord> station_events;
};

// Lets EXPECT_EQ compare single events and whole vectors of them; all four fields count.
inline bool operator==(const PacketEvent& a, const PacketEvent& b) {
    return a.type == b.type && a.sender == b.sender && a.receiver == b.receiver &&
           a.status == b.status;
}

// Found by the test framework through its name and argument type, and used to print events when a
// comparison fails.
inline void PrintTo(const PacketEvent& e, std::ostream* os) {
    *os << "{type " << e.type << ", sender " << e.sender << ", receiver " << e.receiver
        << ", status " << e.status << "}";
}
