#!/usr/bin/env python3
"""Side-by-side timing of two quillmarsh builds on the same scenarios, with a byte-identity check.

Every scenario is generated once with quillmarsh-gen; then the two builds run it alternately and
each suite prints one Markdown table (docs/performance.md) with the figures of both builds and
whether standard output, exit status and log were the same bytes. Nothing is asserted on times;
a difference in bytes makes the exit status 1. A run still going after --timeout seconds is
stopped and shown as "> T"; the density table then shows how far its log got (the lines written
and the simulated time of the last one).

Suites (--suite, comma-separated, or "all"):
  growth   growing station counts at constant density with traffic in proportion, in three
           variants (static, moving with leaving stations, a path loss trace); runs with -l
  density  200, 800, 3200 and 12,800 stations (and 51,200 with --density-large) at constant
           density with a fixed number of flows, each scenario run to its end time of 60 s and
           cut to 8 s (--density-end-times): wall time per log event (without -l), that cost
           over the smallest size's on the same simulated phase, and peak memory per station
  load     loading: 100,000 and 1,000,000 stations without traffic, and one flow of 1,000,000
           packets whose first packet is due after the end time; the run ends at once
  issue    the two 200-station scenarios of 60 simulated seconds: 200 flows of 10 packets (with
           and without -l) and 2000 flows of one packet (about 2.4 million log lines)

  bench/compare.py --old OLD/quillmarsh --new NEW/quillmarsh --gen NEW/quillmarsh-gen \\
      [--suite all] [--runs 3] [--timeout 300]

Peak memory comes from /usr/bin/time -v (Debian package "time"); without it the columns show
"n/a". Wall times include process start and loading the files.
"""

import argparse
import hashlib
import math
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

from timed_run import TIME_PROGRAM, timed_run

RANGE = 100.0  # radio range under the default parameters: sqrt(2000 / 0.2)
SUITES = ("growth", "density", "load", "issue")
# A configuration whose first run takes longer than this runs only once.
LONG_RUN = 10.0

# The first scenario of the issue, and the second one: the same area and end time with 2000
# flows of one packet each, which floods the network about 2.4 million log events' worth.
ISSUE_SCENARIOS = (
    ("200 flows x 10 packets", ["-n", "200", "--width", "964", "--height", "643", "--flows",
                                "200", "--packets", "10", "--start", "0", "--start-spread", "50",
                                "--interval", "1", "--hops-limit", "-1", "--end-time", "60",
                                "--seed", "1"]),
    ("2000 flows x 1 packet", ["-n", "200", "--width", "964", "--height", "643", "--flows",
                               "2000", "--packets", "1", "--start", "0", "--start-spread", "50",
                               "--hops-limit", "-1", "--end-time", "60", "--seed", "1"]),
)


class Run:
    """One finished (or stopped) run of a binary. A stopped run with -l keeps how far its log
    got: reached is (lines written, simulated time of the last whole line) or None."""

    def __init__(self, wall, status, out, log_digest, log_lines, peak_kib, timed_out,
                 reached=None):
        self.wall = wall
        self.status = status
        self.out = out
        self.log_digest = log_digest
        self.log_lines = log_lines
        self.peak_kib = peak_kib
        self.timed_out = timed_out
        self.reached = reached

    def result(self):
        return (self.status, self.out, self.log_digest)


def digest_file(path):
    """SHA-256 and line count of a file, read in blocks (logs reach hundreds of MB)."""
    sha = hashlib.sha256()
    lines = 0
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            sha.update(block)
            lines += block.count(b"\n")
    return sha.hexdigest(), lines


def log_reached(path):
    """Lines of a partly written log (the header included) and the time field of its last whole
    line, or None when the file is missing; the program buffers its log, so both are at least
    what the run had reached."""
    if not os.path.exists(path):
        return None
    lines = 0
    last = b""
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            lines += block.count(b"\n")
            last = (last + block)[-4096:]
    whole = last[:last.rfind(b"\n")] if b"\n" in last else b""
    line = whole[whole.rfind(b"\n") + 1:]
    try:
        time_reached = float(line.split(b",", 1)[0])
    except ValueError:  # the header alone
        time_reached = None
    return lines, time_reached


