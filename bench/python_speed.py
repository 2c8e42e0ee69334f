#!/usr/bin/python3
"""What the Python package costs beside the programs: the g200 scenario run by the quillmarsh
program, by quillmarsh-run and by quillmarsh.Simulation.run(), quillmarsh.run_many on 1 and on
N threads beside N quillmarsh-run processes, and the cost per event of an on_packet callback.

  bench/python_speed.py [--bin-dir build] [--runs 3] [--jobs N] [--many M]
  taskset -c 0-7 bench/python_speed.py ...    # on 8 given cores

bin-dir holds quillmarsh, quillmarsh-run, quillmarsh-gen and the package (bin-dir/python).
The variants of a figure run in turn, --runs times, and each shows the shortest and the median
of its times: on a shared machine other work only ever adds time, so the shortest is the
closest to the cost, and since the variants take turns their medians saw the same load. The
program is timed as a whole process, the Python run from the Simulation's construction (the
load) to the end of run(), so both include loading.

run_many runs --many runs (default 3 x jobs) of one scenario of 200 stations, each of about the
same length: with several runs per thread a thread that finishes early takes the next one,
so that the wall time is not that of one slow run. It runs them once with one thread and once
with --jobs threads (default: 8, or fewer when the process may use fewer cores, as under
taskset), and then as that many quillmarsh-run processes at a time: what the machine itself
gives to as many independent runs at once, whose ratio to one run at a time is the most the
threads can reach. "Runs in progress" is the sum of the runs' own times (wall_time_s of their
summaries) over the wall time: the number of threads while every one of them simulates, less
when threads wait (for the interpreter's lock, or idle once the last runs are handed out).

The callback figure compares CPU times, of the same scenario without and with a callback that
counts the events. The load average and the cores are printed first. Nothing is asserted: the
figures are for reading.
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

# The scenario of the performance notes (docs/performance.md): 200 stations, 1,291,523 log
# lines, 7.5 million steps.
G200 = ["-n", "200", "--width", "964", "--height", "643", "--flows", "200", "--packets", "10",
        "--start", "0", "--start-spread", "50", "--interval", "1", "--hops-limit", "-1",
        "--end-time", "60", "--seed", "1"]
# Shorter runs of the same area for run_many and the callback: about 1.1 million steps and
# 190,000 log lines, a second or two each.
SHORT = ["-n", "200", "--width", "964", "--height", "643", "--flows", "60", "--packets", "20",
         "--start", "0", "--start-spread", "5", "--interval", "0.5", "--end-time", "10",
         "--seed", "1"]


def generate(gen, options, path):
    subprocess.run([gen, "-o", path, *options], check=True)


def usable_cores():
    try:
        return len(os.sched_getaffinity(0))
    except AttributeError:
        return os.cpu_count() or 1


def timed(function, clock=time.perf_counter):
    started = clock()
    result = function()
    return clock() - started, result


def compare(variants, runs, clock=time.perf_counter):
    """The times of each variant (name -> function), the variants run in turn runs times."""
    times = {name: [] for name in variants}
    for _ in range(runs):
        for name, function in variants.items():
            times[name].append(timed(function, clock)[0])
    return times


def shown(times):
    return f"{min(times):8.2f} s shortest, {statistics.median(times):8.2f} s median"


def run_processes(program, scenarios, jobs):
    """The scenarios as quillmarsh-run processes, jobs at a time."""
    def run_one(scenario):
        subprocess.run([program, scenario], stdout=subprocess.DEVNULL, check=True)

    with ThreadPoolExecutor(max_workers=jobs) as pool:
        list(pool.map(run_one, scenarios))


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--bin-dir", default="build", help="the build folder (default: %(default)s)")
    p.add_argument("--runs", type=int, default=3, help="runs per figure (default: %(default)s)")
    p.add_argument("--jobs", type=int, default=min(8, usable_cores()),
                   help="threads of the parallel run_many (default: %(default)s)")
    p.add_argument("--many", type=int, default=None,
                   help="runs of each run_many (default: 3 x jobs)")
    args = p.parse_args(argv)
    many = args.many or 3 * args.jobs
    bin_dir = os.path.abspath(args.bin_dir)
    sys.path.insert(0, os.path.join(bin_dir, "python"))
    import quillmarsh  # noqa: E402  (from the build folder named above)

    print(f"load average {os.getloadavg()[0]:.1f}; {usable_cores()} of {os.cpu_count()} cores "
          f"usable; {args.runs} runs per figure")
    with tempfile.TemporaryDirectory(prefix="quillmarsh-python-speed.") as folder:
        g200 = os.path.join(folder, "g200.txt")
        short = os.path.join(folder, "short.txt")
        generate(os.path.join(bin_dir, "quillmarsh-gen"), G200, g200)
        generate(os.path.join(bin_dir, "quillmarsh-gen"), SHORT, short)
        program = os.path.join(bin_dir, "quillmarsh")
        run_program = os.path.join(bin_dir, "quillmarsh-run")

        def python_run():
            with quillmarsh.Simulation(g200) as sim:
                sim.run()

        times = compare({
            "program": lambda: subprocess.run([program, "-i", g200], stdout=subprocess.DEVNULL,
                                              check=True),
            "run": lambda: subprocess.run([run_program, g200], stdout=subprocess.DEVNULL,
                                          check=True),
            "python": python_run,
        }, args.runs)
        def beside_program(name):
            shortest = 100.0 * (min(times[name]) / min(times["program"]) - 1.0)
            median = 100.0 * (statistics.median(times[name]) /
                              statistics.median(times["program"]) - 1.0)
            return f"(beside the program: {shortest:+.1f} % shortest, {median:+.1f} % median)"

        print(f"{'g200, quillmarsh program':<36}{shown(times['program'])}")
        print(f"{'g200, quillmarsh-run':<36}{shown(times['run'])}  {beside_program('run')}")
        print(f"{'g200, Simulation.run()':<36}{shown(times['python'])}  "
              f"{beside_program('python')}")

        scenarios = [short] * many
        in_progress = {}

        def threads(jobs):
            wall, summaries = timed(lambda: quillmarsh.run_many(scenarios, jobs=jobs))
            in_progress.setdefault(jobs, []).append(
                sum(s["wall_time_s"] for s in summaries) / wall)

        times = compare({
            "one": lambda: threads(1),
            "many": lambda: threads(args.jobs),
            "processes": lambda: run_processes(run_program, scenarios, args.jobs),
        }, args.runs)
        one, parallel, processes = (min(times[n]) for n in ("one", "many", "processes"))
        print(f"{f'run_many, {many} runs, 1 thread':<36}{shown(times['one'])}")
        speed_up = statistics.median(times["one"]) / statistics.median(times["many"])
        print(f"{f'run_many, {many} runs, {args.jobs} threads':<36}{shown(times['many'])}  "
              f"(speed-up {one / parallel:.2f} shortest, {speed_up:.2f} median; runs in progress "
              f"{statistics.median(in_progress[args.jobs]):.2f})")
        label = f"quillmarsh-run, {many} runs, {args.jobs} at a time"
        print(f"{label:<36}{shown(times['processes'])}  "
              f"({one / processes:.2f} times the 1-thread run_many, shortest)")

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
        times = compare({"without": lambda: run_short(False), "with": lambda: run_short(True)},
                        args.runs, clock=time.process_time)
        without, with_callback = min(times["without"]), min(times["with"])
        print(f"on_packet: {events} events; CPU time {without:.3f} s without a callback, "
              f"{with_callback:.3f} s with one (shortest of {args.runs}): "
              f"{1e6 * (with_callback - without) / max(events, 1):.2f} us per event")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
