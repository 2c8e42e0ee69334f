/*
 * Runs one scenario under a chosen engine with its console text and packet log kept in memory, and
 * describes how two such runs differ. A run opens the log stream first, then creates the
 * simulation that feeds it through a packet hook, then loads, runs and formats the report.
 * Scenario errors come back as a result code that is turned into console text and an exit status,
 * so they can be compared like the rest. The comparison adds text for a part that differs, so an
 * empty report means a match.
 */
#include "engine_run.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include "app/cli.h"
#include "app/packet_log.h"
#include "memory_stream.h"
#include "stats/report.h"
#include "stats/statistics.h"
#include "velocity_plan.h"

namespace {

struct SimulationCloser {
    // Works on the deleter's own copy of the pointer, whose address simulation_destroy needs. The
    // result is dropped because a deleter has no way to report it.
    void operator()(Simulation* simulation) const { (void)simulation_destroy(&simulation); }
};

[[gnu::format(printf, 2, 3)]] void append_format(std::string* text, const char* format, ...) {
    char buffer[512];
    std::va_list arguments;
    va_start(arguments, format);
    const int length = std::vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    // vsnprintf returns the length the full text needed, not what it stored, so the count is
    // capped: a 600-byte message adds its first 511 bytes. Long text has to be appended directly
    // instead.
    if (length > 0) text->append(buffer, std::min<std::size_t>(length, sizeof buffer - 1));
}

// Loads and runs, appending to out->output what the console program prints on the way; gives
// the first failing code.
Result load_and_run(Simulation* simulation, const char* input_path, const char* path_loss_path,
                    const EngineRunOptions& options, EngineRun* out) {
    if (Result r = simulation_load(simulation, input_path, path_loss_path, options.configure,
                                   options.configure_data);
        r != RES_SUCCESS) {
        return r;
    }
    std::vector<VelocityChange> read_plan;
    // Stays null when there is no plan at all, which differs from an empty plan: an empty one is
    // still handed to simulation_set_velocity_plan.
    const std::vector<VelocityChange>* plan = nullptr;
    // A plan file wins over make_plan. The callback has to wait until after the load because it is
    // given the loaded simulation.
    if (options.make_plan != nullptr && options.plan_path == nullptr) {
        options.make_plan(simulation, &read_plan, options.make_plan_data);
        plan = &read_plan;
    }
    if (options.plan_path != nullptr) {
        VelocityPlanFailure failure;
        if (!velocity_plan_read(options.plan_path, simulation->network, &read_plan, &failure)) {
            out->output += failure.text + "\n";
            return RES_INVALID_ARGUMENT;
        }
        plan = &read_plan;
    }
    if (plan != nullptr) {
        if (Result r = simulation_set_velocity_plan(simulation, plan->data(), plan->size());
            r != RES_SUCCESS) {
            return r;
        }
    }
    out->output += "Running simulation, please wait...";
    // Can only bring the end time forward. The default of infinity is never below it, so the
    // file's value then stands.
    if (options.max_end_time < simulation->end_time) simulation->end_time = options.max_end_time;
    if (Result r = simulation_run(simulation, options.max_steps); r != RES_SUCCESS) return r;
    double now = 0.0;
    if (Result r = simulation_now(simulation, &now); r != RES_SUCCESS) return r;
    append_format(&out->output, "\nSimulation finished, time: %lf\n\n", now);

    Statistics* statistics = nullptr;
    if (Result r = network_get_statistics(simulation->network, &statistics); r != RES_SUCCESS) {
        return r;
    }
    auto report = std::make_unique<char[]>(REPORT_BUFFER_SIZE);
    if (Result r = statistics_format_report(statistics, report.get(), REPORT_BUFFER_SIZE);
        r != RES_SUCCESS) {
        return r;
    }
    // Appended directly, since append_format would cut the report at 511 bytes.
    out->output += report.get();
    return RES_SUCCESS;
}

// The view points into the caller's string and is valid only while that string lives. Splitting
// "a\nb" gives "a" ended, "b" not ended, then a line that is not present; "a\n" gives one line and
// no empty one after it.
struct Line {
    std::string_view text;
    bool ended = false;  // a newline follows
    bool present = false;
};

Line next_line(std::string_view text, std::size_t* position) {
    if (*position >= text.size()) return {};
    const std::size_t end = text.find('\n', *position);
    Line line;
    line.present = true;
    line.ended = end != std::string_view::npos;
    const std::size_t stop = line.ended ? end : text.size();
    line.text = text.substr(*position, stop - *position);
    *position = line.ended ? end + 1 : text.size();
    return line;
}

std::string shown(const Line& line) {
    if (!line.present) return "(the text ends before this line)";
    // Keeps a reported line, with its label and both suffixes, near 340 bytes and so within the
    // 512-byte buffer of append_format.
    constexpr std::size_t LONGEST = 300;
    std::string text{line.text.substr(0, LONGEST)};
    if (line.text.size() > LONGEST) text += "...";
    if (!line.ended) text += "  (no newline at the end)";
    return text;
}

void add_first_line_difference(std::string* report, const char* what, const EngineRun& a,
                               const EngineRun& b, std::string_view text_a,
                               std::string_view text_b) {
    std::size_t position_a = 0;
    std::size_t position_b = 0;
    for (std::int64_t number = 1;; ++number) {
        const Line line_a = next_line(text_a, &position_a);
        const Line line_b = next_line(text_b, &position_b);
        // Both texts ran out together with every line equal, so nothing is added. If just one has
        // run out, the test below fails on present and the missing line is reported.
        if (!line_a.present && !line_b.present) return;
        if (line_a.present == line_b.present && line_a.ended == line_b.ended &&
            line_a.text == line_b.text) {
            continue;
        }
        append_format(report, "%s differs first at line %lld:\n", what,
                      static_cast<long long>(number));
        append_format(report, "  %-9s: %s\n", engine_name(a.engine), shown(line_a).c_str());
        append_format(report, "  %-9s: %s\n", engine_name(b.engine), shown(line_b).c_str());
        return;
    }
}

}  // namespace

