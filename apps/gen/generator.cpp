#include "generator.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "app/simulation.h"
#include "mobility.h"
#include "net/network.h"
#include "net/sim_file.h"
#include "output_file.h"
#include "sim/param_table.h"
#include "sim/packet.h"
#include "sim/sim_params.h"
#include "sim/timeline.h"
#include "station/station.h"

namespace {

constexpr double PI = 3.14159265358979323846;
constexpr double MICROSECONDS = 1e6;
// A leaving station crosses its edge between these shares of the end time.
constexpr double LEAVE_EARLIEST = 0.1;
constexpr double LEAVE_SPAN = 0.8;
// ... and goes this far past the edge, since a station on the edge is still inside.
constexpr double LEAVE_MARGIN = 1.0;

// The finaliser of SplitMix64: spreads a seed and a stream number over all 64 bits, so that
// nearby seeds and streams start the engine far apart.
std::uint64_t mix(std::uint64_t value) {
    value += 0x9E3779B97F4A7C15ULL;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
    return value ^ (value >> 31);
}

double round_to_microseconds(double time) { return std::round(time * MICROSECONDS) / MICROSECONDS; }

// Whole length units from the corner; positions lie in [0, extent].
std::int32_t whole_units(double position) {
    return static_cast<std::int32_t>(std::floor(position));
}

void place_uniform(GenRandom* random, const GenOptions& o, std::vector<GenStation>* stations) {
    for (GenStation& s : *stations) {
        s.x = whole_units(gen_random_unit(random) * o.header[PARAM_AREA_WIDTH]);
        s.y = whole_units(gen_random_unit(random) * o.header[PARAM_AREA_HEIGHT]);
    }
}

// Columns in proportion to the area's sides, so the cells come out near square.
void place_grid(const GenOptions& o, std::vector<GenStation>* stations) {
    const auto count = static_cast<std::int64_t>(stations->size());
    auto columns = static_cast<std::int64_t>(std::ceil(std::sqrt(
        static_cast<double>(count) * o.header[PARAM_AREA_WIDTH] / o.header[PARAM_AREA_HEIGHT])));
    if (columns < 1) columns = 1;
    if (columns > count) columns = count;
    const std::int64_t rows = (count + columns - 1) / columns;
    for (std::int64_t i = 0; i < count; ++i) {
        GenStation& s = (*stations)[static_cast<std::size_t>(i)];
        const std::int64_t row = i / columns;
        const std::int64_t column = i % columns;
        s.x = whole_units((static_cast<double>(column) + 0.5) * o.header[PARAM_AREA_WIDTH] /
                          static_cast<double>(columns));
        s.y = whole_units((static_cast<double>(row) + 0.5) * o.header[PARAM_AREA_HEIGHT] /
                          static_cast<double>(rows));
    }
}

void place_chain(const GenOptions& o, std::vector<GenStation>* stations) {
    const auto count = static_cast<double>(stations->size());
    for (std::size_t i = 0; i < stations->size(); ++i) {
        GenStation& s = (*stations)[i];
        s.x = whole_units((static_cast<double>(i) + 0.5) * o.header[PARAM_AREA_WIDTH] / count);
        s.y = whole_units(o.header[PARAM_AREA_HEIGHT] / 2.0);
    }
}

// Straight to the nearest edge (the first of left, right, top, bottom on a tie), fast enough
// to be outside at a random time within the run.
void head_out(GenRandom* random, const GenOptions& o, GenStation* s) {
    struct Edge {
        double distance;
        double heading;
    };
    const Edge edges[] = {
        {static_cast<double>(s->x), 180.0},
        {o.header[PARAM_AREA_WIDTH] - s->x, 0.0},
        {static_cast<double>(s->y), 90.0},
        {o.header[PARAM_AREA_HEIGHT] - s->y, 270.0},
    };
    Edge nearest = edges[0];
    for (const Edge& edge : edges) {
        if (edge.distance < nearest.distance) nearest = edge;
    }
    const double horizon = o.header[PARAM_END_TIME] > 0.0 ? o.header[PARAM_END_TIME] : 1.0;
    const double leave_time = horizon * (LEAVE_EARLIEST + LEAVE_SPAN * gen_random_unit(random));
    s->heading = nearest.heading;
    s->speed = (nearest.distance + LEAVE_MARGIN) / leave_time;
}

void set_motion(GenRandom* random, const GenOptions& o, std::vector<GenStation>* stations) {
    const std::size_t count = stations->size();
    // A partial shuffle picks exactly round(share x N) leaving stations.
    const auto leaving =
        static_cast<std::size_t>(std::floor(o.leave_share * static_cast<double>(count) + 0.5));
    std::vector<std::int32_t> order(count);
    for (std::size_t i = 0; i < count; ++i) order[i] = static_cast<std::int32_t>(i);
    std::vector<bool> leaves(count, false);
    for (std::size_t i = 0; i < leaving && i < count; ++i) {
        const std::size_t pick = i + gen_random_below(random, count - i);
        std::swap(order[i], order[pick]);
        leaves[static_cast<std::size_t>(order[i])] = true;
    }
    for (std::size_t i = 0; i < count; ++i) {
        GenStation& s = (*stations)[i];
        if (leaves[i]) {
            head_out(random, o, &s);
        } else if (o.motion == MOTION_MOVING) {
            s.heading = 360.0 * gen_random_unit(random);
            s.speed = o.min_speed + (o.max_speed - o.min_speed) * gen_random_unit(random);
        }
    }
}

// An on or off period of the given mean.
double draw_period(GenRandom* random, const GenOptions& o, double mean) {
    const double u = gen_random_unit(random);
    if (o.periods == PERIODS_PARETO) {
        const double scale = mean * (o.pareto_shape - 1.0) / o.pareto_shape;
        return scale * std::pow(1.0 - u, -1.0 / o.pareto_shape);
    }
    return -mean * std::log(1.0 - u);
}

// The packet times of one flow from its start; false once the traffic would be too large.
bool add_flow_times(GenRandom* arrivals, const GenOptions& o, double flow_start,
                    std::vector<double>* times) {
    const double end = o.header[PARAM_END_TIME];
    auto add = [&](double time) {
        if (times->size() >= static_cast<std::size_t>(GEN_MAX_TRAFFIC_ITEMS)) return false;
        times->push_back(time);
        return true;
    };
    switch (o.traffic_model) {
        case TRAFFIC_CBR:
            for (std::int32_t k = 0; k < o.packets_per_flow; ++k) {
                if (!add(round_to_microseconds(flow_start + k * o.interval))) return false;
            }
            return true;
        case TRAFFIC_POISSON:
            for (double t = flow_start;;) {
                t += -std::log(1.0 - gen_random_unit(arrivals)) / o.rate;
                const double time = round_to_microseconds(t);
                if (!(time < end)) return true;
                if (!add(time)) return false;
            }
        case TRAFFIC_ON_OFF:
            for (double t = flow_start; t < end;) {
                const double on_end = t + draw_period(arrivals, o, o.on_time);
                for (std::int64_t k = 0;; ++k) {
                    const double time = round_to_microseconds(t + static_cast<double>(k) / o.rate);
                    if (!(time < on_end) || !(time < end)) break;
                    if (!add(time)) return false;
                }
                t = on_end + draw_period(arrivals, o, o.off_time);
            }
            return true;
    }
    return true;
}

// Flow by flow: its pair and start offset from the traffic stream, as they always were, and
// the times of a poisson or on-off flow from a stream of their own, so that the model does not
// change which stations talk.
bool add_traffic(GenRandom* random, const GenOptions& o, std::vector<GenTraffic>* traffic,
                 GenMessage* message) {
    const auto count = static_cast<std::uint64_t>(o.station_count);
    std::vector<GenPair> pairs;
    if (o.pattern == PATTERN_FIXED && !gen_parse_pairs(o.pairs, o.station_count, &pairs, message)) {
        return false;
    }
    GenRandom arrivals;
    gen_random_seed(&arrivals, o.seed, STREAM_ARRIVALS);
    std::vector<double> times;
    std::int32_t message_id = 1;
    const std::int32_t flows = gen_flow_count(&o);
    for (std::int32_t flow = 0; flow < flows; ++flow) {
        std::int32_t from = 0;
        std::int32_t to = 0;
        if (o.pattern == PATTERN_FIXED) {
            from = pairs[static_cast<std::size_t>(flow)].from;
            to = pairs[static_cast<std::size_t>(flow)].to;
        } else if (o.pattern == PATTERN_ALL_TO_ONE) {
            from = flow < o.sink_id ? flow : flow + 1;
            to = o.sink_id;
        } else if (o.pattern == PATTERN_SINK) {
            from = static_cast<std::int32_t>(gen_random_below(random, count - 1));
            if (from >= o.sink_id) ++from;
            to = o.sink_id;
        } else {
            from = static_cast<std::int32_t>(gen_random_below(random, count));
            to = static_cast<std::int32_t>(gen_random_below(random, count - 1));
            if (to >= from) ++to;
        }
        // Drawn even without a spread, so the spread never changes which pairs talk.
        const double offset = o.start_spread * gen_random_unit(random);
        times.clear();
        if (!add_flow_times(&arrivals, o, o.start_time + offset + flow * o.start_step, &times) ||
            traffic->size() + times.size() > static_cast<std::size_t>(GEN_MAX_TRAFFIC_ITEMS)) {
            std::snprintf(message->data(), message->size(),
                          "the traffic would hold more than %lld items; lower --rate or --flows",
                          static_cast<long long>(GEN_MAX_TRAFFIC_ITEMS));
            return false;
        }
        for (const double time : times) {
            GenTraffic item;
            item.message_id = message_id++;
            item.from = from;
            item.to = to;
            item.time = time;
            item.payload_size = o.payload_size;
            item.hops_limit = o.hops_limit;
            traffic->push_back(item);
        }
    }
    return true;
}

// The network is built only to be written.
struct SimulationGuard {
    Simulation* simulation = nullptr;
    ~SimulationGuard() {
        if (simulation != nullptr) (void)simulation_destroy(&simulation);
    }
};

// Exact: a whole unit and half an extent below 2^52 are both multiples of the extent's last
// digit, and so is their difference, which is no larger. The writer's x + extent/2 therefore
// gives back exactly the whole unit, which it truncates to itself.
double centred(std::int32_t position, double extent) { return position - extent / 2.0; }

Result add_station(Network* network, const GenOptions& o, const GenStation& s,
                   Station** out) {
    // The reader's conversion from heading and speed, so the writer turns it back the same way.
    const double theta = (s.heading * PI) / 180.0;
    const double velocity_x = s.speed * std::cos(theta);
    const double velocity_y = -s.speed * std::sin(theta);
    Station* station = nullptr;
    if (Result r = station_create(
            &station, velocity_x, velocity_y, centred(s.x, o.header[PARAM_AREA_WIDTH]),
            centred(s.y, o.header[PARAM_AREA_HEIGHT]), network->timeline, network->params);
        r != RES_SUCCESS) {
        return r;
    }
    Result r = station_set_id(station, s.id);
    if (r == RES_SUCCESS) r = network_add_station(network, station);
    if (r != RES_SUCCESS) {
        (void)station_destroy(&station);  // not registered: still ours
        return r;
    }
    *out = station;
    return RES_SUCCESS;
}

// A stream whose writes are all checked: the first failure keeps its errno, and the writers
// look at the stop flag between records.
struct CheckedOutput {
    std::FILE* file = nullptr;
    const volatile std::sig_atomic_t* stop = nullptr;
    int error_number = 0;
};

bool stop_requested(const CheckedOutput& out) { return out.stop != nullptr && *out.stop != 0; }

// A failure without errno (no system call failed) still needs a cause to show.
int failure_number() { return errno != 0 ? errno : EIO; }

[[gnu::format(printf, 2, 3)]] bool output_print(CheckedOutput* out, const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    errno = 0;
    const int written = std::vfprintf(out->file, format, args);
    va_end(args);
    if (written < 0) {
        out->error_number = failure_number();
        return false;
    }
    return true;
}

bool output_put(CheckedOutput* out, char c) {
    errno = 0;
    if (std::fputc(c, out->file) == EOF) {
        out->error_number = failure_number();
        return false;
    }
    return true;
}

// How a writer ended: stopped takes precedence, since an interrupted write may fail too.
Result output_result(const CheckedOutput& out, int* error_number) {
    if (stop_requested(out)) return RES_LIST_ENUMERATION_STOPPED;
    if (out.error_number != 0) {
        *error_number = out.error_number;
        return RES_SIMULATION_FILE_OPEN_FAILED;
    }
    return RES_SUCCESS;
}

using StreamWriter = Result (*)(const GenOptions*, const GenScenario*, std::FILE*,
                                const volatile std::sig_atomic_t*, int*);

// Writes one file under its temporary name and closes it; false with the failure filled in.
bool write_one(OutputFile* file, const char* path, StreamWriter writer, const GenOptions* options,
               const GenScenario* scenario, const volatile std::sig_atomic_t* stop,
               GenWriteFailure* failure, Result* result) {
    auto fail = [&](Result r, std::string cause) {
        *result = r;
        failure->path = path;
        failure->stopped = stop != nullptr && *stop != 0;
        failure->cause = failure->stopped ? std::string{} : std::move(cause);
        output_file_discard(file);
        return false;
    };
    std::string error;
    if (!output_file_open(file, path, &error)) {
        return fail(RES_SIMULATION_FILE_OPEN_FAILED, error);
    }
    int error_number = 0;
    const Result r = writer(options, scenario, file->file, stop, &error_number);
    if (r == RES_SIMULATION_FILE_OPEN_FAILED && error_number != 0) {
        return fail(r, std::strerror(error_number));
    }
    if (r != RES_SUCCESS) return fail(r, result_text(r));
    // The stream's last bytes reach the file here, so that a failure shows its own errno;
    // the close then checks the rest.
    errno = 0;
    if (std::fflush(file->file) != 0) {
        return fail(RES_SIMULATION_FILE_OPEN_FAILED, std::strerror(failure_number()));
    }
    if (!output_file_close(file, &error)) return fail(RES_SIMULATION_FILE_OPEN_FAILED, error);
    *result = RES_SUCCESS;
    return true;
}

}  // namespace

