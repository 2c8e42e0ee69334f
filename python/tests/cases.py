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


def console_inputs(args):
    """The input and path loss names 'quillmarsh' takes from its arguments, or None for a
    usage text."""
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
        inputs = console_inputs((case / "args").read_text().split())
        if inputs is None:
            continue
        sim, path_loss = (case / inputs[0]), None if inputs[1] is None else case / inputs[1]
        if status == 0 and not (_regular(sim) and (path_loss is None or _regular(path_loss))):
            continue
        cases.append((case.name, sim, path_loss))
    return cases


def completing_cases():
    return example_cases() + e2e_cases(0)


# The range a study can mean of every header parameter: (name, values the simulation file
# reader takes but that range refuses, the range as the refusal states it, the value at its
# edge that is taken). Where the range is the reader's own, nothing is refused beyond what the
# reader refuses.
STUDY_RANGES = [
    ("area_width", ["0", "-5"], "a finite number greater than 0", "1e-9"),
    ("area_height", ["0", "-0.5"], "a finite number greater than 0", "1e-9"),
    ("max_path_loss", ["0"], "a finite number greater than 0", "1e-9"),
    ("path_loss_factor", [], "a finite number greater than 0", "1e-9"),
    ("data_rate", [], "an integer of at least 1 and at most 2097151", "1"),
    ("buffer_size", ["31", "0", "-1"], "an integer of at least 32", "32"),
    ("routing_table_size", [], "an integer of at least 1", "1"),
    ("route_lifetime", ["0", "-1"], "a finite number greater than 0", "1e-9"),
    ("discovery_attempts", ["-1"], "an integer of at least 0", "0"),
    ("discovery_timeout", ["0"], "a finite number greater than 0", "1e-9"),
    ("reserved_integer", [], "an integer", "-2147483648"),
    ("retry_limit", ["0", "-2147483648"], "an integer of at least 1", "1"),
    ("ack_timeout", ["-1", "0"], "a finite number greater than 0", "1e-9"),
    ("end_time", ["-3", "0", "-0"], "a finite number greater than 0", "1e-9"),
]


def outside_study_range(where, name, value, range_text):
    """The one line that refuses a value outside the range a study can mean."""
    return (f"{where}: {name} {value} is outside the range a study can mean, {range_text} "
            "(--allow-any-value takes it)")
