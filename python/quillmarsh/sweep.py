"""quillmarsh-sweep: parameter studies with quillmarsh-gen and quillmarsh-run, on every local
core or as a Slurm job array.

A study file (TOML) names the generator options, the run options, the --set parameters, the
seeds and an output folder. Every key given a list of values is a dimension of the study; the
runs are the product of the dimensions times the seeds. Each run generates its scenario with
quillmarsh-gen --seed S and runs it with quillmarsh-run --seed S, in a folder of its own (with
scenario_seeds the generator takes those seeds instead; a study over a scenario file runs that
file; a table of seeds runs each combination until an interval of a figure is narrow enough):

    OUTPUT/runs/NAME/run.json      the run's values and two shell lines that repeat it there
                    scenario.txt   the generated simulation file (pathloss.txt with a trace,
                                   plan.txt with a mobility model's velocity plan)
                    summary.json   quillmarsh-run --summary: complete once it is there
                    stderr.txt     what both programs wrote to standard error
                    failed.txt     only after a failed attempt: which program, which status
                    .lock          locked while a sweep runs the run
    OUTPUT/results.csv             written by collect: one row per complete run

Files appear under their final names only when they are complete, so a run folder never holds
a half-written file under a final name; a run whose summary is complete is never run again.

A study file is data, never code: its strings reach the programs as single arguments, never
through a shell, a control character in any of them is refused, and a job script holds no
string of the study (its arguments are in a JSON file beside it).

This module is the command line and the local runs; the rest of the study code is in the
package's modules beside it: quillmarsh.study (reading, checking and expanding a study file),
quillmarsh.tools (finding quillmarsh-gen and quillmarsh-run, their listings and --check),
quillmarsh.run_folder (a run's files and state), quillmarsh.slurm (submit and the job array's
tasks) and quillmarsh.results (collect).
"""

import argparse
import fcntl
import itertools
import json
import math
import os
import shlex
import signal
import subprocess
import sys
import threading
import time

from . import __version__
from .inputs import (EXIT_FAILED, EXIT_INTERRUPTED, EXIT_USAGE, PROGRAM, StudyError,
                     escaped)
from .results import SequentialState, command_collect, sequential_combinations, target_text
from .run_folder import (FAILED, LOCK, RUN_OUTPUTS, RUN_RECORD, STALE_MARKS, STDERR, SUMMARY,
                         refuse_foreign, remove_if_present, run_record, run_state,
                         summary_complete, write_atomically)
from .slurm import TASK_ARGS, command_submit, task_runs
from .study import load_study, make_run, study_run_names, study_runs
from .tools import Tools

MAX_RUNS = 100000  # the default of --max-runs
PLAN_SHOWN = 20  # runs that plan lists without --all
# Statuses of a program stopped by SIGHUP, SIGINT or SIGTERM, as it exits (128 + the signal)
# or as it is reported when the signal killed it.
INTERRUPT_SIGNALS = (signal.SIGHUP, signal.SIGINT, signal.SIGTERM)

INTERRUPTED_STATUSES = {128 + s for s in INTERRUPT_SIGNALS} | {-s for s in INTERRUPT_SIGNALS}



class Interrupted(Exception):
    """A sweep stopped by Ctrl-C, SIGTERM or SIGHUP, or by a program of a run stopped so."""


# ---- local runs ----------------------------------------------------------------------------