void gen_random_seed(GenRandom* random, std::uint64_t seed, GenStream stream) {
    random->engine.seed(mix(mix(seed) ^ static_cast<std::uint64_t>(stream)));
}

double gen_random_unit(GenRandom* random) {
    return static_cast<double>(random->engine() >> 11) * 0x1.0p-53;
}

std::uint64_t gen_random_below(GenRandom* random, std::uint64_t bound) {
    if (bound == 0) return 0;
    // Values from the incomplete last block of bound would come up more often: redraw them.
    const std::uint64_t limit = UINT64_MAX - UINT64_MAX % bound;
    for (;;) {
        const std::uint64_t value = random->engine();
        if (value < limit) return value % bound;
    }
}

Result gen_build_scenario(const GenOptions* options, GenScenario* out) {
    GenMessage message{};
    return gen_build_scenario_explained(options, out, &message);
}

Result gen_build_scenario_explained(const GenOptions* options, GenScenario* out,
                                    GenMessage* message) {
    if (options == nullptr || out == nullptr || message == nullptr) return RES_INVALID_ARGUMENT;
    if (Result r = gen_options_check(options, message); r != RES_SUCCESS) return r;
    GenOptions o = *options;
    try {
        GenScenario scenario;
        GenRandom random;
        if (o.mobility == MOBILITY_SETDEST) {
            // The trace gives the stations, and with them the count the traffic needs.
            if (Result r = gen_import_setdest(&o, &scenario, message); r != RES_SUCCESS) return r;
            o.station_count = static_cast<std::int32_t>(scenario.stations.size());
            if (Result r = gen_check_traffic_stations(&o, message); r != RES_SUCCESS) return r;
        } else {
            scenario.stations.resize(static_cast<std::size_t>(o.station_count));
            for (std::size_t i = 0; i < scenario.stations.size(); ++i) {
                scenario.stations[i].id = static_cast<std::int32_t>(i);
            }
            gen_random_seed(&random, o.seed, STREAM_PLACEMENT);
            switch (o.placement) {
                case PLACEMENT_UNIFORM:
                    place_uniform(&random, o, &scenario.stations);
                    break;
                case PLACEMENT_GRID:
                    place_grid(o, &scenario.stations);
                    break;
                case PLACEMENT_CHAIN:
                    place_chain(o, &scenario.stations);
                    break;
            }
            if (o.mobility == MOBILITY_STRAIGHT) {
                gen_random_seed(&random, o.seed, STREAM_MOTION);
                set_motion(&random, o, &scenario.stations);
            } else if (Result r = gen_add_bounded_motion(&o, &scenario, message);
                       r != RES_SUCCESS) {
                return r;
            }
        }
        gen_random_seed(&random, o.seed, STREAM_TRAFFIC);
        if (o.traffic_model == TRAFFIC_CBR) {
            scenario.traffic.reserve(static_cast<std::size_t>(gen_flow_count(&o)) *
                                     static_cast<std::size_t>(o.packets_per_flow));
        }
        if (!add_traffic(&random, o, &scenario.traffic, message)) return RES_INVALID_ARGUMENT;
        *out = std::move(scenario);
    } catch (const std::bad_alloc&) {
        return RES_OUT_OF_MEMORY;
    }
    return RES_SUCCESS;
}

