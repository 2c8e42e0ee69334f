// The fast engine's state: a record per station with its exact position and the bookkeeping
// of its visits, the queues of the times stations are due, and the receivers by position.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <vector>

#include "engine/due_queue.h"
#include "net/path_loss.h"
#include "station/station.h"

namespace fast {

constexpr double INF = std::numeric_limits<double>::infinity();
// Recorded dts kept at most: then every moving station is replayed to the last step and the
// dts are dropped, so that a long run keeps its memory and stays on the engine. Replaying
// costs each station the same dts it would replay later anyway, once each.
constexpr std::size_t KEPT_STEPS = std::size_t{1} << 16;

struct FastStation {
    Station* station = nullptr;
    // The exact position after anchor_step recorded steps; the record holds the same.
    double x0 = 0.0;
    double y0 = 0.0;
    double anchor_time = 0.0;
    std::size_t anchor_step = 0;
    bool active = false;  // inside the area: it has not left
    bool moving = false;  // a velocity component is not zero and no path loss table is loaded
    bool listed = false;  // in pending: its next second pass runs a selection
    double queued_due = -INF;  // the traffic due time it has in first_pass, if later than now
    // A resting station: the engine's step count when it came to rest (0: since the engine
    // took over), so that its record gets the steps' zero moves only once steps have run.
    std::int64_t rest_since = 0;
    // A moving station: the time of its one valid motion check; an earlier entry of the queue
    // is stale (its velocity has changed since it was scheduled).
    double motion_check_time = 0.0;
};

// Receivers by position: stations in cells of about the radio range, built from positions at
// built_time; queries widen by how far any station can have moved since.
struct Grid {
    double x_min = 0.0;
    double y_min = 0.0;
    double cell = 1.0;
    std::int32_t nx = 1;
    std::int32_t ny = 1;
    double built_time = 0.0;
    std::vector<std::int32_t> start;    // of each cell in members, and one past the last cell
    std::vector<std::int32_t> members;  // station indices, cell by cell
};

// The stations a sender reaches in one path loss frame, ascending.
struct ReachList {
    const PathLossFrame* frame = nullptr;
    bool built = false;
    std::vector<std::int32_t> members;
};

}  // namespace fast

struct FastEngine {
    std::vector<fast::FastStation> stations;  // registry order
    std::vector<std::uint32_t> ids;     // of stations, ascending unsigned
    std::vector<double> dts;  // every step's dt since the last drop, while anything moves
    double last_time = 0.0;             // the clock of the last step
    double half_width = 0.0;
    double half_height = 0.0;
    double range_squared = 0.0;
    double range = 0.0;
    double max_speed = 0.0;  // of the moving stations
    double extent = 0.0;     // the largest coordinate an inside station can have
    bool motion = false;
    std::int64_t steps = 0;  // run on this engine since it took over
    std::int32_t inside_count = 0;
    fast::TimeQueue first_pass;    // receptions ending and traffic falling due
    fast::TimeQueue second_pass;   // channels getting free, retransmission and discovery times
    // By station index: the key of its one live entry in second_pass, or NO_VISIT. Any other
    // entry of the station there is stale and taken out unvisited.
    std::vector<std::uint64_t> second_due;
    // Second-pass visits at the time a busy channel gets free, which the station scheduled on
    // the time line when its channel got busy: the time line stops there exactly.
    fast::InstantQueue free_channel;
    fast::TimeQueue motion_check;  // when a moving station may first be outside
    std::vector<std::int32_t> pending;  // listed for the next second pass
    std::vector<std::int32_t> candidates;
    fast::Grid grid;
    std::vector<fast::ReachList> reach;  // by sender index, with a path loss table
    std::vector<std::int32_t> scratch;
};

namespace fast {

inline bool inside(const FastEngine& e, double x, double y) {
    return station_area_contains(e.half_width, e.half_height, x, y);
}

inline std::int32_t index_of(const FastEngine& e, std::int32_t id) {
    const auto key = static_cast<std::uint32_t>(id);
    const auto found = std::lower_bound(e.ids.begin(), e.ids.end(), key);
    if (found == e.ids.end() || *found != key) return -1;
    return static_cast<std::int32_t>(found - e.ids.begin());
}

inline void sort_unique(std::vector<std::int32_t>* indices) {
    if (indices->size() < 2) return;
    if (indices->size() == 2) {
        if ((*indices)[0] > (*indices)[1]) std::swap((*indices)[0], (*indices)[1]);
    } else {
        std::sort(indices->begin(), indices->end());
    }
    indices->erase(std::unique(indices->begin(), indices->end()), indices->end());
}

constexpr std::uint64_t NO_VISIT = ~std::uint64_t{0};

// Queues a second-pass visit at time. A station keeps one visit queued, its earliest: that
// visit looks at the station's state as it is then and queues the next one it needs, so a
// later time asked for meanwhile needs no entry of its own (exact: S4).
inline void queue_for_pass(FastEngine& e, std::int32_t index, double time, double now) {
    std::uint64_t& queued = e.second_due[static_cast<std::size_t>(index)];
    const std::uint64_t key = TimeQueue::key_of(time, now);
    if (key >= queued) return;
    queued = key;
    e.second_pass.push_key(key, index);
}

// Queues a second-pass visit for the time the station's busy channel gets free, after now.
inline void queue_for_free_channel(FastEngine& e, std::int32_t index, double busy_until,
                                   double now) {
    std::uint64_t& queued = e.second_due[static_cast<std::size_t>(index)];
    const std::uint64_t key = TimeQueue::key_of(busy_until, now);
    if (key >= queued) return;
    queued = key;
    e.free_channel.push_key(key, index);
}

// The station's channel got busy until busy_until: a visit queued for an earlier time would
// find the channel busy and only queue the one for the time it gets free, so that one takes
// its place (exact: S4). The earlier entry is left stale.
inline void queue_past_busy(FastEngine& e, std::int32_t index, double busy_until, double now) {
    if (!(busy_until > now)) return;  // free again by the next step: its visit stays
    std::uint64_t& queued = e.second_due[static_cast<std::size_t>(index)];
    const std::uint64_t key = TimeQueue::key_of(busy_until, now);
    if (queued >= key) return;  // none queued (NO_VISIT), or none before the channel is free
    queued = key;
    e.free_channel.push_key(key, index);
}

// Lists a station for a selection pass at the next second pass, or, while its channel is busy,
// queues the pass for the time it gets free: a busy channel only gets busy for longer until
// then, and a pass on a busy channel does nothing (exact: S4).
inline void list_for_pass(FastEngine& e, std::int32_t index, double now) {
    FastStation& fs = e.stations[static_cast<std::size_t>(index)];
    if (fs.listed) return;
    if (const double busy_until = fs.station->busy_until; busy_until > now) {
        queue_for_free_channel(e, index, busy_until, now);
        return;
    }
    fs.listed = true;
    e.pending.push_back(index);
}

}  // namespace fast
