// quillmarsh-op-counts: runs a scenario as the console program does, without a log, and counts
// through the library's public hooks what the run did, printed in total and per log event.
// A benchmark aid, not installed: the counts say where the cost per event comes from.
#include <getopt.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "app/simulation.h"
#include "core/list_typed.h"
#include "net/network.h"
#include "sim/packet.h"
#include "station/routing_table.h"
#include "station/station.h"
#include "stats/delivery_status.h"

namespace {

constexpr const char* PROGRAM = "quillmarsh-op-counts";
constexpr int EXIT_FAILED = 1;
constexpr int EXIT_USAGE = 2;
// Array sizes taken from the last enumerator, so they hold only while PACKET_ACK and
// BUFFER_FLUSHED stay last and the values run from 0 without gaps.
constexpr std::int32_t PACKET_TYPE_COUNT = PACKET_ACK + 1;
constexpr std::int32_t BUFFER_EVENT_COUNT = BUFFER_FLUSHED + 1;

// Everything one run adds up. The hooks get its address as their data pointer and raise the event
// counts while the simulation runs; main fills in the step and time-line figures after each step
// and the station figures once at the end.
struct Counts {
    std::int64_t log_events = 0;  // reports the log writes: every status but Pending
    std::int64_t receptions = 0;  // Pending reports: a reception begins
    // Pending is not counted here, because on_packet returns before it gets this far.
    std::array<std::int64_t, DELIVERY_STATUS_COUNT> by_status{};
    // May add up to less than log_events: a report without a packet, or with a type out of range,
    // counts there but not here.
    std::array<std::int64_t, PACKET_TYPE_COUNT> by_type{};
    std::int64_t transmissions = 0;
    std::array<std::int64_t, PACKET_TYPE_COUNT> transmissions_by_type{};
    std::int64_t timeline_insertions = 0;
    std::array<std::int64_t, BUFFER_EVENT_COUNT> buffer_events{};
    std::int64_t traffic_items = 0;
    std::int64_t velocity_changes = 0;
    std::int64_t steps = 0;
    std::int64_t fast_steps = 0;  // steps the fast engine was usable for
    // Divided by steps when printed; for example sizes 10, 20 and 30 after three steps give a sum
    // of 60 and a mean of 20.
    double stored_sum = 0.0;      // time-line entries after each step, summed
    std::size_t stored_max = 0;
    std::uint64_t table_changes = 0;  // of the stations left at the end
    std::int64_t stations_end = 0;
    std::int32_t active_end = 0;  // inside the area at the last step
};

// Splits the reports in two: Pending raises receptions only, every other status raises log_events,
// the number all the per-event figures are divided by.
void on_packet(const Packet* packet, const Station*, const Station*, std::int32_t status,
               void* data) {
    auto* counts = static_cast<Counts*>(data);
    if (status == STATUS_PENDING) {
        ++counts->receptions;
        return;
    }
    ++counts->log_events;
    // The status is used as an index, so a value outside the array is left out of the breakdown
    // while the total above still counts it.
    if (status >= 0 && status < DELIVERY_STATUS_COUNT) ++counts->by_status[status];
    if (packet != nullptr && packet->type >= 0 && packet->type < PACKET_TYPE_COUNT) {
        ++counts->by_type[packet->type];
    }
}

// Same pattern as on_packet: the total always rises, the breakdown only for a packet whose type
// fits the array.
void on_transmission(const Packet* packet, const Station*, void* data) {
    auto* counts = static_cast<Counts*>(data);
    ++counts->transmissions;
    if (packet != nullptr && packet->type >= 0 && packet->type < PACKET_TYPE_COUNT) {
        ++counts->transmissions_by_type[packet->type];
    }
}

// Set on the time line and not on the network, so it counts insertions whoever makes them.
void on_schedule(double, void*, std::int32_t, void* data) {
    ++static_cast<Counts*>(data)->timeline_insertions;
}

// Counts by event number alone; which numbers get a row in the output is decided by BUFFER_NAMES
// in print_counts.
void on_buffer(Station*, Packet*, std::int32_t event, std::int32_t, double, void* data) {
    auto* counts = static_cast<Counts*>(data);
    if (event >= 0 && event < BUFFER_EVENT_COUNT) ++counts->buffer_events[event];
}

void on_traffic(Station*, TrafficItem*, void* data) {
    ++static_cast<Counts*>(data)->traffic_items;
}

void on_motion(Station*, std::int32_t, void* data) {
    ++static_cast<Counts*>(data)->velocity_changes;
}

void print_help() {
    std::printf(
        "Usage: %s -i FILE [-p FILE] [--engine fast|reference] [--max-steps N]\n"
        "\n"
        "Runs the simulation file (without a log) and prints what the run did, counted\n"
        "through the library's hooks: log events (the reports a log writes) by status and\n"
        "message type, receptions begun, steps, transmissions, time-line insertions and the\n"
        "entries the time line holds, buffer events, traffic items, velocity changes, and\n"
        "the routing-table changes of the stations left at the end; each count in total and\n"
        "per log event.\n"
        "\n"
        "  -i, --input FILE      the simulation file (required)\n"
        "  -p, --path-loss FILE  a path loss file\n"
        "      --engine NAME     fast (the default, as the console program) or reference\n"
        "      --max-steps N     stop after N steps (default: no limit)\n"
        "  -h, --help            print this help and exit\n",
        PROGRAM);
}

// Prints the message with a pointer to --help and returns the exit status, so that main can write
// "return usage_error(...)".
int usage_error(const char* message) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", PROGRAM, message,
                 PROGRAM);
    return EXIT_USAGE;
}

