// Timeline: the simulation clock and the future event times, earliest first.
// It stores bare instants; at every step each station looks for itself at what is due.
#pragma once

#include <cstdint>

#include "core/result.h"
#include "sim/time_index.h"

inline constexpr double DEFAULT_TIMELINE_STEP = 0.1;
inline constexpr std::int32_t DEFAULT_TIMELINE_FIXED_STEP = 1;

// observer(time, tag, kind, data): called for every time handed over for storing, one already
// stored included, never for now itself or a refused time; kind is always 1.
using TimelineObserverFn = void (*)(double time, void* tag, std::int32_t kind, void* data);

struct Timeline {
    // The future event times. A heap rather than a sorted list: a large run holds hundreds of
    // thousands of them, and the clock only ever needs the earliest, the latest and to drop the
    // earliest. A time scheduled twice may be held twice; it still counts, and goes, as one.
    TimeIndex times;
    double now = 0.0;
    double step = DEFAULT_TIMELINE_STEP;
    std::int32_t fixed_step = DEFAULT_TIMELINE_FIXED_STEP;
    TimelineObserverFn observer = nullptr;
    void* observer_data = nullptr;
};

Result timeline_create(Timeline** handle);
Result timeline_init(Timeline* timeline);
Result timeline_destroy(Timeline** handle);
Result timeline_fini(Timeline* timeline);

// A time before now (or not a number) is refused; now itself and a time already stored succeed
// without adding anything.
Result timeline_schedule_at(Timeline* timeline, double time, void* tag);
// Adds now + delay; a delay that is not greater than 0 is refused.
Result timeline_schedule_after(Timeline* timeline, double delay, void* tag);
// Moves now to the next stored time (or one fixed step); RES_TIMELINE_FINISHED when none is left.
// A stored time is discarded only by the advance after the clock stood on it.
Result timeline_advance(Timeline* timeline);
Result timeline_now(const Timeline* timeline, double* out);
// Removes every stored time and sets now to 0; the step settings and the observer stay.
Result timeline_reset(Timeline* timeline);
// The smallest stored time, or -1.0 when none is stored.
double timeline_earliest(const Timeline* timeline);
// Writes the largest stored time, or 0.0 when none is stored.
Result timeline_latest(const Timeline* timeline, double* out);

Result timeline_get_step(const Timeline* timeline, double* out);
// A step that is not greater than 0 (or not a number) is refused and the old one kept.
Result timeline_set_step(Timeline* timeline, double step);
Result timeline_default_step(Timeline* timeline);
Result timeline_get_fixed_step(const Timeline* timeline, std::int32_t* out);
Result timeline_set_fixed_step(Timeline* timeline, std::int32_t fixed_step);
Result timeline_default_fixed_step(Timeline* timeline);
Result timeline_set_observer(Timeline* timeline, TimelineObserverFn observer, void* data);
