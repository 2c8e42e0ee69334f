// The fast engine's receivers of a transmission: a grid of the radio range over the stations'
// positions, the reach lists of a path loss frame or of a resting sender, and the range
// decision on closed-form positions that falls back to the exact ones near the edge.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "engine/fast_state.h"
#include "engine/motion.h"
#include "net/path_loss.h"

namespace fast {

// Relative margin of a range decision taken on approximate positions: far above the rounding
// of the distance computation itself.
constexpr double RANGE_MARGIN = 1e-9;

inline // 1 when the transmission of the sender reaches the receiver, exactly as the distance test
// decides it on the positions both have reached.
bool reaches_by_distance(FastEngine& e, FastStation& sender, FastStation& receiver) {
    if (sender.moving || receiver.moving) {  // exact: S6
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
    return station_range_contains(sender.station->position_x, sender.station->position_y,
                                  receiver.station->position_x, receiver.station->position_y,
                                  e.range_squared);
}

inline std::int32_t cell_coordinate(double value, double origin, double cell, std::int32_t count) {
    const double c = std::floor((value - origin) / cell);
    if (!(c > 0.0)) return 0;
    if (c >= static_cast<double>(count - 1)) return count - 1;
    return static_cast<std::int32_t>(c);
}

// Lays the grid out anew from the positions at now.
void build_grid(FastEngine& e, double now);
// Fills out with every station that may be within range of the sender, unordered.
void grid_candidates(FastEngine& e, const FastStation& sender, double now,
                     std::vector<std::int32_t>* out);
// The stations the sender reaches in the frame in effect.
const std::vector<std::int32_t>& reach_list(FastEngine& e, const PathLossTable* table,
                                            std::int32_t sender);
// The stations a resting sender reaches when nothing moves, found once through the grid. A
// list too long to be worth keeping is found again at every transmission.
const std::vector<std::int32_t>& resting_reach_list(FastEngine& e, std::int32_t sender,
                                                    double now);

}  // namespace fast
