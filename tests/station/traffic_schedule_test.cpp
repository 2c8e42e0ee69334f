/*
 * Checks a schedule that keeps packet templates with due times and hands out a copy once the time
 * has come. The fixture builds one on a World's timeline and registers a callback that stores a
 * snapshot of each status report, so tests can compare the items as they are now with the history
 * of what was reported. A typical test adds items, moves the time with set_now, asks for due
 * packets and then checks both. Delivery, restart and clearing are tested on items in different
 * states.
 */
#include "station/traffic_schedule.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "station/station_fixture.h"

namespace {

using station_test::make_data;
using station_test::OwnedPacket;
using station_test::World;

struct Report {
    std::int32_t message_id;
    std::int32_t status;
    std::array<double, SCHED_STATUS_COUNT> times;  // as they stood during the report
};

// unique_ptr calls its deleter only for a non-null pointer, so a failed tmpfile never reaches
// fclose, and the file is closed even when an ASSERT leaves the test early.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

class TrafficScheduleTest : public ::testing::Test {
protected:
    // The callback is set before a test adds its first item, so the reports for scheduling are
    // caught too. It is a static function and finds its fixture through the this pointer given as
    // data.
    void SetUp() override {
        ASSERT_EQ(RES_SUCCESS, traffic_schedule_create(&schedule, world.timeline));
        ASSERT_EQ(RES_SUCCESS, traffic_schedule_set_callback(schedule, record, this));
    }
    // Runs before the fixture's members are destroyed, so the timeline in world and the reports
    // vector still exist while the schedule is taken down.
    void TearDown() override {
        EXPECT_EQ(RES_SUCCESS, traffic_schedule_destroy(&schedule));
        EXPECT_EQ(nullptr, schedule);
    }
    static void record(TrafficItem* item, void* data) {
        static_cast<TrafficScheduleTest*>(data)->reports.push_back(
            {item->packet->message_id, item->status, item->status_times});
    }

    // The schedule takes the new packet over, so there is nothing to release here. A failing
    // ASSERT ends only this helper, not the test that called it.
    void add(std::int32_t message_id, double due) {
        ASSERT_EQ(RES_SUCCESS,
                  traffic_schedule_add(schedule, make_data(2, 5, 100, message_id), due));
    }
    // The message id of the next due packet, or -1 when nothing is due.
    std::int32_t next_due() {
        // Starting from a known address shows whether the call really writes null when nothing is
        // due. The sentinel is a member of the fixture, so owned must not get it; a packet that
        // was handed out is left to owned, which holds it until the id has been read.
        Packet* out = &sentinel;
        const Result r = traffic_schedule_next_due(schedule, &out);
        OwnedPacket owned{out == &sentinel ? nullptr : out};
        if (r == RES_NO_AVAILABLE_PACKETS) {
            EXPECT_EQ(nullptr, out);
            return -1;
        }
        EXPECT_EQ(RES_SUCCESS, r);
        // -2 keeps a success without a packet apart from the -1 for nothing due.
        if (out == nullptr) return -2;
        EXPECT_NE(item(out->message_id)->packet, out);  // a copy; the template stays
        return out->message_id;
    }
    // Returns the first item in list order with this id, or null. The tests use the result without
    // checking it, so they may ask only for ids they have added, and each id should be used once
    // per test.
    TrafficItem* item(std::int32_t message_id) const {
        for (ListNode* n = schedule->items->list->first; n != nullptr; n = n->next) {
            auto* it = static_cast<TrafficItem*>(n->item);
            if (it->packet->message_id == message_id) return it;
        }
        return nullptr;
    }
    // Keeps the order in which the reports came, which lets tests check sequence as well as
    // content.
    std::vector<std::int32_t> reported(std::int32_t status) const {
        std::vector<std::int32_t> ids;
        for (const Report& r : reports) {
            if (r.status == status) ids.push_back(r.message_id);
        }
        return ids;
    }

    World world;
    TrafficSchedule* schedule = nullptr;
    std::vector<Report> reports;
    Packet sentinel{};
};

}  // namespace

