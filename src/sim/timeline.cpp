/*
 * Runs a simulated clock that jumps between scheduled instants. Scheduling puts future times into
 * the index under times, and each advance moves now to the nearest of them, or by one step towards
 * it when fixed_step is on. A time stays stored when the clock lands on it, and the next advance
 * removes it. Callers act on an instant between two advances, until RES_TIMELINE_FINISHED says
 * that none is left.
 */
#include "sim/timeline.h"

#include <cmath>
#include <memory>
#include <new>
#include <utility>

namespace {

Result add_time(Timeline* timeline, double time, void* tag) {
    // The room for the time comes first: a time that cannot be stored is not reported.
    if (!timeline->times.reserve()) return RES_OUT_OF_MEMORY;
    // Runs for a time already in the index too, so the observer may hear of one instant several
    // times although the clock stops there once.
    if (timeline->observer != nullptr) {
        timeline->observer(time, tag, 1, timeline->observer_data);
    }
    (void)timeline->times.insert(time);  // cannot fail once reserved
    return RES_SUCCESS;
}

}  // namespace

Result timeline_init(Timeline* timeline) {
    if (timeline == nullptr) return RES_INVALID_ARGUMENT;
    *timeline = Timeline{};
    return RES_SUCCESS;
}

Result timeline_create(Timeline** handle) {
    if (handle == nullptr) return RES_INVALID_ARGUMENT;
    *handle = nullptr;
    std::unique_ptr<Timeline> owned{new (std::nothrow) Timeline{}};
    if (!owned) return RES_OUT_OF_MEMORY;
    if (Result r = timeline_init(owned.get()); r != RES_SUCCESS) return r;
    *handle = owned.release();
    return RES_SUCCESS;
}

Result timeline_fini(Timeline* timeline) {
    if (timeline == nullptr) return RES_INVALID_ARGUMENT;
    timeline->times.release();
    return RES_SUCCESS;
}

Result timeline_destroy(Timeline** handle) {
    if (handle == nullptr || *handle == nullptr) return RES_INVALID_ARGUMENT;
    std::unique_ptr<Timeline> owned{std::exchange(*handle, nullptr)};
    return timeline_fini(owned.get());
}

Result timeline_schedule_at(Timeline* timeline, double time, void* tag) {
    if (timeline == nullptr) return RES_INVALID_ARGUMENT;
    // NaN needs its own test, because every comparison with it is false and it would pass as a
    // future time.
    if (std::isnan(time) || time < timeline->now) return RES_INVALID_ARGUMENT;
    if (time == timeline->now) return RES_SUCCESS;
    return add_time(timeline, time, tag);
}

Result timeline_schedule_after(Timeline* timeline, double delay, void* tag) {
    if (timeline == nullptr) return RES_INVALID_ARGUMENT;
    // Written negated so that NaN is refused along with zero and negative delays.
    if (!(delay > 0.0)) return RES_INVALID_ARGUMENT;
    const double time = timeline->now + delay;
    if (time < timeline->now) return RES_INVALID_ARGUMENT;
    // A tiny delay can vanish in rounding: at now = 1e16, adding 0.5 gives 1e16 again. Nothing is
    // stored or reported then.
    if (time == timeline->now) return RES_SUCCESS;
    return add_time(timeline, time, tag);
}

Result timeline_advance(Timeline* timeline) {
    if (timeline == nullptr) return RES_INVALID_ARGUMENT;
    for (;;) {
        const double earliest = timeline_earliest(timeline);
        if (earliest < 0.0) return RES_TIMELINE_FINISHED;
        // Steps count from the current now, not from a fixed grid. With step 1, now 0 and times
        // 2.5 and 5, the clock shows 1, 2, 2.5, 3.5, 4.5, 5.
        if (timeline->fixed_step != 0 && earliest > timeline->now + timeline->step) {
            timeline->now = timeline->now + timeline->step;
            return RES_SUCCESS;
        }
        if (earliest > timeline->now) {
            timeline->now = earliest;
            return RES_SUCCESS;
        }
        // The clock has already reached this time, so it is dropped and the loop looks at the next
        // one.
        timeline->times.pop_earliest();
    }
}

Result timeline_now(const Timeline* timeline, double* out) {
    if (timeline == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    *out = timeline->now;
    return RES_SUCCESS;
}

// Step, fixed_step and observer keep their values; only the times and the clock go back.
Result timeline_reset(Timeline* timeline) {
    if (timeline == nullptr) return RES_INVALID_ARGUMENT;
    timeline->times.clear();
    timeline->now = 0.0;
    return RES_SUCCESS;
}

// The negative result marks an empty index, which advance relies on. Takes no null timeline.
double timeline_earliest(const Timeline* timeline) {
    return timeline->times.empty() ? -1.0 : timeline->times.earliest();
}

Result timeline_latest(const Timeline* timeline, double* out) {
    if (timeline == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    *out = timeline->times.empty() ? 0.0 : timeline->times.latest();
    return RES_SUCCESS;
}

Result timeline_get_step(const Timeline* timeline, double* out) {
    if (timeline == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    *out = timeline->step;
    return RES_SUCCESS;
}

Result timeline_set_step(Timeline* timeline, double step) {
    // A zero step would let a fixed-step advance succeed forever without moving the clock.
    if (timeline == nullptr || !(step > 0.0)) return RES_INVALID_ARGUMENT;
    timeline->step = step;
    return RES_SUCCESS;
}

Result timeline_default_step(Timeline* timeline) {
    return timeline_set_step(timeline, DEFAULT_TIMELINE_STEP);
}

Result timeline_get_fixed_step(const Timeline* timeline, std::int32_t* out) {
    if (timeline == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    *out = timeline->fixed_step;
    return RES_SUCCESS;
}

Result timeline_set_fixed_step(Timeline* timeline, std::int32_t fixed_step) {
    if (timeline == nullptr) return RES_INVALID_ARGUMENT;
    timeline->fixed_step = fixed_step;
    return RES_SUCCESS;
}

Result timeline_default_fixed_step(Timeline* timeline) {
    return timeline_set_fixed_step(timeline, DEFAULT_TIMELINE_FIXED_STEP);
}

Result timeline_set_observer(Timeline* timeline, TimelineObserverFn observer, void* data) {
    if (timeline == nullptr) return RES_INVALID_ARGUMENT;
    timeline->observer = observer;
    timeline->observer_data = data;
    return RES_SUCCESS;
}
