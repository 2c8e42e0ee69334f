"""One timed run of a program for the benchmark scripts: wall time, peak memory, a stop."""

import collections
import os
import re
import signal
import subprocess
import threading
import time

TIME_PROGRAM = "/usr/bin/time"

# stderr holds the program's own standard error followed by the report of /usr/bin/time -v.
TimedRun = collections.namedtuple("TimedRun", "wall returncode stdout stderr peak_kib stopped")


def timed_run(command, timeout, folder):
    """Runs command (an argument list) with its output in files under folder, under
    /usr/bin/time -v where it is installed (peak_kib is None otherwise), and stops it after
    timeout seconds (stopped is then True)."""
    use_time = os.access(TIME_PROGRAM, os.X_OK)
    if use_time:
        command = [TIME_PROGRAM, "-v"] + list(command)
    out_path = os.path.join(folder, "stdout")
    err_path = os.path.join(folder, "stderr")
    with open(out_path, "wb") as out_file, open(err_path, "wb") as err_file:
        started = time.perf_counter()
        # A session of its own, so that a stop reaches the program under /usr/bin/time too.
        child = subprocess.Popen(command, stdout=out_file, stderr=err_file,
                                 start_new_session=True)
        # A blocking wait stopped by a timer: Popen.wait with a timeout polls with growing
        # sleeps, which would round the wall time up.
        stopped = threading.Event()

        def stop():
            stopped.set()
            os.killpg(child.pid, signal.SIGKILL)

        watchdog = threading.Timer(timeout, stop)
        watchdog.start()
        try:
            child.wait()
        finally:
            watchdog.cancel()
        wall = time.perf_counter() - started
    with open(out_path, "rb") as f:
        out = f.read()
    with open(err_path, "rb") as f:
        err = f.read().decode(errors="replace")
    peak = None
    if use_time:
        match = re.search(r"Maximum resident set size \(kbytes\): (\d+)", err)
        peak = int(match.group(1)) if match else None
    return TimedRun(wall, child.returncode, out, err, peak, stopped.is_set())
