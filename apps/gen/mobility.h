// Bounded mobility for generated scenarios: random waypoint, random direction and imported
// setdest traces, each turned into start positions and a velocity plan.
//
// A plan is a text file of lines "time station vx vy" ('#' starts a comment; blank lines
// carry nothing), times ascending per station, in the simulator's own axes: velocities in
// length units per second, y growing the way the simulation file's y grows. A change at time
// t holds from the simulator's step at t on. Stations under a plan start at rest in the
// simulation file, so that the loader's six-decimal heading and speed never differ from what
// the plan was computed with: the first change, at time 0, starts their motion.
#pragma once

#include <csignal>
#include <cstdio>
#include <vector>

#include "core/result.h"
#include "generator.h"
#include "options.h"

// Every waypoint, reflection point and imported destination lies this share of the area's
// side inside each border. The simulator advances a position by velocity x elapsed time at
// every step, and the rounding of those sums may carry it a few units in the last place past
// where the plan's own arithmetic puts it; the margin keeps such a station inside.
inline constexpr double GEN_BORDER_MARGIN = 1e-6;

// A length as the simulator has it after loading the simulation file, which holds it with six
// decimals.
double gen_loaded_length(double value);

// Draws the plan of --mobility random-waypoint or random-direction for the stations already
// placed, and moves each station's start to where the plan starts it (a warm-up ends
// elsewhere). RES_INVALID_ARGUMENT with a message when the plan would be too long.
Result gen_add_bounded_motion(const GenOptions* options, GenScenario* scenario,
                              GenMessage* message);

// Reads the setdest trace of --mobility-in into stations (ids 0 to the highest node) and a
// plan. A line it cannot use gives RES_INVALID_ARGUMENT with "FILE:LINE: what is wrong".
Result gen_import_setdest(const GenOptions* options, GenScenario* scenario, GenMessage* message);

// One station moving from (x, y) at (vx, vy) from time t, as random direction moves it within
// a leg: reflected at the borders of the options' area until end. Appends the changes to plan,
// the first at t, and leaves the leg where the station then is. For tests of the reflection.
struct GenLeg {
    std::int32_t station = 0;
    double x = 0.0;  // from the centre of the area, as the simulator measures
    double y = 0.0;
    double vx = 0.0;
    double vy = 0.0;
    double t = 0.0;
};
Result gen_reflected_leg(const GenOptions* options, GenLeg* leg, double end,
                         std::vector<GenPlanChange>* plan);

// Writes the scenario's plan; the same failure and stop rules as the other writers.
Result gen_write_plan(const GenOptions* options, const GenScenario* scenario, std::FILE* out,
                      const volatile std::sig_atomic_t* stop, int* error_number);