def run(binary, scenario, pathloss, log, timeout, work):
    args = [binary, "-i", scenario]
    if pathloss:
        args += ["-p", pathloss]
    if log:
        args += ["-l", log]
        if os.path.exists(log):
            os.remove(log)
    done = timed_run(args, timeout, work)
    if done.stopped:
        reached = log_reached(log) if log else None
        if log and os.path.exists(log):
            os.remove(log)
        return Run(done.wall, None, None, None, None, None, True, reached)
    out, peak = done.stdout, done.peak_kib
    log_digest, log_lines = (None, None)
    if log and os.path.exists(log):
        log_digest, log_lines = digest_file(log)
        os.remove(log)
    return Run(done.wall, done.returncode, out, log_digest, log_lines, peak, False)


class Measure:
    """Median wall time and largest peak of up to --runs runs of one binary on one scenario."""

    def __init__(self, runs):
        self.runs = runs
        self.check = None  # the run with -l that gave the bytes

    @property
    def timed_out(self):
        return any(r.timed_out for r in self.runs)

    @property
    def wall(self):
        return statistics.median(r.wall for r in self.runs)

    @property
    def peak_kib(self):
        peaks = [r.peak_kib for r in self.runs]
        return None if None in peaks or not peaks else max(peaks)


def measure(args, binary, scenario, pathloss, log, work, runs):
    """Adds runs to the given ones up to --runs, unless one was stopped or was long."""
    while len(runs) < args.runs and not any(r.timed_out or r.wall > LONG_RUN for r in runs):
        runs.append(run(binary, scenario, pathloss, log, args.timeout, work))
    return Measure(runs)


def compare_scenario(args, scenario, pathloss, work, timed_log):
    """Runs both builds once each with -l for the bytes (and the log's line count), then up to
    --runs timed runs each, with -l when timed_log (the first run counts among them then).
    Gives (old, new, same, log events); same is None when a run was stopped."""
    log = os.path.join(work, "log.csv")
    checks = {}
    for which in ("old", "new"):
        checks[which] = run(getattr(args, which), scenario, pathloss, log, args.timeout, work)
    if checks["old"].timed_out or checks["new"].timed_out:
        same = None
    else:
        same = checks["old"].result() == checks["new"].result()
    lines = next((c.log_lines for c in (checks["new"], checks["old"]) if c.log_lines), None)
    measures = {}
    for which in ("old", "new"):
        first = [checks[which]] if timed_log or checks[which].timed_out else []
        measures[which] = measure(args, getattr(args, which), scenario, pathloss,
                                  log if timed_log else None, work, first)
    events = None if lines is None else lines - 1  # the header line
    old, new = measures["old"], measures["new"]
    old.check, new.check = checks["old"], checks["new"]
    return old, new, same, events


def generate(args, scenario, options, pathloss=None):
    command = [args.gen, "-o", scenario] + options
    if pathloss:
        command += ["-p", pathloss]
    started = time.perf_counter()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    return time.perf_counter() - started


