// RunResults: the figures researchers report beside the summary's totals: what became of every
// Data packet a station held (its drop cause), tallies per station, and event counts in bins of
// simulated time, gathered from the packet, traffic, buffer and transmission hooks; the rows per
// flow and the item columns of the series come from the traffic items at the end.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <unordered_map>
#include <vector>

#include "core/result.h"
#include "net/network.h"
#include "options.h"
#include "recorder.h"

// Why a Data packet held by a station went no further: the first three happen during the run,
// the last three are read off the buffers at the stop.
enum DropCause : std::int32_t {
    DROP_BUFFER_FULL = 0,      // offered to a full transmit buffer (originated or forwarded)
    DROP_RETRY_LIMIT = 1,      // given up after its attempts without an acknowledgement
    DROP_HOP_LIMIT = 2,        // given up, every attempt stopped by its hop limit; or held at
                               // the stop behind a route longer than its hop limit allows
    DROP_ROUTE_NOT_FOUND = 3,  // held at the stop with no route to its destination known
    DROP_LEFT_AREA = 4,        // held at the stop by a station that has left the area
    DROP_END_OF_RUN = 5,       // held at the stop, waiting for its turn, Ack or retransmission
    DROP_CAUSE_COUNT = 6,
};
inline constexpr std::array<const char*, DROP_CAUSE_COUNT> DROP_CAUSE_NAMES = {
    "buffer_full", "retry_limit", "hop_limit", "route_not_found", "left_area", "end_of_run"};
// The causes that have a time of their own, and so a bin of the series.
inline constexpr std::int32_t DROP_TIMED_CAUSE_COUNT = DROP_HOP_LIMIT + 1;

// The header lines of the --per-flow, --per-station and --series files.
inline constexpr const char* PER_FLOW_HEADER =
    "source,destination,scheduled,offered,delivered,ratio,delay_mean_s,delay_p50_s,"
    "delay_p95_s,delay_max_s,hops_mean\n";
inline constexpr const char* PER_STATION_HEADER =
    "station,sent,forwarded,received,collisions,drops_buffer_full,drops_retry_limit,"
    "drops_hop_limit,drops_route_not_found,drops_left_area,drops_end_of_run,"
    "control_transmissions,control_bytes\n";
inline constexpr const char* SERIES_HEADER =
    "start,end,in_window,offered,issued,delivered,delivered_bytes,goodput_bps,collisions,"
    "drops,control_transmissions,control_bytes\n";

// The most bins a series may have up to the end time: a width that makes more is refused.
inline constexpr std::int64_t RUN_SERIES_MAX_BINS = 10'000'000;

struct StationTally {
    std::int32_t id = 0;
    std::int64_t sent = 0;        // Data items it issued (from the items)
    std::int64_t forwarded = 0;   // Data packets of others taken into its buffer to pass on
    std::int64_t received = 0;    // Data hops delivered to it as their final destination
    std::int64_t collisions = 0;  // receptions at it lost to a collision
    std::array<std::int64_t, DROP_CAUSE_COUNT> drops{};
    // Its transmissions of Search requests, Search responses and Acks, each once however many
    // stations heard it, and their bytes on air.
    std::int64_t control_transmissions = 0;
    std::int64_t control_bytes = 0;
};

// The event columns of one bin; the item columns are counted when the series is written.
struct SeriesBin {
    std::int64_t collisions = 0;
    std::int64_t drops = 0;  // of the timed causes
    std::int64_t control_transmissions = 0;
    std::int64_t control_bytes = 0;
};

// One event of a series column at its time, kept when the bin width is chosen later.
enum SeriesColumn : std::int32_t { SERIES_COLLISION = 0, SERIES_DROP = 1, SERIES_CONTROL = 2 };
struct TimedCount {
    double time = 0.0;
    SeriesColumn column = SERIES_COLLISION;
    std::uint32_t bytes = 0;  // on air, of a control transmission
};

struct RunResults {
    const Timeline* timeline = nullptr;  // borrowed
    std::array<std::int64_t, DROP_CAUSE_COUNT> drops{};  // the timed causes only
    std::int64_t control_transmissions = 0;  // as StationTally's, of every station
    std::int64_t control_bytes = 0;
    bool per_station = false;
    std::vector<StationTally> stations;  // in registry order, while per_station
    std::unordered_map<std::int32_t, std::size_t> station_index;
    double bin_width = 0.0;  // seconds; 0: no series
    std::vector<SeriesBin> bins;
    bool keep_times = false;  // every event of the series columns, for bins of any width
    std::vector<TimedCount> timed;
    bool out_of_memory = false;  // an event could not be kept
    // A Data item just issued whose packet the buffer has not reported queued yet: the enqueue
    // follows the issue at once, so any other hook call first means the buffer was full.
    bool issue_pending = false;
    std::int32_t issue_station = 0;
    std::int32_t issue_message = 0;
    // The forwarded copy a station queued last: its step reports the hop that brought the
    // packet after queueing the copy, so that hop finds it here unless the buffer was full.
    bool forward_queued = false;
    std::int32_t forward_station = 0;
    std::int32_t forward_from = 0;
    std::int32_t forward_message = 0;
};

// Sets up the tallies of the loaded network: one per station when per_station, bins of
// bin_width seconds (0: none). RES_OUT_OF_MEMORY when they cannot be made.
Result run_results_start(RunResults* results, const Network* network, bool per_station,
                         double bin_width);
// Called by the recorder for every packet event but started receptions.
void run_results_packet_event(RunResults* results, const Packet* packet,
                              const Station* receiver, std::int32_t status);
// Called by the recorder for every traffic event.
void run_results_traffic_event(RunResults* results, const Station* station,
                               const TrafficItem* item);
// A buffer hook (network_set_buffer_hook; data is a RunResults).
void run_results_buffer_event(Station* station, Packet* packet, std::int32_t event,
                              std::int32_t attempts_left, double not_before, void* data);
// A transmission hook (network_set_transmission_hook; data is a RunResults): counts the control
// packets that go on air.
void run_results_transmission_event(const Packet* packet, const Station* sender, void* data);
// Every drop by cause at this moment: the timed ones and what the buffers hold (the network's
// station records must be up to date). Into per_station's tallies too when not null.
Result run_results_drops(const RunResults* results, const Network* network,
                         std::array<std::int64_t, DROP_CAUSE_COUNT>* drops,
                         std::vector<StationTally>* per_station);
// The files; the window is that of the summary, the stop the clock when the run stopped.
Result run_results_write_per_flow(const Network* network, const RunRecorder* recorder,
                                  const RunWindow& window, double stop_time, std::FILE* file);
Result run_results_write_per_station(const RunResults* results, const Network* network,
                                     const RunRecorder* recorder, std::FILE* file);
// Bins of bin_width up to end_time: those counted during the run when it is their width, else
// made from the kept times (RES_INVALID_ARGUMENT when there are none).
Result run_results_write_series(const RunResults* results, const Network* network,
                                const RunRecorder* recorder, const RunWindow& window,
                                double bin_width, double end_time, double stop_time,
                                std::FILE* file);
// The number of bins of bin_width up to end_time: 0 through end_time / bin_width.
std::int64_t run_results_bin_count(double bin_width, double end_time);
