"""Quillmarsh, the wireless multi-hop network simulator, as a Python library.

A scenario is loaded from a simulation file (or a text), run, looked at and run on:

    import quillmarsh
    sim = quillmarsh.Simulation("examples/chain.txt", params={"retry_limit": 3})
    sim.run(until=10.0)
    print(sim.now, sim.stations)
    sim.run()
    print(sim.report())
    print(sim.summary()["delivery_ratio"])

The results are quillmarsh-run's: summary() is its JSON summary as a dict, items() and
events() its items and events files as pandas data frames, log=PATH its log, report() the
statistics report of the quillmarsh program.
"""

import io
import json
import os
import tempfile
import types

from . import _core
from . import formats

__all__ = ["Simulation", "LoadError", "PARAMETERS", "generate", "run_many", "formats",
           "__version__"]

__version__ = _core.VERSION

#: The header parameters in file order: name, kind ("int" or "real"), record (header line),
#: default, file_unit (the file holds the value divided by it), the accepted file values
#: (above lowest, or at it unless lowest_excluded, and at most highest), the unit of the file
#: value ("" for a pure number) and a description.
PARAMETERS = tuple(types.MappingProxyType(row) for row in _core.parameter_table())


class LoadError(Exception):
    """A simulation or path loss file that could not be loaded.

    Attributes: file (the file's name, "<text>" for Simulation.from_text, None when no file is
    to blame), line (the line, from 1, where its reader stopped, or None when not known) and
    message (the system's own text for the failure, as quillmarsh prints it).
    """

    def __init__(self, what, file=None, line=None, message=None):
        super().__init__(what)
        self.file = file
        self.line = line
        self.message = message


def _check_input(what, path):
    """Refuses an input that is no regular file, as quillmarsh-run does: the reader would wait
    on a FIFO and never end on a device. A name that cannot be opened is left to the loader."""
    reason = _core._input_problem(path)
    if reason:
        raise LoadError(f"cannot load {what} '{path}': {reason}", path, None, reason)


def _same_file(a, b):
    try:
        return os.path.samefile(a, b)
    except (OSError, ValueError):
        return False


def _param_text(name, value):
    """A parameter value as written in a simulation file (as quillmarsh-run --set takes it)."""
    if isinstance(value, bool):
        raise TypeError(f"params: {name} takes a number, not {value!r}")
    if isinstance(value, str):
        return value
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return repr(value)
    raise TypeError(f"params: {name} takes a number, not {type(value).__name__}")


class Simulation(_core.Simulation):
    """One simulation run, loaded from a simulation file.

    Simulation(sim_file, path_loss=None, *, seed=1, params=None, end_time=None, log=None,
               record_events=False)

    sim_file and path_loss are file names (path_loss: the optional path loss file). seed is the
    starting state of the run's random sequence (quillmarsh-run --seed); params a dict of header
    parameters by their names in PARAMETERS, with values as numbers or as texts written as in a
    simulation file (quillmarsh-run --set NAME=VALUE), applied after the file is read; end_time
    the end time in seconds (quillmarsh-run --end-time). log=PATH writes the CSV packet log of
    the run, byte for byte as quillmarsh -l writes it. record_events=True keeps the packet
    events for events(); without it they cost nothing.

    Raises ValueError for an unknown parameter or a value the simulation file reader refuses
    (the message names the parameter and the values it takes), LoadError for a file that cannot
    be loaded, OSError for a log that cannot be written.

    A simulation is a context manager: leaving the with block closes it.
    """

    def __init__(self, sim_file, path_loss=None, *, seed=1, params=None, end_time=None,
                 log=None, record_events=False, _from_text=False):
        """Loads the scenario; the arguments are described with the class."""
        if isinstance(seed, bool) or not isinstance(seed, int):
            raise TypeError(f"seed must be an int, not {type(seed).__name__}")
        if not 0 <= seed <= 0xFFFFFFFF:
            raise ValueError(f"seed must be 0 to 4294967295, not {seed}")
        sim_file = os.fspath(sim_file)
        path_loss = None if path_loss is None else os.fspath(path_loss)
        _check_input("the simulation file", sim_file)
        if path_loss is not None:
            _check_input("the path loss file", path_loss)
        if log is not None:
            log = os.fspath(log)
            # Opening the log truncates it: an input under that name would be lost.
            if _same_file(log, sim_file):
                raise ValueError(f"log '{log}' would overwrite the simulation file")
            if path_loss is not None and _same_file(log, path_loss):
                raise ValueError(f"log '{log}' would overwrite the path loss file")
        pairs = [(str(name), _param_text(name, value)) for name, value in (params or {}).items()]
        end_text = None if end_time is None else _param_text("end_time", end_time)
        super().__init__(sim_file, path_loss, int(seed), pairs, end_text,
                         log,
                         bool(record_events), bool(_from_text))

    @classmethod
    def from_text(cls, text, path_loss=None, **options):
        """Loads a scenario from the text of a simulation file; the options as for Simulation.

        A LoadError names the file "<text>" with the line of the text where reading stopped.
        The summary's simulation_file input is then null.
        """
        handle, path = tempfile.mkstemp(prefix="quillmarsh-", suffix=".txt")
        try:
            with os.fdopen(handle, "w", encoding="utf-8", newline="") as out:
                out.write(text)
            return cls(path, path_loss, _from_text=True, **options)
        finally:
            os.unlink(path)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def run(self, until=None, max_steps=None):
        """Runs steps until the run ends, the clock reaches until (seconds) or max_steps steps
        have run, whichever comes first; run again to go on. The step that takes the clock
        past until is run whole.

        Ctrl-C (SIGINT) stops it between two slices of steps, within a fraction of a second, and
        raises KeyboardInterrupt; the simulation stays as its last step left it, and can run
        on. Other threads run while it simulates.
        """
        self._run(None if until is None else float(until),
                  None if max_steps is None else int(max_steps))
        return self

    def on_packet(self, callback):
        """Calls callback(event) for every packet event from now on, in the order of the
        events file, with a dict of its columns: time, message_type, from, to, source,
        destination, station (None when no station received it), message_id, size,
        hops_count and status. None removes the callback.

        An exception from the callback ends run() once the step that raised the event is
        complete, and reaches its caller; the simulation can run on.
        """
        self._on_packet(callback)

    def step(self):
        """Runs one network step; returns True while the run goes on."""
        return self._step()

    @property
    def params(self):
        """The header parameters as the run uses them, read-only, by name in file form (the
        data rate in KiB/s); PARAMETERS has their kinds, bounds and units."""
        return types.MappingProxyType(self._params())

    @property
    def stations(self):
        """The stations as a pandas DataFrame: id, x, y (where they are now) and inside (within
        the area, bounds included)."""
        import pandas as pd
        return pd.DataFrame(self._stations(), columns=["id", "x", "y", "inside"])

    def summary(self):
        """The run summary as a dict: the keys and values of quillmarsh-run's JSON summary.

        Its status is "complete" once the run has ended and "interrupted" before; wall_time_s
        is the time spent in steps so far.
        """
        return json.loads(self._summary_json())

    def items(self):
        """The traffic items as a pandas DataFrame: the columns and values of quillmarsh-run's
        items file, one row per item."""
        import pandas as pd
        return pd.read_csv(io.BytesIO(self._items_csv()))

    def events(self):
        """The packet events so far as a pandas DataFrame: the columns and values of
        quillmarsh-run's events file. Only with record_events=True (ValueError otherwise)."""
        text = self._events_csv()
        if text is None:
            raise ValueError("events() needs a simulation made with record_events=True")
        import pandas as pd
        return pd.read_csv(io.BytesIO(text))


