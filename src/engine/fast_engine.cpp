#include "engine/fast_engine.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>

#include "core/list_typed.h"
#include "engine/fast_state.h"
#include "engine/motion.h"
#include "engine/passes.h"
#include "engine/reach.h"
#include "net/medium.h"

// The skips S1 to S7 and why each is exact: fast_engine.h.

using namespace fast;

namespace {

// Beyond these the bounds of the closed-form positions are no longer worth their arithmetic:
// the run goes on with the reference engine.
constexpr double MAX_TIME = 1e15;
constexpr double MAX_TRAVEL = 1e100;
// The bounds assume fewer steps than this between exact positions (and the dts take memory).
constexpr std::size_t MAX_RECORDED_STEPS = 50'000'000;

bool finite_position(const Station* station) {
    return std::isfinite(station->position_x) && std::isfinite(station->position_y) &&
           std::isfinite(station->velocity_x) && std::isfinite(station->velocity_y);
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
    e.second_due.assign(e.stations.size(), NO_VISIT);
    for (std::size_t i = 0; i < e.stations.size(); ++i) {
        FastStation& fs = e.stations[i];
        fs.anchor_time = e.last_time;
        const auto index = static_cast<std::int32_t>(i);
        if (!fs.active) continue;
        if (fs.station->reception_end >= e.last_time) {
            e.first_pass.push(fs.station->reception_end, e.last_time, index);  // exact: S2
        }
        push_traffic_due(e, index, e.last_time);
        if (fs.station->transmit_queue->count > 0) {
            // The records' last step may lie behind the clock (with a path loss table nothing
            // moves), so a busy channel may have got free since: the ordered queue takes its
            // time at the next step even then.
            if (const double busy_until = fs.station->busy_until; busy_until > e.last_time) {
                queue_for_pass(e, index, busy_until, e.last_time);
            } else {
                list_for_pass(e, index, e.last_time);
            }
        }
        if (fs.moving) schedule_motion_check(e, index, e.last_time);  // exact: S7
    }
    e.reach.resize(e.stations.size());
    if (!path_loss) build_grid(e, e.last_time);
    return true;
}

// Replays every moving station inside the area up to the last step, the same exact positions
// as replaying later (exact: S3), and drops the dts none of them needs any more.
void drop_recorded_steps(FastEngine& e) {
    for (FastStation& fs : e.stations) {
        if (fs.active && fs.moving) replay(e, fs);
    }
    e.dts.clear();
    // A station that left or rests replays nothing: its anchor only has to stay in range.
    for (FastStation& fs : e.stations) fs.anchor_step = 0;
}

}  // namespace

FastEngine* fast_engine_create(Network* network) {
    if (network == nullptr) return nullptr;
    // The engine's queues allocate as they are constructed, so the record is made inside the
    // same guard as the rest of its state.
    try {
        auto engine = std::make_unique<FastEngine>();
        if (!build(network, *engine)) return nullptr;
        return engine.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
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
            // exact: S3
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
    } else if (e.steps > fs.rest_since) {  // exact: S3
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
            if (e->motion) e->dts.push_back(now - e->last_time);  // exact: S3
            e->last_time = now;
        }
        ++e->steps;
        passes = first_pass(network, *e, now);
        if (passes == RES_SUCCESS) {
            if (e->motion) motion_pass(*e, now);
            network->active_count = e->inside_count;
            passes = second_pass(network, *e, now);
        }
        if (passes == RES_SUCCESS && e->dts.size() >= fast::KEPT_STEPS) drop_recorded_steps(*e);
    } catch (const std::bad_alloc&) {
        passes = RES_OUT_OF_MEMORY;  // the engine's own bookkeeping could not grow
    }
    if (passes != RES_SUCCESS) {
        *behind = true;
        return passes;
    }
    return timeline_advance(network->timeline);
}

