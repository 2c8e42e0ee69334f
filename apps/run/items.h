// The traffic items of a run as rows: one per item, in ascending source station id and then
// in schedule order; the items file and the summary's delay and path length figures.
#pragma once

#include <cstdint>
#include <cstdio>

#include "core/result.h"
#include "net/network.h"
#include "recorder.h"

inline constexpr const char* ITEMS_HEADER =
    "source,destination,message_id,payload_bytes,scheduled_time,issued,delivered,issued_time,"
    "delivery_time,delay_s,path_length\n";

struct ItemRow {
    std::int32_t source = 0;       // the station that originates the item
    std::int32_t destination = 0;  // the final destination
    std::int32_t message_id = 0;
    std::int32_t payload_bytes = 0;
    double scheduled_time = 0.0;
    bool issued = false;
    bool delivered = false;
    double issued_time = 0.0;    // when issued
    double delivery_time = 0.0;  // when delivered, as are the two below
    double delay_s = 0.0;        // delivery time - issued time, as the statistics take it
    std::int32_t path_length = 0;  // of the first delivered copy
};

// Min, mean and max of the delivered items' delays and path lengths, in row order.
struct DeliveryFigures {
    std::int64_t delivered = 0;  // 0: no figure below is meaningful
    double delay_min = 0.0;
    double delay_sum = 0.0;
    double delay_max = 0.0;
    double path_length_min = 0.0;
    double path_length_sum = 0.0;
    double path_length_max = 0.0;
};

// What the items of a measurement window add up to: a time t is inside when start <= t < end.
struct WindowFigures {
    std::int64_t scheduled_bytes = 0;  // payload bytes of the items due inside the window
    std::int64_t delivered_bytes = 0;  // of the items first delivered inside it
    std::int64_t due = 0;              // items due inside the window and before the stop
    std::int64_t due_delivered = 0;    // of those, the items delivered by the stop
};

// Calls visit(row, data) for every item in row order.
Result items_visit(const Network* network, const RunRecorder* recorder,
                   void (*visit)(const ItemRow& row, void* data), void* data);
// Writes ITEMS_HEADER and one line per item. Returns the first failure of the station walk.
Result items_write_csv(const Network* network, const RunRecorder* recorder, std::FILE* file);
Result items_delivery_figures(const Network* network, const RunRecorder* recorder,
                              DeliveryFigures* out);
// The figures of the window [start, end) of a run that stopped at stop_time.
Result items_window_figures(const Network* network, const RunRecorder* recorder, double start,
                            double end, double stop_time, WindowFigures* out);
