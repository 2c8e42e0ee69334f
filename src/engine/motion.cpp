/*
 * Keeps the exact positions of moving stations and finds the step at which one has left the area.
 * motion_pass takes the checks that are due, replays a station's recorded dts only when its
 * approximate position is near the border, and has schedule_motion_check queue the next look. A
 * station found outside turns inactive and gets no further check.
 */
#include "engine/motion.h"

namespace fast {

// Adds one dt at a time because a single product of velocity and elapsed time would round
// differently. The current velocity is applied to every step since the anchor, so a station must
// be replayed before its velocity changes.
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

void schedule_motion_check(FastEngine& e, std::int32_t index, double now) {
    const FastStation& fs = e.stations[static_cast<std::size_t>(index)];
    const Approx a = approximate(e, fs);
    const double margin = border_margin(e);
    double next = INF;
    const auto axis = [&](double velocity, double position, double half) {
        if (velocity == 0.0) return;
        const double distance =
            velocity > 0.0 ? half - (position + a.error) : (position - a.error) + half;
        if (!(distance > margin)) {  // exact: S7
            next = now;  // close: look again at the next step
            return;
        }
        // With half 100, position 40 and velocity 2 the distance is 60, so the look comes at now +
        // 15, well before the border at now + 30.
        next = std::min(next, now + 0.5 * distance / std::fabs(velocity));
    };
    axis(fs.station->velocity_x, a.x, e.half_width);
    axis(fs.station->velocity_y, a.y, e.half_height);
    if (!(next < INF)) next = now;
    e.stations[static_cast<std::size_t>(index)].motion_check_time = next > now ? next : now;
    e.motion_check.push(next, now, index);
}

void motion_pass(FastEngine& e, double now) {
    std::vector<std::int32_t>& due = e.scratch;
    due.clear();
    e.motion_check.take_due(now, &due);
    sort_unique(&due);
    const double margin = border_margin(e);
    for (const std::int32_t index : due) {
        FastStation& fs = e.stations[static_cast<std::size_t>(index)];
        // An entry due before motion_check_time is stale; the valid one is still queued.
        if (!fs.active || !fs.moving || now < fs.motion_check_time) continue;
        const Approx a = approximate(e, fs);
        // exact: S7
        const bool far_x = fs.station->velocity_x == 0.0 ||
                           std::fabs(a.x) + a.error < e.half_width - margin;
        const bool far_y = fs.station->velocity_y == 0.0 ||
                           std::fabs(a.y) + a.error < e.half_height - margin;
        if (!far_x || !far_y) {
            // The replay also brings the error to 0, so a station still inside is rescheduled from
            // its exact position.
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

}  // namespace fast