class Runner:
    """Runs one run after the other on one worker; several workers share one Runner."""

    def __init__(self, tools):
        self.tools = tools
        self.lock = threading.Lock()
        self.children = set()
        self.stopping = False

    def stop(self):
        with self.lock:
            self.stopping = True
            for child in self.children:
                try:
                    child.terminate()
                except OSError:
                    pass

    def _call(self, argv, folder, stderr, lock):
        with self.lock:
            if self.stopping:
                raise Interrupted()
            try:
                # The child holds the run's lock too, so that the run stays locked while a
                # program of it runs on after the sweep itself was killed.
                child = subprocess.Popen(argv, cwd=folder, stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=stderr,
                                         pass_fds=(lock.fileno(),))
            except OSError as e:
                stderr.write(f"{PROGRAM}: cannot run '{argv[0]}': {e.strerror}\n".encode())
                return 127
            self.children.add(child)
        try:
            return child.wait()
        finally:
            with self.lock:
                self.children.discard(child)

    def execute(self, r):
        """Runs r unless another sweep is running it: complete, failed (failed.txt and
        stderr.txt say why) or busy."""
        os.makedirs(r.folder, exist_ok=True)
        # Two sweeps on one output folder (a local run beside a job array, a study submitted
        # twice) must not write the same run's files at once.
        with open(os.path.join(r.folder, LOCK), "w") as lock:
            try:
                fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            except BlockingIOError:
                return "busy"
            if run_state(r) == "complete":  # another sweep finished it a moment ago
                return "complete"
            return "complete" if self._attempt(r, lock) else "failed"

    def _attempt(self, r, lock):
        # What an earlier attempt left must not pass for this one's, nor stay behind: its
        # outputs, and the temporary and partial files of an attempt that was stopped.
        for name in os.listdir(r.folder):
            if any(mark in name for mark in STALE_MARKS):
                remove_if_present(os.path.join(r.folder, name))
        for name in r.outputs + [SUMMARY] + list(RUN_OUTPUTS.values()):
            remove_if_present(os.path.join(r.folder, name))
        record = json.dumps(run_record(r), indent=2) + "\n"
        write_atomically(os.path.join(r.folder, RUN_RECORD), record)
        stderr_path = os.path.join(r.folder, STDERR)
        failure = None
        with open(stderr_path + ".tmp", "wb") as stderr:
            status = 0
            if r.gen_staged:  # none for a run of the study's own scenario file
                gen = [self.tools.gen] + r.gen_staged[1:]
                status = self._call(gen, r.folder, stderr, lock)
            if status != 0:
                failure = ("quillmarsh-gen", status, r.gen_args)
            else:
                for name in r.outputs:
                    os.replace(os.path.join(r.folder, name + ".tmp"),
                               os.path.join(r.folder, name))
                run = [self.tools.run] + r.run_args[1:]
                status = self._call(run, r.folder, stderr, lock)
                if status != 0:
                    failure = ("quillmarsh-run", status, r.run_args)
                elif not summary_complete(os.path.join(r.folder, SUMMARY)):
                    failure = ("quillmarsh-run", status, r.run_args)
        # A program stopped by a signal that stops a sweep (Ctrl-C, scancel, kill) was
        # interrupted, not wrong: the run is tried again next time, and the sweep stops too.
        if self.stopping or (failure is not None and failure[1] in INTERRUPTED_STATUSES):
            raise Interrupted()
        os.replace(stderr_path + ".tmp", stderr_path)
        failed_path = os.path.join(r.folder, FAILED)
        if failure is None:
            remove_if_present(failed_path)
            return True
        program, status, argv = failure
        how = (f"exited with status {status}" if status > 0 else
               f"was stopped by signal {-status}" if status < 0 else
               "exited with status 0 but left no complete summary")
        write_atomically(failed_path, f"{program} {how}; in this folder it is repeated by\n"
                                      f"  {shlex.join(argv)}\n"
                                      f"Its standard error is in {STDERR}.\n")
        return False


# ---- progress ------------------------------------------------------------------------------

def duration_text(seconds):
    seconds = int(round(seconds))
    if seconds < 60:
        return f"{seconds} s"
    if seconds < 3600:
        return f"{seconds // 60} min {seconds % 60:02d} s"
    return f"{seconds // 3600} h {seconds // 60 % 60:02d} min"


def time_left(durations, running_ages, waiting, jobs):
    """Seconds until the last run is done, or None before any run has completed: each run
    waiting to start and the rest of each running one, at the mean wall time of the latest
    completed runs, shared by the runs that can go at once. The latest runs say most about the
    next ones, since a study's runs come in the order of its lists and grow or shrink along
    them; runs left to another sweep or failed at once, which cost nothing, do not count. A
    running run that has lasted longer than that mean takes at least its age, and counts so."""
    if not durations:
        return None
    recent = durations[-max(2 * jobs, 5):]
    mean = sum(recent) / len(recent)
    longer = [age for age in running_ages if age > mean]
    if longer:
        mean = (sum(recent) + sum(longer)) / (len(recent) + len(longer))
    work = waiting * mean + sum(max(mean - age, 0.0) for age in running_ages)
    workers = min(jobs, waiting + len(running_ages))
    return work / workers if workers else 0.0


