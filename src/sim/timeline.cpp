#include "sim/timeline.h"

#include <cmath>
#include <memory>
#include <new>
#include <utility>

namespace {

int compare_times(const void* item, const void* other, void* /*context*/) {
    const double x = *static_cast<const double*>(item);
    const double y = *static_cast<const double*>(other);
    if (x < y) return -1;
    if (x > y) return 1;
    return 0;
}

int free_time(void* item, void* context) {
    static_cast<Timeline*>(context)->time_pool.give(static_cast<double*>(item));
    return 0;
}

// Gives a stored double back to the pool unless released.
struct TimeReturner {
    Timeline* timeline;
    void operator()(double* time) const { timeline->time_pool.give(time); }
};

Result add_time(Timeline* timeline, double time, void* tag) {
    std::unique_ptr<double, TimeReturner> stored{timeline->time_pool.take(),
                                                 TimeReturner{timeline}};
    if (!stored) return RES_OUT_OF_MEMORY;
    *stored = time;
    if (timeline->observer != nullptr) {
        timeline->observer(time, tag, 1, timeline->observer_data);
    }
    // The same place the sorted insertion with the unique flag finds: before the first later
    // time, or at the end; an equal time is already stored.
    const TimeIndex::Place place = timeline->index.place_of(time);
    if (place.stored) return RES_SUCCESS;
    LinkedList* list = timeline->times->list;
    Result r = place.later != nullptr ? list_insert_before(list, place.later, stored.get())
                                      : list_push_back(list, stored.get());
    if (r != RES_SUCCESS) return r;
    ListNode* node = place.later != nullptr ? place.later->previous : list->last;
    try {
        timeline->index.insert(place, time, node);
    } catch (const std::bad_alloc&) {
        (void)list_remove(list, node);
        return RES_OUT_OF_MEMORY;
    }
    stored.release();  // the list holds it now
    return RES_SUCCESS;
}

}  // namespace

Result timeline_init(Timeline* timeline) {
    if (timeline == nullptr) return RES_INVALID_ARGUMENT;
    *timeline = Timeline{};
    if (Result r = ordered_list_create(&timeline->times, compare_times, nullptr);
        r != RES_SUCCESS) {
        return r;
    }
    return list_set_pool(timeline->times->list, &timeline->node_pool);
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
    if (timeline == nullptr || timeline->times == nullptr) return RES_INVALID_ARGUMENT;
    if (Result r = ordered_list_remove_if(timeline->times, free_time, timeline);
        r != RES_SUCCESS) {
        return r;
    }
    timeline->index.clear();
    const Result r = ordered_list_destroy(&timeline->times);
    timeline->node_pool.release();
    timeline->time_pool.release();
    return r;
}

Result timeline_destroy(Timeline** handle) {
    if (handle == nullptr || *handle == nullptr) return RES_INVALID_ARGUMENT;
    std::unique_ptr<Timeline> owned{std::exchange(*handle, nullptr)};
    return timeline_fini(owned.get());
}

Result timeline_schedule_at(Timeline* timeline, double time, void* tag) {
    if (timeline == nullptr) return RES_INVALID_ARGUMENT;
    if (std::isnan(time) || time < timeline->now) return RES_INVALID_ARGUMENT;
    if (time == timeline->now) return RES_SUCCESS;
    return add_time(timeline, time, tag);
}

Result timeline_schedule_after(Timeline* timeline, double delay, void* tag) {
    if (timeline == nullptr) return RES_INVALID_ARGUMENT;
    if (!(delay > 0.0)) return RES_INVALID_ARGUMENT;
    const double time = timeline->now + delay;
    if (time < timeline->now) return RES_INVALID_ARGUMENT;
    if (time == timeline->now) return RES_SUCCESS;
    return add_time(timeline, time, tag);
}

Result timeline_advance(Timeline* timeline) {
    if (timeline == nullptr) return RES_INVALID_ARGUMENT;
    for (;;) {
        const double earliest = timeline_earliest(timeline);
        if (earliest < 0.0) return RES_TIMELINE_FINISHED;
        if (timeline->fixed_step != 0 && earliest > timeline->now + timeline->step) {
            timeline->now = timeline->now + timeline->step;
            return RES_SUCCESS;
        }
        if (earliest > timeline->now) {
            timeline->now = earliest;
            return RES_SUCCESS;
        }
        void* item = nullptr;
        if (Result r = ordered_list_pop_front(timeline->times, &item); r != RES_SUCCESS) return r;
        timeline->index.pop_front();
        timeline->time_pool.give(static_cast<double*>(item));
    }
}

Result timeline_now(const Timeline* timeline, double* out) {
    if (timeline == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    *out = timeline->now;
    return RES_SUCCESS;
}

Result timeline_reset(Timeline* timeline) {
    if (timeline == nullptr) return RES_INVALID_ARGUMENT;
    if (Result r = ordered_list_remove_if(timeline->times, free_time, timeline);
        r != RES_SUCCESS) {
        return r;
    }
    timeline->index.clear();
    timeline->now = 0.0;
    return RES_SUCCESS;
}

double timeline_earliest(const Timeline* timeline) {
    const ListNode* first = timeline->times->list->first;
    return first != nullptr ? *static_cast<const double*>(first->item) : -1.0;
}

Result timeline_latest(const Timeline* timeline, double* out) {
    if (timeline == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    const ListNode* last = timeline->times->list->last;
    *out = last != nullptr ? *static_cast<const double*>(last->item) : 0.0;
    return RES_SUCCESS;
}

Result timeline_get_step(const Timeline* timeline, double* out) {
    if (timeline == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    *out = timeline->step;
    return RES_SUCCESS;
}

Result timeline_set_step(Timeline* timeline, double step) {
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
