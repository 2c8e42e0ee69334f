#include "station/traffic_schedule.h"

#include <cmath>
#include <iterator>
#include <memory>
#include <new>
#include <utility>

#include "core/list_typed.h"

namespace {

int compare_due_times(const void* item, const void* other, void* /*context*/) {
    const double a = traffic_item_due_time(static_cast<const TrafficItem*>(item));
    const double b = traffic_item_due_time(static_cast<const TrafficItem*>(other));
    return (a > b) - (a < b);
}

// Moves the item to a status: stamps the time (except for SCHED_SCHEDULED, whose entry is the
// due time) and reports the change; a failed clock read suppresses the report only.
void change_status(TrafficSchedule* schedule, TrafficItem* item, SchedulingStatus status) {
    if (item->status == status) return;
    item->status = status;
    bool time_read = true;
    if (status != SCHED_SCHEDULED) {
        double now = 0.0;
        time_read = timeline_now(schedule->timeline, &now) == RES_SUCCESS;
        if (time_read) item->status_times[status] = now;
    }
    if (time_read && schedule->observer != nullptr) {
        schedule->observer(item, schedule->observer_data);
    }
}

// The place the sorted insertion without the unique flag finds. A time not after the first
// item's goes in front; otherwise the walk stops at the first item not earlier than the new
// one: after it when their times are equal, before it when it is later, at the end when
// there is none.
Result insert_item(TrafficSchedule* schedule, TrafficItem* item) {
    LinkedList* list = schedule->items->list;
    auto& index = schedule->first_of_due;
    const double due = traffic_item_due_time(item);
    const bool in_front =
        list->first == nullptr || !(due > traffic_item_due_time(list_item_as<TrafficItem>(list->first)));
    // Files list each station's traffic in time order: a time after every indexed one needs
    // no search, and goes at the end of the index too.
    const bool after_all = !index.empty() && due > std::prev(index.end())->first;
    const auto not_earlier = after_all ? index.end() : index.lower_bound(due);
    const bool after_equal = !in_front && not_earlier != index.end() && not_earlier->first == due;
    Result r = RES_SUCCESS;
    ListNode* node = nullptr;
    if (in_front) {
        r = list_push_front(list, item);
        node = list->first;
    } else if (after_equal) {
        r = list_insert_after(list, not_earlier->second, item);
        node = not_earlier->second->next;
    } else if (not_earlier != index.end()) {
        r = list_insert_before(list, not_earlier->second, item);
        node = not_earlier->second->previous;
    } else {
        r = list_push_back(list, item);
        node = list->last;
    }
    if (r != RES_SUCCESS) return r;
    if (after_equal) return RES_SUCCESS;  // the equal run keeps its first node
    try {
        index.insert_or_assign(not_earlier, due, node);  // due belongs right before it
    } catch (const std::bad_alloc&) {
        (void)list_remove(list, node);
        return RES_OUT_OF_MEMORY;
    }
    return RES_SUCCESS;
}

void free_item(TrafficItem* item) {
    (void)packet_destroy(&item->packet);
    delete item;
}

}  // namespace

Result traffic_schedule_init(TrafficSchedule* schedule, Timeline* timeline) {
    if (schedule == nullptr || timeline == nullptr) return RES_INVALID_ARGUMENT;
    *schedule = TrafficSchedule{};
    schedule->timeline = timeline;
    return ordered_list_create(&schedule->items, compare_due_times, nullptr);
}

Result traffic_schedule_create(TrafficSchedule** handle, Timeline* timeline) {
    if (handle == nullptr || timeline == nullptr) return RES_INVALID_ARGUMENT;
    *handle = nullptr;
    std::unique_ptr<TrafficSchedule> owned{new (std::nothrow) TrafficSchedule{}};
    if (!owned) return RES_OUT_OF_MEMORY;
    if (Result r = traffic_schedule_init(owned.get(), timeline); r != RES_SUCCESS) return r;
    *handle = owned.release();
    return RES_SUCCESS;
}

Result traffic_schedule_clear(TrafficSchedule* schedule) {
    if (schedule == nullptr || schedule->items == nullptr) return RES_INVALID_ARGUMENT;
    schedule->cursor = nullptr;
    schedule->first_of_due.clear();
    return list_remove_if_as<TrafficItem>(schedule->items->list, [&](TrafficItem& item) {
        change_status(schedule, &item, SCHED_REMOVED);
        free_item(&item);
        return false;
    });
}

Result traffic_schedule_fini(TrafficSchedule* schedule) {
    if (Result r = traffic_schedule_clear(schedule); r != RES_SUCCESS) return r;
    return ordered_list_destroy(&schedule->items);
}