// Builds its own World and schedule, because it needs the pointer both before creation and after
// destruction.
TEST(TrafficSchedule, CreateAndDestroyCheckTheirArguments) {
    World world;
    TrafficSchedule* schedule = nullptr;
    EXPECT_EQ(RES_INVALID_ARGUMENT, traffic_schedule_create(nullptr, world.timeline));
    EXPECT_EQ(RES_INVALID_ARGUMENT, traffic_schedule_create(&schedule, nullptr));
    EXPECT_EQ(nullptr, schedule);
    ASSERT_EQ(RES_SUCCESS, traffic_schedule_create(&schedule, world.timeline));
    ASSERT_NE(nullptr, schedule);
    EXPECT_EQ(nullptr, schedule->cursor);
    EXPECT_EQ(nullptr, schedule->observer);

    Packet* out = nullptr;
    Packet packet{};
    EXPECT_EQ(RES_INVALID_ARGUMENT, traffic_schedule_next_due(nullptr, &out));
    EXPECT_EQ(RES_INVALID_ARGUMENT, traffic_schedule_next_due(schedule, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, traffic_schedule_mark_delivered(nullptr, &packet));
    EXPECT_EQ(RES_INVALID_ARGUMENT, traffic_schedule_mark_delivered(schedule, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, traffic_schedule_restart(nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, traffic_schedule_clear(nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, traffic_schedule_write(nullptr, stdout));
    EXPECT_EQ(RES_INVALID_ARGUMENT, traffic_schedule_write(schedule, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, traffic_schedule_set_callback(nullptr, nullptr, nullptr));
    EXPECT_EQ(RES_INVALID_ARGUMENT, traffic_schedule_add(schedule, nullptr, 1.0));
    Packet* kept = make_data(1, 2);
    EXPECT_EQ(RES_INVALID_ARGUMENT, traffic_schedule_add(nullptr, kept, 1.0));
    (void)packet_destroy(&kept);  // without a schedule the packet stays the caller's

    EXPECT_EQ(RES_SUCCESS, traffic_schedule_destroy(&schedule));
    EXPECT_EQ(nullptr, schedule);
    EXPECT_EQ(RES_INVALID_ARGUMENT, traffic_schedule_destroy(&schedule));
    EXPECT_EQ(RES_INVALID_ARGUMENT, traffic_schedule_destroy(nullptr));
}

// Items due at 5.0, 1.0 and 3.0 are reported as scheduled in the order they were added, but go out
// as 2, 3, 1. At 10.0 they are all overdue, and still each call issues just one.
TEST_F(TrafficScheduleTest, IssuesItemsInDueTimeOrderOnePerCall) {
    add(1, 5.0);
    add(2, 1.0);
    add(3, 3.0);
    EXPECT_EQ((std::vector<std::int32_t>{1, 2, 3}), reported(SCHED_SCHEDULED));
    EXPECT_EQ(1.0, traffic_item_due_time(item(2)));
    world.set_now(10.0);
    EXPECT_EQ(2, next_due());
    EXPECT_EQ(3, next_due());
    EXPECT_EQ(1, next_due());
    EXPECT_EQ(-1, next_due());
    EXPECT_EQ((std::vector<std::int32_t>{2, 3, 1}), reported(SCHED_ISSUED));
    EXPECT_EQ(SCHED_ISSUED, item(1)->status);
    // Records when the item was handed out, 10.0, not when it was due, 5.0.
    EXPECT_EQ(10.0, item(1)->status_times[SCHED_ISSUED]);
    EXPECT_EQ(5.0, traffic_item_due_time(item(1)));  // status changes leave the due time
}

TEST_F(TrafficScheduleTest, IssuesOnlyWhatHasFallenDue) {
    add(1, 1.0);
    add(2, 3.0);
    world.set_now(2.0);
    EXPECT_EQ(1, next_due());
    EXPECT_EQ(-1, next_due());
    world.set_now(3.0);  // due exactly now
    EXPECT_EQ(2, next_due());
    EXPECT_EQ(-1, next_due());
}

// The list ends up as 3, 2, 1: item 3 is due first, and item 2 was put before item 1 because their
// times are equal.
TEST_F(TrafficScheduleTest, ItemsDueTogetherGoOutOnSuccessiveCalls) {
    add(1, 4.0);
    add(2, 4.0);
    add(3, 0.0);  // due at the very first step
    EXPECT_EQ(3, next_due());
    EXPECT_EQ(-1, next_due());
    world.set_now(4.0);
    // Equal due times keep the ordered list's rule: a new item before an equal first one.
    EXPECT_EQ(2, next_due());
    EXPECT_EQ(1, next_due());
    EXPECT_EQ(-1, next_due());
}

TEST_F(TrafficScheduleTest, RefusesADueTimeBelowZeroOrNotANumber) {
    // -1e-300 shows that there is no tolerance below zero. NaN compares false with any number, so
    // a test for due < 0 alone would let it in.
    for (double due : {-1.0, -1e-300, std::numeric_limits<double>::quiet_NaN()}) {
        SCOPED_TRACE(due);
        // The schedule takes the packet over even when it refuses it.
        EXPECT_EQ(RES_INVALID_ARGUMENT, traffic_schedule_add(schedule, make_data(1, 2), due));
    }
    EXPECT_EQ(0, schedule->items->list->count);
    EXPECT_EQ(nullptr, schedule->cursor);
    EXPECT_TRUE(reports.empty());
}

TEST_F(TrafficScheduleTest, AddingAnItemMakesIssuedItemsDueAgain) {
    add(1, 1.0);
    world.set_now(2.0);
    EXPECT_EQ(1, next_due());
    // Item 2 is not due at 2.5 itself, but adding it makes the search start again from the front,
    // where item 1, due at 1.0, is found a second time.
    add(2, 5.0);
    world.set_now(2.5);
    EXPECT_EQ(1, next_due());
    // Already issued: the status does not change, so neither the time nor a report does.
    EXPECT_EQ(2.0, item(1)->status_times[SCHED_ISSUED]);
    EXPECT_EQ((std::vector<std::int32_t>{1}), reported(SCHED_ISSUED));
    EXPECT_EQ(-1, next_due());
}

TEST_F(TrafficScheduleTest, DeliveryIsRecordedOnEveryCopyButReportedOnce) {
    add(7, 1.0);
    add(8, 2.0);
    world.set_now(2.0);
    EXPECT_EQ(7, next_due());
    Packet delivered{};
    ASSERT_EQ(RES_SUCCESS, packet_init_data(&delivered, 2, 5, 100, 7, NO_HOPS_LIMIT));
    delivered.path_length = 2;
    delivered.hops_count = 2;
    world.set_now(3.0);
    ASSERT_EQ(RES_SUCCESS, traffic_schedule_mark_delivered(schedule, &delivered));
    // A second copy arrives by a longer way. The template takes over the new path length 3 and hop
    // count 4, while the delivery time stays at the first arrival, 3.0, and no further report
    // follows.
    delivered.path_length = 3;
    delivered.hops_count = 4;
    world.set_now(4.0);
    ASSERT_EQ(RES_SUCCESS, traffic_schedule_mark_delivered(schedule, &delivered));

    EXPECT_EQ(SCHED_DELIVERED, item(7)->status);
    EXPECT_EQ(3, item(7)->packet->path_length);
    EXPECT_EQ(4, item(7)->packet->hops_count);
    EXPECT_EQ(3.0, item(7)->status_times[SCHED_DELIVERED]);
    EXPECT_EQ((std::vector<std::int32_t>{7}), reported(SCHED_DELIVERED));
    // Item 8 has the same endpoints and size as item 7, so only the message id keeps the delivery
    // from being recorded on it.
    EXPECT_EQ(0, item(8)->packet->path_length);

    delivered.message_id = 99;
    EXPECT_EQ(RES_LIST_ITEM_NOT_FOUND, traffic_schedule_mark_delivered(schedule, &delivered));
}

TEST_F(TrafficScheduleTest, RestartPutsEveryItemBackToWaitForItsDueTime) {
    add(1, 1.0);
    add(2, 3.0);
    world.set_now(2.0);
    EXPECT_EQ(1, next_due());
    // Copies the struct, so the changes below do not reach the template until
    // traffic_schedule_mark_delivered records them.
    Packet delivered = *item(1)->packet;
    delivered.path_length = 2;
    delivered.hops_count = 2;
    ASSERT_EQ(RES_SUCCESS, traffic_schedule_mark_delivered(schedule, &delivered));
    reports.clear();

    world.set_now(2.5);
    ASSERT_EQ(RES_SUCCESS, traffic_schedule_restart(schedule));
    ASSERT_EQ(2u, reports.size());  // one report each, none for the return to Scheduled
    const std::int32_t order[] = {1, 2};
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(order[i], reports[static_cast<std::size_t>(i)].message_id);
        EXPECT_EQ(SCHED_RESTARTED, reports[static_cast<std::size_t>(i)].status);
        // Readable only in the snapshot: by the time the restart returns, the item's own restart
        // time is 0.0 again.
        EXPECT_EQ(2.5, reports[static_cast<std::size_t>(i)].times[SCHED_RESTARTED]);
    }
    for (std::int32_t id : {1, 2}) {
        SCOPED_TRACE(id);
        const TrafficItem* it = item(id);
        EXPECT_EQ(SCHED_SCHEDULED, it->status);
        EXPECT_EQ(0.0, it->status_times[SCHED_RESTARTED]);
        EXPECT_EQ(0.0, it->status_times[SCHED_ISSUED]);
        EXPECT_EQ(0.0, it->status_times[SCHED_DELIVERED]);
        EXPECT_EQ(0, it->packet->path_length);
        EXPECT_EQ(0, it->packet->hops_count);
    }
    EXPECT_EQ(1.0, traffic_item_due_time(item(1)));
    // Only a due time still ahead can stop the clock.
    EXPECT_EQ((std::vector<double>{3.0}), world.stored_times());
    // Item 1 was due at 1.0 and the time is 2.5, so it goes out again at once; item 2 waits for
    // 3.0.
    EXPECT_EQ(1, next_due());
    EXPECT_EQ(-1, next_due());
}

TEST_F(TrafficScheduleTest, WritesOneTrafficLinePerItemInDueOrder) {
    Packet* first = make_data(2, 5, 512, 7, 10);
    ASSERT_EQ(RES_SUCCESS, traffic_schedule_add(schedule, first, 1.5));
    // Added second but due earlier, so it must be written first. Its two -1 values and the size 0
    // are written as plain numbers.
    ASSERT_EQ(RES_SUCCESS, traffic_schedule_add(schedule, make_data(3, -1, 0, 8, -1), 0.25));
    std::unique_ptr<std::FILE, FileCloser> file{std::tmpfile()};
    ASSERT_NE(nullptr, file);
    ASSERT_EQ(RES_SUCCESS, traffic_schedule_write(schedule, file.get()));
    std::rewind(file.get());
    std::string text;
    // Reads to the end of the file instead of line by line, so extra output after the second line
    // would fail the comparison.
    for (int c = std::fgetc(file.get()); c != EOF; c = std::fgetc(file.get())) {
        text.push_back(static_cast<char>(c));
    }
    EXPECT_EQ("8 3 -1 0.250000 0 -1\n7 2 5 1.500000 512 10\n", text);
}

// One item is already issued and one still waiting when the schedule is cleared; both must be
// reported, with the time of the clearing, 1.5.
TEST_F(TrafficScheduleTest, ClearReportsEveryItemAsRemoved) {
    add(1, 1.0);
    add(2, 2.0);
    world.set_now(1.0);
    EXPECT_EQ(1, next_due());
    reports.clear();
    world.set_now(1.5);
    ASSERT_EQ(RES_SUCCESS, traffic_schedule_clear(schedule));
    ASSERT_EQ(2u, reports.size());
    for (const Report& r : reports) {
        EXPECT_EQ(SCHED_REMOVED, r.status);
        EXPECT_EQ(1.5, r.times[SCHED_REMOVED]);
    }
    // The cursor must not go on pointing at a removed item, or the next request for a due packet
    // would follow it.
    EXPECT_EQ(nullptr, schedule->cursor);
    EXPECT_EQ(0, schedule->items->list->count);
    EXPECT_EQ(-1, next_due());
    add(3, 0.0);  // still usable
    EXPECT_EQ(3, next_due());
}
