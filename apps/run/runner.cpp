#include "runner.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/cli.h"
#include "app/heap_pages.h"
#include "app/packet_log.h"
#include "app/simulation.h"
#include "items.h"
#include "load.h"
#include "output_file.h"
#include "overrides.h"
#include "progress.h"
#include "recorder.h"
#include "results.h"
#include "sha256.h"
#include "signals_blocked.h"
#include "summary.h"
#include "trace.h"
#include "velocity_plan.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* PROGRAM = "quillmarsh-run";

// Steps per slice: doubled while a slice is quick and halved while it is slow, so that a stop
// request or a progress line waits about a tenth of a second at most, whatever a step costs.
constexpr std::int64_t FIRST_SLICE_STEPS = 64;
constexpr std::int64_t MAX_SLICE_STEPS = std::int64_t{1} << 20;
constexpr std::chrono::milliseconds QUICK_SLICE{20};
constexpr std::chrono::milliseconds SLOW_SLICE{100};

[[gnu::format(printf, 1, 2)]] void complain(const char* format, ...) {
    std::fprintf(stderr, "%s: ", PROGRAM);
    std::va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}

// In the order they are opened and published, the summary last.
struct Outputs {
    OutputFile log;
    OutputFile events;
    OutputFile items;
    OutputFile trace;
    OutputFile per_flow;
    OutputFile per_station;
    OutputFile series;
    OutputFile summary;
};

std::array<OutputFile*, RUN_OUTPUT_COUNT> outputs_in_order(Outputs* outputs) {
    return {&outputs->log,      &outputs->events,      &outputs->items,
            &outputs->trace,    &outputs->per_flow,    &outputs->per_station,
            &outputs->series,   &outputs->summary};
}

// The name as given on the command line for each output, null for those not asked for.
std::array<const char*, RUN_OUTPUT_COUNT> given_names(const RunOptions& o) {
    return {o.log_path,      o.events_path,         o.items_path,  o.trace_path,
            o.per_flow_path, o.per_station_path, o.series_path, o.summary_path};
}

bool open_outputs(Outputs* outputs, const RunOptions& o, RunStop* stop) {
    const std::array<OutputFile*, RUN_OUTPUT_COUNT> files = outputs_in_order(outputs);
    const std::array<const char*, RUN_OUTPUT_COUNT> names = given_names(o);
    std::string error;
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (names[i] == nullptr) continue;
        if (stop != nullptr) output_file_share_name(files[i], &stop->names[i]);
        if (!output_file_open(files[i], names[i], &error)) {
            complain("cannot write '%s': %s", names[i], error.c_str());
            return false;
        }
    }
    return true;
}

// Where a stopped run's output goes: beside the file a symbolic link leads to, as the
// temporary file is, and otherwise under the name as given.
std::string interrupted_target(const OutputFile& output, const char* given) {
    struct stat status {};
    const bool link = lstat(given, &status) == 0 && S_ISLNK(status.st_mode);
    return run_interrupted_name(link ? output.path : std::string(given));
}

