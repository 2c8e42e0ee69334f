#!/usr/bin/env python3
"""Operations per log event on the density scenarios of bench/compare.py, side by side by size.

Generates the density scenario of each station count exactly as compare.py does (generated to
60 s, then cut to --end-time), runs quillmarsh-op-counts on each and prints one Markdown table:
every count the program takes through the library's hooks, per log event, one column per size.
Nothing is timed; the counts are the same on every machine.

  bench/op_counts.py --bin-dir BUILD [--sizes 200,12800] [--end-time 8]
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import types

import compare


def counts_of(binary, scenario):
    """Runs quillmarsh-op-counts; gives its first line and the rows (name, total, per event)."""
    done = subprocess.run([binary, "-i", scenario], check=True, capture_output=True, text=True)
    lines = done.stdout.splitlines()
    rows = []
    for line in lines[2:]:
        parts = line.rsplit(None, 2)
        if len(parts) == 3 and not parts[0].startswith("time-line entries"):
            rows.append((parts[0].strip(), float(parts[1]), float(parts[2])))
        else:  # a figure of its own, not per event
            name, value = line.rsplit(None, 1)
            rows.append((name.strip(), float(value), None))
    return lines[0], rows


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter,
                                epilog=__doc__.split("\n\n", 1)[1])
    p.add_argument("--bin-dir", required=True,
                   help="build folder holding quillmarsh-op-counts and quillmarsh-gen")
    p.add_argument("--sizes", default="200,12800",
                   help="station counts, comma-separated (default: %(default)s)")
    p.add_argument("--end-time", type=float, default=8.0,
                   help="simulated seconds of the cut (default: %(default)s)")
    p.add_argument("--work-dir", help="keep the scenarios here (default: a temporary folder)")
    p.add_argument("--smoke", action="store_true",
                   help="a seconds-long check of the script: 20 and 40 stations, 2 s")
    args = p.parse_args(argv)
    if args.smoke:
        args.sizes, args.end_time = "20,40", 2.0
    try:
        sizes = [int(s) for s in args.sizes.split(",") if s]
    except ValueError:
        p.error("--sizes takes comma-separated integers")
    if not sizes or min(sizes) < 2 or args.end_time <= 0:
        p.error("--sizes needs station counts of at least 2 and --end-time a positive time")
    binary = os.path.join(args.bin_dir, "quillmarsh-op-counts")
    # The density suite's own settings, so that the scenarios are the same files.
    setting = types.SimpleNamespace(gen=os.path.join(args.bin_dir, "quillmarsh-gen"),
                                    density_neighbours=9.0, density_flows=8,
                                    density_end_time_list=[60.0, args.end_time])
    work = args.work_dir or tempfile.mkdtemp(prefix="quillmarsh-op-counts.")
    os.makedirs(work, exist_ok=True)
    columns = []
    try:
        for n in sizes:
            paths, _, _ = compare.density_scenario(setting, n, work)
            first, rows = counts_of(binary, paths[args.end_time])
            for path in paths.values():
                os.remove(path)
            print("%d stations: %s" % (n, first), file=sys.stderr, flush=True)
            columns.append(rows)
    finally:
        if not args.work_dir:
            shutil.rmtree(work, ignore_errors=True)
    print("### Operations per log event, density scenarios cut to %g s" % args.end_time)
    print()
    print("| count | " + " | ".join("%d stations" % n for n in sizes) + " |")
    print("|---|" + "---:|" * len(sizes))
    for k, (name, _, _) in enumerate(columns[0]):
        cells = []
        for rows in columns:
            _, total, per_event = rows[k]
            cells.append("%.0f" % total if per_event is None or name == "log events"
                         else "%.4f" % per_event)
        print("| %s | %s |" % (name, " | ".join(cells)))
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
