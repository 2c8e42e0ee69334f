// The compiled core of the quillmarsh package: a simulation session with quillmarsh-run's
// recorder, run in slices with the interpreter's lock released, and the parameter table.
// The package's Python layer turns its texts into dicts and data frames.
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "app/cli.h"
#include "formats.h"
#include "generate.h"
#include "load.h"
#include "session.h"

namespace py = pybind11;

namespace {

using Clock = std::chrono::steady_clock;

// As quillmarsh-run's slices: doubled while quick, halved while slow, so that Ctrl-C is seen
// within about a tenth of a second whatever a step costs.
constexpr std::int64_t FIRST_SLICE_STEPS = 64;
// Slices stay powers of two: 64 doubled 14 times reaches this cap, and the doubling in run() stops
// there, so no slice exceeds 1,048,576 steps.
constexpr std::int64_t MAX_SLICE_STEPS = std::int64_t{1} << 20;
// Between 20 ms and 100 ms the slice is left as it is. The gap stops it swinging: at a steady cost
// per step, a slice just under 20 ms doubles to about 40 ms, well short of the limit that would
// halve it again.
constexpr std::chrono::milliseconds QUICK_SLICE{20};
constexpr std::chrono::milliseconds SLOW_SLICE{100};

// Builds the exception through the Python class, which is looked up when needed because LoadError
// lives in the package, not in this module. An empty file name and a line of 0 or less both become
// None. The interpreter's lock must be held, so callers let their release scope end first.
[[noreturn]] void raise_load_error(const SessionLoadFailure& failure) {
    py::object error_class = py::module_::import("quillmarsh").attr("LoadError");
    py::object file = failure.file.empty() ? py::object(py::none()) : py::str(failure.file);
    py::object line = failure.line > 0 ? py::object(py::int_(failure.line)) : py::none();
    py::object error = error_class(failure.what, file, line, failure.message);
    PyErr_SetObject(error_class.ptr(), error.ptr());
    throw py::error_already_set();
}

// The log writer notes a short write itself; the file would not remember it.
[[noreturn]] void raise_log_failure(const std::string& path) {
    // Only a text is set, with no error number, so the errno attribute of this OSError is None,
    // unlike the one the constructor raises for a log failure.
    const std::string text = std::string(LOG_WRITE_FAILED_TEXT) + ": '" + path + "'";
    PyErr_SetString(PyExc_OSError, text.c_str());
    throw py::error_already_set();
}

// Turns a result code into a C++ exception that pybind11 translates at the boundary: bad_alloc
// arrives as MemoryError, runtime_error as RuntimeError. The second argument is the start of the
// message, as in "cannot read the clock: ...".
void check(Result result, const char* doing) {
    if (result == RES_SUCCESS) return;
    if (result == RES_OUT_OF_MEMORY) throw std::bad_alloc();
    throw std::runtime_error(std::string(doing) + ": " + result_text(result));
}

// Owns one session from load to close. pybind11 enters each method with the interpreter's lock
// held; the constructor and run() let it go around the long work, and that is when another thread
// can call in. Methods guard themselves in one of three ways: live() needs an open session, idle()
// also needs that no steps are running, and Busy marks the session as taken for a scope.
class CoreSimulation {
public:
    CoreSimulation(const std::string& sim_file, std::optional<std::string> path_loss,
                   std::uint32_t seed, std::vector<std::pair<std::string, std::string>> params,
                   std::optional<std::string> end_time, std::optional<std::string> window,
                   std::optional<std::string> log, bool record_events, bool from_text,
                   bool allow_any_value, std::optional<std::string> mobility) {
        SessionSettings& s = session_.settings;
        s.input_path = sim_file;
        s.from_text = from_text;
        if (path_loss) {
            s.has_path_loss = true;
            s.path_loss_path = *path_loss;
        }
        if (mobility) {
            s.has_mobility = true;
            s.mobility_path = *mobility;
        }
        s.seed = seed;
        for (auto& param : params) {
            // A repeated name keeps one entry, the last value, as --set does.
            const std::string& name = param.first;
            auto same = std::find_if(s.overrides.begin(), s.overrides.end(),
                                     [&name](const ParamOverride& o) { return o.name == name; });
            // Erasing and appending moves a repeated name to the end: a=1, b=2, a=3 leaves b=2,
            // a=3. The name is still a valid reference on the next line because only the value is
            // moved out of the pair.
            if (same != s.overrides.end()) s.overrides.erase(same);
            s.overrides.push_back({name, std::move(param.second)});
        }
        if (end_time) {
            s.has_end_time = true;
            s.end_time_text = *end_time;
        }
        if (window) {
            s.has_window = true;
            s.window_text = *window;
        }
        if (log) {
            s.has_log = true;
            s.log_path = *log;
        }
        s.record_events = record_events;
        s.allow_any_value = allow_any_value;
        std::string message;
        // Bad settings are refused as a ValueError before session_load is called, while the lock
        // needed to build the exception is still held.
        if (!session_check_settings(s, &message)) throw py::value_error(message);
        SessionLoadFailure failure;
        bool loaded = false;
        {
            // Loading works on the C++ copies in the settings, so other Python threads may run
            // meanwhile. The scope must close before the error handling below, which creates
            // Python objects.
            const py::gil_scoped_release released;
            loaded = session_load(&session_, &failure);
        }
        if (!loaded) {
            // A constructor that throws never gets its destructor run, so what a failed load left
            // in the session is freed by hand here. The failure is a separate object, so its texts
            // outlive the session.
            session_destroy(&session_);
            // The kinds of failure are told apart in this order: a refused setting gives
            // ValueError, a log that failed with an error number gives OSError, and what remains
            // is a LoadError about an input file.
            if (failure.refused) throw py::value_error(failure.message);
            if (failure.log_errno != 0) {
                // Given a tuple, Python calls OSError(errno, message, file), which fills in those
                // attributes and picks the fitting subclass: ENOENT, for example, arrives as
                // FileNotFoundError.
                PyErr_SetObject(PyExc_OSError,
                                py::make_tuple(failure.log_errno, failure.message, failure.file)
                                    .ptr());
                throw py::error_already_set();
            }
            raise_load_error(failure);
        }
    }
    // This also runs after close(), so session_destroy must accept a session that it has already
    // destroyed.
    ~CoreSimulation() { session_destroy(&session_); }
    CoreSimulation(const CoreSimulation&) = delete;
    CoreSimulation& operator=(const CoreSimulation&) = delete;

