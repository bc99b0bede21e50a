#!/usr/bin/python3
"""Speed of the whole inpaint of a 12-megapixel photo, beside OpenCV Telea.

A photo from opencv-doc's sample data (building.jpg) is scaled to
4000 x 3000; ellipses of 5 % and 10 % of the picture are the holes. For
each, velmora-cli inpaint --verbose reports its inpaint time (from building
the masks to the end of post-processing, files excluded) and Telea
(cv2.inpaint, radius 3, from Debian's python3-opencv, a reference only)
is timed around the call alone, in the same run. Best of --repeat runs.

    bench/speed.py [--cli build/cli/velmora-cli] [--repeat 3] [-- extra velmora options]
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

import cv2

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quality import OPENCV_DATA, make_mask  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cli", default="build/cli/velmora-cli")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("extra", nargs="*", help="options for velmora-cli")
    args = ap.parse_args()
    photo = cv2.resize(cv2.imread(f"{OPENCV_DATA}/building.jpg"), (4000, 3000),
                       interpolation=cv2.INTER_CUBIC)
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores")
    print("| Hole | Velmora inpaint | OpenCV Telea | Velmora / Telea |")
    print("|---|---|---|---|")
    with tempfile.TemporaryDirectory() as tmp:
        src = os.path.join(tmp, "photo.bmp")
        cv2.imwrite(src, photo)
        velmora = {}
        for pct in (5, 10):
            mask = make_mask(3000, 4000, "ellipse", pct / 100, seed=7)
            msk = os.path.join(tmp, f"mask{pct}.png")
            cv2.imwrite(msk, mask)
            best_v = best_t = float("inf")
            for _ in range(args.repeat):
                p = subprocess.run([args.cli, "inpaint", src, "--mask", msk, "-o",
                                    os.path.join(tmp, "out.bmp"), "--seed", "1", "-q",
                                    "--verbose"] + args.extra,
                                   capture_output=True, text=True, check=True)
                for line in p.stderr.splitlines():
                    if line.startswith("inpaint time:"):
                        best_v = min(best_v, float(line.split()[2]))
                t0 = time.perf_counter()
                cv2.inpaint(photo, mask, 3, cv2.INPAINT_TELEA)
                best_t = min(best_t, time.perf_counter() - t0)
            velmora[pct] = best_v
            print(f"| ellipse {pct} % | {best_v:.3f} s | {best_t:.3f} s | {best_v / best_t:.2f} |")
        print(f"10 % hole over 5 % hole (Velmora): {velmora[10] / velmora[5]:.2f}")


if __name__ == "__main__":
    main()
