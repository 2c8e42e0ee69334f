"""A run's folder in a study's output: the names of its files, its run.json, whether it holds
a complete run, a failed one or one of other options, and files written under their final names
only once complete."""

import json
import os
import shlex
import threading

from .formats import SUMMARY_FORMAT
from .inputs import StudyError, fail, read_bounded

JSON_FILE_MAX = 64 * 1024 * 1024  # bounds the read of a run's run.json and summary.json
RUN_FORMAT = "quillmarsh-sweep-run"

SCENARIO = "scenario.txt"
PATH_LOSS = "pathloss.txt"
PLAN = "plan.txt"
SUMMARY = "summary.json"
STDERR = "stderr.txt"
FAILED = "failed.txt"
RUN_RECORD = "run.json"
LOCK = ".lock"  # held by the sweep that runs the run
RESULTS = "results.csv"  # in the output folder, beside runs/
# Parts of the names of files that a sweep or the programs write and rename once complete, and
# of the partial outputs of an interrupted quillmarsh-run: what an earlier attempt left behind.
STALE_MARKS = (".tmp", ".interrupted.")
# quillmarsh-run options that write a file: true writes it into the run folder under this name.
RUN_OUTPUTS = {"log": "log.csv", "items": "items.csv", "events": "events.csv",
               "per-flow": "per_flow.csv", "per-station": "per_station.csv",
               "series": "series.csv", "trace": "trace.csv"}


class GeneratedInput:
    """A file that quillmarsh-gen writes beside the scenario for quillmarsh-run to read: its
    name in the run folder, the quillmarsh-run option that reads it, what it is, and the
    generator option (if any) that must be off its default for the generator to make it."""

    def __init__(self, name, run_option, what, made_by=None):
        self.name = name
        self.run_option = run_option
        self.what = what
        self.made_by = made_by


# quillmarsh-gen outputs (of kind output in its listing) that a study asks for with true.
GEN_OUTPUTS = {"path-loss": GeneratedInput(PATH_LOSS, "path-loss", "trace"),
               "mobility-out": GeneratedInput(PLAN, "mobility", "velocity plan",
                                              made_by="mobility")}


def run_record(r):
    """What run.json holds: enough to tell whether a folder belongs to this run, and the two
    command lines that repeat it when pasted into a shell in the run folder (with the programs
    on PATH): quoted for the shell, writing the files under their final names. A run of a
    given scenario file has no generator line; the generator's seed is there when the study
    gives it apart from the run's; the files that the run reads from the study are there with
    their digests, so that a run made from another version of one is not taken for this one."""
    record = {"format": RUN_FORMAT, "format_version": 2, "name": r.name, "seed": r.seed}
    if r.scenario_seed is not None:
        record["scenario_seed"] = r.scenario_seed
    record["values"] = dict(r.values)
    if r.gen_args:
        record["generator"] = shlex.join(r.gen_args)
    record["run"] = shlex.join(r.run_args)
    if r.inputs:
        record["inputs"] = {path: {"sha256": digest} for path, digest in r.inputs.items()}
    return record


def record_belongs(record, r):
    """Whether a folder's run.json was written for run r: by this sweep, or by the sweeps
    before it, whose record held the commands as lists of arguments as the sweep ran them,
    and no digests of the inputs."""
    current = run_record(r)
    if record == current:
        return True
    earlier = {key: value for key, value in current.items() if key != "inputs"}
    if record == earlier:
        return True
    earlier.update(format_version=1, generator=r.gen_staged, run=r.run_args)
    return record == earlier


def changed_inputs(record, r):
    """The inputs of r whose digests differ from those that the folder's run.json records."""
    if not isinstance(record, dict) or not isinstance(record.get("inputs"), dict):
        return []
    recorded = record["inputs"]
    return [path for path, digest in r.inputs.items()
            if isinstance(recorded.get(path), dict) and
            recorded[path].get("sha256") not in (None, digest)]


def read_json(path, **options):
    """A JSON file of a run folder, or None when it is absent, not a regular file, too large
    or not JSON."""
    try:
        return json.loads(read_bounded(path, JSON_FILE_MAX, "the file"), **options)
    except (StudyError, ValueError, RecursionError):
        return None


def summary_complete(path):
    summary = read_json(path)
    return (isinstance(summary, dict) and summary.get("format") == SUMMARY_FORMAT and
            summary.get("status") == "complete")


def run_state(r):
    """complete, failed, missing (never tried or stopped part-way), or foreign (the folder
    holds a run made with other options)."""
    if not os.path.isdir(r.folder):
        return "missing"
    record = read_json(os.path.join(r.folder, RUN_RECORD))
    if record is not None and not record_belongs(record, r):
        return "foreign"
    if summary_complete(os.path.join(r.folder, SUMMARY)):
        return "complete" if record is not None else "foreign"
    if os.path.exists(os.path.join(r.folder, FAILED)):
        return "failed"
    return "missing"


def refuse_foreign(runs):
    foreign = [r for r in runs if run_state(r) == "foreign"]
    for r in foreign[:1]:
        changed = changed_inputs(read_json(os.path.join(r.folder, RUN_RECORD)), r)
        if changed:
            fail(f"'{changed[0]}' has changed since the run '{r.folder}' was made from it "
                 f"({len(foreign)} run folder(s) hold runs made from other inputs); give the "
                 f"study another output folder or remove the old runs")
    if foreign:
        fail(f"{len(foreign)} run folder(s) hold runs made with other options than the study "
             f"now gives, e.g. '{foreign[0].folder}'; give the study another output folder "
             f"or remove the old runs")


def write_atomically(path, text):
    tmp = f"{path}.tmp.{os.getpid()}.{threading.get_ident()}"  # no other writer has this name
    with open(tmp, "w", encoding="utf-8", newline="") as f:
        f.write(text)
    os.replace(tmp, path)


def remove_if_present(path):
    try:
        os.remove(path)
    except FileNotFoundError:
        pass