    // Runs until the simulation finishes, the clock reaches until, or max_steps are used up,
    // whichever comes first. With neither limit it runs to the end. Each slice ends between steps,
    // so a run that was stopped or interrupted can be taken up by a later call. On a finished
    // simulation the loop is skipped, but the log is still closed.
    void run(std::optional<double> until, std::optional<std::int64_t> max_steps) {
        Simulation* simulation = live();
        if (max_steps && *max_steps < 0) throw py::value_error("max_steps must not be negative");
        // -1 stands for no limit and is never counted down, so the loop test left != 0 holds for
        // it. A max_steps of 0 runs nothing.
        std::int64_t left = max_steps ? *max_steps : -1;
        std::int64_t slice = FIRST_SLICE_STEPS;
        // Held outside the release scope, so the flag is set and cleared with the lock held, and
        // it is cleared on each way out, exceptions included.
        const Busy busy(this);
        while (simulation->finished == 0 && left != 0) {
            // The last slice is cut to what is left: with max_steps 100 and quick slices, the
            // budgets are 64 and then 36.
            const std::int64_t budget = left > 0 ? std::min(slice, left) : slice;
            const std::int64_t before = simulation->steps;
            Result result = RES_SUCCESS;
            Clock::duration took{};
            {
                const py::gil_scoped_release released;
                const Clock::time_point started = Clock::now();
                // The 0.0 only fills the argument when there is no until; the flag before it tells
                // the two cases apart.
                result = session_run_steps(&session_, budget, until.has_value(),
                                           until.value_or(0.0));
                // Measured before the lock is taken back, so waiting for other Python threads at
                // the end of a slice does not make it look slow. Time spent in the packet callback
                // does count.
                took = Clock::now() - started;
            }
            check(result, "cannot run the simulation");
            if (session_.stop_requested) {  // the callback raised; its exception is pending
                // Cleared before throwing, otherwise the next run() would stop after its first
                // slice with no exception pending. error_already_set picks up the exception that
                // the callback left in this thread.
                session_.stop_requested = false;
                throw py::error_already_set();
            }
            // Counted from the simulation's own step counter, because a slice may end before its
            // budget is used.
            const std::int64_t ran = simulation->steps - before;
            if (left > 0) left -= ran;
            if (took < QUICK_SLICE && slice < MAX_SLICE_STEPS) slice *= 2;
            if (took > SLOW_SLICE && slice > 1) slice /= 2;
            // Python only notes a signal while C++ code runs; its handler is called here, once per
            // slice, and a KeyboardInterrupt leaves through the throw.
            if (PyErr_CheckSignals() != 0) throw py::error_already_set();
            // If until is reached exactly on the last step of a budget, the loop goes round once
            // more, runs no steps and ends here.
            if (ran < budget && simulation->finished == 0) break;  // the clock reached until
        }
        finish_if_done();
    }

