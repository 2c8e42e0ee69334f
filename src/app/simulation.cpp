/*
 * Builds a simulation, loads its input, steps it to the end and takes it down again. The calls go
 * in that order, with an optional velocity plan between loading and the first step. simulation_run
 * repeats engine_step, and after each successful step it makes the planned changes that were due
 * and compares the clock with end_time. A step's failure is kept in stop_result rather than
 * returned, so callers must look there as well as at the result.
 */
#include "app/simulation.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>
#include <utility>

#include "net/sim_file.h"

Result simulation_create(Simulation** handle) {
    if (handle == nullptr) return RES_INVALID_ARGUMENT;
    *handle = nullptr;
    std::unique_ptr<Simulation> owned{new (std::nothrow) Simulation{}};
    if (!owned) return RES_OUT_OF_MEMORY;
    Simulation* s = owned.get();
    // Each creation runs only if the ones before it succeeded, so r holds the first failure.
    Result r = sim_params_create(&s->params);
    if (r == RES_SUCCESS) r = timeline_create(&s->timeline);
    if (r == RES_SUCCESS) r = network_create(&s->network, s->params, s->timeline);
    if (r == RES_SUCCESS) r = engine_init(&s->engine, s->network);
    if (r != RES_SUCCESS) {
        // simulation_destroy deletes the object itself, so owned must let go of it first or it
        // would be freed twice.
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
    simulation->plan.clear();
    simulation->plan_next = 0;
    return network_prepare(simulation->network);
}

namespace {

// The changes due by the step that has just run at step_time; a change the network refuses
// (a station removed since) is passed over, as a failing visit of a step is.
void make_due_changes(Simulation* simulation, double step_time) {
    const std::vector<VelocityChange>& plan = simulation->plan;
    // The plan is sorted by time, so the loop can stop at the first change that is not due. With
    // times 1.0, 1.0 and 2.5 and a step at 1.0, two changes are made and plan_next stops at 2.
    while (simulation->plan_next < plan.size() && plan[simulation->plan_next].time <= step_time) {
        // Moves past the change before the lookup; otherwise the continue below would try a
        // refused one forever.
        const VelocityChange& change = plan[simulation->plan_next++];
        Station* station = nullptr;
        if (network_get_station(simulation->network, change.station, &station) != RES_SUCCESS) {
            continue;
        }
        (void)network_set_station_velocity(simulation->network, station, change.velocity_x,
                                           change.velocity_y);
    }
}

}  // namespace

Result simulation_set_velocity_plan(Simulation* simulation, const VelocityChange* changes,
                                    std::size_t count) {
    if (simulation == nullptr || (changes == nullptr && count != 0)) return RES_INVALID_ARGUMENT;
    if (count != 0 && simulation->network->path_loss != nullptr) return RES_INVALID_ARGUMENT;
    double now = 0.0;
    if (Result r = timeline_now(simulation->timeline, &now); r != RES_SUCCESS) return r;
    // Built aside and moved in at the end, so a rejected change leaves the plan already held
    // untouched.
    std::vector<VelocityChange> plan;
    try {
        plan.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            const VelocityChange& change = changes[i];
            // A NaN time would slip through the comparison with now, which is false for NaN, so
            // isfinite has to catch it.
            if (!std::isfinite(change.time) || change.time < now ||
                !std::isfinite(change.velocity_x) || !std::isfinite(change.velocity_y)) {
                return RES_INVALID_ARGUMENT;
            }
            Station* station = nullptr;
            if (Result r = network_get_station(simulation->network, change.station, &station);
                r != RES_SUCCESS) {
                return r;
            }
            // Late changes are checked like the others and then dropped. With end_time 10, a
            // change at 10 stays and one at 10.5 goes.
            if (change.time <= simulation->end_time) plan.push_back(change);
        }
        std::stable_sort(plan.begin(), plan.end(),
                         [](const VelocityChange& a, const VelocityChange& b) {
                             return a.time < b.time;
                         });
    } catch (const std::bad_alloc&) {
        return RES_OUT_OF_MEMORY;
    }
    // Scheduling waits until the whole plan has been checked, so an invalid entry puts nothing on
    // the time line.
    for (const VelocityChange& change : plan) {
        if (Result r = timeline_schedule_at(simulation->timeline, change.time, nullptr);
            r != RES_SUCCESS) {
            return r;
        }
    }
    simulation->plan = std::move(plan);
    simulation->plan_next = 0;
    return RES_SUCCESS;
}

Result simulation_run(Simulation* simulation, std::int64_t max_steps) {
    if (simulation == nullptr) return RES_INVALID_ARGUMENT;
    const bool planned = simulation->plan_next < simulation->plan.size();
    for (std::int64_t run = 0; simulation->finished == 0 && (max_steps <= 0 || run < max_steps);
         ++run) {
        double step_time = 0.0;
        if (planned) {
            // The time is taken before engine_step, since the clock may have moved on afterwards
            // and changes due only at the next step would be made too early.
            if (Result r = timeline_now(simulation->timeline, &step_time); r != RES_SUCCESS) {
                return r;
            }
        }
        ++simulation->steps;
        if (Result r = engine_step(&simulation->engine); r != RES_SUCCESS) {
            simulation->stop_result = r;  // the normal end of a run, but for lack of memory
            simulation->finished = 1;
            break;
        }
        if (planned) make_due_changes(simulation, step_time);
        double now = 0.0;
        if (Result r = timeline_now(simulation->timeline, &now); r != RES_SUCCESS) return r;
        // The comparison is strict, so a clock standing exactly at end_time still lets the next
        // step run.
        if (now > simulation->end_time) simulation->finished = 1;
    }
    // The fast engine moves stations only where it needs their positions: bring every record
    // up to date for whoever reads the stations after the run.
    if (simulation->finished != 0) engine_release(&simulation->engine);
    return RES_SUCCESS;
}

Result simulation_now(const Simulation* simulation, double* out) {
    if (simulation == nullptr) return RES_INVALID_ARGUMENT;
    return timeline_now(simulation->timeline, out);
}

Result simulation_set_engine(Simulation* simulation, NetworkEngine engine) {
    if (simulation == nullptr) return RES_INVALID_ARGUMENT;
    return engine_select(&simulation->engine, engine);
}

void simulation_update_stations(Simulation* simulation) {
    if (simulation != nullptr) engine_release(&simulation->engine);
}

Result simulation_destroy(Simulation** handle) {
    if (handle == nullptr || *handle == nullptr) return RES_INVALID_ARGUMENT;
    Simulation* s = *handle;
    // A simulation that simulation_create gave up on may have null members, which these checks
    // skip. engine_fini goes before network_destroy because the engine is registered on that
    // network.
    if (s->network != nullptr) {
        engine_fini(&s->engine);
        // The network borrows the time line and the parameters, so a failure here returns before
        // either is touched.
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
