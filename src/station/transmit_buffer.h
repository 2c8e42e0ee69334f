// The transmit buffer of a station: queueing within the buffer space, next-hop resolution,
// route discovery, channel access and retransmission until acknowledged.
#pragma once

#include "core/result.h"
#include "sim/packet.h"
#include "station/station.h"

// Takes ownership of the packet, whether or not it is accepted: a full buffer drops it silently.
Result station_enqueue(Station* station, Packet* packet);
// One selection pass when the channel is free: writes the packet to put on air now (the caller
// owns it), or null when there is nothing to send yet. RES_OUT_OF_MEMORY when something the
// pass needed could not be allocated; nothing is written then.
Result station_take_packet(Station* station, Packet** out);
