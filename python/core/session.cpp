/*
 * Carries one simulation from checked settings through loading and stepping to its results as
 * text, and finally releases it. Loading hooks the recorder and the result tallies into the
 * network; steps then fill them, and the summary and CSV functions format what has gathered so
 * far, so they can be called between steps. The hooks and the run options hold pointers into the
 * Session, which therefore must stay at one address with its settings unchanged until it is
 * destroyed. Positions in the station records can lag behind the engine, so functions that need
 * them update the stations first.
 */
#include "session.h"

#include <array>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

#include "items.h"
#include "load.h"
#include "memory_stream.h"
#include "overrides.h"
#include "sha256.h"
#include "stats/report.h"
#include "summary.h"
#include "velocity_plan.h"

namespace {

using Clock = std::chrono::steady_clock;

// Translates the settings into run options, where a null pointer stands for a setting that was not
// given.
void fill_options(Session* session) {
    const SessionSettings& s = session->settings;
    RunOptions& o = session->options;
    // For a text, the options carry no input path, although session_load still reads the temporary
    // copy through settings.input_path.
    o.input_path = s.from_text ? nullptr : s.input_path.c_str();
    o.path_loss_path = s.has_path_loss ? s.path_loss_path.c_str() : nullptr;
    o.mobility_path = s.has_mobility ? s.mobility_path.c_str() : nullptr;
    o.log_path = s.has_log ? s.log_path.c_str() : nullptr;
    o.seed = s.seed;
    // Judged by the value alone: a seed of 7 counts as given, and 1, the default, does not, even
    // when it was passed explicitly.
    o.seed_given = s.seed != 1;
    o.end_time_text = s.has_end_time ? s.end_time_text.c_str() : nullptr;
    o.overrides = s.overrides;
    o.allow_any_value = s.allow_any_value;
    RunMessage unused{};  // session_check_settings has refused a window that does not parse
    o.window = RunWindow{};
    if (s.has_window) (void)run_window_parse("window", s.window_text.c_str(), &o.window, &unused);
}

void describe_load_failure(const Session& session, const RunLoadContext& context, Result code,
                           SessionLoadFailure* failure) {
    const SessionSettings& s = session.settings;
    failure->message = result_text(code);
    // A setting refused while the loader was configuring the run is not a fault of a file, so file
    // and line stay unset and the refusal replaces the text of the result code.
    if (!context.refused.empty()) {
        failure->refused = true;
        failure->message = context.refused;
        failure->what = context.refused;
        return;
    }
    // Messages show "<text>" in place of the temporary file's path, which would mean nothing to
    // the caller.
    const std::string shown_input = s.from_text ? "<text>" : s.input_path;
    RunLoadFailure described = run_describe_load_failure(
        session.simulation, s.input_path.c_str(), shown_input.c_str(),
        s.has_path_loss ? s.path_loss_path.c_str() : nullptr, context.file_read, code);
    failure->file = std::move(described.file);
    failure->line = described.line;
    failure->what = std::move(described.text);
}

// The recorder first: the files and counts are the same with or without a callback.
void session_packet_event(const Packet* packet, const Station* sender, const Station* receiver,
                          std::int32_t status, void* data) {
    // data is the Session that session_load registered with the hook. The recorder gets each event
    // before the filter below, including pending ones and those without a packet.
    auto* session = static_cast<Session*>(data);
    recorder_packet_event(packet, sender, receiver, status, &session->recorder);
    // Once a stop is requested, the remaining events of the same step still reach the recorder but
    // no longer the callback.
    if (session->packet_callback == nullptr || session->stop_requested || packet == nullptr ||
        status == STATUS_PENDING) {
        return;
    }
    PacketEventRow row;
    (void)timeline_now(session->simulation->timeline, &row.time);
    row.message_type = recorder_type_name(packet->type);
    row.from = packet->from;
    row.to = packet->to;
    row.source = packet->source;
    row.destination = packet->destination;
    if (receiver != nullptr) (void)station_get_id(receiver, &row.station);
    row.message_id = packet->message_id;
    (void)packet_size_on_air(packet, &row.size);
    row.hops_count = packet->hops_count;
    row.status = recorder_status_name(status);
    // The callback writes straight into the session's stop flag, which session_run_steps checks
    // before its next step.
    session->packet_callback(row, &session->stop_requested, session->packet_callback_data);
}

// Returns 1 after adding a row. If one of the getters fails, it returns 0 and adds nothing, so
// rows never holds a half-filled station.
int collect_station(void* item, void* context) {
    const auto* station = static_cast<const Station*>(item);
    auto* rows = static_cast<std::vector<StationRow>*>(context);
    StationRow row;
    std::int32_t inside = 0;
    if (station_get_id(station, &row.id) != RES_SUCCESS ||
        station_get_position(station, &row.x, &row.y) != RES_SUCCESS ||
        station_is_in_area(station, &inside) != RES_SUCCESS) {
        return 0;
    }
    row.inside = inside != 0;
    rows->push_back(row);
    return 1;
}

}  // namespace

