// The fast engine: runs a network step with the same reports, random draws and clock as the
// reference step, but visits only the stations whose visit can change something and offers
// each transmission only to the stations it can reach.
#pragma once

#include "core/result.h"
#include "net/network.h"

struct FastEngine;

// Takes over from the station records at a step boundary: after network_prepare, or in the
// middle of a run that the reference engine ran so far. Null when the run cannot be run
// exactly on this engine, or for lack of memory.
FastEngine* fast_engine_create(Network* network);
// False when the step at now lies beyond what the engine's bounds on its closed-form
// positions cover: the run must go on with the reference engine.
bool fast_engine_within_bounds(const FastEngine* engine, double now);
// One step, once it is known to run (more than one station was inside the area). *behind:
// the step was cut short and the engine's lists no longer follow the stations.
Result fast_engine_step(FastEngine* engine, Network* network, bool* behind);
// Brings every station record up to date (the positions the stations have reached) and frees
// the engine's state (*state becomes null), so that the run can go on with the reference
// engine or be changed.
void fast_engine_drop(FastEngine** state, Network* network);
// Brings one station's record up to date (the position it reached at the last step) and
// leaves the engine running: the same exact position it would replay for a decision.
void fast_engine_update_station(FastEngine* engine, Station* station);
// Sets a station's velocity between two steps and keeps the engine running: the station's
// motion so far is replayed exactly up to the last step, and its next piece of straight motion
// starts there. Without a state (*state null) it only sets the record's velocity.
Result fast_engine_set_velocity(FastEngine** state, Network* network, Station* station,
                                double velocity_x, double velocity_y);
