// RunTrace: the stations' positions as the simulation has them, for pictures drawn after the
// run: one CSV row (TRACE_HEADER) for every station at its start, at every multiple of the
// sampling interval, when it leaves the area and when its velocity is changed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include "core/result.h"
#include "net/network.h"

// The trace file's header line.
inline constexpr const char* TRACE_HEADER = "time,station,x,y,inside,reason\n";

// Why a row was written: the names of its reason column.
enum TraceReason : std::int32_t {
    TRACE_START = 0,     // the position the run starts from
    TRACE_SAMPLE = 1,    // a multiple of the interval
    TRACE_LEAVE = 2,     // the step at which the station was found outside the area
    TRACE_VELOCITY = 3,  // the velocity changed; the new one counts from this position on
};

struct RunTrace {
    std::FILE* file = nullptr;     // borrowed
    Network* network = nullptr;    // borrowed
    double interval = 0.0;         // seconds of simulated time between samples
    double end_time = 0.0;         // no sample after it
    std::int64_t next_sample = 1;  // the next sample is at next_sample * interval
    std::vector<Station*> stations;        // in registry order
    std::vector<std::uint8_t> inside;      // as the last row of each station said
    std::int32_t inside_count = 0;
};

// The reason column's name for a row; "unknown" outside the enumeration.
const char* trace_reason_name(std::int32_t reason);
// Takes the stations of the loaded network and writes their start rows at the clock's time
// (the header is the caller's, as for the other outputs).
Result run_trace_start(RunTrace* trace, Network* network, std::FILE* file, double interval,
                       double end_time);
// Before the step at time now: the samples due before it, from the positions of the last step.
Result run_trace_before_step(RunTrace* trace, double now);
// After the step that ran at step_time: a leave row for each station it found outside.
Result run_trace_after_step(RunTrace* trace, double step_time);
// Once the run has stopped at stop_time: the samples up to it (and not after the end time).
Result run_trace_finish(RunTrace* trace, double stop_time);
// A motion hook (network_set_motion_hook; data is a RunTrace): the row of a velocity change.
void run_trace_motion_event(Station* station, std::int32_t event, void* data);