Result gen_write_simulation(const GenOptions* options, const GenScenario* scenario,
                            std::FILE* out, const volatile std::sig_atomic_t* stop,
                            int* error_number) {
    if (options == nullptr || scenario == nullptr || out == nullptr || error_number == nullptr) {
        return RES_INVALID_ARGUMENT;
    }
    const GenOptions& o = *options;
    CheckedOutput output{out, stop};
    SimulationGuard guard;
    if (Result r = simulation_create(&guard.simulation); r != RES_SUCCESS) return r;
    if (Result r = sim_params_set_file_values(guard.simulation->params, o.header);
        r != RES_SUCCESS) {
        return r;
    }
    Network* network = guard.simulation->network;
    std::vector<Station*> by_id;
    try {
        by_id.assign(scenario->stations.size(), nullptr);
    } catch (const std::bad_alloc&) {
        return RES_OUT_OF_MEMORY;
    }
    // The registry keeps ascending ids and searches from the front: adding the highest id
    // first puts every station at the front at once.
    for (auto s = scenario->stations.rbegin(); s != scenario->stations.rend(); ++s) {
        if (stop_requested(output)) return RES_LIST_ENUMERATION_STOPPED;
        if (s->id < 0 || static_cast<std::size_t>(s->id) >= by_id.size()) {
            return RES_INVALID_ARGUMENT;
        }
        if (Result r = add_station(network, o, *s, &by_id[static_cast<std::size_t>(s->id)]);
            r != RES_SUCCESS) {
            return r;
        }
    }
    for (const GenTraffic& item : scenario->traffic) {
        if (item.from < 0 || static_cast<std::size_t>(item.from) >= by_id.size()) {
            return RES_LIST_ITEM_NOT_FOUND;
        }
        Packet* packet = nullptr;
        if (Result r = packet_create_data(&packet, item.from, item.to, item.payload_size,
                                          item.message_id, item.hops_limit);
            r != RES_SUCCESS) {
            return r;
        }
        // The schedule takes the packet, also when it refuses it.
        if (Result r = station_schedule_traffic(by_id[static_cast<std::size_t>(item.from)],
                                                packet, item.time);
            r != RES_SUCCESS) {
            return r;
        }
    }
    if (stop_requested(output)) return RES_LIST_ENUMERATION_STOPPED;
    errno = 0;
    if (Result r = network_write_stream(network, out); r != RES_SUCCESS) return r;
    // A failed write sets the stream's error, and every later flush fails the same way.
    if (std::ferror(out) != 0) output.error_number = failure_number();
    return output_result(output, error_number);
}