    // Changes the callback only between runs, so steps never see a function pointer without its
    // data. A callback that tries to replace itself is refused by idle().
    void on_packet(py::object callback) {
        idle();
        if (callback.is_none()) {
            session_.packet_callback = nullptr;
            session_.packet_callback_data = nullptr;
            callback_ = py::none();
            return;
        }
        // Tested before anything is changed, so a wrong argument leaves the earlier callback in
        // place.
        if (!PyCallable_Check(callback.ptr())) throw py::type_error("on_packet takes a callable");
        callback_ = std::move(callback);
        session_.packet_callback = call_packet_callback;
        // The session keeps a bare pointer to this object, which holds because the class can be
        // neither copied nor moved.
        session_.packet_callback_data = this;
    }

    // Returns true while there is more to run. On a finished simulation it runs no step and
    // returns false.
    bool step() {
        run(std::nullopt, 1);
        return live()->finished == 0;
    }

    double now() {
        double value = 0.0;
        check(simulation_now(live(), &value), "cannot read the clock");
        return value;
    }
    bool finished() { return live()->finished != 0; }
    std::int64_t steps() { return live()->steps; }
    double end_time() { return live()->end_time; }

    py::dict params() {
        idle();
        py::dict values;
        for (const ParamSpec& info : PARAM_TABLE) {
            double value = 0.0;
            check(sim_params_get_file_value(live()->params, info.id, &value),
                  "cannot read the parameters");
            // The table hands each value over as a double; whole-number parameters are cast back
            // so that Python sees 5 rather than 5.0.
            if (info.kind == PARAM_INT) {
                values[info.name] = py::int_(static_cast<std::int64_t>(value));
            } else {
                values[info.name] = py::float_(value);
            }
        }
        return values;
    }

    std::vector<std::tuple<std::int32_t, double, double, bool>> stations() {
        const Busy busy(this);
        std::vector<StationRow> rows;
        check(session_stations(&session_, &rows), "cannot list the stations");
        // StationRow is not registered with pybind11, so the rows are copied into tuples, which
        // pybind11/stl.h converts to a Python list.
        std::vector<std::tuple<std::int32_t, double, double, bool>> out;
        out.reserve(rows.size());
        for (const StationRow& row : rows) out.emplace_back(row.id, row.x, row.y, row.inside);
        return out;
    }

    // For tests of the trace: where the network places a station at a time after its last
    // move, and whether it is in the area.
    std::tuple<double, double, bool> station_position_at(std::int32_t id, double time) {
        const Busy busy(this);
        Network* network = session_.simulation->network;
        Station* station = nullptr;
        check(network_get_station(network, id, &station), "cannot find the station");
        double x = 0.0;
        double y = 0.0;
        std::int32_t inside = 0;
        check(network_station_position(network, station, time, &x, &y, &inside),
              "cannot place the station");
        return {x, y, inside != 0};
    }

    std::string report() {
        idle();
        return session_report(&session_);
    }
    // Returned as bytes, because pybind11 would decode a std::string as UTF-8 into a str. The
    // result code comes back beside the text and is checked before the text is used; the CSV
    // methods that take a result do the same.
    py::bytes summary_json() {
        idle();
        Result result = RES_SUCCESS;
        std::string text = session_summary_json(&session_, &result);
        check(result, "cannot sum up the run");
        return py::bytes(text);
    }
    py::bytes items_csv() {
        idle();
        Result result = RES_SUCCESS;
        std::string text = session_items_csv(&session_, &result);
        check(result, "cannot list the traffic items");
        return py::bytes(text);
    }
    std::optional<py::bytes> events_csv() {
        idle();
        // None says that recording was off, which a caller can tell from a recording without
        // events.
        if (!session_.settings.record_events) return std::nullopt;
        return py::bytes(session_events_csv(&session_));
    }
    bool record_events() const { return session_.settings.record_events; }
    py::bytes per_flow_csv() {
        idle();
        Result result = RES_SUCCESS;
        std::string text = session_per_flow_csv(&session_, &result);
        check(result, "cannot sum up the flows");
        return py::bytes(text);
    }
    py::bytes per_station_csv() {
        idle();
        Result result = RES_SUCCESS;
        std::string text = session_per_station_csv(&session_, &result);
        check(result, "cannot sum up the stations");
        return py::bytes(text);
    }
    py::bytes series_csv(double bin_width) {
        idle();
        // The count is worked out first so that both limits are tested before any series is built.
        const std::int64_t count = run_results_bin_count(bin_width, session_.simulation->end_time);
        // NaN and infinity are refused here whatever count they gave. The messages use Python's
        // repr, so 0.1 reads as 0.1 and not as the 0.100000 of std::to_string.
        if (!std::isfinite(bin_width) || count < 1) {
            throw py::value_error("bins expects a number of seconds above 0, not " +
                                  py::repr(py::float_(bin_width)).cast<std::string>());
        }
        if (count > RUN_SERIES_MAX_BINS) {
            throw py::value_error("bins " + py::repr(py::float_(bin_width)).cast<std::string>() +
                                  " makes more than " + std::to_string(RUN_SERIES_MAX_BINS) +
                                  " bins up to the end time");
        }
        Result result = RES_SUCCESS;
        std::string text = session_series_csv(&session_, bin_width, &result);
        check(result, "cannot sum up the run in bins");
        return py::bytes(text);
    }

