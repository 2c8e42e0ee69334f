#!/usr/bin/env python3
"""cmake --install into a scratch prefix, then the installed package imported by Debian's
python3 from the folder it searches under /usr/local, running an installed example.

Usage: install_check.py --cmake CMAKE --build-dir DIR --site RELATIVE_SITE_FOLDER
"""

import argparse
import os
import subprocess
import sys
import tempfile
from pathlib import Path

RUN_EXAMPLE = """
import sys, quillmarsh
assert quillmarsh.__file__.startswith(sys.argv[1]), quillmarsh.__file__
with quillmarsh.Simulation(sys.argv[2]) as sim:
    sim.run()
    print(sim.summary()["scheduling"]["delivered"]["count"])
"""


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--site", required=True)
    args = parser.parse_args()

    # The folder under /usr/local that this python searches, relative to the prefix.
    local = [p for p in sys.path if p.startswith("/usr/local/lib/") and "dist-packages" in p]
    if local and os.path.relpath(local[0], "/usr/local") != args.site:
        print(f"the package goes to {args.site}, but this python searches {local[0]}")
        return 1
    with tempfile.TemporaryDirectory() as prefix:
        subprocess.run([args.cmake, "--install", args.build_dir, "--prefix", prefix],
                       check=True, stdout=subprocess.DEVNULL)
        site = Path(prefix) / args.site
        example = Path(prefix) / "share" / "doc" / "quillmarsh" / "examples" / "chain.txt"
        environment = dict(os.environ, PYTHONPATH=str(site), PYTHONDONTWRITEBYTECODE="1")
        result = subprocess.run([sys.executable, "-c", RUN_EXAMPLE, str(site), str(example)],
                                env=environment, cwd=prefix, capture_output=True, text=True)
        if result.returncode != 0 or result.stdout.strip() != "4":
            print(result.stdout + result.stderr)
            return 1
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
