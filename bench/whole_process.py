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

# Made in a process of its own: a child of a process holding large arrays
# would be charged their memory as its peak.
MAKE_PICTURES = r"""
import sys
import numpy as np
import cv2

def photo_like(width, height):
    '''Smooth shapes with sensor-like noise, so that it compresses like a
    photograph (not like flat colour or pure noise).'''
    rng = np.random.default_rng(1)
    u = np.linspace(0, 1, width, dtype=np.float32)[None, :]
    v = np.linspace(0, 1, height, dtype=np.float32)[:, None]
    base = [120 + 80 * np.sin(6 * u + 2 * v),
            110 + 70 * np.sin(4 * v - 3 * u * v),
            100 + 90 * np.cos(5 * u * u + 4 * v)]
    picture = np.empty((height, width, 3), np.uint8)
    for c in range(3):
        noisy = base[c] + rng.normal(0, 3, (height, width)).astype(np.float32)
        picture[:, :, c] = np.clip(noisy, 0, 255).astype(np.uint8)
    return picture


def ellipse_mask(width, height, fraction):
    mask = np.zeros((height, width), np.uint8)
    # An ellipse of axes a, b covers pi*a*b; a:b = 3:2.
    b = (fraction * width * height / (np.pi * 1.5)) ** 0.5
    cv2.ellipse(mask, (width // 2, height // 2), (int(1.5 * b), int(b)), 20,
                0, 360, 255, -1)
    return mask



width, height = int(sys.argv[1]), int(sys.argv[2])
cv2.imwrite(sys.argv[3], photo_like(width, height))
m = ellipse_mask(width, height, 0.05)
cv2.imwrite(sys.argv[4], m)
print("%.1f" % (100.0 * np.count_nonzero(m) / m.size))
"""

TELEA = """
import sys, cv2
image = cv2.imread(sys.argv[1], cv2.IMREAD_COLOR)
mask = cv2.imread(sys.argv[2], cv2.IMREAD_GRAYSCALE)
result = cv2.inpaint(image, mask, 3, cv2.INPAINT_TELEA)
cv2.imwrite(sys.argv[3], result)
"""


def run(command):
    """Wall time in seconds and peak resident memory in MB of one process."""
    start = time.monotonic()
    process = subprocess.Popen(command)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.monotonic() - start
    if status != 0:
        sys.exit("failed: " + " ".join(command))
    return elapsed, usage.ru_maxrss / 1024.0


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
    covered = subprocess.run(
        ["/usr/bin/python3", "-c", MAKE_PICTURES, str(args.width),
         str(args.height), picture, mask],
        check=True, capture_output=True, text=True).stdout.strip()
    print("picture %d x %d (%.1f MP), mask %s %% of it, PNG in and out"
          % (args.width, args.height, args.width * args.height / 1e6, covered))

    ours = [args.cli, "inpaint", picture, "--mask", mask, "-o",
            os.path.join(folder, "velmora.png"), "--seed", "1", "--quiet"]
    telea = ["/usr/bin/python3", "-c", TELEA, picture, mask,
             os.path.join(folder, "telea.png")]
    times = {"velmora": [], "telea": []}
    peaks = {"velmora": [], "telea": []}
    ratios = []
    for _ in range(args.runs):
        t1, m1 = run(ours)
        t2, m2 = run(telea)
        times["velmora"].append(t1)
        peaks["velmora"].append(m1)
        times["telea"].append(t2)
        peaks["telea"].append(m2)
        ratios.append(t1 / t2)
    print("%-30s %9s %9s %9s" % ("", "median s", "best s", "peak MB"))
    for name, label in (("velmora", "velmora-cli inpaint"),
                        ("telea", "Python + OpenCV Telea")):
        print("%-30s %9.2f %9.2f %9.0f" % (label, statistics.median(times[name]),
                                           min(times[name]), max(peaks[name])))
    print("time ratio velmora / Telea: median %.2f over %d paired runs"
          % (statistics.median(ratios), args.runs))
    print("peak memory ratio velmora / Telea: %.2f"
          % (max(peaks["velmora"]) / max(peaks["telea"])))


if __name__ == "__main__":
    main()