// Works on options of its own, so it needs no session and leaves nothing behind. The first failing
// check supplies the message, in the order mobility with path loss, window, overrides and end
// time; on success message is not touched.
bool session_check_settings(const SessionSettings& settings, std::string* message) {
    RunOptions options;
    options.overrides = settings.overrides;
    options.end_time_text = settings.has_end_time ? settings.end_time_text.c_str() : nullptr;
    options.allow_any_value = settings.allow_any_value;
    if (settings.has_mobility && settings.has_path_loss) {
        *message = "mobility cannot go with path_loss: with a path loss table the stations do "
                   "not move";
        return false;
    }
    RunMessage text{};
    if (settings.has_window &&
        !run_window_parse("window", settings.window_text.c_str(), &options.window, &text)) {
        *message = text.data();
        return false;
    }
    if (overrides_check(options, &text) == RES_SUCCESS) return true;
    *message = text.data();
    return false;
}

// The order matters: the log is opened before the simulation exists, the recorder's hooks go on
// before the files are loaded, and the tallies start on the loaded network. Early returns release
// nothing themselves; session_destroy cleans up from whatever point was reached.
bool session_load(Session* session, SessionLoadFailure* failure) {
    fill_options(session);
    const SessionSettings& s = session->settings;
    RunRecorder& recorder = session->recorder;
    if (s.has_log && !packet_log_open(&recorder.log, s.log_path.c_str())) {
        failure->log_errno = errno;
        failure->file = s.log_path;
        failure->message = std::strerror(errno);
        failure->what = "cannot write the log '" + s.log_path + "': " + failure->message;
        return false;
    }
    if (s.record_events) {
        // The stream allocates events_text itself and brings the pointer and size up to date only
        // on a flush or close. The buffer comes from malloc and is freed in session_destroy.
        recorder.events = open_memstream(&session->events_text, &session->events_size);
        if (recorder.events == nullptr) throw std::bad_alloc();
        // Written at once, so a run without events still yields the header line.
        std::fputs(EVENTS_HEADER, recorder.events);
    }
    if (Result r = simulation_create(&session->simulation); r != RES_SUCCESS) {
        failure->message = result_text(r);
        failure->what = std::string("cannot create the simulation: ") + failure->message;
        return false;
    }
    Simulation* simulation = session->simulation;
    // The log was opened before there was a timeline, so it gets its pointer here, ahead of the
    // hooks that can write to it.
    recorder.log.timeline = simulation->timeline;
    (void)network_set_packet_hook(simulation->network, session_packet_event, session);
    (void)network_set_traffic_hook(simulation->network, recorder_traffic_event, &recorder);
    RunLoadContext context;
    // The context goes both ways: run_configure_load receives the options through it, and after a
    // failure describe_load_failure reads refused and file_read from it.
    context.options = &session->options;
    const char* path_loss = s.has_path_loss ? s.path_loss_path.c_str() : nullptr;
    if (Result r = simulation_load(simulation, s.input_path.c_str(), path_loss, run_configure_load,
                                   &context);
        r != RES_SUCCESS) {
        describe_load_failure(*session, context, r, failure);
        return false;
    }
    if (Result r = run_results_start(&session->results, simulation->network, true, 0.0);
        r != RES_SUCCESS) {
        throw std::bad_alloc();
    }
    session->results.keep_times = true;
    // Linked only after run_results_start has succeeded, so the recorder is not handed tallies
    // that have not been started.
    recorder.results = &session->results;
    (void)network_set_buffer_hook(simulation->network, run_results_buffer_event,
                                  &session->results);
    (void)network_set_transmission_hook(simulation->network, run_results_transmission_event,
                                        &session->results);
    // The digests of the files as loaded, not as they may be by the time of the summary; one
    // that cannot be read is left empty (null in the summary).
    std::string error;
    // A text has no digest: the field keeps its initial zeros, because the temporary copy is not a
    // file the user named.
    if (!s.from_text &&
        !sha256_file(s.input_path.c_str(), &session->simulation_sha256, &error)) {
        session->simulation_sha256.fill('\0');
    }
    if (path_loss != nullptr &&
        !sha256_file(path_loss, &session->path_loss_sha256, &error)) {
        session->path_loss_sha256.fill('\0');
    }
    // A load can succeed and still leave the network without its path loss table. That is reported
    // as lack of memory, so the run does not go on without the table that was asked for.
    if (path_loss != nullptr && simulation->network->path_loss == nullptr) {
        failure->file = s.path_loss_path;
        failure->message = result_text(RES_OUT_OF_MEMORY);
        failure->what = "cannot load the path loss file '" + s.path_loss_path +
                        "': " + failure->message;
        return false;
    }
    // The plan comes last because parsing it takes the loaded network.
    if (s.has_mobility) {
        std::string text;
        std::vector<VelocityChange> changes;
        VelocityPlanFailure plan_failure;
        // Parsing starts only if reading succeeded, so plan_failure describes whichever of the two
        // steps failed.
        if (!velocity_plan_read_text(s.mobility_path.c_str(), &text, &plan_failure) ||
            !velocity_plan_parse(text, s.mobility_path.c_str(), simulation->network, &changes,
                                 &plan_failure)) {
            failure->file = std::move(plan_failure.file);
            failure->line = plan_failure.line;
            failure->message = std::move(plan_failure.message);
            failure->what = std::move(plan_failure.text);
            return false;
        }
        // The bytes parsed, as the summary names them.
        if (!sha256_bytes(text.data(), text.size(), &session->mobility_sha256)) {
            session->mobility_sha256.fill('\0');
        }
        if (Result r = simulation_set_velocity_plan(simulation, changes.data(), changes.size());
            r != RES_SUCCESS) {
            failure->file = s.mobility_path;
            failure->message = result_text(r);
            failure->what = "cannot load the velocity plan '" + s.mobility_path +
                            "': " + failure->message;
            return false;
        }
    }
    return true;
}