class Progress:
    """One line on standard error: an updating line on a terminal (auto), a plain line every
    few seconds (always), or nothing (never). A worker calls start as it begins a run; the
    sweep calls finish with the run's outcome."""

    def __init__(self, mode, total, jobs, clock=time.monotonic):
        self.mode = mode
        if mode == "auto" and not sys.stderr.isatty():
            self.mode = "never"
        self.total = total
        self.jobs = jobs
        self.clock = clock
        self.done = 0
        self.failed = 0
        self.busy = 0  # left to another sweep
        self.started = clock()
        self.last_print = None
        self.last_shown = None  # the count of finished runs in the last line printed
        self.lock = threading.Lock()
        self.running = {}  # run name: when it started
        self.durations = []  # wall time of each completed run, in the order they completed

    def start(self, name):
        with self.lock:
            self.running[name] = self.clock()

    def finish(self, name, outcome):
        with self.lock:
            began = self.running.pop(name, None)
        if outcome == "complete":
            self.done += 1
            if began is not None:
                self.durations.append(self.clock() - began)
        elif outcome == "busy":
            self.busy += 1
        else:
            self.failed += 1

    def text(self):
        now = self.clock()
        finished = self.done + self.failed + self.busy
        with self.lock:
            ages = [now - began for began in self.running.values()]
        left = ""
        if finished < self.total:
            seconds = time_left(self.durations, ages, self.total - finished - len(ages),
                                self.jobs)
            if seconds is not None:
                left = f", about {duration_text(seconds)} left"
        return (f"{PROGRAM}: {finished}/{self.total} runs, {self.failed} failed, "
                f"{duration_text(now - self.started)}{left}")

    def show(self, final=False):
        now = self.clock()
        finished = self.done + self.failed + self.busy
        due = self.last_print is None or now - self.last_print >= (
            0.2 if self.mode == "auto" else 5.0)
        if self.mode == "auto" and (final or due):
            sys.stderr.write("\r\033[K" + self.text() + ("\n" if final else ""))
        elif self.mode == "always" and ((final and finished != self.last_shown) or
                                        (due and not final)):
            # The last line is printed once: not again when the line before told the same.
            sys.stderr.write(self.text() + "\n")
        else:
            return
        sys.stderr.flush()
        self.last_print = now
        self.last_shown = finished

    def note(self, message):
        if self.mode == "auto":
            sys.stderr.write("\r\033[K")
        sys.stderr.write(message + "\n")
        self.show()


def interrupt(signum, frame):
    """SIGTERM (scancel, kill) and SIGHUP stop a sweep the way Ctrl-C does."""
    raise KeyboardInterrupt()


def run_many(runs, tools, jobs, progress_mode):
    """Runs every run not complete yet on `jobs` workers; returns the counts of the runs it
    completed, of those that failed and of those it left to another sweep that runs them."""
    to_do = [r for r in runs if run_state(r) != "complete"]
    before = len(runs) - len(to_do)
    if before:
        print(f"{PROGRAM}: {before} of {len(runs)} runs are complete already", file=sys.stderr)
    if not to_do:
        return 0, 0, 0
    progress = Progress(progress_mode, len(to_do), jobs)
    runner = Runner(tools)

    def execute(r):
        progress.start(r.name)
        return runner.execute(r)

    import concurrent.futures  # only a sweep that runs something needs the pool

    previous = {s: signal.signal(s, interrupt) for s in (signal.SIGTERM, signal.SIGHUP)}
    pool = concurrent.futures.ThreadPoolExecutor(max_workers=jobs)
    try:
        pending = {pool.submit(execute, r): r for r in to_do}
        while pending:
            finished, _ = concurrent.futures.wait(pending, timeout=0.5,
                                                  return_when=concurrent.futures.FIRST_COMPLETED)
            for future in finished:
                r = pending.pop(future)
                try:
                    outcome = future.result()
                    where = f"see {os.path.join(r.folder, FAILED)}"
                except OSError as e:  # the run folder could not be written
                    outcome = "failed"
                    where = f"{e.filename}: {e.strerror}"
                progress.finish(r.name, outcome)
                if outcome == "busy":
                    progress.note(f"{PROGRAM}: run {r.name} is being run by another sweep; "
                                  "left to it")
                elif outcome != "complete":
                    progress.note(f"{PROGRAM}: run {r.name} failed: {where}")
            progress.show()
        progress.show(final=True)
    except (KeyboardInterrupt, Interrupted):
        runner.stop()
        pool.shutdown(wait=True, cancel_futures=True)
        progress.show(final=True)
        raise Interrupted()
    finally:
        pool.shutdown(wait=True)
        for s, handler in previous.items():
            signal.signal(s, handler)
    return progress.done, progress.failed, progress.busy