# quillmarsh-gen's options that do not describe a scenario.
_NOT_SCENARIO_OPTIONS = {"help", "version", "list-options", "check", "output", "path-loss"}


def generate(*, path_loss=False, **options):
    """The text of a scenario as quillmarsh-gen writes it, byte for byte.

    The keyword arguments are quillmarsh-gen's long options with '_' for '-' (stations=200,
    placement="grid", start_spread=2.5, seed=7, ...), checked by its own parser: a refused one
    raises ValueError with its message. With path_loss=True a path loss trace is made too, and
    (scenario, trace) is returned; Simulation.from_text(scenario) loads the scenario.
    """
    arguments = []
    for name, value in options.items():
        option = name.replace("_", "-")
        if option in _NOT_SCENARIO_OPTIONS or isinstance(value, bool):
            raise ValueError(f"generate: '{name}' is not an option of the scenario")
        arguments.append(f"--{option}={_param_text(name, value)}")
    result = _core._generate(arguments, bool(path_loss))
    if path_loss:
        return result[0].decode(), result[1].decode()
    return result.decode()


def _run_one(scenario, options):
    path_loss = options.pop("path_loss", None)
    if isinstance(scenario, tuple):  # (scenario text, trace text) from generate(path_loss=True)
        scenario, trace = scenario
        handle, trace_path = tempfile.mkstemp(prefix="quillmarsh-", suffix="_pathloss.txt")
        try:
            with os.fdopen(handle, "w", encoding="utf-8", newline="") as out:
                out.write(trace)
            return _run_one(scenario, dict(options, path_loss=trace_path))
        finally:
            os.unlink(trace_path)
    if isinstance(scenario, str) and "\n" in scenario:
        simulation = Simulation.from_text(scenario, path_loss, **options)
    else:
        simulation = Simulation(scenario, path_loss, **options)
    with simulation:
        simulation.run()
        return simulation.summary()


def run_many(scenarios, jobs=None, **options):
    """Runs independent simulations in parallel threads and returns their summaries (dicts
    as Simulation.summary() gives) in the order given.

    Each scenario is a file name, a scenario text (as generate() returns it) or a
    (scenario, trace) pair from generate(path_loss=True); options are those of Simulation
    (seed, params, end_time, path_loss) and apply to every run. jobs is the number of threads
    (default: os.cpu_count()); the runs release the interpreter's lock, so each thread has a
    core. The first failure is raised once every started run has ended.
    """
    from concurrent.futures import ThreadPoolExecutor

    if "log" in options or "record_events" in options:
        raise ValueError("run_many: every run would share the log; run a Simulation for it")
    scenarios = list(scenarios)
    jobs = jobs or os.cpu_count() or 1
    if jobs < 1:
        raise ValueError(f"jobs must be at least 1, not {jobs}")
    with ThreadPoolExecutor(max_workers=jobs) as pool:
        futures = [pool.submit(_run_one, scenario, dict(options)) for scenario in scenarios]
        return [future.result() for future in futures]
