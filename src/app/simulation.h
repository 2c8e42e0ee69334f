// Simulation: one run's parameter set, clock and network, built from the input files and
// stepped until the run ends. Every front end (the console program, the research runner, the
// fuzz targets, the tests) drives its runs through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/result.h"
#include "engine/step.h"
#include "net/network.h"
#include "sim/sim_params.h"
#include "sim/timeline.h"

// One change of a velocity plan: from the step at time on, the station moves at the new
// velocity (length units per second); the step at time itself still moves it at the old one.
struct VelocityChange {
    double time = 0.0;
    std::int32_t station = 0;
    double velocity_x = 0.0;
    double velocity_y = 0.0;
};

struct Simulation {
    SimParams* params = nullptr;  // owned
    Timeline* timeline = nullptr;  // owned
    Network* network = nullptr;    // owned; borrows the two above
    Engine engine;                 // runs the network's steps; registered on the network
    double end_time = 0.0;         // read once the parameters are final
    std::int64_t steps = 0;        // network steps run so far
    std::int32_t finished = 0;     // 1 once a step ended the run or the clock passed end_time
    Result stop_result = RES_SUCCESS;  // the non-zero result of the step that ended the run
    std::vector<VelocityChange> plan;  // by time, in the order given for equal times
    std::size_t plan_next = 0;         // the first change not yet made
};

// Lets a front end change the parameters after the simulation file was read and before the
// run is prepared (the end time is read after it); a non-zero result stops the load.
using SimulationConfigureFn = Result (*)(Simulation* simulation, void* data);

// Creates the parameter set with its defaults, the time line and the network, in that order.
// Hooks go onto the network (network_set_*_hook) before simulation_load, which raises events.
Result simulation_create(Simulation** handle);
// Switches the clock's fixed step off, reads the simulation file, calls configure (may be
// null), stores the path loss file name (null: none), reads the end time and prepares the
// network.
Result simulation_load(Simulation* simulation, const char* input_path, const char* path_loss_path,
                       SimulationConfigureFn configure, void* data);
// Runs steps until the run has finished or max_steps steps have run (max_steps <= 0: no
// budget). A step that returns non-zero is the normal end of a run, and its result is kept in
// stop_result (RES_OUT_OF_MEMORY there is a failure for the front end to report); only a
// failing clock read is returned.
Result simulation_run(Simulation* simulation, std::int64_t max_steps);
Result simulation_now(const Simulation* simulation, double* out);
// Takes a velocity plan for the run just loaded, before its first step: each change is made
// right after the step at its time (network_set_station_velocity), and each time up to the end
// time is put on the time line so that a step happens there; a later change could never take
// effect and is left out. RES_INVALID_ARGUMENT when a path loss table is loaded (stations do
// not move then), a time or velocity is not finite or a time is negative, or the clock has
// passed a time; RES_LIST_ITEM_NOT_FOUND for a station the network lacks. The plan is not
// kept after a failure. Loading the simulation again drops it.
Result simulation_set_velocity_plan(Simulation* simulation, const VelocityChange* changes,
                                    std::size_t count);
// Selects the engine that runs the network's steps.
Result simulation_set_engine(Simulation* simulation, NetworkEngine engine);
// Brings every station record up to date for a reader of the stations between steps: the
// fast engine moves stations only where it needs their positions. Its next step starts again
// from the records.
void simulation_update_stations(Simulation* simulation);
// Destroys the network, then the time line, then the parameter set; the first failure is
// returned and the handle keeps what is left.
Result simulation_destroy(Simulation** handle);
