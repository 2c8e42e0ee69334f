// Scenario generator: turns GenOptions into stations and traffic, and writes them as a
// simulation file (through the simulator's own writer) and as a path loss trace.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/result.h"
#include "options.h"

// The generator's own random numbers: a 64-bit Mersenne Twister, whose raw output the C++
// standard fixes for a given seed, turned into reals and bounded integers by arithmetic of
// our own, so that a seed gives the same numbers with every standard library.
struct GenRandom {
    std::mt19937_64 engine;
};

// Independent sequences for each part of a scenario, so that changing the traffic options
// keeps the stations where they were, and a path loss trace does not move them either.
enum GenStream : std::uint64_t {
    STREAM_PLACEMENT = 1,
    STREAM_MOTION = 2,
    STREAM_TRAFFIC = 3,
    STREAM_PATH_LOSS = 4,
    STREAM_ARRIVALS = 5,  // the packet times of poisson and on-off flows
};

void gen_random_seed(GenRandom* random, std::uint64_t seed, GenStream stream);
// A real in [0, 1) with 53 random bits.
double gen_random_unit(GenRandom* random);
// An integer in [0, bound), without modulo bias; 0 when bound is 0.
std::uint64_t gen_random_below(GenRandom* random, std::uint64_t bound);

// Positions are whole length units from the corner of the area, as the simulation file holds
// them; the path loss trace measures distances between these same points.
struct GenStation {
    std::int32_t id = 0;
    std::int32_t x = 0;
    std::int32_t y = 0;
    double heading = 0.0;  // degrees; 0 towards growing x, 90 towards decreasing y
    double speed = 0.0;
};

struct GenTraffic {
    std::int32_t message_id = 0;
    std::int32_t from = 0;
    std::int32_t to = 0;
    double time = 0.0;  // a whole number of microseconds, so "%lf" writes it exactly
    std::int32_t payload_size = 0;
    std::int32_t hops_limit = 0;
};

// One line of a velocity plan: from the step at time on, the station moves at (vx, vy).
struct GenPlanChange {
    double time = 0.0;
    std::int32_t station = 0;
    double vx = 0.0;
    double vy = 0.0;
};

struct GenScenario {
    std::vector<GenStation> stations;  // ascending id, ids 0 to N-1
    std::vector<GenTraffic> traffic;   // flow by flow, each flow in time order
    std::vector<GenPlanChange> plan;   // by time, then by station; empty without a model
};

// Fills the scenario from the options; RES_INVALID_ARGUMENT for options that
// gen_options_check refuses, RES_OUT_OF_MEMORY when the lists cannot grow.
Result gen_build_scenario(const GenOptions* options, GenScenario* out);
// The same, with what went wrong in the message: a setdest line that cannot be used, a plan or
// traffic that would be too large.
Result gen_build_scenario_explained(const GenOptions* options, GenScenario* out,
                                    GenMessage* message);

// The writers below check every write. A failed one gives RES_SIMULATION_FILE_OPEN_FAILED with
// its errno in *error_number; once *stop is non-zero (a signal asked to stop; stop may be null)
// they stop between two records with RES_LIST_ENUMERATION_STOPPED. Either leaves the stream cut
// short, for the caller to discard.

// Builds the scenario's network in memory, as the simulator would load it, and writes it in
// the simulator's file form: the same bytes as network_write_file.
Result gen_write_simulation(const GenOptions* options, const GenScenario* scenario,
                            std::FILE* out, const volatile std::sig_atomic_t* stop,
                            int* error_number);
// Writes records "time row v0 ... v(N-1)", one per row of every frame, in frame order.
Result gen_write_path_loss(const GenOptions* options, const GenScenario* scenario, std::FILE* out,
                           const volatile std::sig_atomic_t* stop, int* error_number);

// What kept gen_write_files from publishing its files.
struct GenWriteFailure {
    std::string path;   // the file, as the options name it
    std::string cause;  // errno's text or the result's, empty when a signal stopped the writing
    bool stopped = false;
};

// Writes the simulation file and, when the options name them, the path loss trace and the
// velocity plan, each under a temporary name beside it, and renames them into place only once
// all are complete (the scenario last, so that a published scenario always has its trace and
// its plan). Any failure or a stop removes the
// temporary files and leaves whatever had those names before as it was. A name that is no
// regular file (a device, a pipe) is written directly, its writes checked all the same.
Result gen_write_files(const GenOptions* options, const GenScenario* scenario,
                       const volatile std::sig_atomic_t* stop, GenWriteFailure* failure);
// gen_write_simulation and gen_write_path_loss into one file of that name, published the same
// way; RES_SIMULATION_FILE_OPEN_FAILED when it cannot be written.
Result gen_write_simulation_file(const GenOptions* options, const GenScenario* scenario,
                                 const char* path);
Result gen_write_path_loss_file(const GenOptions* options, const GenScenario* scenario,
                                const char* path);
