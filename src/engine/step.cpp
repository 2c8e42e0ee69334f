/*
 * Runs a step on the fast engine while its results can be exact and on the reference engine
 * otherwise. The fast engine's state may be ahead of the station records, so the paths that leave
 * it write the records back through engine_release first. A fallback caused by a hook or by the
 * selection lasts as long as its cause, while blocked stays set until the network restarts the
 * engine. The link set in engine_init lets the network ask for the same write-back itself.
 */
#include "engine/step.h"

#include "engine/fast_engine.h"
#include "engine/reference_engine.h"

namespace {

void release_link(void* engine) { engine_release(static_cast<Engine*>(engine)); }

void restart_link(void* engine) {
    auto* e = static_cast<Engine*>(engine);
    engine_release(e);
    e->blocked = 0;
}

void update_station_link(void* engine, Station* station) {
    auto* e = static_cast<Engine*>(engine);
    // Without fast state the record is already current.
    if (e->fast != nullptr) fast_engine_update_station(e->fast, station);
}

Result set_velocity_link(void* engine, Station* station, double velocity_x, double velocity_y) {
    auto* e = static_cast<Engine*>(engine);
    return fast_engine_set_velocity(&e->fast, e->network, station, velocity_x, velocity_y);
}

// The run goes on with the reference engine until it is prepared again.
Result hand_over(Engine* engine) {
    engine_release(engine);
    engine->blocked = 1;
    return network_step(engine->network);
}

}  // namespace

Result engine_init(Engine* engine, Network* network) {
    if (engine == nullptr || network == nullptr) return RES_INVALID_ARGUMENT;
    *engine = Engine{};
    engine->network = network;
    NetworkEngineLink link;
    link.release = release_link;
    link.restart = restart_link;
    link.update_station = update_station_link;
    link.set_velocity = set_velocity_link;
    link.engine = engine;
    return network_set_engine_link(network, link);
}

void engine_fini(Engine* engine) {
    if (engine == nullptr || engine->network == nullptr) return;
    // Comes before network is cleared: engine_release does nothing without one.
    engine_release(engine);
    (void)network_set_engine_link(engine->network, NetworkEngineLink{});
    engine->network = nullptr;
}

bool engine_fast_usable(const Engine* engine) {
    if (engine == nullptr || engine->network == nullptr) return false;
    const Network* network = engine->network;
    return engine->selected == ENGINE_FAST && engine->blocked == 0 &&
           network->station_hook == nullptr && network->route_hook == nullptr;
}

Result engine_step(Engine* engine) {
    if (engine == nullptr || engine->network == nullptr) return RES_INVALID_ARGUMENT;
    Network* network = engine->network;
    if (!engine_fast_usable(engine)) {
        // blocked stays as it is, so once the hook is gone the fast engine can take the run up
        // again from the records.
        engine_release(engine);
        return network_step(network);
    }
    if (network->active_count <= 1) return RES_TIMELINE_FINISHED;
    double now = 0.0;
    if (Result r = timeline_now(network->timeline, &now); r != RES_SUCCESS) return r;
    if (engine->fast == nullptr) engine->fast = fast_engine_create(network);
    // A failed creation and a clock outside the bounds end alike: this step still runs, on the
    // reference engine.
    if (engine->fast == nullptr || !fast_engine_within_bounds(engine->fast, now)) {
        return hand_over(engine);
    }
    bool behind = false;
    const Result stepped = fast_engine_step(engine->fast, network, &behind);
    if (behind) {
        // A step cut short leaves the engine's lists behind the stations: no way to go on
        // exactly.
        engine_release(engine);
        // The step's own result is still returned; blocked steers the steps that follow.
        engine->blocked = 1;
    }
    return stepped;
}

void engine_release(Engine* engine) {
    if (engine == nullptr || engine->network == nullptr) return;
    fast_engine_drop(&engine->fast, engine->network);
}

Result engine_select(Engine* engine, NetworkEngine selected) {
    if (engine == nullptr || (selected != ENGINE_FAST && selected != ENGINE_REFERENCE)) {
        return RES_INVALID_ARGUMENT;
    }
    // Selecting the current engine again keeps its state.
    if (selected != engine->selected) engine_release(engine);
    engine->selected = selected;
    return RES_SUCCESS;
}
