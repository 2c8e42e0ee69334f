// TrafficSchedule: the Data packets a station originates, each with its due time, and the
// scheduling status of each, reported to an observer on every change.
#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <map>

#include "core/ordered_list.h"
#include "core/result.h"
#include "sim/packet.h"
#include "sim/timeline.h"

enum SchedulingStatus : std::int32_t {
    SCHED_REMOVED = 0,
    SCHED_SCHEDULED = 1,
    SCHED_RESTARTED = 2,
    SCHED_ISSUED = 3,
    SCHED_DELIVERED = 4,
};

inline constexpr std::size_t SCHED_STATUS_COUNT = 5;

struct TrafficItem {
    // Indexed by SchedulingStatus; entry SCHED_SCHEDULED is the due time.
    std::array<double, SCHED_STATUS_COUNT> status_times{};
    Packet* packet = nullptr;  // the template, owned
    std::int32_t status = SCHED_REMOVED;
};

using TrafficObserverFn = void (*)(TrafficItem* item, void* data);

struct TrafficSchedule {
    Timeline* timeline = nullptr;  // lent
    OrderedList* items = nullptr;  // of TrafficItem, by due time; owned with the items
    ListNode* cursor = nullptr;    // the next item to issue, null once all are issued
    // Side index of items: for each due time, the node nearest the front that holds it, so
    // that an insertion finds the place the sorted insertion gives without walking the list.
    std::map<double, ListNode*> first_of_due;
    TrafficObserverFn observer = nullptr;
    void* observer_data = nullptr;
};

inline double traffic_item_due_time(const TrafficItem* item) {
    return item->status_times[SCHED_SCHEDULED];
}

Result traffic_schedule_create(TrafficSchedule** handle, Timeline* timeline);
Result traffic_schedule_init(TrafficSchedule* schedule, Timeline* timeline);
// Removes every item (each reported as removed), destroys the list, frees the record.
Result traffic_schedule_destroy(TrafficSchedule** handle);
Result traffic_schedule_fini(TrafficSchedule* schedule);
Result traffic_schedule_clear(TrafficSchedule* schedule);
Result traffic_schedule_set_callback(TrafficSchedule* schedule, TrafficObserverFn observer,
                                     void* data);
// Takes ownership of the packet whenever schedule and packet are given: on any later failure
// the packet is freed. A due time below 0 (or not a number) gives RES_INVALID_ARGUMENT.
Result traffic_schedule_add(TrafficSchedule* schedule, Packet* packet, double due_time);
// Writes a copy of the next due packet, or null and RES_NO_AVAILABLE_PACKETS.
Result traffic_schedule_next_due(TrafficSchedule* schedule, Packet** out);
// RES_LIST_ITEM_NOT_FOUND when no item carries the packet's message id.
Result traffic_schedule_mark_delivered(TrafficSchedule* schedule, const Packet* delivered);
Result traffic_schedule_restart(TrafficSchedule* schedule);
Result traffic_schedule_write(const TrafficSchedule* schedule, std::FILE* file);