// Without a time limit or a callback, the whole budget goes to the engine in one call. Otherwise
// steps run singly, so that the clock and the stop flag can be checked between them. The result
// covers failures of the calls made here; a stop asked for by the callback still returns success.
Result session_run_steps(Session* session, std::int64_t max_steps, bool has_until, double until) {
    Simulation* simulation = session->simulation;
    const Clock::time_point started = Clock::now();
    Result result = RES_SUCCESS;
    if (!has_until && session->packet_callback == nullptr) {
        result = simulation_run(simulation, max_steps);
    } else {
        double now = 0.0;
        // A budget of 3 allows runs 0, 1 and 2; a budget of 0 or less leaves the end of the
        // simulation as the bound.
        for (std::int64_t run = 0; simulation->finished == 0 && (max_steps <= 0 || run < max_steps);
             ++run) {
            // The flag is not reset here, so while it stays set, further calls that take this loop
            // run no step.
            if (session->stop_requested) break;
            if ((result = simulation_now(simulation, &now)) != RES_SUCCESS) break;
            // Checked before a step, so the clock can pass until: with until 2.0 and the clock at
            // 1.9, one more step runs, and if it ends at 2.3 the loop stops there. If the clock is
            // already at until, no step runs.
            if (has_until && now >= until) break;
            if ((result = simulation_run(simulation, 1)) != RES_SUCCESS) break;
        }
    }
    // Added up over calls, including those that end in a failure, so pauses between calls are not
    // counted.
    session->wall_time_s += std::chrono::duration<double>(Clock::now() - started).count();
    return result;
}

// The outcome of closing is reported once: later calls return true even if the first returned
// false, so the caller must keep that first answer. It also runs when no log was asked for, so
// packet_log_close must accept a log that was never opened.
bool session_close_log(Session* session) {
    if (session->log_closed) return true;
    session->log_closed = true;
    return packet_log_close(&session->recorder.log);
}

// A failure to get or format the statistics gives an empty string; there is no separate result to
// check.
std::string session_report(const Session* session) {
    Statistics* statistics = nullptr;
    std::array<char, REPORT_BUFFER_SIZE> buffer{};
    if (network_get_statistics(session->simulation->network, &statistics) != RES_SUCCESS ||
        statistics_format_report(statistics, buffer.data(), REPORT_BUFFER_SIZE) != RES_SUCCESS) {
        return std::string();
    }
    return buffer.data();
}

