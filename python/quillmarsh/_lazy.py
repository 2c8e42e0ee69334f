"""Modules imported when first used. matplotlib and pandas take seconds to import; a program
that only prints its help or refuses its command line should not wait for them."""

import importlib


class LazyModule:
    """Stands for the module `name`: the first attribute read from it calls `load` (when
    given), which imports what the module needs first, and then imports the module itself.
    An ImportError comes from that first read."""

    def __init__(self, name, load=None):
        self._name = name
        self._load = load
        self._module = None

    def __getattr__(self, attribute):
        module = self._module
        if module is None:
            if self._load is not None:
                self._load()
            module = self._module = importlib.import_module(self._name)
        return getattr(module, attribute)