def neighbours_in(scenario):
    """Mean number of other stations within the radio range, from the start positions."""
    with open(scenario) as f:
        numbers = f.read().split()
    count = int(numbers[2])
    max_loss, factor = float(numbers[3]), float(numbers[4])
    radius = math.sqrt(max_loss / factor)
    base = 15  # the four header records hold 15 numbers
    points = [(float(numbers[base + 5 * i + 1]), float(numbers[base + 5 * i + 2]))
              for i in range(count)]
    cells = {}
    for x, y in points:
        cells.setdefault((int(x // radius), int(y // radius)), []).append((x, y))
    total = 0
    for x, y in points:
        cx, cy = int(x // radius), int(y // radius)
        for dx in (-1, 0, 1):
            for dy in (-1, 0, 1):
                for px, py in cells.get((cx + dx, cy + dy), ()):
                    if (px - x) ** 2 + (py - y) ** 2 <= radius * radius:
                        total += 1
    return (total - count) / count


def seconds(m):
    return "> %.0f" % m.wall if m.timed_out else "%.3f" % m.wall


def ratio(old, new):
    if old.timed_out or new.timed_out or new.wall <= 0:
        return "n/a"
    return "%.2f" % (old.wall / new.wall)


def same_text(same):
    return "n/a" if same is None else ("yes" if same else "NO")


def per_event_us(m, events):
    if m.timed_out or not events:
        return "n/a"
    return "%.2f" % (m.wall / events * 1e6)


def kib_per_station(m, stations):
    if m.timed_out or m.peak_kib is None:
        return "n/a"
    return "%.2f" % (m.peak_kib / stations)


def mib(m):
    if m.timed_out or m.peak_kib is None:
        return "n/a"
    return "%.1f" % (m.peak_kib / 1024.0)


def suite_growth(args, work):
    print("### Growing networks (runs with -l)")
    print()
    print("| stations | variant | old (s) | new (s) | old / new | same bytes |")
    print("|---:|---|---:|---:|---:|---|")
    all_same = True
    for n in args.size_list:
        side = math.sqrt(n * math.pi * RANGE * RANGE / args.neighbours)
        flows = max(1, round(n * args.flows_per_station))
        for variant in args.variant_list:
            scenario = os.path.join(work, "%s_%d.txt" % (variant, n))
            pathloss = os.path.join(work, "%s_%d.pl" % (variant, n)) if variant == "pathloss" \
                else None
            options = ["--seed", "1", "-n", str(n), "--width", "%.3f" % side, "--height",
                       "%.3f" % side, "--flows", str(flows), "--packets", "3", "--start", "0.5",
                       "--start-spread", "%.3f" % (args.end_time / 2), "--interval", "0.5",
                       "--end-time", "%.3f" % args.end_time]
            if variant == "moving":
                options += ["--motion", "moving", "--leave-share", "0.1"]
            if pathloss:
                options += ["--frame-interval", "1"]
            generate(args, scenario, options, pathloss)
            old, new, same, _ = compare_scenario(args, scenario, pathloss, work, True)
            all_same &= same is not False
            print("| %d | %s | %s | %s | %s | %s |" % (n, variant, seconds(old), seconds(new),
                                                      ratio(old, new), same_text(same)),
                  flush=True)
    print()
    return all_same


def density_scenario(args, n, work):
    """Generates the density scenario of n stations up to the longest end time and writes one
    copy per end time with only the end time changed (the last field of the fourth line), so
    that every end time cuts the same run. Gives the paths by end time, and width and height."""
    area = n * math.pi * RANGE * RANGE / args.density_neighbours
    width, height = math.sqrt(area * 1.5), math.sqrt(area / 1.5)
    full = os.path.join(work, "density_%d.txt" % n)
    generate(args, full, ["--seed", "1", "-n", str(n), "--width", "%.3f" % width, "--height",
                          "%.3f" % height, "--flows", str(args.density_flows), "--packets", "2",
                          "--start", "0.5", "--start-spread", "2", "--interval", "1",
                          "--hops-limit", "-1", "--end-time",
                          "%g" % max(args.density_end_time_list)])
    with open(full) as f:
        lines = f.read().split("\n")
    fields = lines[3].split(" ")
    paths = {}
    for end in args.density_end_time_list:
        path = os.path.join(work, "density_%d_%gs.txt" % (n, end))
        fields[-1] = "%.6f" % end
        with open(path, "w") as f:
            f.write("\n".join(lines[:3] + [" ".join(fields)] + lines[4:]))
        paths[end] = path
    os.remove(full)
    return paths, width, height


def reached_text(m):
    """The wall time, and for a stopped run how far its log got: "> T (L lines, to X s)"."""
    reached = m.check.reached if m.check is not None else None
    if reached is None:
        return seconds(m)
    lines, at = reached
    return "%s (%d lines%s)" % (seconds(m), max(lines - 1, 0),
                               "" if at is None else ", to %.1f s" % at)


def us_per_event(m, events):
    return None if m.timed_out or not events else m.wall / events * 1e6


def cost_ratio(cost, base):
    return "n/a" if cost is None or not base else "%.2f" % (cost / base)


def suite_density(args, work):
    print("### Cost per log event at constant density, %d flows (runs without -l)"
          % args.density_flows)
    print()
    print("The same scenario of each size is run to each end time; × base is the cost per log "
          "event over that of %d stations at the same end time." % args.density_size_list[0])
    print()
    print("| stations | end time | area | neighbours | log lines | old (s) | new (s) | "
          "old µs/event | new µs/event | old × base | new × base | old KiB/station | "
          "new KiB/station | same bytes |")
    print("|---:|---:|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---|")
    all_same = True
    scenarios = {}
    for n in args.density_size_list:
        scenarios[n] = density_scenario(args, n, work)
    for end in args.density_end_time_list:
        base = {}
        for n in args.density_size_list:
            paths, width, height = scenarios[n]
            scenario = paths[end]
            old, new, same, events = compare_scenario(args, scenario, None, work, False)
            all_same &= same is not False
            costs = {"old": us_per_event(old, events), "new": us_per_event(new, events)}
            if n == args.density_size_list[0]:
                base = costs
            print("| %d | %g s | %.0f × %.0f | %.1f | %s | %s | %s | %s | %s | %s | %s | %s | "
                  "%s | %s |" % (
                      n, end, width, height, neighbours_in(scenario),
                      events if events else "n/a", reached_text(old), reached_text(new),
                      per_event_us(old, events), per_event_us(new, events),
                      cost_ratio(costs["old"], base.get("old")),
                      cost_ratio(costs["new"], base.get("new")),
                      kib_per_station(old, n), kib_per_station(new, n), same_text(same)),
                  flush=True)
            os.remove(scenario)
    print()
    return all_same


def suite_load(args, work):
    print("### Loading (the run ends at once)")
    print()
    print("| scenario | generated in (s) | old (s) | new (s) | old / new | old peak (MiB) | "
          "new peak (MiB) | new KiB/station | same bytes |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---|")
    cases = []
    for n in args.load_station_counts:
        side = math.sqrt(n * math.pi * RANGE * RANGE / 9.0)
        cases.append((n, "%d stations, no traffic" % n,
                      ["-n", str(n), "--width", "%.0f" % side, "--height", "%.0f" % side,
                       "--flows", "0", "--end-time", "1"]))
    cases.append((2, "1 flow of %d packets, 2 stations" % args.load_packets,
                  ["-n", "2", "--width", "100", "--height", "100", "--flows", "1", "--packets",
                   str(args.load_packets), "--start", "10", "--interval", "0.001", "--end-time",
                   "1"]))
    all_same = True
    for k, (stations, label, options) in enumerate(cases):
        scenario = os.path.join(work, "load_%d.txt" % k)
        made = generate(args, scenario, ["--seed", "1"] + options)
        # Without events the log is its header line alone: the check run is a timed run too.
        old, new, same, _ = compare_scenario(args, scenario, None, work, True)
        all_same &= same is not False
        print("| %s | %.2f | %s | %s | %s | %s | %s | %s | %s |" % (
            label, made, seconds(old), seconds(new), ratio(old, new), mib(old), mib(new),
            kib_per_station(new, stations) if stations > 2 else "n/a", same_text(same)),
            flush=True)
        os.remove(scenario)
    print()
    return all_same


def suite_issue(args, work):
    print("### The 200-station scenarios of 60 s")
    print()
    print("| scenario | neighbours | -l | log lines | old (s) | new (s) | old / new | "
          "new peak (MiB) | same bytes |")
    print("|---|---:|---|---:|---:|---:|---:|---:|---|")
    all_same = True
    for k, (label, options) in enumerate(ISSUE_SCENARIOS):
        scenario = os.path.join(work, "issue_%d.txt" % k)
        if args.smoke:  # the same options, but 2 simulated seconds
            options = options[:options.index("--end-time")] + ["--end-time", "2"]
        generate(args, scenario, options)
        neighbours = neighbours_in(scenario)
        variants = (True, False) if k == 0 else (False,)
        for with_log in variants:
            old, new, same, events = compare_scenario(args, scenario, None, work, with_log)
            all_same &= same is not False
            print("| %s | %.1f | %s | %s | %s | %s | %s | %s | %s |" % (
                label, neighbours, "yes" if with_log else "no", events if events else "n/a",
                seconds(old), seconds(new), ratio(old, new), mib(new), same_text(same)),
                flush=True)
    print()
    return all_same


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                formatter_class=argparse.RawDescriptionHelpFormatter,
                                epilog=__doc__.split("\n\n", 1)[1])
    p.add_argument("--old", required=True, help="quillmarsh before the change")
    p.add_argument("--new", required=True, help="quillmarsh after the change")
    p.add_argument("--gen", required=True, help="quillmarsh-gen")
    p.add_argument("--suite", default="growth",
                   help="comma-separated suites (%s) or all (default: %%(default)s)"
                        % ", ".join(SUITES))
    p.add_argument("--runs", type=int, default=3,
                   help="timed runs of each build; the table shows the median (default: 3)")
    p.add_argument("--timeout", type=float, default=300.0,
                   help="seconds after which one run is stopped (default: %(default)s)")
    p.add_argument("--sizes", default="50,100,200,400,800,1600", help="growth: station counts")
    p.add_argument("--variants", default="static,moving,pathloss", help="growth: variants")
    p.add_argument("--neighbours", type=float, default=8.0,
                   help="growth: mean number of stations within range of a station")
    p.add_argument("--flows-per-station", type=float, default=0.25, help="growth: traffic")
    p.add_argument("--end-time", type=float, default=5.0, help="growth: simulated seconds")
    p.add_argument("--density-sizes", default="200,800,3200,12800",
                   help="density: station counts (default: %(default)s)")
    p.add_argument("--density-large", action="store_true",
                   help="density: add 51,200 stations to the sizes (minutes a run)")
    p.add_argument("--density-end-times", default="60,8",
                   help="density: simulated seconds, one run of each scenario per value "
                        "(default: %(default)s)")
    p.add_argument("--density-flows", type=int, default=8,
                   help="density: flows of 2 packets between random pairs (default: 8)")
    p.add_argument("--density-neighbours", type=float, default=9.0,
                   help="density: stations within range of a station (default: 9)")
    p.add_argument("--work-dir", help="keep the scenarios here (default: a temporary folder, "
                                      "removed at the end)")
    p.add_argument("--smoke", action="store_true",
                   help="a seconds-long check of the script: every suite on small scenarios, "
                        "one run each")
    args = p.parse_args(argv)
    args.load_station_counts = (100000, 1000000)
    args.load_packets = 1000000
    if args.smoke:
        args.runs = 1
        args.sizes = "20"
        args.variants = "static,pathloss"
        args.density_sizes = "20,40"
        args.density_end_times = "8,2"
        args.density_large = False
        args.load_station_counts = (1000, 5000)
        args.load_packets = 10000
    suites = SUITES if args.suite == "all" else [s for s in args.suite.split(",") if s]
    for s in suites:
        if s not in SUITES:
            p.error("unknown suite '%s' (choose from %s or all)" % (s, ", ".join(SUITES)))
    if args.runs < 1:
        p.error("--runs must be at least 1")
    args.size_list = [int(s) for s in args.sizes.split(",") if s]
    args.variant_list = [v for v in args.variants.split(",") if v]
    args.density_size_list = [int(s) for s in args.density_sizes.split(",") if s]
    if args.density_large and 51200 not in args.density_size_list:
        args.density_size_list.append(51200)
    try:
        args.density_end_time_list = [float(s) for s in args.density_end_times.split(",") if s]
    except ValueError:
        p.error("--density-end-times takes comma-separated numbers")
    if not args.density_size_list or not args.density_end_time_list or \
            min(args.density_end_time_list) <= 0:
        p.error("the density suite needs station counts and positive end times")
    if not os.access(TIME_PROGRAM, os.X_OK):
        print("note: %s not found (install the Debian package 'time'); peak memory is not "
              "measured" % TIME_PROGRAM, file=sys.stderr)

    work = args.work_dir or tempfile.mkdtemp(prefix="quillmarsh-compare.")
    os.makedirs(work, exist_ok=True)
    print("old: %s; new: %s; %d timed run(s) per build (median), runs stopped after %g s"
          % (args.old, args.new, args.runs, args.timeout))
    print()
    all_same = True
    try:
        for s in suites:
            all_same &= globals()["suite_" + s](args, work)
    finally:
        if not args.work_dir:
            shutil.rmtree(work, ignore_errors=True)
    return 0 if all_same else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