const char* engine_name(NetworkEngine engine) {
    switch (engine) {
        case ENGINE_FAST:
            return "fast";
        case ENGINE_REFERENCE:
            return "reference";
    }
    return "unknown";
}

Result engine_run(const char* input_path, const char* path_loss_path, NetworkEngine engine,
                  const EngineRunOptions& options, EngineRun* out) {
    // Checked before out is reset, so a refused call leaves the caller's EngineRun as it was.
    if (input_path == nullptr || out == nullptr) return RES_INVALID_ARGUMENT;
    *out = EngineRun{};
    out->engine = engine;
    append_format(&out->output, "Welcome to %s, version %s\n\n", PRODUCT_NAME, VERSION_TEXT);

    MemoryStream log_stream;
    if (log_stream.file() == nullptr) return RES_OUT_OF_MEMORY;
    PacketLog log;
    log.file = log_stream.file();
    packet_log_write_header(&log);

    // The same order as the console program: the log is open before anything is created, the
    // hook is in place before the load raises its first event.
    Simulation* created = nullptr;
    Result r = simulation_create(&created);
    // Declared after the log and its stream, so on leaving the function the simulation goes first
    // and its hook never outlives the log it points to.
    std::unique_ptr<Simulation, SimulationCloser> simulation{created};
    // Each step runs only while r is still RES_SUCCESS, so the first failure is the one kept and
    // reported.
    if (r == RES_SUCCESS) {
        log.timeline = simulation->timeline;
        r = network_set_packet_hook(simulation->network, log_packet_event, &log);
    }
    if (r == RES_SUCCESS) r = simulation_set_engine(simulation.get(), engine);
    if (r == RES_SUCCESS) {
        r = load_and_run(simulation.get(), input_path, path_loss_path, options, out);
    }
    if (r != RES_SUCCESS) {
        append_format(&out->output, "Error occurred: %s\n", result_text(r));
        out->exit_status = 1;
    } else if (log.write_failed) {  // the console program's last check, after the report
        // Sets the exit status but leaves the outcome at RES_SUCCESS, which is why the comparison
        // looks at both fields.
        append_format(&out->output, "Error occurred: %s\n", LOG_WRITE_FAILED_TEXT);
        out->exit_status = 1;
    }
    out->outcome = r;
    if (simulation != nullptr) {
        // Filled in after a failed run too, showing how far it got. This must come before the
        // reset below, which destroys the simulation.
        out->steps = simulation->steps;
        if (simulation_now(simulation.get(), &out->finish_time) != RES_SUCCESS) {
            out->finish_time = 0.0;
        }
    }
    // Destroyed before the log text is collected, so no simulation is left holding a hook into the
    // stream.
    simulation.reset();
    if (!log_stream.finish(&out->log)) return RES_OUT_OF_MEMORY;
    return RES_SUCCESS;
}

std::string engine_run_difference(const EngineRun& a, const EngineRun& b) {
    std::string report;
    const char* name_a = engine_name(a.engine);
    const char* name_b = engine_name(b.engine);
    if (a.outcome != b.outcome || a.exit_status != b.exit_status) {
        append_format(&report, "outcome differs: %s ends with code %d (%s), status %d; %s with "
                      "code %d (%s), status %d\n",
                      name_a, a.outcome, result_text(a.outcome), a.exit_status, name_b,
                      b.outcome, result_text(b.outcome), b.exit_status);
    }
    if (a.steps != b.steps) {
        append_format(&report, "step count differs: %s %lld, %s %lld\n", name_a,
                      static_cast<long long>(a.steps), name_b, static_cast<long long>(b.steps));
    }
    // Bit for bit: two times that print alike may still differ.
    if (std::memcmp(&a.finish_time, &b.finish_time, sizeof a.finish_time) != 0) {
        // Seventeen significant digits are enough to tell any two different finite doubles apart,
        // so neighbours show as 1 and 1.0000000000000002.
        append_format(&report, "finish time differs: %s %.17g, %s %.17g\n", name_a,
                      a.finish_time, name_b, b.finish_time);
    }
    add_first_line_difference(&report, "log", a, b, a.log, b.log);
    add_first_line_difference(&report, "standard output", a, b, a.output, b.output);
    return report;
}