# ---- commands ------------------------------------------------------------------------------

def command_plan(args):
    study = load_study(args.study, Tools(args), args)
    shown = None if args.all else PLAN_SHOWN
    states = {"complete": 0, "failed": 0, "missing": 0, "foreign": 0}
    # The runs are made one at a time and only as far as needed: every one when their
    # states are to be counted, else the ones shown.
    looked = os.path.isdir(os.path.join(study.output, "runs"))
    if looked:
        runs = study_run_names(study)
    else:
        states["missing"] = study.count
        runs = itertools.islice(study_run_names(study), shown)
    for i, ((point, scenario_seed), seed, name) in enumerate(runs):
        state = "missing"
        if looked and os.path.isdir(os.path.join(study.output, "runs", name)):
            # a folder: see what it holds
            state = run_state(make_run(study, point, seed, scenario_seed))
        if looked:
            states[state] += 1
        if shown is None or i < shown:
            print(f"{name}  {state}" if args.status else name)
    if shown is not None and study.count > shown:
        print(f"... and {study.count - shown} more (--all lists them all)")
    points = study.count // len(study.seeds)
    scenario_seeds = study.scenario_seeds or []
    points //= max(len(scenario_seeds), 1)
    scenario = f" x {len(scenario_seeds)} scenario seed(s)" if scenario_seeds else ""
    sequential = study.sequential
    if sequential:
        combinations = points * max(len(scenario_seeds), 1)
        print(f"{combinations * sequential.low} to {study.count} runs: {points} point(s)"
              f"{scenario} x {sequential.low} to {sequential.high} seed(s), each combination "
              f"until the 95% interval of {sequential.figure} has a half-width under "
              f"{target_text(sequential)}, in {os.path.join(study.output, 'runs')}")
    else:
        print(f"{study.count} runs: {points} point(s){scenario} x {len(study.seeds)} seed(s), "
              f"in {os.path.join(study.output, 'runs')}")
    print(", ".join(f"{count} {state}" for state, count in states.items() if count))
    if sequential and looked:
        state = SequentialState(study)
        decisions = [state.decide(runs) for runs in sequential_combinations(study)]
        settled = sum(d.settled for d in decisions)
        met = sum(d.met for d in decisions)
        print(f"{settled} of {len(decisions)} combination(s) settled: {met} by the interval, "
              f"{settled - met} at max; the runs that count: {sum(d.count for d in decisions)}")
    return 0


def run_sequential(study, tools, jobs, progress_mode):
    """Runs a sequential study in waves: each wave runs what the combinations not settled
    need next (their first min seeds, then each a few more, enough to keep the jobs busy),
    until every one is settled or a run of a wave failed."""
    combinations = sequential_combinations(study)
    refuse_foreign([r for runs in combinations for r in runs])
    state = SequentialState(study)
    done = failed = busy = 0
    wave_number = 0
    while True:
        wave, open_count = state.wave(combinations)
        if not wave:
            break
        if open_count < jobs:  # cores would idle: the next seeds of each go at once
            wave, open_count = state.wave(combinations, extra=math.ceil(jobs / open_count))
        wave_number += 1
        print(f"{PROGRAM}: wave {wave_number}: {len(wave)} run(s) for {open_count} "
              "combination(s) not settled yet", file=sys.stderr)
        d, f, b = run_many(wave, tools, jobs, progress_mode)
        done, failed, busy = done + d, failed + f, busy + b
        if f or b:
            break
    decisions = [state.decide(runs) for runs in combinations]
    settled = sum(d.settled for d in decisions)
    met = sum(d.met for d in decisions)
    print(f"{PROGRAM}: {settled} of {len(decisions)} combination(s) settled: {met} by the "
          f"interval of {study.sequential.figure}, {settled - met} at max", file=sys.stderr)
    return done, failed, busy