// Shows a total and its share per log event: 12 steps over 48 events print 0.2500. A run without
// log events prints 0 instead of dividing by zero. Counts arrive as double, which is exact up to
// 2^53.
void print_row(const char* name, double total, std::int64_t events) {
    std::printf("%-34s %14.0f %12.4f\n", name, total,
                events > 0 ? total / static_cast<double>(events) : 0.0);
}

void print_counts(const Counts& c, double finish_time) {
    const std::int64_t e = c.log_events;
    std::printf("finished at simulated time %.9g s; %lld of %lld steps on the fast engine; "
                "%lld stations registered at the end, %d of them inside the area\n",
                finish_time, static_cast<long long>(c.fast_steps),
                static_cast<long long>(c.steps), static_cast<long long>(c.stations_end),
                c.active_end);
    std::printf("%-34s %14s %12s\n", "count", "total", "per event");
    print_row("log events", static_cast<double>(e), e);
    // Ends before Pending, which has its own row further down as receptions begun.
    for (std::int32_t s = 0; s < STATUS_PENDING; ++s) {
        char name[64];
        // snprintf cuts a long name at 63 characters, so the buffer cannot overflow whatever text
        // the library returns.
        std::snprintf(name, sizeof name, "  status %s", delivery_status_text(s));
        print_row(name, static_cast<double>(c.by_status[s]), e);
    }
    for (std::int32_t t = 0; t < PACKET_TYPE_COUNT; ++t) {
        char name[64];
        std::snprintf(name, sizeof name, "  type %s", packet_type_text(t));
        print_row(name, static_cast<double>(c.by_type[t]), e);
    }
    print_row("receptions begun (Pending reports)", static_cast<double>(c.receptions), e);
    print_row("steps", static_cast<double>(c.steps), e);
    print_row("transmissions", static_cast<double>(c.transmissions), e);
    for (std::int32_t t = 0; t < PACKET_TYPE_COUNT; ++t) {
        char name[64];
        std::snprintf(name, sizeof name, "  of %s", packet_type_text(t));
        print_row(name, static_cast<double>(c.transmissions_by_type[t]), e);
    }
    print_row("time-line insertions", static_cast<double>(c.timeline_insertions), e);
    // Indexed by buffer event, so the order must follow that enumeration. An empty name marks an
    // event that is counted but gets no row.
    static constexpr std::array<std::string_view, BUFFER_EVENT_COUNT> BUFFER_NAMES{
        "queued", "", "acknowledged", "", "given up", "discarded", "flushed"};
    for (std::int32_t b = 0; b < BUFFER_EVENT_COUNT; ++b) {
        if (BUFFER_NAMES[b].empty()) continue;
        char name[64];
        // A string_view promises no terminating zero, so its length is passed as the precision,
        // which printf wants as an int.
        std::snprintf(name, sizeof name, "buffer %.*s", static_cast<int>(BUFFER_NAMES[b].size()),
                      BUFFER_NAMES[b].data());
        print_row(name, static_cast<double>(c.buffer_events[b]), e);
    }
    print_row("traffic items issued", static_cast<double>(c.traffic_items), e);
    print_row("velocity changes", static_cast<double>(c.velocity_changes), e);
    print_row("routing-table changes", static_cast<double>(c.table_changes), e);
    // The time-line figures are sizes, not events, so they are printed without a per-event column.
    std::printf("%-34s %14.0f\n", "time-line entries, mean per step",
                c.steps > 0 ? c.stored_sum / static_cast<double>(c.steps) : 0.0);
    std::printf("%-34s %14zu\n", "time-line entries, most", c.stored_max);
}

}  // namespace

