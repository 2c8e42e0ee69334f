// RunRecorder: what quillmarsh-run takes from a running simulation through the network's
// packet and traffic hooks: the log (written by the console program's own writer), the
// events file, 64-bit counts of everything the summary reports, and each item's path length
// at its delivery.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <unordered_map>

#include "app/packet_log.h"
#include "sim/packet.h"
#include "station/station.h"
#include "station/traffic_schedule.h"
#include "stats/delivery_status.h"

inline constexpr std::size_t PACKET_TYPE_COUNT = PACKET_ACK + 1;
inline constexpr std::size_t COUNTED_STATUS_COUNT = STATUS_HOPS_LIMIT_REACHED + 1;

// The events file's header line.
inline constexpr const char* EVENTS_HEADER =
    "time,message_type,from,to,source,destination,station,message_id,size,hops_count,status\n";

// The figures of the statistics record, counted the same way but in 64 bits, so that they do
// not wrap around on long runs as the report's 32-bit counters do.
struct RunCounts {
    std::int64_t log_events = 0;  // every event that is not a started reception
    std::array<std::int64_t, COUNTED_STATUS_COUNT> status_counts{};
    std::array<std::int64_t, PACKET_TYPE_COUNT> type_counts{};  // delivered hops
    std::array<std::int64_t, PACKET_TYPE_COUNT> type_bytes{};   // their sizes on air
    std::int64_t scheduled_count = 0;
    std::int64_t scheduled_bytes = 0;  // payload bytes, as are the issued and delivered bytes
    std::int64_t issued_count = 0;
    std::int64_t issued_bytes = 0;
    std::int64_t delivered_count = 0;
    std::int64_t delivered_bytes = 0;
};

struct RunResults;

struct RunRecorder {
    PacketLog log;                 // the log file (null: none) and the run's clock
    std::FILE* events = nullptr;   // null: no events file
    RunCounts counts;
    // The template's path length when its item was delivered: a later duplicate delivery
    // overwrites the template but is not counted, so the statistics keep the first one.
    std::unordered_map<const TrafficItem*, std::int32_t> delivered_path_length;
    bool out_of_memory = false;  // a delivery could not be recorded
    RunResults* results = nullptr;  // null: no drop causes, tallies or series are kept
};

// A packet hook (data is a RunRecorder): the log line, the events row and the counts.
void recorder_packet_event(const Packet* packet, const Station* sender, const Station* receiver,
                           std::int32_t status, void* data);
// A traffic hook (data is a RunRecorder): the scheduling counts and the delivered path length.
void recorder_traffic_event(Station* station, TrafficItem* item, void* data);
// The snake-case names the events file uses; "unknown" outside the enumerations.
const char* recorder_type_name(std::int32_t type);
const char* recorder_status_name(std::int32_t status);
