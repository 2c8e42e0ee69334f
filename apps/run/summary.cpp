/*
 * Writes a complete or stopped run as one JSON object with figures from several sources: 64-bit
 * counts from the recorder, throughput from the network's statistics, delays and window figures
 * from the traffic items, drops and control transmissions from the optional results. The
 * statistics and item figures are fetched first, so a failure there leaves the file untouched.
 * Parameters and drops are fetched while the object is being written, and an error there leaves an
 * unfinished object that the caller must discard. A figure with no basis, such as a mean over
 * nothing, becomes null and not 0.
 */
#include "summary.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

#include "app/cli.h"
#include "items.h"
#include "json_writer.h"
#include "sim/param_table.h"
#include "stats/statistics.h"

namespace {

// The figures of the statistics record, counted in 32 bits, are those of the recorder but for
// the wrap-around.
[[maybe_unused]] bool same_bits(std::int64_t wide, std::int32_t narrow) {
    // Conversion to unsigned keeps a value modulo 2^32, so a true count of 3000000000 agrees with
    // a counter that wrapped to -1294967296.
    return static_cast<std::uint32_t>(wide) == static_cast<std::uint32_t>(narrow);
}

// Called only inside an assert, hence maybe_unused: with NDEBUG the call is gone and nothing else
// uses the two helpers.
[[maybe_unused]] bool counts_agree(const RunCounts& c, const Statistics& s) {
    for (std::size_t i = 0; i < COUNTED_STATUS_COUNT; ++i) {
        if (!same_bits(c.status_counts[i], s.status_counts[i])) return false;
    }
    for (std::size_t i = 0; i < PACKET_TYPE_COUNT; ++i) {
        if (!same_bits(c.type_counts[i], s.type_counts[i])) return false;
        if (!same_bits(c.type_bytes[i], s.type_bytes[i])) return false;
    }
    return same_bits(c.scheduled_count, s.scheduled_count) &&
           same_bits(c.scheduled_bytes, s.scheduled_bytes) &&
           same_bits(c.issued_count, s.issued_count) &&
           same_bits(c.issued_bytes, s.issued_bytes) &&
           same_bits(c.delivered_count, s.delivered_count) &&
           same_bits(c.delivered_bytes, s.delivered_bytes);
}

void write_count(JsonWriter* w, const char* key, std::int64_t count) {
    json_begin_object(w, key, JSON_ONE_LINE);
    json_int(w, "count", count);
    json_end_object(w);
}

void write_count_bytes(JsonWriter* w, const char* key, std::int64_t count, std::int64_t bytes) {
    json_begin_object(w, key, JSON_ONE_LINE);
    json_int(w, "count", count);
    json_int(w, "bytes", bytes);
    json_end_object(w);
}

void write_input(JsonWriter* w, const char* key, const char* path, const Sha256Hex& sha) {
    if (path == nullptr) {
        json_null(w, key);
        return;
    }
    json_begin_object(w, key, JSON_ONE_LINE);
    json_string(w, "path", path);
    // The digest arrays start out filled with zeros, so the first character tells whether a digest
    // was taken. The path is written either way.
    if (sha[0] != '\0') {
        json_string(w, "sha256", sha.data());
    } else {
        json_null(w, "sha256");
    }
    json_end_object(w);
}

// With n of 0 all three figures become null. The mean's quotient is still computed, being an
// argument, but it is not written.
void write_min_mean_max(JsonWriter* w, const char* key, std::int64_t n, double min, double sum,
                        double max) {
    json_begin_object(w, key, JSON_ONE_LINE);
    json_optional_double(w, "min", n > 0, min);
    json_optional_double(w, "mean", n > 0, sum / static_cast<double>(n));
    json_optional_double(w, "max", n > 0, max);
    json_end_object(w);
}

// Divides as doubles, so 3 of 4 gives 0.75 and not 0. A whole of 0 gives no usable number: callers
// pass a condition beside the quotient that turns it into null.
double ratio(std::int64_t part, std::int64_t whole) {
    return static_cast<double>(part) / static_cast<double>(whole);
}

}  // namespace

