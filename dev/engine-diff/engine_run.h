// EngineRun: one whole run of a scenario under one engine, done the way the console program does
// it but with everything it prints and logs kept in memory, so that two engines can be compared
// byte for byte in one process.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "app/simulation.h"
#include "core/result.h"
#include "net/network.h"

struct EngineRunOptions {
    // Called by simulation_load after the simulation file was read (may be null); a non-zero
    // result fails the load like a corrupted file would.
    SimulationConfigureFn configure = nullptr;
    void* configure_data = nullptr;
    std::int64_t max_steps = 0;  // <= 0: no budget, as in the console program
    // The run stops once the clock passes this time even when the file's end time is later;
    // the parameters themselves keep the file's value.
    double max_end_time = std::numeric_limits<double>::infinity();
    // A velocity plan file for the run (null: none); one that cannot be read fails the load.
    const char* plan_path = nullptr;
    // Or a plan made for the loaded stations, when plan_path is null (null: none).
    void (*make_plan)(const Simulation* simulation, std::vector<VelocityChange>* plan,
                      void* data) = nullptr;
    void* make_plan_data = nullptr;
};

struct EngineRun {
    NetworkEngine engine = ENGINE_REFERENCE;
    // RES_SUCCESS after a completed run, else the first failing code, which the console
    // program would have printed as "Error occurred: <text>" before exiting with status 1.
    Result outcome = RES_SUCCESS;
    std::int32_t exit_status = 0;  // the console program's: 0 after a run, 1 after a failure
    std::string output;            // its standard output, banner included
    std::string log;               // its CSV log, header line included
    double finish_time = 0.0;      // the clock when the run ended
    std::int64_t steps = 0;        // network steps run
};

// Runs the scenario (path_loss_path may be null) under the engine. Failures of the scenario
// are part of the outcome; only a failure of the harness itself (no memory for the buffers)
// is returned, with out left as far as it got.
Result engine_run(const char* input_path, const char* path_loss_path, NetworkEngine engine,
                  const EngineRunOptions& options, EngineRun* out);

// The name used in messages: "fast" or "reference".
const char* engine_name(NetworkEngine engine);

// Describes the first difference between two runs in each compared part (outcome, steps,
// finish time, log, standard output), naming line numbers and both lines; empty when the runs
// are identical.
std::string engine_run_difference(const EngineRun& a, const EngineRun& b);
