"""Whole processes timed for the bench scripts: wall and CPU time and peak resident memory."""

import os
import statistics
import subprocess
import sys
import time


def once(args, ok=(0,)):
    """Wall seconds, CPU seconds (user + system) and peak RSS (MiB) of one process, its output
    thrown away; stops the script when its exit status is not one of `ok`."""
    start = time.perf_counter()
    with open(os.devnull, "wb") as sink:
        child = subprocess.Popen(args, stdout=sink)
        _, status, usage = os.wait4(child.pid, 0)
    seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) not in ok:
        sys.exit(f"{args} failed with {status}")
    return seconds, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024


def measure(args, runs, ok=(0,)):
    """Median wall and CPU time of `runs` runs after a warm-up (the page cache), and the largest
    peak RSS."""
    once(args, ok)
    samples = [once(args, ok) for _ in range(runs)]
    return (statistics.median(s[0] for s in samples), statistics.median(s[1] for s in samples),
            max(s[2] for s in samples))
