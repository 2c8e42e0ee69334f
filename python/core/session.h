// Session: one simulation driven from Python, with quillmarsh-run's recorder on its hooks, so
// that its log, events, items and summary are those of quillmarsh-run for the same run.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "app/simulation.h"
#include "options.h"
#include "recorder.h"
#include "results.h"
#include "sha256.h"

struct SessionSettings {
    std::string input_path;
    bool has_path_loss = false;
    std::string path_loss_path;
    bool has_mobility = false;
    std::string mobility_path;     // a velocity plan, as quillmarsh-run --mobility takes it
    bool from_text = false;        // input_path is a temporary copy of a text
    std::uint32_t seed = 1;
    std::vector<ParamOverride> overrides;  // in the order given
    bool has_end_time = false;
    std::string end_time_text;
    bool has_window = false;
    std::string window_text;  // START:END, as quillmarsh-run --window takes it
    bool has_log = false;
    std::string log_path;
    bool record_events = false;
    bool allow_any_value = false;  // also values outside the range a study can mean
};

// Why a load failed, in the words quillmarsh-run uses.
struct SessionLoadFailure {
    bool refused = false;          // a setting was refused: message says which and why
    int log_errno = 0;             // the log could not be opened, for this reason
    std::string file;              // the file the failure is in (empty: none)
    std::int64_t line = 0;         // 0: not known
    std::string message;           // the system's own text for the failure
    std::string what;              // the whole sentence
};

struct StationRow {
    std::int32_t id = 0;
    double x = 0.0;
    double y = 0.0;
    bool inside = false;
};

// A packet event as the events file has it; station is -1 for an event no station received.
struct PacketEventRow {
    double time = 0.0;
    const char* message_type = "";
    std::int32_t from = 0;
    std::int32_t to = 0;
    std::int32_t source = 0;
    std::int32_t destination = 0;
    std::int32_t station = -1;
    std::int32_t message_id = 0;
    std::uint32_t size = 0;
    std::int32_t hops_count = 0;
    const char* status = "";
};
// Called for every event of the events file, after the recorder; setting *stop ends the run
// once the step that raised the event is complete.
using SessionPacketFn = void (*)(const PacketEventRow& row, bool* stop, void* data);

struct Session {
    SessionSettings settings;
    RunOptions options;           // borrows settings' strings; the summary reads it
    Simulation* simulation = nullptr;
    RunRecorder recorder;
    RunResults results;           // drop causes, tallies per station, events of the series
    char* events_text = nullptr;  // the events file, in memory while record_events
    std::size_t events_size = 0;
    double wall_time_s = 0.0;     // spent in steps so far
    Sha256Hex simulation_sha256{};  // of the inputs as loaded; empty for a text
    Sha256Hex path_loss_sha256{};
    Sha256Hex mobility_sha256{};
    bool log_closed = false;
    SessionPacketFn packet_callback = nullptr;  // null: none
    void* packet_callback_data = nullptr;
    bool stop_requested = false;  // the callback asked to stop
};

// Checks the settings as quillmarsh-run checks --set, --end-time and --window; false with the
// message.
bool session_check_settings(const SessionSettings& settings, std::string* message);
// Creates the simulation, puts the recorder on its hooks and loads the files. false with the
// failure filled; the session can then only be destroyed.
bool session_load(Session* session, SessionLoadFailure* failure);
// Runs up to max_steps steps (<= 0: no budget), stopping early once the clock reaches until
// (when has_until). Returns a failing result of the clock; the step's own end is in
// simulation->stop_result.
Result session_run_steps(Session* session, std::int64_t max_steps, bool has_until, double until);
// Runs every step alone while a callback is set, so that a stop it asks for ends the run after
// the step that raised it.
// Closes the log once (flushing it); false when a write to it failed.
bool session_close_log(Session* session);
std::string session_report(const Session* session);
std::string session_summary_json(Session* session, Result* result);
std::string session_items_csv(const Session* session, Result* result);
std::string session_events_csv(Session* session);
// The --per-flow, --per-station and --series files of the run so far (the series in bins of
// bin_width seconds up to the end time).
std::string session_per_flow_csv(Session* session, Result* result);
std::string session_per_station_csv(Session* session, Result* result);
std::string session_series_csv(Session* session, double bin_width, Result* result);
Result session_stations(Session* session, std::vector<StationRow>* rows);
void session_destroy(Session* session);
