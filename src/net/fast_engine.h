// The fast engine: runs a network step with the same reports, random draws and clock as the
// reference step, but visits only the stations whose visit can change something and offers
// each transmission only to the stations it can reach.
#pragma once

#include "core/result.h"

struct Network;
struct Station;

// True when the network's next step may run on the fast engine: it is selected, it has not
// given the run up to the reference engine, and no station or route hook is registered (those
// must hear of every station at every step, in the reference order).
bool fast_engine_usable(const Network* network);
// One step; builds the engine's state from the station records at its first step.
Result fast_engine_step(Network* network);
// Brings every station record up to date (the positions the stations have reached) and frees
// the engine's state, so that the run can go on with the reference engine or be changed.
void fast_engine_drop(Network* network);
// Brings one station's record up to date (the position it reached at the last step) and
// leaves the engine running: the same exact position it would replay for a decision.
void fast_engine_update_station(Network* network, Station* station);
// Sets a station's velocity between two steps and keeps the engine running: the station's
// motion so far is replayed exactly up to the last step, and its next piece of straight motion
// starts there.
Result fast_engine_set_velocity(Network* network, Station* station, double velocity_x,
                                double velocity_y);
