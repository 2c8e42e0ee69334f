// What every engine's step shares: its start, and the report of each transmission event. How
// a transmission plays out over the radio medium is transmission.h.
#pragma once

#include <cstdint>

#include "core/result.h"
#include "net/network.h"

// The clock must have advanced by more than this since the last notification before stations
// are notified again after their transmission turn.
inline constexpr double NOTIFY_INTERVAL = 0.01;

// The start of every step once it is known to run: the count of stations inside the area
// starts again from 0, now is read from the clock, the notification of this step is decided
// and the path loss table moves to the frame for now.
Result network_begin_step(Network* network, double* now);
// Reports one transmission event to the packet hook, the originator and the statistics. The
// packet stays the caller's; sender and receiver may be null.
Result network_report(Network* network, const Packet* packet, const Station* sender,
                      const Station* receiver, std::int32_t status);
