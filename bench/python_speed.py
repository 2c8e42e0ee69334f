#!/usr/bin/python3
"""What the Python package costs beside the programs: the g200 scenario run by the quillmarsh
program and by quillmarsh.Simulation.run(), quillmarsh.run_many on 1 and on N threads, and
the cost per event of an on_packet callback.

  bench/python_speed.py [--bin-dir build] [--runs 3] [--jobs N] [--many 8]

bin-dir holds quillmarsh, quillmarsh-gen and the package (bin-dir/python). Times are the
median of --runs runs; the program is timed as a whole process, the Python run from the
Simulation's construction (the load) to the end of run(), so both include loading. run_many
runs --many copies of one scenario of 200 stations (each of about the same length, so that the
wall time of N threads is not that of a longest run) once with one thread and once with
--jobs threads. The load average is printed first: other work lowers the speed-up. Nothing is
asserted: the figures are for reading.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

# The scenario of the performance notes (docs/performance.md): 200 stations, 1,291,523 log
# lines, 7.5 million steps.
G200 = ["-n", "200", "--width", "964", "--height", "643", "--flows", "200", "--packets", "10",
        "--start", "0", "--start-spread", "50", "--interval", "1", "--hops-limit", "-1",
        "--end-time", "60", "--seed", "1"]
# Shorter runs of the same area for run_many and the callback.
SHORT = ["-n", "200", "--width", "964", "--height", "643", "--flows", "60", "--packets", "20",
         "--start", "0", "--start-spread", "5", "--interval", "0.5", "--end-time", "20",
         "--seed", "1"]


def generate(gen, options, path):
    subprocess.run([gen, "-o", path, *options], check=True)


def median_time(function, runs):
    times = []
    for _ in range(runs):
        started = time.perf_counter()
        function()
        times.append(time.perf_counter() - started)
    return statistics.median(times)


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--bin-dir", default="build", help="the build folder (default: %(default)s)")
    p.add_argument("--runs", type=int, default=3, help="runs per figure (default: %(default)s)")
    p.add_argument("--jobs", type=int, default=min(8, os.cpu_count() or 1),
                   help="threads of the parallel run_many (default: %(default)s)")
    p.add_argument("--many", type=int, default=8,
                   help="scenarios run_many runs (default: %(default)s)")
    args = p.parse_args(argv)
    bin_dir = os.path.abspath(args.bin_dir)
    sys.path.insert(0, os.path.join(bin_dir, "python"))
    import quillmarsh  # noqa: E402  (from the build folder named above)

    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores; median of "
          f"{args.runs} runs")
    with tempfile.TemporaryDirectory(prefix="quillmarsh-python-speed.") as folder:
        g200 = os.path.join(folder, "g200.txt")
        short = os.path.join(folder, "short.txt")
        generate(os.path.join(bin_dir, "quillmarsh-gen"), G200, g200)
        generate(os.path.join(bin_dir, "quillmarsh-gen"), SHORT, short)

        program = os.path.join(bin_dir, "quillmarsh")
        wall_program = median_time(lambda: subprocess.run(
            [program, "-i", g200], stdout=subprocess.DEVNULL, check=True), args.runs)

        def python_run():
            with quillmarsh.Simulation(g200) as sim:
                sim.run()

        wall_python = median_time(python_run, args.runs)
        print(f"g200, quillmarsh program        {wall_program:8.2f} s")
        print(f"g200, Simulation.run()          {wall_python:8.2f} s  "
              f"({100.0 * (wall_python / wall_program - 1.0):+.1f} % of the program's time)")

        scenarios = [short] * args.many
        one = median_time(lambda: quillmarsh.run_many(scenarios, jobs=1), args.runs)
        many = median_time(lambda: quillmarsh.run_many(scenarios, jobs=args.jobs), args.runs)
        print(f"run_many, {args.many} runs, 1 thread    {one:8.2f} s")
        print(f"run_many, {args.many} runs, {args.jobs} threads  {many:8.2f} s  "
              f"(speed-up {one / many:.2f} over 1 thread)")

        def run_short(callback):
            with quillmarsh.Simulation(short) as sim:
                count = [0]
                if callback:
                    def counted(event):
                        count[0] += 1
                    sim.on_packet(counted)
                sim.run()
                return count[0]

        events = run_short(True)
        without = median_time(lambda: run_short(False), args.runs)
        with_callback = median_time(lambda: run_short(True), args.runs)
        print(f"on_packet: {events} events, {without:.3f} s without a callback, "
              f"{with_callback:.3f} s with one: "
              f"{1e6 * (with_callback - without) / max(events, 1):.2f} us per event")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
