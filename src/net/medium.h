// One simulation step over the whole network, and the shared radio medium that plays out each
// transmission: who hears it, who is out of range, hop limits and collisions.
#pragma once

#include <cstdint>

#include "core/result.h"
#include "net/network.h"

// The clock must have advanced by more than this since the last notification before stations
// are notified again after their transmission turn.
inline constexpr double NOTIFY_INTERVAL = 0.01;

// RES_TIMELINE_FINISHED when no event is left or fewer than two stations were in the area
// during the previous step. Failures inside a station's visit are passed over, but for lack of
// memory: the step then ends after that visit with RES_OUT_OF_MEMORY, and the clock stays.
// Runs on the network's engine: the fast one where it can be exact, otherwise the reference one.
Result network_step(Network* network);
// The same step done literally: every station inside the area is visited twice and every
// transmission is offered to every station.
Result network_reference_step(Network* network);
// Plays out the transmission of the packet the sender has ready now, if any.
Result network_transmit(Network* network, Station* sender);
// Reports one transmission event to the packet hook, the originator and the statistics. The
// packet stays the caller's; sender and receiver may be null.
Result network_report(Network* network, const Packet* packet, const Station* sender,
                      const Station* receiver, std::int32_t status);
