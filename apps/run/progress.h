// ProgressMeter: how far a run has come, on standard error: one updating line on a terminal,
// or a plain line every few seconds. Its figures come from the wall clock and never reach a
// result file.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>

#include "options.h"

enum ProgressStyle : std::int32_t {
    STYLE_NONE = 0,
    STYLE_UPDATING_LINE = 1,  // rewritten in place with a carriage return
    STYLE_PLAIN_LINES = 2,
};

struct ProgressMeter {
    std::FILE* out = nullptr;  // borrowed
    ProgressStyle style = STYLE_NONE;
    std::chrono::steady_clock::time_point started{};
    std::chrono::steady_clock::time_point last_shown{};
    bool line_shown = false;  // an updating line stands on the terminal
};

// The style for a mode: auto gives the updating line on a terminal and nothing elsewhere, and
// nothing at all when quiet.
ProgressStyle progress_style(ProgressMode mode, bool quiet, bool terminal);
void progress_start(ProgressMeter* meter, std::FILE* out, ProgressStyle style);
// Shows the progress when the last line is old enough: simulated time of the end time, per
// cent, log events per second of wall time, and an estimate of the time left.
void progress_update(ProgressMeter* meter, double now, double end_time, std::int64_t events);
// Clears an updating line, so that nothing of it is left on the terminal.
void progress_finish(ProgressMeter* meter);
// One progress line without line end, for the tests: elapsed is the wall time so far.
void progress_format(char* text, std::size_t size, double now, double end_time,
                     std::int64_t events, double elapsed_s);
