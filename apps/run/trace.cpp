/*
 * Writes station positions to a CSV stream as the simulation moves on. run_trace_start records the
 * stations and must come first; then each step is framed by run_trace_before_step, which writes
 * the samples now due, and run_trace_after_step, which writes the stations that left;
 * run_trace_finish writes the last samples. They share the sample counter and an inside flag for
 * each station, which decides where a position is read from. Velocity rows come in between,
 * through the motion hook.
 */
#include "trace.h"

#include <array>
#include <charconv>
#include <cstring>

#include "core/list_typed.h"

namespace {

// Indexed by TraceReason, so the order must match the enumeration; the assertion below catches a
// missing name but not a swapped one.
constexpr std::array<const char*, 4> REASON_NAMES = {"start", "sample", "leave", "velocity"};
static_assert(REASON_NAMES.size() == TRACE_VELOCITY + 1);

// Room for any row: three numbers of at most 24 characters, an int, a flag, a name, commas.
constexpr std::size_t TRACE_LINE_SIZE = 128;

// As "%.17g" writes it, the events file's numbers: exact, and read back as the same double.
char* put_real(char* out, char* end, double value) {
    // to_chars ignores the locale, so a decimal comma can never break the CSV, and it writes no
    // terminating zero: the returned end is the only mark of length.
    return std::to_chars(out, end, value, std::chars_format::general, 17).ptr;
}

// Builds the row in a local buffer and hands it over in one fwrite. A failed write is not returned
// to the caller; it shows in the stream's error indicator.
void write_row(const RunTrace& trace, double time, const Station* station, double x, double y,
               std::int32_t inside, TraceReason reason) {
    char line[TRACE_LINE_SIZE];
    char* const end = line + sizeof line;
    char* p = put_real(line, end, time);
    *p++ = ',';
    p = std::to_chars(p, end, station->id).ptr;
    *p++ = ',';
    p = put_real(p, end, x);
    *p++ = ',';
    p = put_real(p, end, y);
    *p++ = ',';
    *p++ = inside != 0 ? '1' : '0';
    *p++ = ',';
    const char* name = REASON_NAMES[static_cast<std::size_t>(reason)];
    const std::size_t length = std::strlen(name);
    std::memcpy(p, name, length);
    p += length;
    *p++ = '\n';
    (void)std::fwrite(line, 1, static_cast<std::size_t>(p - line), trace.file);
}

// One row for every station at a sample time.
Result write_sample(RunTrace* trace, double time) {
    for (std::size_t i = 0; i < trace->stations.size(); ++i) {
        Station* station = trace->stations[i];
        double x = 0.0;
        double y = 0.0;
        // A station still inside is asked for its position at the sample time, which lies between
        // steps; one that has left no longer moves, so its stored position serves.
        if (trace->inside[i] != 0) {
            if (Result r = network_station_position(trace->network, station, time, &x, &y,
                                                    nullptr);
                r != RES_SUCCESS) {
                return r;
            }
        } else if (Result r = station_get_position(station, &x, &y); r != RES_SUCCESS) {
            return r;  // it stays where it left
        }
        write_row(*trace, time, station, x, y, trace->inside[i], TRACE_SAMPLE);
    }
    return RES_SUCCESS;
}

// Every sample time before now (through now when included), but none after the end time.
Result write_samples(RunTrace* trace, double now, bool included) {
    for (;;) {
        // Multiplied out afresh each time; adding the interval repeatedly would let rounding
        // errors pile up over a long run.
        const double time = static_cast<double>(trace->next_sample) * trace->interval;
        // With an interval of 0.5 and a step at 1.0, the sample at 0.5 is written before the step
        // and the one at 1.0 waits. It comes after that step's leave rows and so shows the flags
        // they set.
        if (time > trace->end_time || time > now || (!included && time == now)) {
            return RES_SUCCESS;
        }
        // On failure the counter stays on this sample, though rows of earlier stations may already
        // be written.
        if (Result r = write_sample(trace, time); r != RES_SUCCESS) return r;
        ++trace->next_sample;
    }
}

}  // namespace

