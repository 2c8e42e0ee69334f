"""Scenarios as quillmarsh-gen writes them, and many independent runs on parallel threads."""

import os
import tempfile

from . import _core
from .simulation import Simulation, _param_text

# quillmarsh-gen's options that do not describe a scenario.
_NOT_SCENARIO_OPTIONS = {"help", "version", "list-options", "check", "output", "path-loss",
                         "mobility-out"}


def generate(*, path_loss=False, mobility_out=False, **options):
    """The text of a scenario as quillmarsh-gen writes it, byte for byte.

    The keyword arguments are quillmarsh-gen's long options with '_' for '-' (stations=200,
    placement="grid", start_spread=2.5, seed=7, ...), checked by its own parser: a refused one
    raises ValueError with its message. With path_loss=True a path loss trace is made too, and
    (scenario, trace) is returned; Simulation.from_text(scenario) loads the scenario.

    A mobility model (mobility="random-waypoint", "random-direction" or "setdest") moves the
    stations by a velocity plan, which mobility_out=True makes as quillmarsh-gen --mobility-out
    writes it: (scenario, None, plan) is then returned, the None in the place of the trace
    (stations under a path loss trace do not move), so that run_many tells it from a pair.
    Write the plan to a file for Simulation(..., mobility=PATH), or give the three to run_many.
    A model without mobility_out=True, or mobility_out=True without a model, raises ValueError.
    """
    if not isinstance(mobility_out, bool):
        raise ValueError("generate: mobility_out is True or False; the plan is returned as "
                         "text, not written to a file")
    arguments = []
    for name, value in options.items():
        option = name.replace("_", "-")
        if option in _NOT_SCENARIO_OPTIONS or isinstance(value, bool):
            raise ValueError(f"generate: '{name}' is not an option of the scenario")
        arguments.append(f"--{option}={_param_text(name, value)}")
    try:
        scenario, trace, plan = _core._generate(arguments, bool(path_loss), mobility_out)
    except ValueError as e:  # the generator's words for its command line
        raise ValueError(str(e).replace("give --mobility-out FILE", "give mobility_out=True")
                         ) from None
    scenario = scenario.decode()
    trace = None if trace is None else trace.decode()
    if mobility_out:
        return scenario, trace, plan.decode()
    if path_loss:
        return scenario, trace
    return scenario


def _written(text, suffix):
    """A temporary file that holds text; the caller removes it."""
    handle, path = tempfile.mkstemp(prefix="quillmarsh-", suffix=suffix)
    with os.fdopen(handle, "w", encoding="utf-8", newline="") as out:
        out.write(text)
    return path


def _run_one(scenario, options):
    path_loss = options.pop("path_loss", None)
    if isinstance(scenario, tuple):  # from generate(path_loss=True) or (mobility_out=True)
        scenario, trace, plan = scenario if len(scenario) == 3 else (*scenario, None)
        files = {}
        try:
            if trace is not None:
                files["path_loss"] = _written(trace, "_pathloss.txt")
            if plan is not None:
                files["mobility"] = _written(plan, "_plan.txt")
            return _run_one(scenario, dict(options, path_loss=path_loss) | files)
        finally:
            for path in files.values():
                os.unlink(path)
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

    Each scenario is a file name, a scenario text (as generate() returns it), a
    (scenario, trace) pair from generate(path_loss=True) or a (scenario, trace, plan) triple
    from generate(mobility_out=True); options are those of Simulation
    (seed, params, end_time, window, path_loss, allow_any_value) and apply to every run. jobs
    is the number of threads (default: os.cpu_count()); the runs release the interpreter's
    lock, so each thread has a core. The first failure is raised once every started run has ended.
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
