/*
 * Finds which stations a transmission can reach. Without a path loss table, build_grid sorts the
 * active stations into cells and grid_candidates gathers those near a sender, a superset that
 * still needs the range decision; resting_reach_list makes that decision and keeps the result for
 * when nothing moves. With a table, reach_list asks it about each active station and keeps the
 * answer until the frame changes. Both kinds of list share e.reach, one entry per sender.
 */
#include "engine/reach.h"

#include <cstddef>

namespace fast {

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
    // Example: an area of 1000 by 1000 with 100 active stations wants 416 cells, so smallest is
    // about 49; a range of 30 is raised to that, giving 21 by 21 cells. The negated test also
    // catches a NaN range.
    if (!(cell >= smallest)) cell = smallest;
    if (!(cell > 0.0)) cell = std::max(1.0, width + height);
    g.cell = cell;
    g.x_min = -e.half_width;
    g.y_min = -e.half_height;
    g.nx = static_cast<std::int32_t>(std::clamp(std::ceil(width / cell), 1.0, 1e6));
    g.ny = static_cast<std::int32_t>(std::clamp(std::ceil(height / cell), 1.0, 1e6));
    // A long, thin area can still get far too many cells, since each axis has at least one.
    // Halving the counts widens the cell to match, so that the cells still cover the whole area.
    while (static_cast<double>(g.nx) * static_cast<double>(g.ny) > cells_wanted * 4.0) {
        g.nx = std::max(1, g.nx / 2);
        g.ny = std::max(1, g.ny / 2);
        g.cell = std::max(width / g.nx, height / g.ny);
    }
    g.built_time = now;
    const std::size_t cells = static_cast<std::size_t>(g.nx) * static_cast<std::size_t>(g.ny);
    g.start.assign(cells + 1, 0);
    // The value cells, one past the last cell, marks a station left out of the grid.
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
    // Turns counts into offsets: cells holding 2, 0 and 1 stations give start 0, 2, 2, 3. The
    // shift by one above makes this work in place.
    for (std::size_t c = 0; c < cells; ++c) g.start[c + 1] += g.start[c];
    g.members.assign(static_cast<std::size_t>(g.start[cells]), 0);
    std::vector<std::int32_t> fill(g.start.begin(), g.start.end() - 1);
    for (std::size_t i = 0; i < e.stations.size(); ++i) {
        if (cell_of[i] == cells) continue;
        g.members[static_cast<std::size_t>(fill[cell_of[i]]++)] = static_cast<std::int32_t>(i);
    }
}

void grid_candidates(FastEngine& e, const FastStation& sender, double now,
                     std::vector<std::int32_t>* out) {
    Grid& g = e.grid;
    double drift = e.max_speed * (now - g.built_time);
    // An old grid serves until stations may have moved more than half a cell. With max_speed 0
    // nothing is rebuilt here, so a grid must have been laid out before.
    if (e.max_speed > 0.0 && !(drift <= 0.5 * g.cell)) {
        build_grid(e, now);
        drift = 0.0;
    }
    const Approx a = approximate(e, sender);
    // Every station's closed-form position is far closer than this to its exact one.
    const double slack = 1e-6 * (e.extent + e.range + 1.0) + 2.0 * a.error;
    // The search widens by drift because members are filed under their positions at built_time,
    // while the sender's position is current.
    const double reach = e.range * (1.0 + RANGE_MARGIN) + drift + slack;  // exact: S5
    const std::int32_t x0 = cell_coordinate(a.x - reach, g.x_min, g.cell, g.nx);
    const std::int32_t x1 = cell_coordinate(a.x + reach, g.x_min, g.cell, g.nx);
    const std::int32_t y0 = cell_coordinate(a.y - reach, g.y_min, g.cell, g.ny);
    const std::int32_t y1 = cell_coordinate(a.y + reach, g.y_min, g.cell, g.ny);
    for (std::int32_t cy = y0; cy <= y1; ++cy) {
        const std::size_t row = static_cast<std::size_t>(cy) * static_cast<std::size_t>(g.nx);
        // Cells of one row lie side by side in members, so x0 to x1 is a single range. Stations
        // that left since the build are still in it, and callers must skip inactive ones.
        const auto begin = static_cast<std::size_t>(g.start[row + static_cast<std::size_t>(x0)]);
        const auto end = static_cast<std::size_t>(g.start[row + static_cast<std::size_t>(x1) + 1]);
        out->insert(out->end(), g.members.begin() + static_cast<std::ptrdiff_t>(begin),
                    g.members.begin() + static_cast<std::ptrdiff_t>(end));
    }
}

const std::vector<std::int32_t>& reach_list(FastEngine& e, const PathLossTable* table,
                                            std::int32_t sender) {
    ReachList& list = e.reach[static_cast<std::size_t>(sender)];
    // Frames are compared by address. A kept list may name stations that have left since, which
    // second_pass skips.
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
        // A failed lookup counts as not reached. Going through the stations in index order keeps
        // the list ascending, as the binary search in second_pass requires.
        if (path_loss_lookup(table, row, fs.station->id, &reached) == RES_SUCCESS &&
            reached != 0) {
            list.members.push_back(static_cast<std::int32_t>(i));
        }
    }
    return list.members;
}

constexpr std::size_t MAX_KEPT_REACH = 256;

const std::vector<std::int32_t>& resting_reach_list(FastEngine& e, std::int32_t sender,
                                                    double now) {
    ReachList& list = e.reach[static_cast<std::size_t>(sender)];
    if (list.built) return list.members;
    FastStation& fs = e.stations[static_cast<std::size_t>(sender)];
    std::vector<std::int32_t> candidates;
    grid_candidates(e, fs, now, &candidates);
    // The sender may already be among the candidates; sort_unique drops the duplicate and puts the
    // list in ascending order.
    candidates.push_back(sender);
    sort_unique(&candidates);
    list.members.clear();
    for (const std::int32_t r : candidates) {
        FastStation& receiver = e.stations[static_cast<std::size_t>(r)];
        if (receiver.active && reaches_by_distance(e, fs, receiver)) list.members.push_back(r);
    }
    // A list of 256 members is kept, while one of 257 stays unbuilt and is computed again at the
    // next call, which overwrites the members returned here.
    list.built = list.members.size() <= MAX_KEPT_REACH;
    return list.members;
}

}  // namespace fast
