#include "engine/fast_engine.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "core/list_typed.h"
#include "net/medium.h"
#include "net/network.h"
#include "net/path_loss.h"
#include "net/transmission.h"
#include "station/reception.h"
#include "station/routing_table.h"
#include "station/transmit_buffer.h"

// Why the skips below are exact. The reference step visits every station inside the area
// twice. A first-pass visit expires routes, completes a reception that ends now, issues a due
// traffic item and moves the station; a second-pass visit runs a selection pass when the
// channel is free. The fast step does the same work in the same order wherever it can change
// anything, and nothing where it cannot:
// - Routes expire lazily, right before the table's next use: expiry removes the entries whose
//   time has come and nothing else, so by then the same entries are gone in the same order.
// - A first-pass visit is made when a reception ends now or a traffic item is due; otherwise
//   it would do nothing but expire routes and move.
// - Every inside station moves by the same dt at every step, so the dts are recorded once and
//   a station's exact position is its last exact one followed by those dts in order, the same
//   roundings as moving it at every step. It is replayed only where a decision needs it.
// - A selection pass is run when the queue holds something, the channel is free, and either
//   something changed since the station's last pass or a time it depends on has come (see
//   wake_time). A pass that selected, ended, created, discovered and queued nothing changed
//   only the routes' use order and the next hops of its entries; repeating it on the same
//   state would set both again identically (the entries are looked up in the same order, and
//   moving the same targets to the front in the same order gives the same order again).
// - A transmission is offered to the stations that can be reached (a grid of the radio range,
//   or the reach lists of the path loss frame in effect), in ascending id order, and to the
//   station the hop is addressed to; every other station would only be found out of reach.

namespace {

constexpr double INF = std::numeric_limits<double>::infinity();
constexpr double UNIT_ROUNDOFF = 0x1p-53;
// Relative margin of a range decision taken on approximate positions: far above the rounding
// of the distance computation itself.
constexpr double RANGE_MARGIN = 1e-9;
// Beyond these the bounds of the closed-form positions are no longer worth their arithmetic:
// the run goes on with the reference engine.
constexpr double MAX_TIME = 1e15;
constexpr double MAX_TRAVEL = 1e100;
// The bounds assume fewer steps than this between exact positions (and the dts take memory).
constexpr std::size_t MAX_RECORDED_STEPS = 50'000'000;

// Station indices by the time they are due, for times that never go back behind the clock: a
// radix heap over the bits of the times (a non-negative double orders like its bit pattern).
// An index is kept in the bucket of the highest bit in which its time differs from the last
// smallest time taken out, so that most insertions and removals cost a push and a pop.
class TimeQueue {
public:
    // A time not after now is due at the next step.
    void push(double time, double now, std::int32_t index) {
        if (!(time > now)) time = now;
        // Times are never negative, but a due time may be -0.0, whose sign bit would sort it
        // after every other time.
        if (time == 0.0) time = 0.0;
        assert(!std::signbit(time) && "a time behind the origin");
        const std::uint64_t key = std::bit_cast<std::uint64_t>(time);
        const int b = bucket_of(key);
        if (buckets_[static_cast<std::size_t>(b)].empty() || key < minimum_[static_cast<std::size_t>(b)]) {
            minimum_[static_cast<std::size_t>(b)] = key;
        }
        buckets_[static_cast<std::size_t>(b)].push_back({key, index});
        occupied_ |= std::uint64_t{1} << b;
        ++size_;
    }
    // Appends every index due by now, unordered and possibly repeated.
    void take_due(double now, std::vector<std::int32_t>* out) {
        const std::uint64_t limit = std::bit_cast<std::uint64_t>(now);
        while (size_ != 0) {
            if ((occupied_ & 1u) == 0) {
                const int b = std::countr_zero(occupied_);
                auto& bucket = buckets_[static_cast<std::size_t>(b)];
                if (minimum_[static_cast<std::size_t>(b)] > limit) return;
                last_ = minimum_[static_cast<std::size_t>(b)];
                std::vector<Entry> moved;
                moved.swap(bucket);
                occupied_ &= ~(std::uint64_t{1} << b);
                for (const Entry& entry : moved) {
                    const int to = bucket_of(entry.key);
                    auto& target = buckets_[static_cast<std::size_t>(to)];
                    if (target.empty() || entry.key < minimum_[static_cast<std::size_t>(to)]) {
                        minimum_[static_cast<std::size_t>(to)] = entry.key;
                    }
                    target.push_back(entry);
                    occupied_ |= std::uint64_t{1} << to;
                }
                moved.clear();
                bucket.swap(moved);  // keep the storage
            }
            if (last_ > limit) return;
            auto& due = buckets_[0];
            for (const Entry& entry : due) out->push_back(entry.index);
            size_ -= due.size();
            due.clear();
            occupied_ &= ~std::uint64_t{1};
        }
    }

private:
    struct Entry {
        std::uint64_t key;
        std::int32_t index;
    };
    int bucket_of(std::uint64_t key) const {
        return key == last_ ? 0 : 64 - std::countl_zero(key ^ last_);
    }
    // Bucket b holds the keys whose highest bit differing from last_ is bit b - 1; the sign
    // bit never differs, so 64 buckets hold every key.
    std::array<std::vector<Entry>, 64> buckets_;
    std::array<std::uint64_t, 64> minimum_{};
    std::uint64_t occupied_ = 0;  // bit b: bucket b holds an entry
    std::uint64_t last_ = 0;      // the bits of the last smallest time taken out
    std::size_t size_ = 0;
};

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

}  // namespace

