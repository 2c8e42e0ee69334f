"""quillmarsh-sweep on a Slurm cluster: submit writes a job array (job.sh, tasks.txt and the
task's arguments in task.args, none of which holds a string of the study in a script) and
hands it to sbatch; each task of the array finds its runs again from those files. A sequential
study goes in waves: submit, wait for the array, decide from the runs done, submit the next."""

import argparse
import json
import math
import os
import shlex
import shutil
import subprocess
import sys

from .inputs import EXIT_FAILED, PROGRAM, control_character, escaped, fail, read_bounded
from .results import SequentialState, sequential_combinations
from .run_folder import JSON_FILE_MAX, read_json, refuse_foreign, run_state, write_atomically
from .study import SLURM_KEYS, load_study, name_part, slurm_value, study_runs
from .tools import Tools

TASK_ARGS = "task.args"  # the arguments of the job script's quillmarsh-sweep task
TASK_FORMAT = "quillmarsh-sweep-task"


def next_submission_folder(output):
    base = os.path.join(output, "slurm")
    os.makedirs(base, exist_ok=True)
    number = 1
    while True:
        folder = os.path.join(base, f"submit-{number}")
        try:
            os.mkdir(folder)
            return folder
        except FileExistsError:
            number += 1


def script_path(key, path):
    """A program's path as the job script names it: absolute, and nothing in it that could
    end the line."""
    found = control_character(path)
    if found:
        fail(f"{key}: the path '{escaped(path)}' holds control character {found}")
    if not os.path.isabs(path):
        fail(f"{key}: expects an absolute path, not '{path}'")
    return path


def node_programs(settings, tools, args):
    """The three programs as the compute nodes run them: the paths found here, or those of
    [slurm] and the --sweep-path, --gen-path and --run-path options."""
    here = os.path.realpath(sys.argv[0])
    found = {"sweep": here, "gen": tools.gen, "run": tools.run}
    programs = {}
    for key, path in found.items():
        given = getattr(args, f"{key}_path", None)
        if given is not None:
            programs[key] = script_path(f"--{key}-path", given)
        elif key in settings:
            programs[key] = script_path(f"slurm.{key}", settings[key])
        else:
            programs[key] = script_path(f"the {key} program found here", path)
    return programs


def job_script(sweep, runs_itself):
    """The job script: it holds no string of the study, only the sweep's own path (which
    holds no control character, so that quoted it is one word of the line). The task's
    arguments are in task.args beside the script: there when the script is run by hand, in
    the working folder (sbatch --chdir) when Slurm runs its own copy of the script."""
    command = [sweep] if runs_itself else ["/usr/bin/env", "python3", sweep]
    return ("#!/bin/bash\n"
            f"# A Slurm job array written by {PROGRAM} submit: task K runs the runs named on\n"
            f"# line K+1 of tasks.txt, with the arguments in {TASK_ARGS}, both beside it.\n"
            "set -eu\n"
            "here=$(dirname -- \"${BASH_SOURCE[0]}\")\n"
            f"[[ -f $here/{TASK_ARGS} ]] || here=.\n"
            f"exec {shlex.join(command)} task --args \"$here/{TASK_ARGS}\" "
            "--index \"$SLURM_ARRAY_TASK_ID\"\n")


def slurm_settings(study, args):
    settings = dict(study.slurm)
    for key in SLURM_KEYS:
        given = getattr(args, key.replace("-", "_"), None)
        if given is not None and key not in ("sweep", "gen", "run"):
            settings[key] = slurm_value(f"--{key}", key, given)
    return settings


def read_task_args(path):
    """The arguments that submit wrote for the job's tasks."""
    data = read_json(path)
    keys = ("study", "study_sha256", "output", "gen", "run", "max_runs")
    if not isinstance(data, dict) or data.get("format") != TASK_FORMAT or \
            any(key not in data for key in keys):
        fail(f"'{escaped(path)}' is not a {TASK_ARGS} file that {PROGRAM} submit wrote")
    return argparse.Namespace(study=data["study"], study_sha256=data["study_sha256"],
                              output=data["output"], gen=data["gen"], run=data["run"],
                              max_runs=data["max_runs"],
                              tasks=os.path.join(os.path.dirname(path), "tasks.txt"))


def task_runs(args):
    """The tools and the runs of one task of a submitted job array, args giving its task.args
    (--args) and its index (--index): the study as it was submitted, or an error."""
    task = read_task_args(args.args)
    tools = Tools(task)
    study = load_study(task.study, tools, task)
    if study.sha256 != task.study_sha256:
        fail(f"{study.path} has changed since the job was submitted; submit it again")
    try:
        lines = read_bounded(task.tasks, JSON_FILE_MAX, "the task list").decode().splitlines()
    except UnicodeDecodeError:
        fail(f"'{task.tasks}' is not a task list")
    if not 0 <= args.index < len(lines):
        fail(f"task {args.index}: '{task.tasks}' has {len(lines)} tasks")
    names = lines[args.index].split()
    wanted = set(names)
    by_name = {r.name: r for r in study_runs(study) if r.name in wanted}
    for name in names:
        if name not in by_name:
            fail(f"task {args.index}: the study has no run '{escaped(name)}'")
    runs = [by_name[name] for name in names]
    refuse_foreign(runs)
    return tools, runs


