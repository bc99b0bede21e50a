#!/usr/bin/python3
"""Whole-process comparison: velmora-cli inpaint against OpenCV's Telea
inpainting driven from Python, on the same 12.8-megapixel PNG photograph-like
picture with a 5 % ellipse mask, PNG out. Each run is a fresh process; the
two are run in turn, five pairs, and the median time and the peak memory
(maximum resident set) of each are printed.

Benchmark only: OpenCV (Debian's python3-opencv) is not part of the program.

  bench/whole_process.py [--cli build/cli/velmora-cli] [--runs 5] [--keep DIR]
"""
import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))

TELEA = """
import sys, cv2
image = cv2.imread(sys.argv[1], cv2.IMREAD_COLOR)
mask = cv2.imread(sys.argv[2], cv2.IMREAD_GRAYSCALE)
result = cv2.inpaint(image, mask, 3, cv2.INPAINT_TELEA)
cv2.imwrite(sys.argv[3], result)
"""


def run(command):
    """Wall time and processor time (user + system) in seconds and peak
    resident memory in MB of one process."""
    start = time.monotonic()
    process = subprocess.Popen(command)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.monotonic() - start
    if status != 0:
        sys.exit("failed: " + " ".join(command))
    return elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss / 1024.0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", default="build/cli/velmora-cli")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--width", type=int, default=4128)
    parser.add_argument("--height", type=int, default=3096)
    parser.add_argument("--keep", help="folder to keep the pictures in")
    args = parser.parse_args()

    folder = args.keep or tempfile.mkdtemp(prefix="velmora-whole-")
    os.makedirs(folder, exist_ok=True)
    picture = os.path.join(folder, "photo.png")
    mask = os.path.join(folder, "mask.png")
    # Made in a process of its own: a child of a process holding large
    # arrays would be charged their memory as its peak.
    covered = subprocess.run(
        ["/usr/bin/python3", os.path.join(HERE, "benchpictures.py"),
         str(args.width), str(args.height), picture, mask],
        check=True, capture_output=True, text=True).stdout.strip()
    print("picture %d x %d (%.1f MP), mask %s %% of it, PNG in and out"
          % (args.width, args.height, args.width * args.height / 1e6, covered))

    ours = [args.cli, "inpaint", picture, "--mask", mask, "-o",
            os.path.join(folder, "velmora.png"), "--seed", "1", "--quiet"]
    telea = ["/usr/bin/python3", "-c", TELEA, picture, mask,
             os.path.join(folder, "telea.png")]
    times = {"velmora": [], "telea": []}
    cpus = {"velmora": [], "telea": []}
    peaks = {"velmora": [], "telea": []}
    ratios = []
    for _ in range(args.runs):
        for name, command in (("velmora", ours), ("telea", telea)):
            t, c, m = run(command)
            times[name].append(t)
            cpus[name].append(c)
            peaks[name].append(m)
        ratios.append(times["velmora"][-1] / times["telea"][-1])
    print("%-24s %9s %9s %11s %9s" % ("", "median s", "best s",
                                       "median cpu", "peak MB"))
    for name, label in (("velmora", "velmora-cli inpaint"),
                        ("telea", "Python + OpenCV Telea")):
        print("%-24s %9.2f %9.2f %11.2f %9.0f"
              % (label, statistics.median(times[name]), min(times[name]),
                 statistics.median(cpus[name]), max(peaks[name])))
    print("load average of the machine: %.1f (other work slows both)"
          % os.getloadavg()[0])
    print("time ratio velmora / Telea: median %.2f over %d paired runs"
          % (statistics.median(ratios), args.runs))
    print("peak memory ratio velmora / Telea: %.2f"
          % (max(peaks["velmora"]) / max(peaks["telea"])))


if __name__ == "__main__":
    main()