// Gathers pointers to the session's own data and copies of its digests for the writer. Check
// *result before using the text, since a failed write may leave it incomplete.
std::string session_summary_json(Session* session, Result* result) {
    SummaryInput input;
    input.options = &session->options;
    input.simulation = session->simulation;
    input.recorder = &session->recorder;
    input.results = &session->results;
    // The drops read the buffers of the stations where they are.
    simulation_update_stations(session->simulation);
    // A summary taken before the simulation has finished is marked as interrupted, whether a stop,
    // a time limit or the step budget ended the stepping.
    input.interrupted = session->simulation->finished == 0;
    *result = simulation_now(session->simulation, &input.simulated_time);
    if (*result != RES_SUCCESS) return std::string();
    input.wall_time_s = session->wall_time_s;
    input.simulation_sha256 = session->simulation_sha256;
    input.path_loss_sha256 = session->path_loss_sha256;
    input.mobility_sha256 = session->mobility_sha256;
    MemoryStream text;
    *result = summary_write(&input, text.file());
    return text.take();
}

// The text is returned whatever the writer reported, so *result decides whether it is complete.
// The per-flow, per-station and series functions work the same way.
std::string session_items_csv(const Session* session, Result* result) {
    MemoryStream text;
    *result = items_write_csv(session->simulation->network, &session->recorder, text.file());
    return text.take();
}

std::string session_events_csv(Session* session) {
    if (session->recorder.events == nullptr) return std::string();
    // Without the flush, events_text and events_size could be out of date, as the buffer may move
    // while it grows. The stream stays open, so later events are appended and the next call
    // returns the whole text again from the header on.
    std::fflush(session->recorder.events);
    return std::string(session->events_text, session->events_size);
}

namespace {

// Without a window of its own, the run is measured from 0 to its end time: an end time of 60 gives
// 0 to 60. The first field stays false, so the writers can still tell that no window was given.
RunWindow session_window(const Session& session) {
    return session.options.window.given
               ? session.options.window
               : RunWindow{false, 0.0, session.simulation->end_time};
}

}  // namespace

std::string session_per_flow_csv(Session* session, Result* result) {
    double now = 0.0;
    // The writer needs the current time, so a failing clock ends the call with an empty string
    // before anything is written.
    if ((*result = simulation_now(session->simulation, &now)) != RES_SUCCESS) return {};
    MemoryStream text;
    *result = run_results_write_per_flow(session->simulation->network, &session->recorder,
                                         session_window(*session), now, text.file());
    return text.take();
}

std::string session_per_station_csv(Session* session, Result* result) {
    // Brings the station records up to date with the engine before the writer reads the network.
    simulation_update_stations(session->simulation);
    MemoryStream text;
    *result = run_results_write_per_station(&session->results, session->simulation->network,
                                            &session->recorder, text.file());
    return text.take();
}

// Gets both the planned end time and the current time, which differ when the run is not yet
// complete.
std::string session_series_csv(Session* session, double bin_width, Result* result) {
    double now = 0.0;
    if ((*result = simulation_now(session->simulation, &now)) != RES_SUCCESS) return {};
    simulation_update_stations(session->simulation);
    MemoryStream text;
    *result = run_results_write_series(&session->results, session->simulation->network,
                                       &session->recorder, session_window(*session), bin_width,
                                       session->simulation->end_time, now, text.file());
    return text.take();
}

// Rows are appended to whatever the vector already holds, and those added before a failure stay in
// it.
Result session_stations(Session* session, std::vector<StationRow>* rows) {
    // The fast engine keeps positions of its own between steps; the records catch up here,
    // and its next step starts again from them.
    simulation_update_stations(session->simulation);
    return network_for_each_station(session->simulation->network, collect_station, rows);
}

// Also handles a session whose load stopped halfway, since the parts that may be absent are tested
// first. The log is closed before the simulation goes, because it holds a pointer to the
// simulation's timeline. The result of closing is dropped here, so a caller who wants to know of a
// failed write must call session_close_log beforehand.
void session_destroy(Session* session) {
    (void)session_close_log(session);
    if (session->simulation != nullptr) (void)simulation_destroy(&session->simulation);
    // Closed before the buffer is freed: closing can still write to the buffer, move it and update
    // events_text. Freeing a null pointer does nothing, so a session without recorded events needs
    // no test.
    if (session->recorder.events != nullptr) std::fclose(session->recorder.events);
    session->recorder.events = nullptr;
    std::free(session->events_text);
    session->events_text = nullptr;
}