def command_submit(args):
    tools = Tools(args)
    study = load_study(args.study, tools, args)
    settings = slurm_settings(study, args)
    programs = node_programs(settings, tools, args)
    if study.sequential:
        return submit_sequential(study, settings, programs, args)
    runs = list(study_runs(study))
    refuse_foreign(runs)
    to_do = [r for r in runs if run_state(r) != "complete"]
    if not to_do:
        print(f"{PROGRAM}: nothing to submit: all {len(runs)} runs are complete")
        return 0
    return submit_array(study, settings, programs, to_do, args)[0]


def submit_sequential(study, settings, programs, args):
    """The waves of a sequential study: without --wait the next one alone, to be followed by
    another submit once its job has ended; with --wait one after the other until every
    combination is settled or a run of a wave did not complete."""
    combinations = sequential_combinations(study)
    refuse_foreign([r for runs in combinations for r in runs])
    state = SequentialState(study)
    while True:
        wave, open_count = state.wave(combinations)
        to_do = [r for r in wave if run_state(r) != "complete"]
        if not to_do:
            print(f"{PROGRAM}: nothing to submit: every combination is settled")
            return 0
        print(f"{PROGRAM}: the next wave: {len(to_do)} run(s) for {open_count} "
              "combination(s) not settled yet", file=sys.stderr)
        status, job_id = submit_array(study, settings, programs, to_do, args)
        if args.dry_run or job_id is None:
            return status
        if not args.wait:
            print(f"{PROGRAM}: once job {job_id} has ended, submit again: the runs done decide "
                  "the next wave", file=sys.stderr)
            return status
        left = [r for r in to_do if run_state(r) != "complete"]
        if left:
            print(f"{PROGRAM}: {len(left)} run(s) of job {job_id} did not complete, e.g. "
                  f"{left[0].folder}; submit again to try them again", file=sys.stderr)
            return EXIT_FAILED


def submit_array(study, settings, programs, to_do, args):
    """Submits the runs to_do as one job array (waiting for it to end with --wait); the exit
    status and the job id (None when nothing was submitted)."""
    per_task = settings.get("runs-per-task") or max(1, math.ceil(len(to_do) / args.max_tasks))
    tasks = [to_do[i:i + per_task] for i in range(0, len(to_do), per_task)]
    sbatch = args.sbatch or os.environ.get("QUILLMARSH_SBATCH") or shutil.which("sbatch")
    if sbatch is None and not args.dry_run:
        fail("cannot find sbatch: is Slurm installed here? (or name it with --sbatch)")
    folder = next_submission_folder(study.output)
    logs = os.path.join(folder, "logs")
    os.makedirs(logs)
    array = f"0-{len(tasks) - 1}"
    if "throttle" in settings:
        array += f"%{settings['throttle']}"
    submit_argv = [sbatch or "sbatch", "--parsable"] + (["--wait"] if args.wait else []) + [
                   f"--array={array}",
                   f"--job-name={PROGRAM}-{name_part(study.name)}",
                   f"--output={os.path.join(logs, '%A_%a.out')}", f"--chdir={folder}",
                   "--ntasks=1", "--cpus-per-task=1"]
    for key in ("partition", "account", "time", "mem"):
        if key in settings:
            submit_argv.append(f"--{key}={settings[key]}")
    script = os.path.join(folder, "job.sh")
    submit_argv.append(script)
    write_atomically(os.path.join(folder, "tasks.txt"),
                     "".join(" ".join(r.name for r in task) + "\n" for task in tasks))
    shutil.copyfile(study.path, os.path.join(folder, "study.toml"))
    task_args = {"format": TASK_FORMAT, "format_version": 1, "study": study.path,
                 "study_sha256": study.sha256, "output": study.output,
                 "gen": programs["gen"], "run": programs["run"], "max_runs": args.max_runs}
    write_atomically(os.path.join(folder, TASK_ARGS), json.dumps(task_args, indent=2) + "\n")
    runs_itself = programs["sweep"] != os.path.realpath(sys.argv[0]) or \
        os.access(programs["sweep"], os.X_OK)
    write_atomically(script, job_script(programs["sweep"], runs_itself))
    os.chmod(script, 0o755)
    what = (f"{len(tasks)} task(s) for {len(to_do)} run(s), {per_task} run(s) per task")
    if args.dry_run:
        print(f"{PROGRAM}: not submitted: {what}; to submit:\n  {shlex.join(submit_argv)}")
        return 0, None
    try:
        # sbatch --wait returns when the array has ended: no time limit of its own then.
        done = subprocess.run(submit_argv, stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=None if args.wait else 120)
    except OSError as e:
        fail(f"cannot run '{sbatch}': {e.strerror}")
    except subprocess.TimeoutExpired:
        fail("sbatch did not answer within two minutes")
    job_id = done.stdout.strip().split(";")[0] if done.stdout.strip() else None
    # Waiting, sbatch exits with the array's highest status, after printing the job id: the
    # runs that failed say so in their folders.
    if done.returncode != 0 and not (args.wait and job_id):
        print(f"{PROGRAM}: sbatch failed with status {done.returncode}: "
              f"{escaped(done.stderr.strip())}", file=sys.stderr)
        return EXIT_FAILED, None
    if job_id is None:
        print(f"{PROGRAM}: sbatch printed no job id", file=sys.stderr)
        return EXIT_FAILED, None
    write_atomically(os.path.join(folder, "job-id"), job_id + "\n")
    print(job_id, flush=True)
    print(f"{PROGRAM}: submitted job array {job_id}: {what}; files in {folder}",
          file=sys.stderr)
    return (EXIT_FAILED if done.returncode != 0 else 0), job_id
