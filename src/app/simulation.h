// Simulation: one run's parameter set, clock and network, built from the input files and
// stepped until the run ends. Every front end (the console program, the research runner, the
// fuzz targets, the tests) drives its runs through it.
#pragma once

#include <cstdint>

#include "core/result.h"
#include "net/network.h"
#include "sim/sim_params.h"
#include "sim/timeline.h"

struct Simulation {
    SimParams* params = nullptr;  // owned
    Timeline* timeline = nullptr;  // owned
    Network* network = nullptr;    // owned; borrows the two above
    double end_time = 0.0;         // read once the parameters are final
    std::int64_t steps = 0;        // network steps run so far
    std::int32_t finished = 0;     // 1 once a step ended the run or the clock passed end_time
    Result stop_result = RES_SUCCESS;  // the non-zero result of the step that ended the run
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
// Selects the engine that runs the network's steps.
Result simulation_set_engine(Simulation* simulation, NetworkEngine engine);
// Destroys the network, then the time line, then the parameter set; the first failure is
// returned and the handle keeps what is left.
Result simulation_destroy(Simulation** handle);
