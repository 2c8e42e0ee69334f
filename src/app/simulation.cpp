#include "app/simulation.h"

#include <memory>
#include <new>
#include <utility>

#include "net/fast_engine.h"
#include "net/medium.h"
#include "net/sim_file.h"

Result simulation_create(Simulation** handle) {
    if (handle == nullptr) return RES_INVALID_ARGUMENT;
    *handle = nullptr;
    std::unique_ptr<Simulation> owned{new (std::nothrow) Simulation{}};
    if (!owned) return RES_OUT_OF_MEMORY;
    Simulation* s = owned.get();
    Result r = sim_params_create(&s->params);
    if (r == RES_SUCCESS) r = timeline_create(&s->timeline);
    if (r == RES_SUCCESS) r = network_create(&s->network, s->params, s->timeline);
    if (r != RES_SUCCESS) {
        Simulation* partial = owned.release();
        (void)simulation_destroy(&partial);
        return r;
    }
    *handle = owned.release();
    return RES_SUCCESS;
}

Result simulation_load(Simulation* simulation, const char* input_path, const char* path_loss_path,
                       SimulationConfigureFn configure, void* data) {
    if (simulation == nullptr || input_path == nullptr) return RES_INVALID_ARGUMENT;
    if (Result r = timeline_set_fixed_step(simulation->timeline, 0); r != RES_SUCCESS) return r;
    if (Result r = network_read_file(simulation->network, input_path); r != RES_SUCCESS) return r;
    if (configure != nullptr) {
        if (Result r = configure(simulation, data); r != RES_SUCCESS) return r;
    }
    if (Result r = network_set_path_loss_file(simulation->network, path_loss_path);
        r != RES_SUCCESS) {
        return r;
    }
    if (Result r = sim_params_get_end_time(simulation->params, &simulation->end_time);
        r != RES_SUCCESS) {
        return r;
    }
    simulation->steps = 0;
    simulation->finished = 0;
    simulation->stop_result = RES_SUCCESS;
    return network_prepare(simulation->network);
}

Result simulation_run(Simulation* simulation, std::int64_t max_steps) {
    if (simulation == nullptr) return RES_INVALID_ARGUMENT;
    for (std::int64_t run = 0; simulation->finished == 0 && (max_steps <= 0 || run < max_steps);
         ++run) {
        ++simulation->steps;
        if (Result r = network_step(simulation->network); r != RES_SUCCESS) {
            simulation->stop_result = r;  // the normal end of a run, but for lack of memory
            simulation->finished = 1;
            break;
        }
        double now = 0.0;
        if (Result r = timeline_now(simulation->timeline, &now); r != RES_SUCCESS) return r;
        if (now > simulation->end_time) simulation->finished = 1;
    }
    // The fast engine moves stations only where it needs their positions: bring every record
    // up to date for whoever reads the stations after the run.
    if (simulation->finished != 0) fast_engine_drop(simulation->network);
    return RES_SUCCESS;
}

Result simulation_now(const Simulation* simulation, double* out) {
    if (simulation == nullptr) return RES_INVALID_ARGUMENT;
    return timeline_now(simulation->timeline, out);
}

Result simulation_set_engine(Simulation* simulation, NetworkEngine engine) {
    if (simulation == nullptr) return RES_INVALID_ARGUMENT;
    return network_set_engine(simulation->network, engine);
}

Result simulation_destroy(Simulation** handle) {
    if (handle == nullptr || *handle == nullptr) return RES_INVALID_ARGUMENT;
    Simulation* s = *handle;
    if (s->network != nullptr) {
        if (Result r = network_destroy(&s->network); r != RES_SUCCESS) return r;
    }
    if (s->timeline != nullptr) {
        if (Result r = timeline_destroy(&s->timeline); r != RES_SUCCESS) return r;
    }
    if (s->params != nullptr) {
        if (Result r = sim_params_destroy(&s->params); r != RES_SUCCESS) return r;
    }
    std::unique_ptr<Simulation> owned{std::exchange(*handle, nullptr)};
    return RES_SUCCESS;
}
