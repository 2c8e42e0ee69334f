// How one transmission plays out: the hop is stamped into the packet, the transmission hook
// hears that it goes on air, then every station the medium offers it to (inside the area, in
// ascending id order) hears it or not. Both engines share it; they differ only in how they find
// the stations to offer it to.
#pragma once

#include <cstdint>
#include <memory>

#include "core/result.h"
#include "net/medium.h"
#include "net/network.h"
#include "sim/packet.h"
#include "station/reception.h"
#include "stats/delivery_status.h"
#include "station/station.h"

struct PacketDeleter {
    void operator()(Packet* packet) const { (void)packet_destroy(&packet); }
};
using OwnedPacket = std::unique_ptr<Packet, PacketDeleter>;

struct SharedPacketRelease {
    void operator()(SharedPacket* shared) const { (void)packet_share_release(&shared); }
};
using HeldSharedPacket = std::unique_ptr<SharedPacket, SharedPacketRelease>;

// Stamps the transmission into the packet; false when it must stop here as "Hops limit reached"
// (its limit is passed, or the path has no room left for the sender).
inline bool transmission_stamp(Packet* packet, const Station* sender) {
    packet->hops_count =
        static_cast<std::int32_t>(static_cast<std::uint32_t>(packet->hops_count) + 1u);
    if (packet->path_length < 0 || packet->path_length >= PACKET_PATH_CAPACITY) return false;
    packet->path[static_cast<std::size_t>(packet->path_length)] = sender->id;
    packet->path_length += 1;
    return static_cast<std::uint32_t>(packet->path_length) <=
           static_cast<std::uint32_t>(packet->hops_limit);
}

// Plays out a packet the sender has just handed over (the packet stays the caller's).
// for_each_receiver(offer) calls offer(receiver, reached) for every station inside the area in
// ascending id order, reached telling whether the transmission reaches it, and stops with the
// first result that is not RES_SUCCESS (its own or offer's), which it returns. It may leave out
// stations that are not reached, except the one the hop is addressed to: that one's
// "Out of range" report has its place in the order.
template <class ForEachReceiver>
Result transmission_play(Network* network, Station* sender, Packet* packet,
                         ForEachReceiver&& for_each_receiver) {
    if (!transmission_stamp(packet, sender)) {
        return network_report(network, packet, sender, nullptr, STATUS_HOPS_LIMIT_REACHED);
    }
    if (network->transmission_hook != nullptr) {
        network->transmission_hook(packet, sender, network->transmission_hook_data);
    }
    std::int32_t heard = 0;
    // The stations that hear the packet refer to one shared copy of it instead of each keeping
    // its own; it is made when the first one hears it.
    HeldSharedPacket on_air;
    const Result offered = for_each_receiver([&](Station* receiver, bool reached) -> Result {
        if (!reached) {
            if (packet->destination != receiver->id) return RES_SUCCESS;
            return network_report(network, packet, sender, receiver, STATUS_OUT_OF_RANGE);
        }
        ++heard;
        if (!on_air) {
            SharedPacket* shared = nullptr;
            if (Result r = packet_share(&shared, packet); r != RES_SUCCESS) return r;
            on_air.reset(shared);
        }
        Packet* lost_packet = nullptr;
        const Result received = station_receive_shared(receiver, on_air.get(), &lost_packet);
        if (OwnedPacket lost{lost_packet}; lost) {
            if (Result r = network_report(network, lost.get(), sender, receiver, STATUS_COLLISION);
                r != RES_SUCCESS) {
                return r;
            }
        }
        if (received == RES_PACKET_NOT_ACCEPTED) return RES_SUCCESS;
        if (received != RES_SUCCESS && received != RES_PACKET_COLLISION) return received;
        if (Result r = network_report(network, packet, sender, receiver, STATUS_PENDING);
            r != RES_SUCCESS) {
            return r;
        }
        if (received == RES_PACKET_COLLISION) {
            return network_report(network, packet, sender, receiver, STATUS_COLLISION);
        }
        return RES_SUCCESS;
    });
    if (offered != RES_SUCCESS) return offered;
    if (heard >= 2) return RES_SUCCESS;
    return network_report(network, packet, sender, nullptr, STATUS_OUT_OF_RANGE);
}