Result gen_write_path_loss(const GenOptions* options, const GenScenario* scenario, std::FILE* out,
                           const volatile std::sig_atomic_t* stop, int* error_number) {
    if (options == nullptr || scenario == nullptr || out == nullptr || error_number == nullptr) {
        return RES_INVALID_ARGUMENT;
    }
    const GenOptions& o = *options;
    CheckedOutput output{out, stop};
    GenRandom random;
    gen_random_seed(&random, o.seed, STREAM_PATH_LOSS);
    const std::vector<GenStation>& stations = scenario->stations;
    const std::int64_t frames = gen_frame_count(&o);
    for (std::int64_t frame = 0; frame < frames; ++frame) {
        const double time = static_cast<double>(frame) * o.frame_interval;
        for (const GenStation& row : stations) {
            if (stop_requested(output)) return output_result(output, error_number);
            if (!output_print(&output, "%lf %d", time, row.id)) {
                return output_result(output, error_number);
            }
            for (const GenStation& column : stations) {
                // Whole-unit differences: the squared distance is exact.
                const double dx = static_cast<double>(column.x) - row.x;
                const double dy = static_cast<double>(column.y) - row.y;
                const double factor = 1.0 + o.variation * (2.0 * gen_random_unit(&random) - 1.0);
                if (!output_print(&output, " %lf",
                                  o.header[PARAM_PATH_LOSS_FACTOR] * (dx * dx + dy * dy) *
                                      factor)) {
                    return output_result(output, error_number);
                }
            }
            if (!output_put(&output, '\n')) return output_result(output, error_number);
        }
    }
    return output_result(output, error_number);
}