struct FastEngine {
    std::vector<FastStation> stations;  // registry order
    std::vector<std::uint32_t> ids;     // of stations, ascending unsigned
    std::vector<double> dts;            // every step's dt, while anything moves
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
    TimeQueue first_pass;    // receptions ending and traffic falling due
    TimeQueue second_pass;   // channels getting free, retransmission and discovery times
    TimeQueue motion_check;  // when a moving station may first be outside
    std::vector<std::int32_t> pending;  // listed for the next second pass
    std::vector<std::int32_t> candidates;
    Grid grid;
    std::vector<ReachList> reach;  // by sender index, with a path loss table
    std::vector<std::int32_t> scratch;
};

namespace {

bool finite_position(const Station* station) {
    return std::isfinite(station->position_x) && std::isfinite(station->position_y) &&
           std::isfinite(station->velocity_x) && std::isfinite(station->velocity_y);
}

bool inside(const FastEngine& e, double x, double y) {
    return -e.half_width <= x && x <= e.half_width && -e.half_height <= y && y <= e.half_height;
}

std::int32_t index_of(const FastEngine& e, std::int32_t id) {
    const auto key = static_cast<std::uint32_t>(id);
    const auto found = std::lower_bound(e.ids.begin(), e.ids.end(), key);
    if (found == e.ids.end() || *found != key) return -1;
    return static_cast<std::int32_t>(found - e.ids.begin());
}

void sort_unique(std::vector<std::int32_t>* indices) {
    if (indices->size() < 2) return;
    if (indices->size() == 2) {
        if ((*indices)[0] > (*indices)[1]) std::swap((*indices)[0], (*indices)[1]);
    } else {
        std::sort(indices->begin(), indices->end());
    }
    indices->erase(std::unique(indices->begin(), indices->end()), indices->end());
}

void list_for_pass(FastEngine& e, std::int32_t index) {
    FastStation& fs = e.stations[static_cast<std::size_t>(index)];
    if (fs.listed) return;
    fs.listed = true;
    e.pending.push_back(index);
}

// Replays the recorded dts since the anchor, exactly as moving at every step would, and makes
// the result the new anchor.
void replay(FastEngine& e, FastStation& fs) {
    Station* s = fs.station;
    double x = fs.x0;
    double y = fs.y0;
    for (std::size_t j = fs.anchor_step; j < e.dts.size(); ++j) {
        const double dt = e.dts[j];
        x += s->velocity_x * dt;
        y += s->velocity_y * dt;
    }
    fs.x0 = x;
    fs.y0 = y;
    fs.anchor_step = e.dts.size();
    fs.anchor_time = e.last_time;
    s->position_x = x;
    s->position_y = y;
    s->last_move_time = e.last_time;
}

// The closed-form position at the last step and a bound on its distance from the exact one,
// per axis. Each replayed step adds one rounding of the product and one of the sum, each at
// most a unit roundoff of a value no larger than the position reached (the exact positions
// are monotone on each axis); the dts are rounded differences of the clock, and the closed
// form itself rounds three times. The factor 4 covers the rounding of the bound itself.
struct Approx {
    double x = 0.0;
    double y = 0.0;
    double error = 0.0;
};

Approx approximate(const FastEngine& e, const FastStation& fs) {
    const Station* s = fs.station;
    if (!fs.moving || fs.anchor_step == e.dts.size()) return {fs.x0, fs.y0, 0.0};
    const double elapsed = e.last_time - fs.anchor_time;
    const double steps = static_cast<double>(e.dts.size() - fs.anchor_step);
    const double speed = std::max(std::fabs(s->velocity_x), std::fabs(s->velocity_y));
    const double travel = speed * elapsed;
    const double largest = std::max(std::fabs(fs.x0), std::fabs(fs.y0)) + 2.0 * travel;
    const double error = 4.0 * UNIT_ROUNDOFF * (4.0 * travel + (steps + 3.0) * largest);
    return {fs.x0 + s->velocity_x * elapsed, fs.y0 + s->velocity_y * elapsed, error};
}

// The margin under which a moving station is checked exactly at every step. Between two
// checks the exact position moves at most half the distance to the border plus the rounding
// of the steps in between, which stays far below the other half for any feasible number of
// steps (below 1e9) as long as that distance is at least this.
double border_margin(const FastEngine& e) { return 1e-5 * (e.extent + 1.0); }

// Schedules the next look at whether a moving station has left: a time before which it
// cannot reach the border, from its approximate position, or the next step when it is close.
void schedule_motion_check(FastEngine& e, std::int32_t index, double now) {
    const FastStation& fs = e.stations[static_cast<std::size_t>(index)];
    const Approx a = approximate(e, fs);
    const double margin = border_margin(e);
    double next = INF;
    const auto axis = [&](double velocity, double position, double half) {
        if (velocity == 0.0) return;
        const double distance =
            velocity > 0.0 ? half - (position + a.error) : (position - a.error) + half;
        if (!(distance > margin)) {
            next = now;  // close: look again at the next step
            return;
        }
        next = std::min(next, now + 0.5 * distance / std::fabs(velocity));
    };
    axis(fs.station->velocity_x, a.x, e.half_width);
    axis(fs.station->velocity_y, a.y, e.half_height);
    if (!(next < INF)) next = now;
    e.stations[static_cast<std::size_t>(index)].motion_check_time = next > now ? next : now;
    e.motion_check.push(next, now, index);
}

// 1 when the transmission of the sender reaches the receiver, exactly as the distance test
// decides it on the positions both have reached.
bool reaches_by_distance(FastEngine& e, FastStation& sender, FastStation& receiver) {
    if (sender.moving || receiver.moving) {
        const Approx a = approximate(e, sender);
        const Approx b = approximate(e, receiver);
        const double error = a.error + b.error;
        const double dx = std::fabs(a.x - b.x);
        const double dy = std::fabs(a.y - b.y);
        const double spread_x = error + 4.0 * UNIT_ROUNDOFF * dx;
        const double spread_y = error + 4.0 * UNIT_ROUNDOFF * dy;
        const double high_x = dx + spread_x;
        const double high_y = dy + spread_y;
        const double low_x = std::max(0.0, dx - spread_x);
        const double low_y = std::max(0.0, dy - spread_y);
        if ((high_x * high_x + high_y * high_y) * (1.0 + RANGE_MARGIN) < e.range_squared) {
            return true;
        }
        if ((low_x * low_x + low_y * low_y) * (1.0 - RANGE_MARGIN) > e.range_squared) {
            return false;
        }
        // Too close to the edge of the range to tell: decide on the exact positions.
        if (sender.moving && sender.anchor_step != e.dts.size()) replay(e, sender);
        if (receiver.moving && receiver.anchor_step != e.dts.size()) replay(e, receiver);
    }
    const double dx = sender.station->position_x - receiver.station->position_x;
    const double dy = sender.station->position_y - receiver.station->position_y;
    return dx * dx + dy * dy <= e.range_squared;
}

std::int32_t cell_coordinate(double value, double origin, double cell, std::int32_t count) {
    const double c = std::floor((value - origin) / cell);
    if (!(c > 0.0)) return 0;
    if (c >= static_cast<double>(count - 1)) return count - 1;
    return static_cast<std::int32_t>(c);
}

void build_grid(FastEngine& e, double now) {
    Grid& g = e.grid;
    std::int32_t active = 0;
    for (const FastStation& fs : e.stations) active += fs.active ? 1 : 0;
    const double width = std::max(0.0, 2.0 * e.half_width);
    const double height = std::max(0.0, 2.0 * e.half_height);
    // About the radio range, but no more cells than a few per station.
    const double cells_wanted = 4.0 * static_cast<double>(active) + 16.0;
    double cell = e.range;
    const double smallest = std::sqrt(width * height / cells_wanted);
    if (!(cell >= smallest)) cell = smallest;
    if (!(cell > 0.0)) cell = std::max(1.0, width + height);
    g.cell = cell;
    g.x_min = -e.half_width;
    g.y_min = -e.half_height;
    g.nx = static_cast<std::int32_t>(std::clamp(std::ceil(width / cell), 1.0, 1e6));
    g.ny = static_cast<std::int32_t>(std::clamp(std::ceil(height / cell), 1.0, 1e6));
    while (static_cast<double>(g.nx) * static_cast<double>(g.ny) > cells_wanted * 4.0) {
        g.nx = std::max(1, g.nx / 2);
        g.ny = std::max(1, g.ny / 2);
        g.cell = std::max(width / g.nx, height / g.ny);
    }
    g.built_time = now;
    const std::size_t cells = static_cast<std::size_t>(g.nx) * static_cast<std::size_t>(g.ny);
    g.start.assign(cells + 1, 0);
    std::vector<std::size_t> cell_of(e.stations.size(), cells);
    for (std::size_t i = 0; i < e.stations.size(); ++i) {
        const FastStation& fs = e.stations[i];
        if (!fs.active) continue;
        const Approx a = approximate(e, fs);
        const std::size_t c =
            static_cast<std::size_t>(cell_coordinate(a.y, g.y_min, g.cell, g.ny)) *
                static_cast<std::size_t>(g.nx) +
            static_cast<std::size_t>(cell_coordinate(a.x, g.x_min, g.cell, g.nx));
        cell_of[i] = c;
        ++g.start[c + 1];
    }
    for (std::size_t c = 0; c < cells; ++c) g.start[c + 1] += g.start[c];
    g.members.assign(static_cast<std::size_t>(g.start[cells]), 0);
    std::vector<std::int32_t> fill(g.start.begin(), g.start.end() - 1);
    for (std::size_t i = 0; i < e.stations.size(); ++i) {
        if (cell_of[i] == cells) continue;
        g.members[static_cast<std::size_t>(fill[cell_of[i]]++)] = static_cast<std::int32_t>(i);
    }
}

// Fills out with every station that may be within range of the sender, unordered.
void grid_candidates(FastEngine& e, const FastStation& sender, double now,
                     std::vector<std::int32_t>* out) {
    Grid& g = e.grid;
    double drift = e.max_speed * (now - g.built_time);
    if (e.max_speed > 0.0 && !(drift <= 0.5 * g.cell)) {
        build_grid(e, now);
        drift = 0.0;
    }
    const Approx a = approximate(e, sender);
    // Every station's closed-form position is far closer than this to its exact one.
    const double slack = 1e-6 * (e.extent + e.range + 1.0) + 2.0 * a.error;
    const double reach = e.range * (1.0 + RANGE_MARGIN) + drift + slack;
    const std::int32_t x0 = cell_coordinate(a.x - reach, g.x_min, g.cell, g.nx);
    const std::int32_t x1 = cell_coordinate(a.x + reach, g.x_min, g.cell, g.nx);
    const std::int32_t y0 = cell_coordinate(a.y - reach, g.y_min, g.cell, g.ny);
    const std::int32_t y1 = cell_coordinate(a.y + reach, g.y_min, g.cell, g.ny);
    for (std::int32_t cy = y0; cy <= y1; ++cy) {
        const std::size_t row = static_cast<std::size_t>(cy) * static_cast<std::size_t>(g.nx);
        const auto begin = static_cast<std::size_t>(g.start[row + static_cast<std::size_t>(x0)]);
        const auto end = static_cast<std::size_t>(g.start[row + static_cast<std::size_t>(x1) + 1]);
        out->insert(out->end(), g.members.begin() + static_cast<std::ptrdiff_t>(begin),
                    g.members.begin() + static_cast<std::ptrdiff_t>(end));
    }
}

// The stations the sender reaches in the frame in effect.
const std::vector<std::int32_t>& reach_list(FastEngine& e, const PathLossTable* table,
                                            std::int32_t sender) {
    ReachList& list = e.reach[static_cast<std::size_t>(sender)];
    if (list.built && list.frame == table->current_frame) return list.members;
    list.members.clear();
    list.frame = table->current_frame;
    list.built = true;
    if (list.frame == nullptr) return list.members;  // nobody is reachable yet
    const std::int32_t row = e.stations[static_cast<std::size_t>(sender)].station->id;
    for (std::size_t i = 0; i < e.stations.size(); ++i) {
        const FastStation& fs = e.stations[i];
        if (!fs.active) continue;
        std::int32_t reached = 0;
        if (path_loss_lookup(table, row, fs.station->id, &reached) == RES_SUCCESS &&
            reached != 0) {
            list.members.push_back(static_cast<std::int32_t>(i));
        }
    }
    return list.members;
}

// The stations a resting sender reaches when nothing moves, found once through the grid. A
// list too long to be worth keeping is found again at every transmission.
constexpr std::size_t MAX_KEPT_REACH = 256;

const std::vector<std::int32_t>& resting_reach_list(FastEngine& e, std::int32_t sender,
                                                    double now) {
    ReachList& list = e.reach[static_cast<std::size_t>(sender)];
    if (list.built) return list.members;
    FastStation& fs = e.stations[static_cast<std::size_t>(sender)];
    std::vector<std::int32_t> candidates;
    grid_candidates(e, fs, now, &candidates);
    candidates.push_back(sender);
    sort_unique(&candidates);
    list.members.clear();
    for (const std::int32_t r : candidates) {
        FastStation& receiver = e.stations[static_cast<std::size_t>(r)];
        if (receiver.active && reaches_by_distance(e, fs, receiver)) list.members.push_back(r);
    }
    list.built = list.members.size() <= MAX_KEPT_REACH;
    return list.members;
}

// The earliest time at which a selection pass that changed nothing could act differently:
// a retransmission time, a repeatable discovery, or a route expiry.
double wake_time(Station* station, double now) {
    double wake = INF;
    for (const ListNode* node = station->transmit_queue->first; node != nullptr;
         node = node->next) {
        const double not_before = list_item_as<BufferEntry>(node)->not_before;
        if (not_before > now) wake = std::min(wake, not_before);
    }
    RoutingTable* table = station->routing_table;
    if (table->earliest_discovery_deadline <= now) {
        // The bound has come: find the next deadline still ahead. One whose time has come
        // changes nothing until an entry asks for its target, and a new entry lists the station.
        double next = NO_ROUTE_EXPIRY;
        for (const ListNode* node = table->entries->first; node != nullptr; node = node->next) {
            const auto* route = list_item_as<RouteEntry>(node);
            if (route->next_hop == UNASSIGNED_ID && route->retries_left > 0 &&
                route->expiry > now) {
                next = std::min(next, route->expiry);
            }
        }
        table->earliest_discovery_deadline = next;
    }
    return std::min({wake, table->earliest_discovery_deadline, table->earliest_route_expiry});
}


// Queues the station's next traffic due time, unless the same time is queued still.
void push_traffic_due(FastEngine& e, std::int32_t index, double now) {
    FastStation& fs = e.stations[static_cast<std::size_t>(index)];
    const TrafficSchedule* schedule = fs.station->traffic_schedule;
    if (schedule->cursor == nullptr) return;
    const double due = traffic_item_due_time(list_item_as<TrafficItem>(schedule->cursor));
    if (due == fs.queued_due && due > now) return;
    fs.queued_due = due;
    e.first_pass.push(due, now, index);
}

// Takes over from the station records at a step boundary: after network_prepare, or in the
// middle of a run that the reference engine ran so far. False when the run cannot be run
// exactly on this engine.
bool build(Network* network, FastEngine& e) {
    double width = 0.0;
    double height = 0.0;
    if (sim_params_get_area(network->params, &width, &height) != RES_SUCCESS) return false;
    e.half_width = width / 2.0;
    e.half_height = height / 2.0;
    if (sim_params_range(network->params, &e.range) != RES_SUCCESS) return false;
    e.range_squared = e.range * e.range;
    if (!std::isfinite(e.range_squared)) return false;
    e.extent = std::max(std::fabs(e.half_width), std::fabs(e.half_height));

    const bool path_loss = network->path_loss != nullptr;
    bool have_time = false;
    for (ListNode* node = network->stations->list->first; node != nullptr; node = node->next) {
        Station* s = list_item_as<Station>(node);
        if (!finite_position(s)) return false;
        FastStation fs;
        fs.station = s;
        fs.x0 = s->position_x;
        fs.y0 = s->position_y;
        fs.active = inside(e, s->position_x, s->position_y);
        fs.moving = !path_loss && (s->velocity_x != 0.0 || s->velocity_y != 0.0);
        if (fs.active && !have_time) {
            // Every station inside the area has moved at every step: the last step's clock.
            e.last_time = s->last_move_time;
            have_time = true;
        }
        if (fs.active && fs.moving) {
            e.motion = true;
            e.max_speed = std::max(
                e.max_speed, std::max(std::fabs(s->velocity_x), std::fabs(s->velocity_y)));
        }
        e.inside_count += fs.active ? 1 : 0;
        e.ids.push_back(static_cast<std::uint32_t>(s->id));
        e.stations.push_back(fs);
    }
    for (std::size_t i = 0; i < e.stations.size(); ++i) {
        FastStation& fs = e.stations[i];
        fs.anchor_time = e.last_time;
        const auto index = static_cast<std::int32_t>(i);
        if (!fs.active) continue;
        if (fs.station->reception_end >= e.last_time) {
            e.first_pass.push(fs.station->reception_end, e.last_time, index);
        }
        push_traffic_due(e, index, e.last_time);
        if (fs.station->transmit_queue->count > 0) list_for_pass(e, index);
        if (fs.moving) schedule_motion_check(e, index, e.last_time);
    }
    e.reach.resize(e.stations.size());
    if (!path_loss) build_grid(e, e.last_time);
    return true;
}

// The first pass: the stations with a reception ending now or a traffic item due. Ends after a
// visit that ran short of memory, as the reference step does.
Result first_pass(Network* network, FastEngine& e, double now) {
    std::vector<std::int32_t>& due = e.scratch;
    due.clear();
    e.first_pass.take_due(now, &due);
    sort_unique(&due);
    for (const std::int32_t index : due) {
        FastStation& fs = e.stations[static_cast<std::size_t>(index)];
        if (!fs.active) continue;
        Packet* received = nullptr;
        const Result stepped = station_step(fs.station, &received);
        OwnedPacket delivered{received};
        Result reported = RES_SUCCESS;
        if (delivered) {
            reported = network_report(network, delivered.get(), nullptr, fs.station,
                                      STATUS_DELIVERED);
        }
        push_traffic_due(e, index, now);
        list_for_pass(e, index);
        if (Result r = result_only_out_of_memory(stepped); r != RES_SUCCESS) return r;
        if (Result r = result_only_out_of_memory(reported); r != RES_SUCCESS) return r;
    }
    return RES_SUCCESS;
}

// The moves of the first pass: finds the stations that are outside after this step's move.
void motion_pass(FastEngine& e, double now) {
    std::vector<std::int32_t>& due = e.scratch;
    due.clear();
    e.motion_check.take_due(now, &due);
    sort_unique(&due);
    const double margin = border_margin(e);
    for (const std::int32_t index : due) {
        FastStation& fs = e.stations[static_cast<std::size_t>(index)];
        if (!fs.active || !fs.moving || now < fs.motion_check_time) continue;
        const Approx a = approximate(e, fs);
        const bool far_x = fs.station->velocity_x == 0.0 ||
                           std::fabs(a.x) + a.error < e.half_width - margin;
        const bool far_y = fs.station->velocity_y == 0.0 ||
                           std::fabs(a.y) + a.error < e.half_height - margin;
        if (!far_x || !far_y) {
            replay(e, fs);
            if (!inside(e, fs.x0, fs.y0)) {
                fs.active = false;  // it stays where it left
                --e.inside_count;
                continue;
            }
        }
        schedule_motion_check(e, index, now);
    }
}

// Ends after a transmission turn that ran short of memory, as the reference step does.
Result second_pass(Network* network, FastEngine& e, double now) {
    std::vector<std::int32_t>& candidates = e.candidates;
    candidates.clear();
    candidates.swap(e.pending);
    e.second_pass.take_due(now, &candidates);
    sort_unique(&candidates);
    std::vector<std::int32_t>& receivers = e.scratch;
    for (const std::int32_t index : candidates) {
        FastStation& fs = e.stations[static_cast<std::size_t>(index)];
        fs.listed = false;
        if (!fs.active) continue;
        Station* sender = fs.station;
        if (sender->transmit_queue->count == 0) continue;  // an enqueue lists it again
        if (sender->busy_until > now) {
            e.second_pass.push(sender->busy_until, now, index);
            continue;
        }
        (void)routing_table_expire(sender->routing_table);
        const std::uint64_t route_changes = sender->routing_table->changes;
        const std::uint64_t buffer_changes = sender->buffer_changes;
        const std::int32_t next_sequence = sender->next_sequence;
        const std::uint32_t free_bytes = sender->free_buffer_bytes;
        Packet* taken = nullptr;
        const Result selected = station_take_packet(sender, &taken);
        OwnedPacket packet{taken};
        const bool idle = selected == RES_SUCCESS && !packet &&
                          route_changes == sender->routing_table->changes &&
                          buffer_changes == sender->buffer_changes &&
                          next_sequence == sender->next_sequence &&
                          free_bytes == sender->free_buffer_bytes;
        if (!idle) {
            list_for_pass(e, index);
        } else if (const double wake = wake_time(sender, now); wake < INF) {
            if (wake > now) {
                e.second_pass.push(wake, now, index);
            } else {
                list_for_pass(e, index);
            }
        }
        if (Result r = result_only_out_of_memory(selected); r != RES_SUCCESS) return r;
        if (!packet) continue;

        receivers.clear();
        std::int32_t unreached_addressed = -1;
        const std::vector<std::int32_t>* known = nullptr;
        if (network->path_loss != nullptr) {
            known = &reach_list(e, network->path_loss, index);
        } else if (!e.motion) {
            known = &resting_reach_list(e, index, now);
        }
        const std::int32_t addressed = index_of(e, packet->destination);
        if (known != nullptr) {
            // Nothing moves: who is reached is known already; only the addressed station, if it
            // is not reached, still gets its place in the order for its "Out of range".
            receivers.assign(known->begin(), known->end());
            if (addressed >= 0 && e.stations[static_cast<std::size_t>(addressed)].active &&
                !std::binary_search(receivers.begin(), receivers.end(), addressed)) {
                unreached_addressed = addressed;
                receivers.insert(std::lower_bound(receivers.begin(), receivers.end(), addressed),
                                 addressed);
            }
        } else {
            grid_candidates(e, fs, now, &receivers);
            receivers.push_back(index);
            if (addressed >= 0) receivers.push_back(addressed);
            sort_unique(&receivers);
        }
        const Result played = transmission_play(network, sender, packet.get(), [&](auto&& offer) {
            for (const std::int32_t r : receivers) {
                FastStation& receiver = e.stations[static_cast<std::size_t>(r)];
                if (!receiver.active) continue;
                const bool reached = known != nullptr ? r != unreached_addressed
                                                      : reaches_by_distance(e, fs, receiver);
                const double reception_end = receiver.station->reception_end;
                const Result offered = offer(receiver.station, reached);
                if (receiver.station->reception_end != reception_end) {
                    e.first_pass.push(receiver.station->reception_end, now, r);
                }
                if (offered != RES_SUCCESS) return offered;
            }
            return RES_SUCCESS;
        });
        if (Result r = result_only_out_of_memory(played); r != RES_SUCCESS) return r;
    }
    return RES_SUCCESS;
}

}  // namespace

