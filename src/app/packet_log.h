// The CSV packet event log: one line for every transmission event that is not a started
// reception.
#pragma once

#include <cstdint>
#include <cstdio>

#include "sim/packet.h"
#include "sim/timeline.h"
#include "station/station.h"

// Exactly the 76 bytes of the first line of every log.
inline constexpr const char* LOG_HEADER =
    "Time, Message type, From, To, Source, Destination, Size, Hops count, Status\n";

struct PacketLog {
    std::FILE* file = nullptr;          // null: nothing is written
    const Timeline* timeline = nullptr;  // the run's clock, read for every line
};

// A packet hook (data is a PacketLog). An event without a receiving station shows the packet's
// own destination field in the Destination column. A failing clock read ends the process.
void log_packet_event(const Packet* packet, const Station* sender, const Station* receiver,
                      std::int32_t status, void* data);