const char* trace_reason_name(std::int32_t reason) {
    if (reason < 0 || reason > TRACE_VELOCITY) return "unknown";
    return REASON_NAMES[static_cast<std::size_t>(reason)];
}

Result run_trace_start(RunTrace* trace, Network* network, std::FILE* file, double interval,
                       double end_time) {
    // Written as a negation so that a NaN interval is refused as well; a plain interval <= 0 would
    // let it through.
    if (trace == nullptr || network == nullptr || file == nullptr || !(interval > 0.0)) {
        return RES_INVALID_ARGUMENT;
    }
    trace->file = file;
    trace->network = network;
    trace->interval = interval;
    trace->end_time = end_time;
    double now = 0.0;
    if (Result r = timeline_now(network->timeline, &now); r != RES_SUCCESS) return r;
    // The first sample comes after the start rows.
    trace->next_sample = 1;
    while (static_cast<double>(trace->next_sample) * interval <= now) ++trace->next_sample;
    // The lists are appended to and not cleared, so the trace must be fresh. The station pointers
    // are borrowed and have to stay valid as long as the trace is used.
    for (ListNode* node = network->stations->list->first; node != nullptr; node = node->next) {
        auto* station = list_item_as<Station>(node);
        std::int32_t inside = 0;
        if (Result r = station_is_in_area(station, &inside); r != RES_SUCCESS) return r;
        double x = 0.0;
        double y = 0.0;
        if (Result r = station_get_position(station, &x, &y); r != RES_SUCCESS) return r;
        trace->stations.push_back(station);
        trace->inside.push_back(inside != 0 ? 1 : 0);
        trace->inside_count += inside != 0 ? 1 : 0;
        write_row(*trace, now, station, x, y, inside, TRACE_START);
    }
    return RES_SUCCESS;
}

// Has to run while the stations still have the motion of the last step, since the samples written
// here lie before now.
Result run_trace_before_step(RunTrace* trace, double now) {
    if (trace == nullptr) return RES_INVALID_ARGUMENT;
    return write_samples(trace, now, false);
}

Result run_trace_after_step(RunTrace* trace, double step_time) {
    if (trace == nullptr) return RES_INVALID_ARGUMENT;
    // A step counts the stations it leaves inside: only a smaller count needs a look at each.
    if (trace->network->active_count >= trace->inside_count) return RES_SUCCESS;
    for (std::size_t i = 0; i < trace->stations.size(); ++i) {
        // Stations that left earlier are skipped, so each gets one leave row at most.
        if (trace->inside[i] == 0) continue;
        Station* station = trace->stations[i];
        double x = 0.0;
        double y = 0.0;
        std::int32_t inside = 0;
        if (Result r = network_station_position(trace->network, station, step_time, &x, &y,
                                                &inside);
            r != RES_SUCCESS) {
            return r;
        }
        if (inside != 0) continue;
        // Flag and count change together; if they drifted apart, the early return above would miss
        // a leave or search in vain at every step.
        trace->inside[i] = 0;
        --trace->inside_count;
        write_row(*trace, step_time, station, x, y, 0, TRACE_LEAVE);
    }
    return RES_SUCCESS;
}

Result run_trace_finish(RunTrace* trace, double stop_time) {
    if (trace == nullptr) return RES_INVALID_ARGUMENT;
    // Includes a sample that falls exactly on the stop time, as no later step will write it.
    return write_samples(trace, stop_time, true);
}

void run_trace_motion_event(Station* station, std::int32_t /*event*/, void* data) {
    auto* trace = static_cast<RunTrace*>(data);
    // A trace that has not been started has no file yet, so a hook set early does nothing.
    if (trace == nullptr || trace->file == nullptr || station == nullptr) return;
    for (std::size_t i = 0; i < trace->stations.size(); ++i) {
        // A linear search, paid only when a velocity changes; a station not taken at the start
        // gets no row.
        if (trace->stations[i] != station) continue;
        // The network brought the record up to the last step: the new velocity counts from
        // there.
        write_row(*trace, station->last_move_time, station, station->position_x,
                  station->position_y, trace->inside[i], TRACE_VELOCITY);
        return;
    }
}