// Closes every open output, and once all are complete renames each into place, under its
// interrupted name when the run was stopped: a run that fails to write one output leaves none
// (but those written directly). *placed gets the names the outputs are under.
bool publish_outputs(Outputs* outputs, const RunOptions& o, bool interrupted,
                     std::vector<std::string>* placed) {
    const std::array<OutputFile*, RUN_OUTPUT_COUNT> files = outputs_in_order(outputs);
    const std::array<const char*, RUN_OUTPUT_COUNT> names = given_names(o);
    std::string error;
    for (OutputFile* output : files) {
        if (output->file != nullptr && !output_file_close(output, &error)) {
            complain("cannot write '%s': %s", output->path.c_str(), error.c_str());
            return false;
        }
    }
    // Every name is made before the first rename: running out of memory half-way through the
    // renames would leave some outputs in place and others not.
    std::vector<std::string> targets(files.size());
    placed->reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) {
        if (names[i] == nullptr) continue;
        if (files[i]->temp_path.empty()) {  // written directly
            targets[i] = files[i]->path;
        } else {
            targets[i] = interrupted ? interrupted_target(*files[i], names[i]) : names[i];
        }
    }
    // The renames are quick, and a signal that came in between would leave some outputs old
    // and some new.
    const SignalsBlocked held{SIGINT, SIGTERM};
    // The summary comes last: once it is in place, so is every other output.
    for (std::size_t i = 0; i < files.size(); ++i) {
        OutputFile* output = files[i];
        if (names[i] == nullptr) continue;
        if (!output->temp_path.empty()) {
            if (interrupted) std::swap(output->path, targets[i]);
            if (!output_file_publish(output, &error)) {
                complain("cannot write '%s': %s", output->path.c_str(), error.c_str());
                return false;
            }
            if (interrupted) std::swap(output->path, targets[i]);  // back: the name placed
        }
        placed->push_back(std::move(targets[i]));
    }
    return true;
}

// An input is read only when it is a regular file (run_input_problem).
bool check_input(const char* what, const char* path) {
    const std::string problem = run_input_problem(path);
    if (problem.empty()) return true;
    complain("cannot load %s '%s': %s", what, path, problem.c_str());
    return false;
}

// Reports a failed load and gives the exit status for it.
RunExit report_load_failure(const RunOptions& o, const RunLoadContext& context,
                            const Simulation* simulation, Result code) {
    if (!context.refused.empty()) {
        complain("%s", context.refused.c_str());
        // The command line is fine when the file's own value is refused: the run fails.
        return context.refused_in_file ? EXIT_RUN_FAILED : EXIT_RUN_USAGE;
    }
    complain("%s", run_describe_load_failure(simulation, o.input_path, o.input_path,
                                             o.path_loss_path, context.file_read, code)
                       .text.c_str());
    return EXIT_RUN_FAILED;
}

// Reads the plan against the loaded stations and hands it to the simulation; digest (null:
// not wanted) is that of the bytes parsed.
bool load_velocity_plan(Simulation* simulation, const char* path, Sha256Hex* digest) {
    std::string text;
    std::vector<VelocityChange> changes;
    VelocityPlanFailure failure;
    if (!velocity_plan_read_text(path, &text, &failure) ||
        !velocity_plan_parse(text, path, simulation->network, &changes, &failure)) {
        complain("%s", failure.text.c_str());
        return false;
    }
    if (digest != nullptr && !sha256_bytes(text.data(), text.size(), digest)) {
        complain("cannot take the digest of the velocity plan '%s'", path);
        return false;
    }
    if (Result r = simulation_set_velocity_plan(simulation, changes.data(), changes.size());
        r != RES_SUCCESS) {
        complain("cannot load the velocity plan '%s': %s", path, result_text(r));
        return false;
    }
    return true;
}

// Leaves the digest empty for a file that is not a regular one.
bool hash_input(const char* path, Sha256Hex* digest) {
    digest->fill('\0');
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return true;
    std::string reason;
    if (sha256_file(path, digest, &reason)) return true;
    complain("cannot read '%s' for its digest: %s", path, reason.c_str());
    return false;
}

bool hash_inputs(const RunOptions& o, SummaryInput* summary) {
    if (!hash_input(o.input_path, &summary->simulation_sha256)) return false;
    return o.path_loss_path == nullptr || hash_input(o.path_loss_path, &summary->path_loss_sha256);
}

void print_human_summary(const SummaryInput& s) {
    const RunCounts& c = s.recorder->counts;
    std::printf("Run %s at simulated time %.9g s (end time %.9g s): %lld steps, %lld log "
                "events.\n",
                s.interrupted ? "interrupted" : "complete", s.simulated_time,
                s.simulation->end_time, static_cast<long long>(s.simulation->steps),
                static_cast<long long>(c.log_events));
    std::printf("Traffic: %lld scheduled, %lld issued, %lld delivered",
                static_cast<long long>(c.scheduled_count),
                static_cast<long long>(c.issued_count),
                static_cast<long long>(c.delivered_count));
    if (c.scheduled_count > 0) {
        std::printf(" (%.2f%% of scheduled)", 100.0 * static_cast<double>(c.delivered_count) /
                                                  static_cast<double>(c.scheduled_count));
    }
    std::printf(".\n");
}

