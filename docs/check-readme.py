#!/usr/bin/env python3
"""Runs the README's commands that use a build folder and fails when one of them fails.

Every code line of README.md that starts with ./build/ or PYTHONPATH=build/python is run with
bash from the repository root, in the README's order, with the build folder given instead of
build/ and a scratch folder instead of /tmp/, so that a later command reads what an earlier
one wrote, as on the user's machine. Left out: the lines that install, set up or build (the
fresh machine's commands, whose last part is run on its own), and the parameter study, which
makes a hundred runs inside examples/.

  docs/check-readme.py BUILD_DIR
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
STARTS = ("./build/", "PYTHONPATH=build/python ")
LEFT_OUT = ("quillmarsh-sweep", "examples/study-retry/")


def readme_commands(text):
    """The README's code lines that use the build folder, each command of an && chain on its own
    when the chain starts with the fresh machine's set-up."""
    commands = []
    for line in text.splitlines():
        if not line.startswith("    "):
            continue
        parts = [part.strip() for part in line.split("&&")]
        # A fresh machine's line: its part that uses the build folder, once built.
        parts = [part for part in parts if part.startswith(STARTS)]
        if parts and not any(word in line for word in LEFT_OUT):
            commands.append(" && ".join(parts))
    return commands


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__.strip().splitlines()[-1].strip())
    build = os.path.abspath(argv[1])
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        commands = readme_commands(f.read())
    work = tempfile.mkdtemp(prefix="quillmarsh-readme.")
    failed = 0
    try:
        for command in commands:
            local = command.replace("/tmp/", work + "/")
            local = re.sub(r"(?<![\w/.])\./build/", build + "/", local)
            local = local.replace("PYTHONPATH=build/python", "PYTHONPATH=" + build + "/python")
            result = subprocess.run(["bash", "-c", local], cwd=ROOT, capture_output=True,
                                    text=True, check=False)
            if result.returncode != 0:
                failed = 1
                print(f"FAIL (exit status {result.returncode}): {command}\n{result.stdout}"
                      f"{result.stderr}", file=sys.stderr)
            else:
                print(f"ok: {command}")
    finally:
        shutil.rmtree(work)
    if len(commands) < 6:
        print(f"FAIL: only {len(commands)} command(s) found in README.md", file=sys.stderr)
        failed = 1
    return failed


if __name__ == "__main__":
    sys.exit(main(sys.argv))