def command_run(args):
    tools = Tools(args)
    study = load_study(args.study, tools, args)
    started = time.monotonic()
    if study.sequential:
        done, failed, busy = run_sequential(study, tools, args.jobs, args.progress)
    else:
        runs = list(study_runs(study))
        refuse_foreign(runs)
        done, failed, busy = run_many(runs, tools, args.jobs, args.progress)
    elsewhere = f", {busy} left to another sweep" if busy else ""
    print(f"{PROGRAM}: {done} run(s) done, {failed} failed{elsewhere}, in "
          f"{duration_text(time.monotonic() - started)}", file=sys.stderr)
    return EXIT_FAILED if failed or busy else 0


def command_task(args):
    tools, runs = task_runs(args)
    done, failed, busy = run_many(runs, tools, 1, "never")
    elsewhere = f", {busy} left to another sweep" if busy else ""
    print(f"{PROGRAM}: task {args.index}: {done} run(s) done, {failed} failed{elsewhere}",
          file=sys.stderr)
    return EXIT_FAILED if failed else 0


# ---- command line --------------------------------------------------------------------------

class Parser(argparse.ArgumentParser):
    def error(self, message):
        self.print_usage(sys.stderr)
        sys.stderr.write(f"{PROGRAM}: {message}\nTry '{PROGRAM} --help' for more "
                         "information.\n")
        sys.exit(EXIT_USAGE)


def positive(text):
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expects a positive integer, not '{text}'")
    if value < 1:
        raise argparse.ArgumentTypeError(f"expects a positive integer, not '{text}'")
    return value