Result gen_write_files(const GenOptions* options, const GenScenario* scenario,
                       const volatile std::sig_atomic_t* stop, GenWriteFailure* failure) {
    if (options == nullptr || scenario == nullptr || failure == nullptr ||
        options->output_path == nullptr) {
        return RES_INVALID_ARGUMENT;
    }
    *failure = GenWriteFailure{};
    // Either one left unpublished removes its temporary file when it goes out of scope.
    OutputFile simulation;
    OutputFile trace;
    Result result = RES_SUCCESS;
    if (!write_one(&simulation, options->output_path, gen_write_simulation, options, scenario,
                   stop, failure, &result)) {
        return result;
    }
    const char* trace_path = options->path_loss_path;
    if (trace_path != nullptr && !write_one(&trace, trace_path, gen_write_path_loss, options,
                                            scenario, stop, failure, &result)) {
        return result;
    }
    OutputFile plan;
    const char* plan_path = options->mobility_out_path;
    if (plan_path != nullptr && !write_one(&plan, plan_path, gen_write_plan, options, scenario,
                                           stop, failure, &result)) {
        return result;
    }
    if (stop != nullptr && *stop != 0) {
        failure->path = options->output_path;
        failure->stopped = true;
        return RES_LIST_ENUMERATION_STOPPED;
    }
    std::string error;
    if (trace_path != nullptr && !output_file_publish(&trace, &error)) {
        failure->path = trace_path;
        failure->cause = error;
        return RES_SIMULATION_FILE_OPEN_FAILED;
    }
    if (plan_path != nullptr && !output_file_publish(&plan, &error)) {
        failure->path = plan_path;
        failure->cause = error;
        return RES_SIMULATION_FILE_OPEN_FAILED;
    }
    if (!output_file_publish(&simulation, &error)) {
        failure->path = options->output_path;
        failure->cause = error;
        return RES_SIMULATION_FILE_OPEN_FAILED;
    }
    return RES_SUCCESS;
}

namespace {

// One file written and published alone.
Result write_single(const GenOptions* options, const GenScenario* scenario, const char* path,
                    StreamWriter writer) {
    if (options == nullptr || scenario == nullptr || path == nullptr) return RES_INVALID_ARGUMENT;
    OutputFile file;
    GenWriteFailure failure;
    Result result = RES_SUCCESS;
    if (!write_one(&file, path, writer, options, scenario, nullptr, &failure, &result)) {
        return result;
    }
    std::string error;
    return output_file_publish(&file, &error) ? RES_SUCCESS : RES_SIMULATION_FILE_OPEN_FAILED;
}

}  // namespace

Result gen_write_simulation_file(const GenOptions* options, const GenScenario* scenario,
                                 const char* path) {
    return write_single(options, scenario, path, gen_write_simulation);
}

Result gen_write_path_loss_file(const GenOptions* options, const GenScenario* scenario,
                                const char* path) {
    return write_single(options, scenario, path, gen_write_path_loss);
}
