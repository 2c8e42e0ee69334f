// The step of a run: picks the engine that runs it (the fast one wherever it can be exact)
// and hands the run over between the engines, keeping the fast engine's state meanwhile.
#pragma once

#include <cstdint>

#include "core/result.h"
#include "net/network.h"

struct FastEngine;

// Which implementation runs a step. Both give the same reports in the same order; the fast one
// skips the work that cannot change anything, the reference one does every visit literally.
enum NetworkEngine : std::int32_t {
    ENGINE_FAST = 0,
    ENGINE_REFERENCE = 1,
};

// The engine of one run. Registered on its network (NetworkEngineLink), which tells it before
// the station records are changed or read.
struct Engine {
    Network* network = nullptr;  // borrowed
    NetworkEngine selected = ENGINE_FAST;
    FastEngine* fast = nullptr;  // owned: the fast engine's state for the current run, or null
    std::int32_t blocked = 0;    // 1: the run goes on with the reference engine
};

// Registers the engine on the network; the engine must stay where it is until engine_fini.
Result engine_init(Engine* engine, Network* network);
// Brings the station records up to date, frees the state and leaves the network.
void engine_fini(Engine* engine);
// One step of the network: the same as network_step, on the fast engine where it can be.
Result engine_step(Engine* engine);
// True when the next step may run on the fast engine: it is selected, the run has not been
// given up to the reference engine, and no station or route hook is registered (those must
// hear of every station at every step, in the reference order).
bool engine_fast_usable(const Engine* engine);
// Brings every station record up to date (the positions the stations have reached) and frees
// the fast engine's state; its next step builds it again from the records.
void engine_release(Engine* engine);
// An engine outside the enumeration gives RES_INVALID_ARGUMENT.
Result engine_select(Engine* engine, NetworkEngine selected);
