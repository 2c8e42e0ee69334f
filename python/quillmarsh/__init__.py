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

from . import _core
from . import formats
from .runs import generate, run_many
from .simulation import PARAMETERS, LoadError, Simulation

__all__ = ["Simulation", "LoadError", "PARAMETERS", "generate", "run_many", "formats",
           "__version__"]

__version__ = _core.VERSION