// With a trace (null: none) the steps run one at a time: its samples are written before a
// step, from the positions the last one left, and its leave rows after it.
void run_steps(Simulation* simulation, std::int64_t steps, RunTrace* trace) {
    if (trace == nullptr) {
        check_result(simulation_run(simulation, steps));
        return;
    }
    for (std::int64_t i = 0; i < steps && simulation->finished == 0; ++i) {
        double now = 0.0;
        check_result(simulation_now(simulation, &now));
        check_result(run_trace_before_step(trace, now));
        check_result(simulation_run(simulation, 1));
        check_result(run_trace_after_step(trace, now));
    }
}

// Runs slices until the run ends or a stop is requested; true when it was stopped. The heap is
// looked at before every slice, so that its growth gets huge pages early.
bool run_slices(Simulation* simulation, const RunRecorder& recorder, ProgressMeter* meter,
                const RunStop* stop, RunTrace* trace, HeapPages* heap_pages) {
    std::int64_t slice = FIRST_SLICE_STEPS;
    while (simulation->finished == 0) {
        if (stop != nullptr && stop->signal != 0) return true;
        heap_pages_advise(heap_pages);
        const Clock::time_point started = Clock::now();
        run_steps(simulation, slice, trace);
        const Clock::duration took = Clock::now() - started;
        if (took < QUICK_SLICE && slice < MAX_SLICE_STEPS) slice *= 2;
        if (took > SLOW_SLICE && slice > 1) slice /= 2;
        double now = 0.0;
        check_result(simulation_now(simulation, &now));
        progress_update(meter, now, simulation->end_time, recorder.counts.log_events);
    }
    return false;
}

// The window the summary's figures are over.
RunWindow summary_window(const RunOptions& o, const Simulation& simulation) {
    return o.window.given ? o.window : RunWindow{false, 0.0, simulation.end_time};
}

Result write_results(const Outputs& outputs, const SummaryInput& summary) {
    const Network* network = summary.simulation->network;
    const RunWindow window = summary_window(*summary.options, *summary.simulation);
    if (outputs.per_flow.file != nullptr) {
        if (Result r = run_results_write_per_flow(network, summary.recorder, window,
                                                  summary.simulated_time, outputs.per_flow.file);
            r != RES_SUCCESS) {
            return r;
        }
    }
    if (outputs.per_station.file != nullptr) {
        if (Result r = run_results_write_per_station(summary.results, network, summary.recorder,
                                                     outputs.per_station.file);
            r != RES_SUCCESS) {
            return r;
        }
    }
    if (outputs.series.file != nullptr) {
        return run_results_write_series(summary.results, network, summary.recorder, window,
                                        summary.options->bins, summary.simulation->end_time,
                                        summary.simulated_time, outputs.series.file);
    }
    return RES_SUCCESS;
}

RunExit finish_outputs(Outputs* outputs, const SummaryInput& summary,
                       std::vector<std::string>* placed) {
    // The log writer notes a short write itself, as the file would not remember it.
    if (summary.recorder->log.write_failed) {
        complain("cannot write '%s': %s", outputs->log.path.c_str(), LOG_WRITE_FAILED_TEXT);
        return EXIT_RUN_FAILED;
    }
    if (outputs->items.file != nullptr) {
        if (Result r = items_write_csv(summary.simulation->network, summary.recorder,
                                       outputs->items.file);
            r != RES_SUCCESS) {
            complain("cannot list the traffic items: %s", result_text(r));
            return EXIT_RUN_FAILED;
        }
    }
    if (Result r = write_results(*outputs, summary); r != RES_SUCCESS) {
        complain("cannot sum up the run per flow, station or bin: %s", result_text(r));
        return EXIT_RUN_FAILED;
    }
    if (outputs->summary.file != nullptr) {
        if (Result r = summary_write(&summary, outputs->summary.file); r != RES_SUCCESS) {
            complain("cannot sum up the run: %s", result_text(r));
            return EXIT_RUN_FAILED;
        }
    }
    return publish_outputs(outputs, *summary.options, summary.interrupted, placed)
               ? EXIT_RUN_DONE
               : EXIT_RUN_FAILED;
}