    // Tests busy_ itself instead of calling idle(), so closing a session that is already closed is
    // not refused as closed. The log is closed first and its outcome kept, then the session is
    // freed even if the log failed, and only then is the error raised. The settings are still read
    // after session_destroy, for the log's path.
    void close() {
        if (busy_) throw std::runtime_error("the simulation is running");
        const bool log_written = session_close_log(&session_);
        session_destroy(&session_);
        if (!log_written) raise_log_failure(session_.settings.log_path);
    }

private:
    // Refuses a second call into a session whose steps another thread is running.
    struct Busy {
        explicit Busy(CoreSimulation* owner) : owner_(owner) {
            // Throwing from the constructor means that the destructor does not run, so a refused
            // second caller cannot clear the flag of the one that holds it.
            if (owner_->busy_) throw std::runtime_error("the simulation is running");
            owner_->busy_ = true;
        }
        ~Busy() { owner_->busy_ = false; }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;
        CoreSimulation* owner_;
    };

    // A null simulation pointer marks a closed session; testing it here turns later calls into a
    // RuntimeError.
    Simulation* live() {
        if (session_.simulation == nullptr) throw std::runtime_error("the simulation is closed");
        return session_.simulation;
    }

    // The results are read only between runs: a callback, or another thread, sees only the
    // clock and the step count while steps run.
    Simulation* idle() {
        if (busy_) throw std::runtime_error("the simulation is running");
        return live();
    }

    // A finished run's log is complete: it is closed, so that its file can be read.
    void finish_if_done() {
        Simulation* simulation = session_.simulation;
        // A run that merely paused at until or max_steps keeps its log open for the next call.
        if (simulation->finished == 0) return;
        // Running out of memory, in the run or in the recorder, is reported as MemoryError before
        // the log is closed, so an incomplete recording does not pass for a normal finish.
        if (simulation->stop_result == RES_OUT_OF_MEMORY || session_.recorder.out_of_memory) {
            throw std::bad_alloc();
        }
        if (!session_close_log(&session_)) raise_log_failure(session_.settings.log_path);
    }

    // Takes the interpreter's lock only for the call. An exception stays pending in this
    // thread's state and ends the run once the step is complete.
    static void call_packet_callback(const PacketEventRow& row, bool* stop, void* data) {
        // Called from inside session_run_steps, in the thread that called run() and while that
        // thread has let go of the lock. The lock must be taken before the first Python object is
        // made.
        auto* self = static_cast<CoreSimulation*>(data);
        const py::gil_scoped_acquire held;
        try {
            py::dict event;
            event["time"] = row.time;
            event["message_type"] = row.message_type;
            event["from"] = row.from;
            event["to"] = row.to;
            event["source"] = row.source;
            event["destination"] = row.destination;
            // A negative station means that the event has none, and Python sees None.
            event["station"] = row.station < 0 ? py::object(py::none()) : py::int_(row.station);
            event["message_id"] = row.message_id;
            event["size"] = row.size;
            event["hops_count"] = row.hops_count;
            event["status"] = row.status;
            self->callback_(event);
        } catch (py::error_already_set& error) {
            // Puts the exception back as this thread's pending error instead of throwing it
            // through the engine's frames; run() raises it after the slice returns. Building the
            // dict is inside the try as well, so a failure there ends the run the same way.
            error.restore();
            *stop = true;
        }
    }

