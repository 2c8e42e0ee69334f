// The fast engine's motion bookkeeping: a moving station's exact position is replayed from
// the recorded dts only where a decision needs it, and closed-form positions with a bound on
// their error answer everything else, including when a station may first be outside.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "engine/fast_state.h"

namespace fast {

constexpr double UNIT_ROUNDOFF = 0x1p-53;

// Replays the recorded dts since the anchor, exactly as moving at every step would, and makes
// the result the new anchor.
void replay(FastEngine& e, FastStation& fs);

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

inline Approx approximate(const FastEngine& e, const FastStation& fs) {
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
inline double border_margin(const FastEngine& e) { return 1e-5 * (e.extent + 1.0); }

// Schedules the next look at whether a moving station has left: a time before which it
// cannot reach the border, from its approximate position, or the next step when it is close.
void schedule_motion_check(FastEngine& e, std::int32_t index, double now);
// The moves of the first pass: finds the stations that are outside after this step's move.
void motion_pass(FastEngine& e, double now);

}  // namespace fast