Result summary_write(const SummaryInput* input, std::FILE* file) {
    // results is not checked here because it may be null; the parts that need it test for it
    // themselves.
    if (input == nullptr || input->options == nullptr || input->simulation == nullptr ||
        input->recorder == nullptr || file == nullptr) {
        return RES_INVALID_ARGUMENT;
    }
    const RunOptions& o = *input->options;
    const Simulation& sim = *input->simulation;
    const RunCounts& c = input->recorder->counts;
    Statistics* statistics = nullptr;
    if (Result r = network_get_statistics(sim.network, &statistics); r != RES_SUCCESS) return r;
    // A debug check that the two independent counts of the same run match. The summary takes its
    // counts from the recorder, since those do not wrap.
    assert(counts_agree(c, *statistics) && "the recorder counts otherwise than the statistics");
    DeliveryFigures figures;
    if (Result r = items_delivery_figures(sim.network, input->recorder, &figures);
        r != RES_SUCCESS) {
        return r;
    }
    const double stop = input->simulated_time;
    // Without a given window the figures are taken over 0 to the configured end_time, even when
    // the run stopped earlier.
    const RunWindow window = o.window.given ? o.window : RunWindow{false, 0.0, sim.end_time};
    WindowFigures in_window;
    if (Result r = items_window_figures(sim.network, input->recorder, window.start, window.end,
                                        stop, &in_window);
        r != RES_SUCCESS) {
        return r;
    }
    // The run covers the window up to its stop, however far the window reaches.
    const double covered_end = std::max(window.start, std::min(window.end, stop));
    // The rates below divide by this full length and not by the covered part. With a window from
    // 100 to 200 and a stop at 150 they still divide by 100 s, so a run that stopped early shows
    // lower rates; covered_end lets a reader see that.
    const double window_length = window.end - window.start;

    JsonWriter writer;
    JsonWriter* w = &writer;
    json_writer_init(w, file);
    json_begin_object(w, nullptr);
    json_string(w, "format", SUMMARY_FORMAT);
    json_int(w, "format_version", SUMMARY_FORMAT_VERSION);
    json_string(w, "program", "quillmarsh-run");
    json_string(w, "version", VERSION_TEXT);
    json_string(w, "status", input->interrupted ? "interrupted" : "complete");
    json_double(w, "simulated_time", input->simulated_time);
    json_begin_object(w, "window", JSON_ONE_LINE);
    json_double(w, "start", window.start);
    json_double(w, "end", window.end);
    // Held inside the window: for a window from 100 to 200, a stop at 150 gives 150, a stop at 300
    // gives 200, and a stop at 50 gives 100, which means nothing was covered.
    json_double(w, "covered_end", covered_end);
    json_end_object(w);
    // Goes by the clock alone, apart from status: a run marked complete also gets true here when
    // its window reaches past the time it stopped.
    json_bool(w, "stopped_before_window_end", stop < window.end);

    json_begin_object(w, "inputs");
    write_input(w, "simulation_file", o.input_path, input->simulation_sha256);
    write_input(w, "path_loss_file", o.path_loss_path, input->path_loss_sha256);
    // Only with a plan: the summaries of runs without one keep the bytes they always had.
    if (o.mobility_path != nullptr) {
        write_input(w, "mobility_file", o.mobility_path, input->mobility_sha256);
    }
    json_end_object(w);
    json_int(w, "seed", o.seed);
    json_begin_object(w, "set");
    for (const ParamOverride& entry : o.overrides) {
        // The value goes out as a string, in the text kept from the command line; the number
        // actually used is under "parameters".
        json_string(w, entry.name.c_str(), entry.value);
    }
    json_end_object(w);
    json_begin_object(w, "parameters");  // as the simulation file would give them
    // The table's order is the order of the keys, and each parameter appears whether or not it was
    // overridden.
    for (const ParamSpec& info : PARAM_TABLE) {
        double value = 0.0;
        if (Result r = sim_params_get_file_value(sim.params, info.id, &value); r != RES_SUCCESS) {
            return r;
        }
        // Values of both kinds arrive as doubles; those of integer kind are turned back, so that
        // they are written as integers.
        if (info.kind == PARAM_INT) {
            json_int(w, info.name, static_cast<std::int64_t>(value));
        } else {
            json_double(w, info.name, value);
        }
    }
    json_end_object(w);

    json_double(w, "end_time", sim.end_time);
    json_int(w, "steps", sim.steps);
    json_int(w, "log_events", c.log_events);
    json_double(w, "wall_time_s", input->wall_time_s);

    json_begin_object(w, "scheduling");
    write_count_bytes(w, "scheduled", c.scheduled_count, c.scheduled_bytes);
    write_count_bytes(w, "issued", c.issued_count, c.issued_bytes);
    write_count_bytes(w, "delivered", c.delivered_count, c.delivered_bytes);
    json_end_object(w);

    std::int64_t delivered_hop_bytes = 0;
    // The sum over the packet types, so the bytes of the delivered transmissions equal those under
    // "packet_types" added up.
    for (std::int64_t bytes : c.type_bytes) delivered_hop_bytes += bytes;
    json_begin_object(w, "transmissions");
    write_count_bytes(w, "delivered", c.status_counts[STATUS_DELIVERED], delivered_hop_bytes);
    write_count(w, "collision", c.status_counts[STATUS_COLLISION]);
    write_count(w, "out_of_range", c.status_counts[STATUS_OUT_OF_RANGE]);
    write_count(w, "hops_limit_reached", c.status_counts[STATUS_HOPS_LIMIT_REACHED]);
    json_end_object(w);

    json_begin_object(w, "packet_types");
    for (std::size_t type = 0; type < PACKET_TYPE_COUNT; ++type) {
        write_count_bytes(w, recorder_type_name(static_cast<std::int32_t>(type)),
                          c.type_counts[type], c.type_bytes[type]);
    }
    json_end_object(w);

    json_begin_object(w, "delivery_ratio", JSON_ONE_LINE);
    // Three ratios with different bases: all items scheduled, those issued, and those due in the
    // window. Each has its own test for 0, since a run may have scheduled items and issued none.
    json_optional_double(w, "of_scheduled", c.scheduled_count > 0,
                         ratio(c.delivered_count, c.scheduled_count));
    json_optional_double(w, "of_issued", c.issued_count > 0,
                         ratio(c.delivered_count, c.issued_count));
    json_optional_double(w, "of_due", in_window.due > 0,
                         ratio(in_window.due_delivered, in_window.due));
    json_end_object(w);
    write_min_mean_max(w, "delay_s", figures.delivered, figures.delay_min, figures.delay_sum,
                       figures.delay_max);
    write_min_mean_max(w, "path_length", figures.delivered, figures.path_length_min,
                       figures.path_length_sum, figures.path_length_max);

    json_begin_object(w, "throughput_bps", JSON_ONE_LINE);
    // Throughput is the one group of figures taken from the statistics record; the recorder's
    // counts are used for the others in these sections.
    json_double(w, "min", statistics->throughput.minimum);
    json_double(w, "average", statistics->throughput.average);
    json_double(w, "max", statistics->throughput.maximum);
    json_end_object(w);
    // Bytes to bits, then per second of the window: 125000 bytes delivered in a window of 100 s
    // give 10000 bit/s. An empty window gives null.
    json_optional_double(w, "goodput_bps", window_length > 0.0,
                         8.0 * static_cast<double>(in_window.delivered_bytes) / window_length);
    // Has the same divisor as the goodput, so the two can be compared directly: their quotient is
    // delivered bytes over scheduled bytes.
    json_optional_double(w, "offered_load_bps", window_length > 0.0,
                         8.0 * static_cast<double>(in_window.scheduled_bytes) / window_length);

    // Without results the key "drops" is left out altogether, while "routing_overhead" below stays
    // and holds nulls. Readers have to allow for both.
    if (input->results != nullptr) {
        std::array<std::int64_t, DROP_CAUSE_COUNT> drops{};
        if (Result r = run_results_drops(input->results, sim.network, &drops, nullptr);
            r != RES_SUCCESS) {
            return r;
        }
        json_begin_object(w, "drops", JSON_ONE_LINE);
        for (std::size_t cause = 0; cause < drops.size(); ++cause) {
            // The index of a count is also the index of its name, so DROP_CAUSE_NAMES must keep
            // the order of the causes.
            json_int(w, DROP_CAUSE_NAMES[cause], drops[cause]);
        }
        json_end_object(w);
    }
    // Control packets are those of every type but Data. Received: as the delivered hops count
    // them, once for every station that heard a transmission whole.
    std::int64_t received_count = 0;
    std::int64_t received_bytes = 0;
    for (std::size_t type = 0; type < PACKET_TYPE_COUNT; ++type) {
        // Data is the only exception, so a packet type added later counts as control unless it is
        // excluded here as well.
        if (type == PACKET_DATA) continue;
        received_count += c.type_counts[type];
        received_bytes += c.type_bytes[type];
    }
    const RunResults* sent = input->results;
    json_begin_object(w, "routing_overhead");
    json_begin_object(w, "control");
    if (sent != nullptr) {
        write_count_bytes(w, "transmissions", sent->control_transmissions, sent->control_bytes);
    } else {
        json_null(w, "transmissions");
    }
    write_count_bytes(w, "received", received_count, received_bytes);
    json_end_object(w);
    // Over the Data items delivered, each once, as scheduling.delivered counts them.
    const bool per_delivered = sent != nullptr && c.delivered_count > 0;
    json_begin_object(w, "transmissions_per_delivered", JSON_ONE_LINE);
    // Arguments are evaluated before the call, so the condition alone would not keep a null sent
    // from being read; the inner test does that. 1200 control transmissions for 300 delivered
    // items give 4.
    json_optional_double(w, "count", per_delivered,
                         sent != nullptr ? ratio(sent->control_transmissions, c.delivered_count)
                                         : 0.0);
    json_optional_double(w, "bytes", per_delivered,
                         sent != nullptr ? ratio(sent->control_bytes, c.delivered_count) : 0.0);
    json_end_object(w);
    json_end_object(w);
    json_end_object(w);
    // Success speaks of the figures only. The state of the stream is not looked at here, so it
    // does not tell whether the bytes reached the file.
    return RES_SUCCESS;
}
