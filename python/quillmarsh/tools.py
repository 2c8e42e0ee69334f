"""quillmarsh-gen and quillmarsh-run as quillmarsh-sweep finds and asks them: where they are,
the options and parameters they list (--list-options, --list-parameters), and their --check of
a study's values."""

import os
import re
import shutil
import subprocess
import sys

from .inputs import PROGRAM, escaped, fail

CHECK_ARGS_MAX = 64 * 1024  # bytes of options in one --check call, well under ARG_MAX


def find_tool(name, given, env_name):
    """The program to run: the option, the environment variable, the program beside this
    script (the installed layout and the build folder), then PATH."""
    if given:
        path = given
    elif os.environ.get(env_name):
        path = os.environ[env_name]
    else:
        here = os.path.dirname(os.path.realpath(sys.argv[0]))
        beside = os.path.join(here, name)
        path = beside if os.access(beside, os.X_OK) else shutil.which(name)
        if path is None:
            fail(f"cannot find {name}: not beside {PROGRAM} nor on PATH; "
                 f"name it with --{name.split('-')[-1]} or {env_name}")
    if not (os.path.isfile(path) and os.access(path, os.X_OK)):
        fail(f"{name} '{path}' is not an executable file")
    return os.path.abspath(path)


def tool_output(path, *args):
    try:
        done = subprocess.run([path, *args], stdin=subprocess.DEVNULL, capture_output=True,
                              text=True, timeout=60)
    except OSError as e:
        fail(f"cannot run '{path}': {e.strerror}")
    except subprocess.TimeoutExpired:
        fail(f"'{path} {' '.join(args)}' did not answer within a minute")
    if done.returncode != 0:
        fail(f"'{path} {' '.join(args)}' failed with status {done.returncode}: "
             f"{done.stderr.strip()}")
    return done.stdout


class OptionSpec:
    """What one option of a tool takes: kind is flag, path (a file it reads), output (a file it
    writes), seed, int, real, choice or text; default is the listed default of a choice."""

    def __init__(self, kind, low=None, high=None, low_exclusive=False, choices=(),
                 default=None):
        self.kind = kind
        self.low = low
        self.high = high
        self.low_exclusive = low_exclusive
        self.choices = choices
        self.default = default


def listed_number(text, kind):
    """A bound as a listing writes it: digits, or any form of a double ("2e+09")."""
    if kind == "real":
        return float(text)
    try:
        return int(text)
    except ValueError:
        return int(float(text))


def listed_options(text):
    """The options of a listing as quillmarsh-gen --list-options and quillmarsh-run
    --list-options (and --list-parameters) print it: lines of NAME TYPE and, by TYPE, LOW HIGH
    DEFAULT (int, seed, real; LOW may start with '>', which excludes the bound) or NAMES
    DEFAULT (choice, the names joined by '|'); a TYPE this sweep does not know takes any
    value, which the program's --check then judges."""
    options = {}
    for line in text.splitlines():
        words = line.split()
        if len(words) < 2:
            continue
        name, kind = words[0], words[1]
        if kind in ("int", "seed", "real") and len(words) >= 4:
            options[name] = OptionSpec(kind, listed_number(words[2].lstrip(">"), kind),
                                       listed_number(words[3], kind), words[2].startswith(">"))
        elif kind == "choice" and len(words) >= 3:
            options[name] = OptionSpec(kind, choices=tuple(words[2].split("|")),
                                       default=words[3] if len(words) >= 4 else None)
        else:
            options[name] = OptionSpec(kind)
    return options


def generator_options(gen):
    """The generator's options, from the generator itself."""
    options = listed_options(tool_output(gen, "--list-options"))
    if "stations" not in options:
        fail(f"'{gen} --list-options' lists no options; is it quillmarsh-gen?")
    return options


def run_options(run):
    """quillmarsh-run's options, from quillmarsh-run --list-options: the files it reads are
    of kind path, those it writes of kind output."""
    options = listed_options(tool_output(run, "--list-options"))
    if "summary" not in options:
        fail(f"'{run} --list-options' lists no --summary option; is it quillmarsh-run?")
    return options


def run_parameters(run):
    """The header parameters that quillmarsh-run takes with --set, from quillmarsh-run
    --list-parameters: the same kind of listing, with the values in file form."""
    parameters = listed_options(tool_output(run, "--list-parameters"))
    if not parameters:
        fail(f"'{run} --list-parameters' lists no parameters")
    return parameters


class Tools:
    """The two programs a sweep runs, and what they list: their options and quillmarsh-run's
    header parameters."""

    def __init__(self, args):
        self.gen = find_tool("quillmarsh-gen", args.gen, "QUILLMARSH_GEN")
        self.run = find_tool("quillmarsh-run", args.run, "QUILLMARSH_RUN")
        self.gen_options = generator_options(self.gen)
        self.run_options = run_options(self.run)
        self.parameters = run_parameters(self.run)
        # --check parses and checks options as a run would, writing nothing; a program that
        # lists no --check leaves the values to the checks of the listings alone.
        self.gen_checks = "check" in self.gen_options
        self.run_checks = "check" in self.run_options


def checked_by_tool(path, program, groups):
    """Has the program check every value with --check, as repeated options: groups are the
    study's keys in file order, each with the options of its values. The first line of the
    program's complaint is reported under the key that it names first (as --KEY, or KEY= for
    a --set), else under the first key whose options, added to those of the keys before it,
    make the check fail.

    Each check sees the last occurrence of every option, which is a point of the study, so the
    checks of options against each other refuse only a study that holds a run that would fail.
    When the options are too long for one command line, each key's values are checked in parts
    of their own, and the last values of all the keys together."""
    size = sum(len(a) + 1 for _, options in groups for a in options)
    if size <= CHECK_ARGS_MAX:
        calls = [groups]
    else:
        calls = []
        for key, options in groups:
            part, part_size = [], 0
            for i in range(0, len(options), 2):
                pair = options[i:i + 2]
                part_size += sum(len(a) + 1 for a in pair)
                part += pair
                if part_size > CHECK_ARGS_MAX:
                    calls.append([(key, part)])
                    part, part_size = [], 0
            if part:
                calls.append([(key, part)])
        calls.append([(key, options[-2:]) for key, options in groups])
    for call in calls:
        complaint = tool_complaint(path, program, call)
        if complaint is None:
            continue
        named = []
        for key, _ in call:
            section, name = key.split(".", 1)
            word = (f"(?<!\\w){re.escape(name)}=" if section == "set" else
                    f"--{re.escape(name)}(?![\\w-])")
            match = re.search(word, complaint)
            if match:
                named.append((match.start(), key))
        if named:
            fail(f"{min(named)[1]}: {complaint}")
        for n in range(1, len(call)):
            first = tool_complaint(path, program, call[:n])
            if first is not None:
                fail(f"{call[n - 1][0]}: {first}")
        fail(f"{call[-1][0]}: {complaint}")


def tool_complaint(path, program, groups):
    """None when PROGRAM --check takes the options of groups, else the first line it wrote."""
    argv = [path, "--check"] + [a for _, options in groups for a in options]
    try:
        done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=60)
    except OSError as e:
        fail(f"cannot run '{path}': {e.strerror}")
    except subprocess.TimeoutExpired:
        fail(f"'{path} --check' did not answer within a minute")
    if done.returncode == 0:
        return None
    lines = done.stderr.decode("utf-8", "replace").strip().splitlines()
    return escaped(lines[0]) if lines else f"{program} --check exited with status {done.returncode}"