FastEngine* fast_engine_create(Network* network) {
    if (network == nullptr) return nullptr;
    auto engine = std::unique_ptr<FastEngine>(new (std::nothrow) FastEngine{});
    if (!engine) return nullptr;
    try {
        if (!build(network, *engine)) return nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return engine.release();
}

bool fast_engine_within_bounds(const FastEngine* engine, double now) {
    return now <= MAX_TIME && engine->max_speed * now <= MAX_TRAVEL &&
           engine->dts.size() < MAX_RECORDED_STEPS;
}

void fast_engine_drop(FastEngine** state, Network* network) {
    if (state == nullptr || *state == nullptr || network == nullptr) return;
    std::unique_ptr<FastEngine> engine{std::exchange(*state, nullptr)};
    FastEngine& e = *engine;
    if (!e.motion && network->path_loss != nullptr) return;  // nothing moved
    for (FastStation& fs : e.stations) {
        if (!fs.active) continue;
        if (fs.moving) {
            replay(e, fs);
        } else if (e.steps > fs.rest_since) {
            // A resting station adds a zero at every step: adding it once gives the same.
            Station* s = fs.station;
            s->position_x += s->velocity_x * 0.0;
            s->position_y += s->velocity_y * 0.0;
            s->last_move_time = e.last_time;
        }
    }
}

void fast_engine_update_station(FastEngine* engine, Station* station) {
    if (engine == nullptr || station == nullptr) return;
    FastEngine& e = *engine;
    const std::int32_t index = index_of(e, station->id);
    if (index < 0) return;
    FastStation& fs = e.stations[static_cast<std::size_t>(index)];
    if (fs.station == station && fs.active && fs.moving) replay(e, fs);
}

Result fast_engine_set_velocity(FastEngine** state, Network* network, Station* station,
                                double velocity_x, double velocity_y) {
    if (state == nullptr || network == nullptr || station == nullptr) return RES_INVALID_ARGUMENT;
    if (*state == nullptr) return station_set_velocity(station, velocity_x, velocity_y);
    FastEngine& e = **state;
    const std::int32_t index = index_of(e, station->id);
    if (index < 0 || e.stations[static_cast<std::size_t>(index)].station != station ||
        !std::isfinite(velocity_x) || !std::isfinite(velocity_y)) {
        // Not a station the engine knows, or a velocity its bounds cannot take: the next step
        // starts again from the records (and the reference engine takes over from there).
        fast_engine_drop(state, network);
        return station_set_velocity(station, velocity_x, velocity_y);
    }
    FastStation& fs = e.stations[static_cast<std::size_t>(index)];
    // A station that has left stays where it left, whatever its velocity.
    if (!fs.active) return station_set_velocity(station, velocity_x, velocity_y);
    // The piece of straight motion ends at the last step: the record gets the exact position
    // reached there, and the next piece starts from it.
    if (fs.moving) {
        replay(e, fs);
    } else if (e.steps > fs.rest_since) {
        station->position_x += station->velocity_x * 0.0;
        station->position_y += station->velocity_y * 0.0;
        station->last_move_time = e.last_time;
    }
    if (Result r = station_set_velocity(station, velocity_x, velocity_y); r != RES_SUCCESS) {
        return r;
    }
    fs.x0 = station->position_x;
    fs.y0 = station->position_y;
    fs.anchor_step = e.dts.size();
    fs.anchor_time = e.last_time;
    fs.moving = network->path_loss == nullptr && (velocity_x != 0.0 || velocity_y != 0.0);
    if (!fs.moving) {
        fs.rest_since = e.steps;
        return RES_SUCCESS;
    }
    // The speed bound only grows: the grid widens its queries by it for the time since it
    // was built, over every piece of motion since.
    e.motion = true;
    e.max_speed = std::max(e.max_speed, std::max(std::fabs(velocity_x), std::fabs(velocity_y)));
    try {
        schedule_motion_check(e, index, e.last_time);
    } catch (const std::bad_alloc&) {
        fast_engine_drop(state, network);
    }
    return RES_SUCCESS;
}

Result fast_engine_step(FastEngine* e, Network* network, bool* behind) {
    if (e == nullptr || network == nullptr || behind == nullptr) return RES_INVALID_ARGUMENT;
    *behind = false;
    double now = 0.0;
    if (Result r = network_begin_step(network, &now); r != RES_SUCCESS) return r;
    Result passes = RES_SUCCESS;
    try {
        if (network->path_loss == nullptr) {
            if (e->motion) e->dts.push_back(now - e->last_time);
            e->last_time = now;
        }
        ++e->steps;
        passes = first_pass(network, *e, now);
        if (passes == RES_SUCCESS) {
            if (e->motion) motion_pass(*e, now);
            network->active_count = e->inside_count;
            passes = second_pass(network, *e, now);
        }
    } catch (const std::bad_alloc&) {
        passes = RES_OUT_OF_MEMORY;  // the engine's own bookkeeping could not grow
    }
    if (passes != RES_SUCCESS) {
        *behind = true;
        return passes;
    }
    return timeline_advance(network->timeline);
}