    Session session_;
    // Keeps the callable alive for as long as the session may call it, since the session itself
    // holds no Python reference.
    py::object callback_ = py::none();
    // A plain bool is enough, because it is read and written only with the interpreter's lock
    // held.
    bool busy_ = false;
};

// (scenario, trace or None, plan or None), each file's bytes.
py::tuple generate(const std::vector<std::string>& arguments, bool with_trace, bool with_plan) {
    // Under the interpreter's lock: the option parser keeps getopt's state, which is global.
    GeneratedScenario scenario;
    std::string message;
    if (!generate_scenario(arguments, with_trace, with_plan, &scenario, &message)) {
        throw py::value_error(message);
    }
    // The flag decides, not the content: a file that was asked for but is empty comes back as
    // empty bytes, not as None.
    const auto asked = [](bool wanted, const std::string& bytes) {
        return wanted ? py::object(py::bytes(bytes)) : py::object(py::none());
    };
    return py::make_tuple(py::bytes(scenario.simulation), asked(with_trace, scenario.path_loss),
                          asked(with_plan, scenario.plan));
}

}  // namespace

// The names with a leading underscore return raw tuples, bytes and texts for the Python layer to
// wrap.
PYBIND11_MODULE(_core, m) {
    m.doc() = "The compiled core of quillmarsh; use the classes of the quillmarsh package.";
    m.attr("VERSION") = VERSION_TEXT;
    m.def("parameter_table", &format_parameter_table,
          "The header parameters in file order, each a dict of the table's fields.");
    m.def("format_tables", &format_tables,
          "The columns, message types, statuses and units of the files, as quillmarsh.formats "
          "gives them.");
    m.def("station_records", &format_station_records, py::arg("path"),
          "The station records of a simulation file as its loader reads them, in file order.");
    m.def("_generate", &generate, py::arg("arguments"), py::arg("with_trace"),
          py::arg("with_plan"));
    // The lambda adapts the Python string to the C string that run_input_problem takes.
    m.def("_input_problem", [](const std::string& path) { return run_input_problem(path.c_str()); },
          py::arg("path"));
    // dynamic_attr gives instances a __dict__, so Python code can set attributes of its own on
    // them. The types in py::init and the py::arg names must follow the constructor's order: three
    // bools stand side by side, and swapping two of them would still compile. No argument has a
    // default, so the caller passes each one, with None for an absent option.
    py::class_<CoreSimulation>(m, "Simulation", py::dynamic_attr())
        .def(py::init<const std::string&, std::optional<std::string>, std::uint32_t,
                      std::vector<std::pair<std::string, std::string>>,
                      std::optional<std::string>, std::optional<std::string>,
                      std::optional<std::string>, bool, bool, bool,
                      std::optional<std::string>>(),
             py::arg("sim_file"), py::arg("path_loss"), py::arg("seed"), py::arg("params"),
             py::arg("end_time"), py::arg("window"), py::arg("log"), py::arg("record_events"),
             py::arg("from_text"), py::arg("allow_any_value"), py::arg("mobility"))
        .def("_run", &CoreSimulation::run, py::arg("until"), py::arg("max_steps"))
        .def("_step", &CoreSimulation::step)
        .def("_on_packet", &CoreSimulation::on_packet, py::arg("callback"))
        .def_property_readonly("now", &CoreSimulation::now, "The simulated time, seconds.")
        .def_property_readonly("finished", &CoreSimulation::finished,
                               "True once the run has ended.")
        .def_property_readonly("steps", &CoreSimulation::steps, "Network steps run so far.")
        .def_property_readonly("end_time", &CoreSimulation::end_time,
                               "The end time the run stops at, seconds.")
        .def("_params", &CoreSimulation::params)
        .def("_stations", &CoreSimulation::stations)
        .def("_station_position_at", &CoreSimulation::station_position_at, py::arg("id"),
             py::arg("time"))
        .def("report", &CoreSimulation::report,
             "The statistics report, byte for byte as the quillmarsh program prints it.")
        .def("_summary_json", &CoreSimulation::summary_json)
        .def("_items_csv", &CoreSimulation::items_csv)
        .def("_events_csv", &CoreSimulation::events_csv)
        .def("_per_flow_csv", &CoreSimulation::per_flow_csv)
        .def("_per_station_csv", &CoreSimulation::per_station_csv)
        .def("_series_csv", &CoreSimulation::series_csv, py::arg("bins"))
        .def_property_readonly("record_events", &CoreSimulation::record_events,
                               "Whether the packet events are recorded for events().")
        .def("close", &CoreSimulation::close,
             "Closes the log and frees the simulation; nothing else can be asked of it then.");
}
