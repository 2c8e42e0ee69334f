/*
 * Turns the C++ tables behind the simulator's file formats into Python lists, dicts and tuples.
 * CSV header constants are cut into column names, numbered codes are walked from 0 through their
 * naming functions, and struct tables become dicts field by field. The two callbacks in the
 * unnamed namespace receive their Python container through a void pointer, so the pointer passed
 * along with them must have exactly the type they cast to. Reading station records also needs a
 * temporary Simulation, which lives only for that call. All of this creates Python objects, so the
 * caller must hold the GIL.
 */
#include "formats.h"

#include <array>
#include <cstddef>
#include <string_view>

#include "app/packet_log.h"
#include "app/simulation.h"
#include "core/result.h"
#include "generator.h"  // with quillmarsh-gen's options.h
#include "items.h"
#include "net/sim_file.h"
#include "recorder.h"
#include "results.h"
#include "sim/packet.h"
#include "sim/param_table.h"
#include "stats/delivery_status.h"
#include "summary.h"
#include "trace.h"

namespace py = pybind11;

namespace {

// The names of a CSV header line, without its line end.
py::tuple header_columns(std::string_view header) {
    py::list columns;
    // Line-end characters are stripped one at a time, so "\r\n" goes as well as "\n"; otherwise
    // the last column name would carry them.
    while (!header.empty() && (header.back() == '\n' || header.back() == '\r')) {
        header.remove_suffix(1);
    }
    // The name is appended before the test for a comma, so the last column is kept too. "id, x\n"
    // gives ("id", "x"), "a," gives ("a", ""), and an empty header gives one empty name.
    while (true) {
        const std::size_t comma = header.find(',');
        std::string_view name = header.substr(0, comma);
        while (name.starts_with(' ')) name.remove_prefix(1);
        // The view points into the header and has no terminator at the comma, so the length must
        // be passed.
        columns.append(py::str(name.data(), name.size()));
        if (comma == std::string_view::npos) break;
        header.remove_prefix(comma + 1);
    }
    return py::tuple(columns);
}

// data must be the address of a py::list. Each call builds a new dict, so rows do not share state.
void add_station_record(const StationRecord* record, void* data) {
    py::dict row;
    row["id"] = record->id;
    row["x"] = record->x;
    row["y"] = record->y;
    row["heading"] = record->heading;
    row["speed"] = record->speed;
    static_cast<py::list*>(data)->append(row);
}

// data must be the address of a py::dict. A name visited twice keeps the later unit.
void add_option_unit(const char* name, const char* unit, void* data) {
    (*static_cast<py::dict*>(data))[name] = unit;
}

}  // namespace

py::list format_parameter_table() {
    py::list rows;
    const std::array<double, PARAM_COUNT> defaults = param_default_file_values();
    for (const ParamSpec& info : PARAM_TABLE) {
        py::dict row;
        row["name"] = info.name;
        row["kind"] = info.kind == PARAM_INT ? "int" : "real";
        row["record"] = info.record;
        // Looked up by the parameter's id, not by the position in the loop, so a default stays
        // with its parameter even if PARAM_TABLE is ordered differently.
        row["default"] = defaults[static_cast<std::size_t>(info.id)];
        row["file_unit"] = info.file_unit;
        row["lowest"] = info.lowest;
        row["lowest_excluded"] = info.lowest_excluded;
        row["highest"] = info.highest;
        row["unit"] = info.unit;
        row["description"] = info.description;
        row["study_lowest"] = info.study_lowest;
        row["study_lowest_excluded"] = info.study_lowest_excluded;
        row["study_highest"] = info.study_highest;
        rows.append(row);
    }
    return rows;
}

py::dict format_tables() {
    py::dict tables;
    tables["log_columns"] = header_columns(LOG_HEADER);
    tables["item_columns"] = header_columns(ITEMS_HEADER);
    tables["event_columns"] = header_columns(EVENTS_HEADER);
    tables["trace_columns"] = header_columns(TRACE_HEADER);
    py::list reasons;
    // The bound is inclusive: TRACE_VELOCITY must stay the highest reason, or later ones are left
    // out. A reason's number is its index in the tuple.
    for (std::int32_t reason = 0; reason <= TRACE_VELOCITY; ++reason) {
        reasons.append(trace_reason_name(reason));
    }
    tables["trace_reasons"] = py::tuple(reasons);
    tables["per_flow_columns"] = header_columns(PER_FLOW_HEADER);
    tables["per_station_columns"] = header_columns(PER_STATION_HEADER);
    tables["series_columns"] = header_columns(SERIES_HEADER);
    py::list causes;
    for (const char* cause : DROP_CAUSE_NAMES) causes.append(cause);
    tables["drop_causes"] = py::tuple(causes);

    py::dict types;
    for (std::int32_t type = 0; type < static_cast<std::int32_t>(PACKET_TYPE_COUNT); ++type) {
        types[recorder_type_name(type)] = packet_type_text(type);
    }
    tables["message_types"] = types;
    py::dict statuses;
    for (std::int32_t status = 0; status < static_cast<std::int32_t>(COUNTED_STATUS_COUNT);
         ++status) {
        statuses[recorder_status_name(status)] = delivery_status_text(status);
    }
    tables["statuses"] = statuses;
    tables["unassigned_id"] = UNASSIGNED_ID;

    tables["summary_format"] = SUMMARY_FORMAT;
    tables["summary_format_version"] = SUMMARY_FORMAT_VERSION;
    tables["summary_format_oldest_read_version"] = SUMMARY_FORMAT_OLDEST_READ_VERSION;
    py::dict figure_units;
    py::dict byte_units;
    for (const SummaryFigureUnit& figure : SUMMARY_FIGURE_UNITS) {
        figure_units[figure.key] = figure.unit;
        // Figures with an empty bytes_unit get no key in byte_units, while figure_units has a key
        // for each figure.
        if (*figure.bytes_unit != '\0') byte_units[figure.key] = figure.bytes_unit;
    }
    tables["figure_units"] = figure_units;
    tables["byte_units"] = byte_units;

    py::dict parameter_units;
    for (const ParamSpec& info : PARAM_TABLE) parameter_units[info.name] = info.unit;
    tables["parameter_units"] = parameter_units;
    py::dict option_units;
    gen_visit_option_units(add_option_unit, &option_units);
    tables["generator_option_units"] = option_units;
    return tables;
}

py::list format_station_records(const std::string& path) {
    Simulation* simulation = nullptr;
    Result r = simulation_create(&simulation);
    py::list rows;
    // If the creation fails, the read is skipped and r carries that failure down to the throw.
    if (r == RES_SUCCESS) {
        r = network_read_file_visiting(simulation->network, path.c_str(), nullptr,
                                       add_station_record, &rows);
    }
    // Destroyed before the throw, so a file that does not load leaves no simulation behind; rows
    // gathered up to the failure are dropped.
    if (simulation != nullptr) (void)simulation_destroy(&simulation);
    if (r != RES_SUCCESS) throw py::value_error(result_text(r));
    return rows;
}
