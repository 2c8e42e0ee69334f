// The load of a run as quillmarsh-run does it: its settings applied once the simulation file
// is read, and what a failed load says (the file, the line where its reader stopped).
#pragma once

#include <cstdint>
#include <string>

#include "app/simulation.h"
#include "options.h"

// Destroys the simulation it holds when it goes out of scope.
struct SimulationGuard {
    Simulation* simulation = nullptr;
    SimulationGuard() = default;
    SimulationGuard(const SimulationGuard&) = delete;
    SimulationGuard& operator=(const SimulationGuard&) = delete;
    ~SimulationGuard() {
        if (simulation != nullptr) (void)simulation_destroy(&simulation);
    }
};

// The context of run_configure_load, given to simulation_load with it.
struct RunLoadContext {
    const RunOptions* options = nullptr;
    bool file_read = false;  // the simulation file was read: later failures are not its own
    std::string refused;     // a setting the parameters did not take, with the reason
    // The refused value is the simulation file's own (outside the range a study can mean),
    // not one of the options.
    bool refused_in_file = false;
};

// A SimulationConfigureFn: applies the --set values and the end time of the options, refuses
// a value of the file outside the range a study can mean (unless the options allow any), then
// starts the random sequence at the seed.
Result run_configure_load(Simulation* simulation, void* data);

struct RunLoadFailure {
    std::string file;       // the file the failure is in
    std::int64_t line = 0;  // where its reader stopped; 0 when it cannot tell
    std::string text;       // "cannot load the simulation file 'sim.txt' at line 7: ..."
};

// Why an input cannot be read ("it is a FIFO, not a regular file"), or "" when it is a
// regular file or cannot be opened at all (the loader then says so in its own words). Only a
// regular file is read: a FIFO would block the reader, a device can be endless. The look does
// not wait on a FIFO.
std::string run_input_problem(const char* path);

// What a load that failed with code says, for a failure that is not a refused setting.
// input_shown is the simulation file as the text names it; path_loss_path may be null.
RunLoadFailure run_describe_load_failure(const Simulation* simulation, const char* input_path,
                                         const char* input_shown, const char* path_loss_path,
                                         bool file_read, Result code);
