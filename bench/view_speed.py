#!/usr/bin/python3
"""What a quillmarsh-view page of a large run costs: the g200 scenario (200 stations, about 1.3
million log events) run by quillmarsh-run with every output, its page written by
quillmarsh-view, then opened in headless chromium.

  bench/view_speed.py [--bin-dir build] [--runs 3] [--play 3]
  taskset -c 0,1 bench/view_speed.py ...    # on two given cores

Printed: the page's size, in all and per million events; the time quillmarsh-view takes to write
it; the time from the start of loading to the first frame drawn (the page's own clock,
performance.now(), which starts with the navigation) and to the page being ready as the
driver sees it; the frames per second while the page plays at 1x and 10x for --play seconds
each; and the time to draw one frame, which sets the frame rate at any speed (also with the
heat map on and a station's panel open, which a seek rebuilds). Each figure is
the median of --runs openings. Headless chromium draws without a screen, so its frame rate
is that of its own animation clock (60 per second at most). Nothing
is asserted: the figures are for reading.

Needs node, /usr/bin/chromium and the npm packages of apps/view/tests/browser (its setup.sh).
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

# The scenario of the performance notes (docs/performance.md), as bench/python_speed.py has it.
G200 = ["-n", "200", "--width", "964", "--height", "643", "--flows", "200", "--packets", "10",
        "--start", "0", "--start-spread", "50", "--interval", "1", "--hops-limit", "-1",
        "--end-time", "60", "--seed", "1"]
HERE = os.path.dirname(os.path.abspath(__file__))
DRIVER = os.path.join(HERE, "..", "apps", "view", "tests", "browser", "drive.mjs")


def play_step(speed, seconds):
    """A driver step that plays from 5 s at the speed given, for the seconds given or until the
    run's end, and gives the frames per second and the frames drawn."""
    return {"eval": f"(window.quillmarshView.seek(5), window.quillmarshView.setSpeed({speed}), "
                    f"window.quillmarshView.setPlaying(true), new Promise(r => {{ "
                    f"const v = window.quillmarshView, f0 = v.frames, t0 = performance.now(); "
                    f"const poll = () => {{ const dt = performance.now() - t0; "
                    f"if (v.playing && dt < {seconds * 1000}) return requestAnimationFrame(poll); "
                    f"v.setPlaying(false); r([(v.frames - f0) * 1000 / dt, v.frames - f0]); }}; "
                    f"requestAnimationFrame(poll); }}))"}


# Drawing a frame costs the same at every speed (a frame shows one moment), so the cost of
# faster play, up to 1000x where the run's 60 s pass in 0.06 s, is the time of one frame: here
# the mean over seeks to 200 times spread across the run.
DRAW_STEP = {"eval": "(() => { const v = window.quillmarshView, end = v.meta.end_time; "
                     "const t0 = performance.now(); for (let k = 0; k < 200; ++k) "
                     "v.seek(end * ((k * 0.618034) % 1)); return (performance.now() - t0) / 200; "
                     "})()"}


def main(argv):
    p = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    p.add_argument("--bin-dir", default="build", help="the build folder (default: %(default)s)")
    p.add_argument("--runs", type=int, default=3,
                   help="openings of the page (default: %(default)s)")
    p.add_argument("--play", type=float, default=3.0,
                   help="seconds of play at each speed (default: %(default)s)")
    args = p.parse_args(argv)
    bin_dir = os.path.abspath(args.bin_dir)
    print(f"load average {os.getloadavg()[0]:.1f}; {len(os.sched_getaffinity(0))} of "
          f"{os.cpu_count()} cores usable")
    with tempfile.TemporaryDirectory(prefix="quillmarsh-view-speed.") as folder:
        run = lambda *a: subprocess.run(list(a), check=True, cwd=folder)  # noqa: E731
        run(os.path.join(bin_dir, "quillmarsh-gen"), "-o", "g200.txt", *G200)
        run(os.path.join(bin_dir, "quillmarsh-run"), "g200.txt", "--quiet", "--summary",
            "summary.json", "--items", "items.csv", "--events", "events.csv", "--trace",
            "trace.csv")
        with open(os.path.join(folder, "summary.json"), encoding="utf-8") as f:
            events = json.load(f)["log_events"]
        started = time.perf_counter()
        run(os.path.join(bin_dir, "quillmarsh-view"), "trace.csv", "--events", "events.csv",
            "--items", "items.csv", "--summary", "summary.json", "-o", "g200.html")
        write_s = time.perf_counter() - started
        size = os.path.getsize(os.path.join(folder, "g200.html"))
        inputs = sum(os.path.getsize(os.path.join(folder, n))
                     for n in ("trace.csv", "events.csv", "items.csv"))
        steps = os.path.join(folder, "steps.json")
        with open(steps, "w", encoding="utf-8") as f:
            json.dump([{"eval": "window.quillmarshView.firstFrameMs"},
                       play_step(1, args.play), play_step(10, args.play),
                       DRAW_STEP, {"click": "#heat"},
                       {"eval": "window.quillmarshView.selectStation(0)"}, DRAW_STEP], f)
        first, ready, fps1, fps10, draw_ms, busy_ms = [], [], [], [], [], []
        for _ in range(args.runs):
            out = subprocess.run(["node", DRIVER, os.path.join(folder, "g200.html"), steps],
                                 capture_output=True, text=True, check=True)
            report = json.loads(out.stdout)
            if report["requests"] or report["console_errors"]:
                print(f"the page misbehaved: {report['requests']} {report['console_errors']}")
            first.append(report["results"][0] / 1000)
            ready.append(report["ready_ms"] / 1000)
            fps1.append(report["results"][1][0])
            fps10.append(report["results"][2][0])
            draw_ms.append(report["results"][3])
            busy_ms.append(report["results"][6])
    median = statistics.median
    print(f"g200: {events:,} log events; trace, events and items files {inputs / 1e6:.1f} MB")
    print(f"{'page size':<34}{size / 1e6:8.1f} MB, {size / 1e6 / (events / 1e6):.1f} MB per "
          f"million events")
    print(f"{'quillmarsh-view writing it':<34}{write_s:8.1f} s")
    print(f"{'loading to the first frame':<34}{median(first):8.2f} s (median of {args.runs})")
    print(f"{'loading to ready, as driven':<34}{median(ready):8.2f} s")
    print(f"{'frames per second, playing 1x':<34}{median(fps1):8.1f}")
    print(f"{'frames per second, playing 10x':<34}{median(fps10):8.1f}")
    print(f"{'one frame drawn, at any speed':<34}{median(draw_ms):8.2f} ms (seeks to 200 "
          f"times across the run)")
    print(f"{'the same, heat map and a station':<34}{median(busy_ms):8.2f} ms (its panel "
          f"rebuilt at every seek)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