def default_jobs():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def parse_args(argv):
    common = argparse.ArgumentParser(add_help=False)
    common.add_argument("study", metavar="STUDY", help="the study file (TOML)")
    common.add_argument("-o", "--output", metavar="DIR",
                        help="the output folder instead of the study's 'output'")
    common.add_argument("--gen", metavar="PATH",
                        help="quillmarsh-gen to use (default: $QUILLMARSH_GEN, the one "
                             "beside this program, or the one on PATH)")
    common.add_argument("--run", metavar="PATH",
                        help="quillmarsh-run to use (default: $QUILLMARSH_RUN, the one "
                             "beside this program, or the one on PATH)")
    common.add_argument("--max-runs", type=positive, default=MAX_RUNS, metavar="N",
                        help="refuse a study of more than N runs (default: %(default)s)")
    p = Parser(prog=PROGRAM, description=__doc__.split("\n\n")[0],
               epilog="Exit status: 0 when every run is complete, 1 when a run failed or "
                      "is missing, 2 for a bad command line or study file, 130 when "
                      "interrupted. 'COMMAND --help' describes each command.")
    p.add_argument("--version", action="version", version=f"{PROGRAM} {__version__}")
    commands = p.add_subparsers(dest="command", metavar="COMMAND", parser_class=Parser,
                                required=True)

    plan = commands.add_parser("plan", parents=[common], help="print the runs and their count",
                               description=f"Prints the first {PLAN_SHOWN} runs' names (every "
                                           "one with --all) and the count of runs, after "
                                           "checking the whole study.")
    plan.add_argument("--status", action="store_true",
                      help="show each run's state: complete, failed, missing or foreign")
    plan.add_argument("--all", action="store_true",
                      help=f"list every run, not only the first {PLAN_SHOWN}")
    plan.set_defaults(handler=command_plan)

    run = commands.add_parser("run", parents=[common], help="run the study on local cores",
                              description="Runs every run whose summary is not complete yet, "
                                          "on --jobs local processes.")
    run.add_argument("-j", "--jobs", type=positive, default=default_jobs(), metavar="N",
                     help="runs at once (default: the number of cores, %(default)s)")
    run.add_argument("--progress", choices=("auto", "always", "never"), default="auto",
                     help="auto: an updating line on a terminal; always: a line every few "
                          "seconds (default: auto)")
    run.set_defaults(handler=command_run)

    submit = commands.add_parser(
        "submit", parents=[common], help="submit the study as a Slurm job array",
        description="Writes a Slurm job script and its task list into OUTPUT/slurm/submit-N "
                    "and submits them with sbatch --array; prints the job id. Only runs "
                    "that are not complete are submitted. Options override the study's "
                    "[slurm] table.")
    submit.add_argument("--partition", metavar="NAME", help="the partition to run in")
    submit.add_argument("--account", metavar="NAME", help="the account to charge")
    submit.add_argument("--time", metavar="LIMIT", help="time limit of one task (sbatch --time)")
    submit.add_argument("--mem", metavar="SIZE", help="memory of one task (sbatch --mem), e.g. 1G")
    submit.add_argument("--throttle", type=positive, metavar="N",
                        help="tasks running at once at most (the %%N of --array)")
    submit.add_argument("--runs-per-task", type=positive, metavar="N",
                        help="runs of one task (default: 1, more when there would be more "
                             "than --max-tasks tasks)")
    submit.add_argument("--max-tasks", type=positive, default=1000, metavar="N",
                        help="largest array to submit (default: %(default)s, under Slurm's "
                             "usual MaxArraySize)")
    submit.add_argument("--sbatch", metavar="PATH",
                        help="sbatch to use (default: $QUILLMARSH_SBATCH or sbatch on PATH)")
    for key, name in (("sweep", PROGRAM), ("gen", "quillmarsh-gen"), ("run", "quillmarsh-run")):
        submit.add_argument(f"--{key}-path", metavar="PATH",
                            help=f"{name} as the compute nodes run it (default: [slurm] "
                                 f"{key}, else the absolute path of the one used here)")
    submit.add_argument("--wait", action="store_true",
                        help="wait for the job array to end (sbatch --wait); a study whose "
                             "seeds go on until an interval is narrow enough is then "
                             "submitted wave after wave until it is settled")
    submit.add_argument("--dry-run", action="store_true",
                        help="write the job files and print the sbatch command, but do not "
                             "submit")
    submit.set_defaults(handler=command_submit)

    collect = commands.add_parser(
        "collect", parents=[common], help="gather the summaries into results.csv",
        description="Writes OUTPUT/results.csv with one row per complete run: its name, its "
                    "varied values, its seed and every figure of its summary; names the "
                    "runs that failed or are missing.")
    collect.add_argument("--aggregate", action="store_true",
                         help="also write OUTPUT/aggregate.csv: one row per combination of "
                              "the varied values with each figure's n, mean, standard "
                              "deviation and 95%% Student-t interval over the seeds")
    collect.add_argument("--by", metavar="NAME", action="append",
                         help="with --aggregate: one row per value of the varied NAME "
                              "(repeat for several), pooling the others, into "
                              "OUTPUT/aggregate-by-NAME.csv")
    collect.set_defaults(handler=command_collect)

    task = commands.add_parser("task", description="One task of a submitted job array (used "
                                                   "by the job script).")
    task.add_argument("--args", required=True, metavar="FILE",
                      help=f"the submission's {TASK_ARGS}, beside its tasks.txt")
    task.add_argument("--index", type=int, required=True, help="the task's array index")
    task.set_defaults(handler=command_task)
    return p.parse_args(argv)


def main(argv):
    args = parse_args(argv)
    try:
        return args.handler(args)
    except StudyError as e:
        print(f"{PROGRAM}: {escaped(str(e))}", file=sys.stderr)
        return EXIT_USAGE
    except OSError as e:  # a folder or file of the output that cannot be written
        where = f"{escaped(str(e.filename))}: " if e.filename else ""
        print(f"{PROGRAM}: {where}{e.strerror or e}", file=sys.stderr)
        return EXIT_FAILED
    except Interrupted:
        print(f"{PROGRAM}: interrupted; run the same command again to go on", file=sys.stderr)
        return EXIT_INTERRUPTED
    except KeyboardInterrupt:
        print(f"{PROGRAM}: interrupted", file=sys.stderr)
        return EXIT_INTERRUPTED


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
