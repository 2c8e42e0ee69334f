"""The scenarios the tests run: every example and every end-to-end case, with their inputs."""

import os
import stat
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
EXAMPLES = SOURCE / "examples"
E2E = SOURCE / "tests" / "e2e" / "cases"


def _regular(path):
    try:
        return stat.S_ISREG(os.stat(path).st_mode)
    except OSError:
        return False


def _console_inputs(args):
    """The input and path loss names 'quillmarsh' takes from its arguments, or None."""
    found = {}
    position = 0
    while len(args) - position >= 2:
        option, value = args[position], args[position + 1]
        if option not in ("-i", "-p", "-l"):
            return None
        found[option] = value
        position += 2
    if position != len(args) and args[position:] != ["-l"]:
        return None
    if "-i" not in found:
        return None
    return found["-i"], found.get("-p")


def example_cases():
    """(name, simulation file, path loss file or None) for every example scenario."""
    cases = []
    for sim in sorted(EXAMPLES.glob("*.txt")):
        if sim.name.endswith("_pathloss.txt"):
            continue
        path_loss = sim.with_name(sim.stem + "_pathloss.txt")
        cases.append((sim.stem, sim, path_loss if path_loss.exists() else None))
    return cases


def e2e_cases(status):
    """(name, simulation file, path loss file or None) of the end-to-end cases whose program
    exits with status and reads only regular files."""
    cases = []
    for case in sorted(E2E.iterdir()):
        if (case / "expected_status").read_text().strip() != str(status):
            continue
        inputs = _console_inputs((case / "args").read_text().split())
        if inputs is None:
            continue
        sim, path_loss = (case / inputs[0]), None if inputs[1] is None else case / inputs[1]
        if status == 0 and not (_regular(sim) and (path_loss is None or _regular(path_loss))):
            continue
        cases.append((case.name, sim, path_loss))
    return cases


def completing_cases():
    return example_cases() + e2e_cases(0)
