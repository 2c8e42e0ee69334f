"""Simulation: one run of the simulator, loaded, stepped and summed up, with its results as
quillmarsh-run writes them; LoadError for a scenario that cannot be loaded."""

import io
import json
import os
import tempfile
import types

from . import _core

#: The header parameters in file order: name, kind ("int" or "real"), record (header line),
#: default, file_unit (the file holds the value divided by it), the accepted file values
#: (above lowest, or at it unless lowest_excluded, and at most highest), the unit of the file
#: value ("" for a pure number), a description, and the narrower range of file values a study
#: can mean (study_lowest, study_lowest_excluded, study_highest, read alike), which Simulation
#: holds every value to unless allow_any_value.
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


def _window_text(window):
    """A (start, end) window as quillmarsh-run --window takes it, START:END; its checks are
    those of the option."""
    if isinstance(window, (str, bytes)) or not hasattr(window, "__len__") or len(window) != 2:
        raise ValueError(f"window expects (start, end) in seconds, not {window!r}")
    start, end = window
    return f"{_param_text('window', start)}:{_param_text('window', end)}"


class Simulation(_core.Simulation):
    """One simulation run, loaded from a simulation file.

    Simulation(sim_file, path_loss=None, *, seed=1, params=None, end_time=None, window=None,
               log=None, record_events=False, allow_any_value=False, mobility=None)

    sim_file and path_loss are file names (path_loss: the optional path loss file). seed is the
    starting state of the run's random sequence (quillmarsh-run --seed); params a dict of header
    parameters by their names in PARAMETERS, with values as numbers or as texts written as in a
    simulation file (quillmarsh-run --set NAME=VALUE), applied after the file is read; end_time
    the end time in seconds (quillmarsh-run --end-time); window=(start, end) the span of
    simulated time in seconds that the summary's rates and ratios are over (quillmarsh-run
    --window; default 0 to the end time). log=PATH writes the CSV packet log of
    the run, byte for byte as quillmarsh -l writes it. record_events=True keeps the packet
    events for events(); without it they cost nothing. Every header value, the file's own and
    those of params and end_time, must lie in the range a study can mean (the study_ fields of
    PARAMETERS: a retry limit of at least 1, positive times and sizes, ...) unless
    allow_any_value=True (quillmarsh-run --allow-any-value), which takes every value the
    simulation file reader takes, as quillmarsh does. mobility=PATH applies a velocity plan
    (quillmarsh-run --mobility; the guide's "Velocity plans" gives its lines `time station vx
    vy`); it cannot go with path_loss, under which the stations do not move.

    Raises ValueError for an unknown parameter or a value the simulation file reader refuses
    (the message names the parameter and the values it takes), for a value outside the range a
    study can mean (in quillmarsh-run's words, naming the parameter, the value and the range),
    for a window that is not two finite numbers with 0 <= start < end, for mobility with
    path_loss, LoadError for a file that cannot be loaded (a velocity plan's names its file and
    line), OSError for a log that cannot be written.

    A simulation is a context manager: leaving the with block closes it.
    """

    def __init__(self, sim_file, path_loss=None, *, seed=1, params=None, end_time=None,
                 window=None, log=None, record_events=False, allow_any_value=False,
                 mobility=None, _from_text=False):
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
        mobility = None if mobility is None else os.fspath(mobility)
        if mobility is not None:
            _check_input("the velocity plan", mobility)
        if log is not None:
            log = os.fspath(log)
            # Opening the log truncates it: an input under that name would be lost.
            if _same_file(log, sim_file):
                raise ValueError(f"log '{log}' would overwrite the simulation file")
            if path_loss is not None and _same_file(log, path_loss):
                raise ValueError(f"log '{log}' would overwrite the path loss file")
            if mobility is not None and _same_file(log, mobility):
                raise ValueError(f"log '{log}' would overwrite the velocity plan")
        pairs = [(str(name), _param_text(name, value)) for name, value in (params or {}).items()]
        end_text = None if end_time is None else _param_text("end_time", end_time)
        window_text = None if window is None else _window_text(window)
        super().__init__(sim_file, path_loss, int(seed), pairs, end_text, window_text,
                         log,
                         bool(record_events), bool(_from_text), bool(allow_any_value),
                         mobility)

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

    def per_flow(self):
        """The run so far per flow (source, destination) as a pandas DataFrame: the columns
        and values of quillmarsh-run's --per-flow file (formats.PER_FLOW_COLUMNS). offered
        counts the items due inside the window and before the clock's time, as
        delivery_ratio.of_due; the delays and hops are over those delivered."""
        import pandas as pd
        return pd.read_csv(io.BytesIO(self._per_flow_csv()))

    def per_station(self):
        """The run so far per station as a pandas DataFrame: the columns and values of
        quillmarsh-run's --per-station file (formats.PER_STATION_COLUMNS), the packets still
        in the buffers counted as drops of the cause they would have at a stop now."""
        import pandas as pd
        return pd.read_csv(io.BytesIO(self._per_station_csv()))

    def series(self, bins):
        """The run so far in bins of `bins` seconds of simulated time, from 0 to the end
        time, as a pandas DataFrame: the columns and values of quillmarsh-run's --series file
        with --bins (formats.SERIES_COLUMNS). Any width may be asked for, again and again.

        Raises ValueError for a width that is not a number above 0, or one that makes more
        bins than quillmarsh-run takes."""
        if isinstance(bins, bool) or not isinstance(bins, (int, float)):
            raise TypeError(f"bins must be a number of seconds, not {type(bins).__name__}")
        import pandas as pd
        return pd.read_csv(io.BytesIO(self._series_csv(float(bins))))

    def events(self):
        """The packet events so far as a pandas DataFrame: the columns and values of
        quillmarsh-run's events file. Only with record_events=True (ValueError otherwise)."""
        text = self._events_csv()
        if text is None:
            raise ValueError("events() needs a simulation made with record_events=True")
        import pandas as pd
        return pd.read_csv(io.BytesIO(text))
