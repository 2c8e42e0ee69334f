// The fast engine: runs a network step with the same reports, random draws and clock as the
// reference step, but visits only the stations whose visit can change something and offers
// each transmission only to the stations it can reach.
//
// Why its skips are exact. The reference step visits every station inside the area twice. A
// first-pass visit expires routes, completes a reception that ends now, issues a due traffic
// item and moves the station; a second-pass visit runs a selection pass when the channel is
// free. The fast step does the same work in the same order wherever it can change anything,
// and nothing where it cannot. Each line that relies on a skip names it ("exact: S4").
// S1. Routes expire lazily, right before the table's next use: expiry removes the entries whose
//     time has come and nothing else, so by then the same entries are gone in the same order.
// S2. A first-pass visit is made when a reception ends now or a traffic item is due; otherwise
//     it would do nothing but expire routes (S1) and move (S3).
// S3. Every inside station moves by the same dt at every step, so the dts are recorded once and
//     a station's exact position is its last exact one followed by those dts in order, the
//     same roundings as moving it at every step. It is replayed only where a decision needs
//     it. A resting station adds a zero at every step: adding it once gives the same.
// S4. A selection pass is run when the queue holds something, the channel is free, and either
//     something changed since the station's last pass or a time it depends on has come (see
//     wake_time). A pass that selected, ended, created, discovered and queued nothing changed
//     only the routes' use order and the next hops of its entries; repeating it on the same
//     state would set both again identically (the entries are looked up in the same order,
//     and moving the same targets to the front in the same order gives the same order again).
//     "Changed nothing" is read from the station's counters and the routing table's (their
//     headers say so); the times are the entries' not_before, the table's route expiry and
//     its discovery deadlines. A busy channel stays busy until its busy_until, which only
//     grows: a visit queued for an earlier time would find it busy and queue the one for the
//     time it gets free, so that one is queued in its place as soon as busy_until grows. A
//     queue left empty needs no visit until an enqueue, which lists the station itself.
// S5. A transmission is offered to the stations that can be reached (a grid of the radio
//     range, or the reach lists of the path loss frame in effect), in ascending id order, and
//     to the station the hop is addressed to; every other station would only be found out of
//     reach. Without motion and without a path loss table, who is reached never changes.
// S6. A range decision is taken on closed-form positions when their error bound keeps the
//     distance clear of the range by a relative margin; near the edge the exact positions
//     (S3) decide with the range test itself.
// S7. A moving station is looked at for leaving the area only from the time it may be near
//     the border: until then its closed-form position and error bound keep it inside, and the
//     area test on its exact position (S3) would find it inside at every step.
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