// Parses the options, sets the engine and the hooks, loads the scenario, runs it one step at a
// time and prints the counts. It returns 2 for a usage error, 1 if the simulation cannot be
// created or the run fails, and 0 otherwise.
int main(int argc, char** argv) {
    // Values from 256 up cannot collide with the character codes that the short options return.
    enum : int { OPTION_ENGINE = 256, OPTION_MAX_STEPS };
    static const option LONG_OPTIONS[] = {
        {"input", required_argument, nullptr, 'i'},
        {"path-loss", required_argument, nullptr, 'p'},
        {"engine", required_argument, nullptr, OPTION_ENGINE},
        {"max-steps", required_argument, nullptr, OPTION_MAX_STEPS},
        {"help", no_argument, nullptr, 'h'},
        {nullptr, 0, nullptr, 0},
    };
    const char* input = nullptr;
    const char* path_loss = nullptr;
    NetworkEngine engine = ENGINE_FAST;
    // 0 stands for no limit, which is why the option itself takes only 1 or more.
    long long max_steps = 0;
    // Silences getopt's own messages, so that errors are printed once and in this program's form.
    opterr = 0;
    for (;;) {
        // The leading colon makes a missing argument come back as ':' and not as '?', which lets
        // the two errors be told apart.
        const int c = getopt_long(argc, argv, ":i:p:h", LONG_OPTIONS, nullptr);
        if (c == -1) break;
        switch (c) {
            case 'i':
                input = optarg;
                break;
            case 'p':
                path_loss = optarg;
                break;
            case OPTION_ENGINE:
                if (std::strcmp(optarg, "fast") == 0) {
                    engine = ENGINE_FAST;
                } else if (std::strcmp(optarg, "reference") == 0) {
                    engine = ENGINE_REFERENCE;
                } else {
                    return usage_error("--engine takes fast or reference");
                }
                break;
            case OPTION_MAX_STEPS: {
                char* end = nullptr;
                errno = 0;
                max_steps = std::strtoll(optarg, &end, 10);
                // Each test catches a different input: errno a number too large for long long, end
                // == optarg a text without digits, *end a tail as in "12x", and the last one zero
                // and negative numbers.
                if (errno != 0 || end == optarg || *end != '\0' || max_steps < 1) {
                    return usage_error("--max-steps takes a positive whole number");
                }
                break;
            }
            case 'h':
                print_help();
                return 0;
            case ':':
                return usage_error("an option is missing its argument");
            default:
                return usage_error("unknown option");
        }
    }
    // getopt_long moves arguments that are not options to the end, so whatever is left from optind
    // on is a stray one.
    if (optind < argc) return usage_error("unexpected argument");
    if (input == nullptr) return usage_error("-i FILE is required");

    // The hooks keep this address, so it has to outlive the simulation; every path below destroys
    // the simulation before main returns.
    Counts counts;
    Simulation* simulation = nullptr;
    if (simulation_create(&simulation) != RES_SUCCESS) {
        std::fprintf(stderr, "%s: cannot create the simulation\n", PROGRAM);
        return EXIT_FAILED;
    }
    Network* network = simulation->network;
    // From here on r carries the first failure: each later call runs only while r is still a
    // success, and the check after the loop handles them all.
    Result r = simulation_set_engine(simulation, engine);
    if (r == RES_SUCCESS) r = network_set_packet_hook(network, on_packet, &counts);
    if (r == RES_SUCCESS) r = network_set_transmission_hook(network, on_transmission, &counts);
    if (r == RES_SUCCESS) r = network_set_buffer_hook(network, on_buffer, &counts);
    if (r == RES_SUCCESS) r = network_set_traffic_hook(network, on_traffic, &counts);
    if (r == RES_SUCCESS) r = network_set_motion_hook(network, on_motion, &counts);
    if (r == RES_SUCCESS) {
        r = timeline_set_observer(simulation->timeline, on_schedule, &counts);
    }
    // Loaded only after the hooks and the observer are set, so that whatever the load itself
    // reports is counted too.
    if (r == RES_SUCCESS) r = simulation_load(simulation, input, path_loss, nullptr, nullptr);
    // One step at a time, so that the time line's size is seen after each.
    while (r == RES_SUCCESS && simulation->finished == 0 &&
           (max_steps == 0 || simulation->steps < max_steps)) {
        // A call can succeed without taking a step. Without the comparison below the loop would
        // then never end, and the same time-line size would be added again.
        const std::int64_t before = simulation->steps;
        // Asked before the step, because running it may change the answer for the next one.
        const bool fast = engine_fast_usable(&simulation->engine);
        r = simulation_run(simulation, 1);
        if (simulation->steps == before) break;
        counts.fast_steps += fast ? 1 : 0;
        const std::size_t stored = simulation->timeline->times.size();
        counts.stored_sum += static_cast<double>(stored);
        if (stored > counts.stored_max) counts.stored_max = stored;
    }
    counts.steps = simulation->steps;
    // Running out of memory is checked apart from r, as it is recorded in stop_result; either way
    // no counts are printed, since they would cover only part of a run.
    if (r != RES_SUCCESS || simulation->stop_result == RES_OUT_OF_MEMORY) {
        std::fprintf(stderr, "%s: the run failed (%s)\n", PROGRAM, input);
        (void)simulation_destroy(&simulation);
        return EXIT_FAILED;
    }
    // Walks the stations still registered, so routing-table changes of any station removed during
    // the run are not in the sum.
    for (const ListNode* node = network->stations->list->first; node != nullptr;
         node = node->next) {
        const Station* station = list_item_as<Station>(node);
        ++counts.stations_end;
        // A station may have no routing table; it still counts as registered.
        if (station->routing_table != nullptr) {
            counts.table_changes += routing_table_changes(station->routing_table);
        }
    }
    counts.active_end = network->active_count;
    double now = 0.0;
    (void)simulation_now(simulation, &now);
    // Has to come before the simulation is destroyed only for the time read above; the counts
    // themselves are main's own.
    print_counts(counts, now);
    (void)simulation_destroy(&simulation);
    return 0;
}