// Where a stopped run left its partial outputs, on standard error.
void report_interruption(double simulated_time, const std::vector<std::string>& placed) {
    std::string list;
    for (const std::string& name : placed) {
        list += (list.empty() ? "'" : ", '") + name + "'";
    }
    if (list.empty()) {
        complain("interrupted at simulated time %.9g s; no output was asked for",
                 simulated_time);
    } else {
        complain("interrupted at simulated time %.9g s; the partial outputs are %s",
                 simulated_time, list.c_str());
    }
}

void set_phase(RunStop* stop, RunPhase phase) {
    if (stop != nullptr) stop->phase = phase;
}

}  // namespace

std::string run_interrupted_name(const std::string& path) {
    const std::size_t name_start = path.find_last_of('/') + 1;  // 0 without a folder
    const std::size_t dot = path.find_last_of('.');
    // A leading dot starts a hidden name, not an extension; "." and ".." are no file names.
    if (dot == std::string::npos || dot <= name_start) return path + ".interrupted";
    return path.substr(0, dot) + ".interrupted" + path.substr(dot);
}

RunExit run_execute(const RunOptions* options, RunStop* stop) {
    if (options == nullptr) return EXIT_RUN_USAGE;
    const RunOptions& o = *options;
    set_phase(stop, RUN_PHASE_PREPARING);
    if (!check_input("the simulation file", o.input_path) ||
        !check_input("the path loss file", o.path_loss_path) ||
        !check_input("the velocity plan", o.mobility_path)) {
        return EXIT_RUN_FAILED;
    }
    // Declared before the outputs and the simulation: the hooks write into it until the
    // simulation is destroyed.
    RunRecorder recorder;
    Outputs outputs;
    if (!open_outputs(&outputs, o, stop)) return EXIT_RUN_FAILED;
    recorder.log.file = outputs.log.file;
    recorder.events = outputs.events.file;
    packet_log_write_header(&recorder.log);
    if (outputs.events.file != nullptr) std::fputs(EVENTS_HEADER, outputs.events.file);
    if (outputs.trace.file != nullptr) std::fputs(TRACE_HEADER, outputs.trace.file);

    const Clock::time_point started = Clock::now();
    HeapPages heap_pages;
    heap_pages_init(&heap_pages);
    SimulationGuard guard;
    if (Result r = simulation_create(&guard.simulation); r != RES_SUCCESS) {
        complain("cannot create the simulation: %s", result_text(r));
        return EXIT_RUN_FAILED;
    }
    Simulation* simulation = guard.simulation;
    recorder.log.timeline = simulation->timeline;
    check_result(network_set_packet_hook(simulation->network, recorder_packet_event, &recorder));
    check_result(network_set_traffic_hook(simulation->network, recorder_traffic_event, &recorder));

    RunLoadContext context;
    context.options = options;
    if (Result r = simulation_load(simulation, o.input_path, o.path_loss_path, run_configure_load,
                                   &context);
        r != RES_SUCCESS) {
        return report_load_failure(o, context, simulation, r);
    }
    // A path loss file name that the network could not copy is left out, and the run would
    // use the distance test instead: not the run that was asked for.
    if (o.path_loss_path != nullptr && simulation->network->path_loss == nullptr) {
        complain("cannot load the path loss file '%s': %s", o.path_loss_path,
                 result_text(RES_OUT_OF_MEMORY));
        return EXIT_RUN_FAILED;
    }

    Sha256Hex plan_digest{};
    if (o.mobility_path != nullptr &&
        !load_velocity_plan(simulation, o.mobility_path,
                            o.summary_path != nullptr ? &plan_digest : nullptr)) {
        return EXIT_RUN_FAILED;
    }

    SummaryInput summary;
    summary.options = options;
    summary.simulation = simulation;
    summary.recorder = &recorder;
    summary.mobility_sha256 = plan_digest;
    // The drop causes, tallies and bins cost a little on every event: only when asked for.
    RunResults results;
    if (o.summary_path != nullptr || o.per_station_path != nullptr || o.series_path != nullptr) {
        if (o.series_path != nullptr &&
            run_results_bin_count(o.bins, simulation->end_time) > RUN_SERIES_MAX_BINS) {
            complain("--bins %.9g makes more than %lld bins up to the end time %.9g s", o.bins,
                     static_cast<long long>(RUN_SERIES_MAX_BINS), simulation->end_time);
            return EXIT_RUN_USAGE;
        }
        if (Result r = run_results_start(&results, simulation->network,
                                         o.per_station_path != nullptr,
                                         o.series_path != nullptr ? o.bins : 0.0);
            r != RES_SUCCESS) {
            complain("cannot keep the drop causes: %s", result_text(r));
            return EXIT_RUN_FAILED;
        }
        recorder.results = &results;
        summary.results = &results;
        check_result(network_set_buffer_hook(simulation->network, run_results_buffer_event,
                                             &results));
        check_result(network_set_transmission_hook(simulation->network,
                                                   run_results_transmission_event, &results));
    }
    if (o.summary_path != nullptr && !hash_inputs(o, &summary)) return EXIT_RUN_FAILED;

    ProgressMeter meter;
    progress_start(&meter, stderr, progress_style(o.progress, o.quiet, isatty(STDERR_FILENO) != 0));
    set_phase(stop, RUN_PHASE_SLICES);
    RunTrace trace;
    RunTrace* traced = nullptr;
    if (outputs.trace.file != nullptr) {
        check_result(run_trace_start(&trace, simulation->network, outputs.trace.file,
                                     o.trace_interval, simulation->end_time));
        check_result(network_set_motion_hook(simulation->network, run_trace_motion_event,
                                             &trace));
        traced = &trace;
    }
    summary.interrupted = run_slices(simulation, recorder, &meter, stop, traced, &heap_pages);
    // From here on a signal ends the program at once. A run that a signal reached in its last
    // slice is complete all the same.
    if (stop != nullptr) {
        const SignalsBlocked held{SIGINT, SIGTERM};
        if (stop->phase == RUN_PHASE_SLICES) stop->phase = RUN_PHASE_PREPARING;
    }
    progress_finish(&meter);
    check_result(simulation_now(simulation, &summary.simulated_time));
    if (traced != nullptr) check_result(run_trace_finish(traced, summary.simulated_time));
    summary.wall_time_s = std::chrono::duration<double>(Clock::now() - started).count();
    // The buffers are read for the packets they still hold, at the stations' true positions.
    if (summary.results != nullptr) simulation_update_stations(simulation);
    // A step that ran out of memory ended the run early: its figures are not the run's.
    if (simulation->stop_result == RES_OUT_OF_MEMORY) {
        complain("out of memory");
        return EXIT_RUN_FAILED;
    }
    if (recorder.out_of_memory) {
        complain("out of memory while recording the deliveries");
        return EXIT_RUN_FAILED;
    }

    std::vector<std::string> placed;
    const RunExit status = finish_outputs(&outputs, summary, &placed);
    if (status != EXIT_RUN_DONE) return status;
    set_phase(stop, RUN_PHASE_PUBLISHED);
    if (!o.quiet) print_human_summary(summary);
    if (!summary.interrupted) return EXIT_RUN_DONE;
    report_interruption(summary.simulated_time, placed);
    return static_cast<RunExit>(run_stop_status(stop->signal));
}
