// The receiving side of a station: a half-duplex radio with one reception slot, collisions,
// channel busy times, processing of what was received (route learning, answers to searches,
// forwarding, acknowledgements) and the station's per-step update.
#pragma once

#include "core/result.h"
#include "sim/packet.h"
#include "station/station.h"

// The station hears a transmission now. RES_SUCCESS: it is receiving the packet;
// RES_PACKET_NOT_ACCEPTED: not meant for it; RES_PACKET_COLLISION: it was already receiving.
// A packet lost by the collision and meant for the station is written to collided (the caller
// owns it). The packet stays the caller's; the station keeps a copy.
Result station_receive(Station* station, const Packet* packet, Packet** collided);
// station_receive of a packet on air that several stations hear: the slot refers to the shared
// packet, holding it until the reception is over, instead of keeping a copy of its own.
Result station_receive_shared(Station* station, SharedPacket* shared, Packet** collided);
// Expires routes, completes a reception that ends now (writing the accepted packet, which the
// caller then owns, or null) and issues at most one due traffic packet.
Result station_step(Station* station, Packet** received);
// 0 when the packet was accepted (consumed, answered or forwarded), RES_PACKET_NOT_ACCEPTED
// when it is not for this station, or a failure.
Result station_process_received(Station* station, const Packet* packet);