Result traffic_schedule_destroy(TrafficSchedule** handle) {
    if (handle == nullptr || *handle == nullptr) return RES_INVALID_ARGUMENT;
    if (Result r = traffic_schedule_fini(*handle); r != RES_SUCCESS) return r;
    std::unique_ptr<TrafficSchedule> owned{std::exchange(*handle, nullptr)};
    return RES_SUCCESS;
}

Result traffic_schedule_set_callback(TrafficSchedule* schedule, TrafficObserverFn observer,
                                     void* data) {
    if (schedule == nullptr) return RES_INVALID_ARGUMENT;
    schedule->observer = observer;
    schedule->observer_data = data;
    return RES_SUCCESS;
}

Result traffic_schedule_add(TrafficSchedule* schedule, Packet* packet, double due_time) {
    if (schedule == nullptr || packet == nullptr) return RES_INVALID_ARGUMENT;
    std::unique_ptr<Packet> owned_packet{packet};
    if (!(due_time >= 0.0)) return RES_INVALID_ARGUMENT;
    std::unique_ptr<TrafficItem> item{new (std::nothrow) TrafficItem{}};
    if (!item) return RES_OUT_OF_MEMORY;
    item->status_times[SCHED_SCHEDULED] = due_time;
    item->packet = owned_packet.get();
    item->status = -1;  // no status yet, so that the first change is reported
    if (Result r = insert_item(schedule, item.get()); r != RES_SUCCESS) {
        return r;  // both the item and the packet are freed on the way out
    }
    owned_packet.release();
    TrafficItem* added = item.release();
    schedule->cursor = schedule->items->list->first;
    change_status(schedule, added, SCHED_SCHEDULED);
    return RES_SUCCESS;
}

Result traffic_schedule_next_due(TrafficSchedule* schedule, Packet** out) {
    if (schedule == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    *out = nullptr;
    double now = 0.0;
    if (Result r = timeline_now(schedule->timeline, &now); r != RES_SUCCESS) return r;
    if (schedule->cursor == nullptr) return RES_NO_AVAILABLE_PACKETS;
    auto* item = list_item_as<TrafficItem>(schedule->cursor);
    if (traffic_item_due_time(item) > now) return RES_NO_AVAILABLE_PACKETS;
    if (Result r = packet_copy(out, item->packet); r != RES_SUCCESS) return r;
    schedule->cursor = schedule->cursor->next;
    change_status(schedule, item, SCHED_ISSUED);
    return RES_SUCCESS;
}

Result traffic_schedule_mark_delivered(TrafficSchedule* schedule, const Packet* delivered) {
    if (schedule == nullptr || delivered == nullptr) return RES_INVALID_ARGUMENT;
    ListNode* node = nullptr;
    const std::int32_t message_id = delivered->message_id;
    if (Result r = list_find_as<TrafficItem>(
            schedule->items->list, &node,
            [message_id](const TrafficItem& item) { return item.packet->message_id == message_id; });
        r != RES_SUCCESS) {
        return r;
    }
    auto* item = list_item_as<TrafficItem>(node);
    item->packet->path_length = delivered->path_length;
    item->packet->hops_count = delivered->hops_count;
    change_status(schedule, item, SCHED_DELIVERED);
    return RES_SUCCESS;
}

Result traffic_schedule_restart(TrafficSchedule* schedule) {
    if (schedule == nullptr) return RES_INVALID_ARGUMENT;
    schedule->cursor = schedule->items->list->first;
    // A due time that cannot be registered is passed over (one in the past is not), but one
    // left out for lack of memory would never come due.
    Result failure = RES_SUCCESS;
    const Result r = list_for_each_as<TrafficItem>(schedule->items->list, [&](TrafficItem& item) {
        change_status(schedule, &item, SCHED_RESTARTED);
        item.status_times[SCHED_RESTARTED] = 0.0;
        item.status_times[SCHED_ISSUED] = 0.0;
        item.status_times[SCHED_DELIVERED] = 0.0;
        item.status = SCHED_SCHEDULED;
        item.packet->path_length = 0;
        item.packet->hops_count = 0;
        const Result scheduled =
            timeline_schedule_at(schedule->timeline, traffic_item_due_time(&item), &item);
        if (failure == RES_SUCCESS) failure = result_only_out_of_memory(scheduled);
        return true;
    });
    return r != RES_SUCCESS ? r : failure;
}

Result traffic_schedule_write(const TrafficSchedule* schedule, std::FILE* file) {
    if (schedule == nullptr || file == nullptr) return RES_INVALID_ARGUMENT;
    return list_for_each_as<TrafficItem>(schedule->items->list, [&](TrafficItem& item) {
        const Packet* p = item.packet;
        std::fprintf(file, "%d %d %d %lf %d %d\n", p->message_id, p->from, p->to,
                     traffic_item_due_time(&item), p->payload_size, p->hops_limit);
        return true;
    });
}
