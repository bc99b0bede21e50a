#!/usr/bin/python3
"""What an inpaint costs as the picture and the hole grow, beside OpenCV Telea.

A photo from opencv-doc's sample data (building.jpg) is scaled to 12.8
megapixels (4128 x 3096) and, for one row, to 97 megapixels. Each row runs
velmora-cli inpaint with the command's defaults and --verbose, takes its
`inpaint time` (the inpaint alone, files excluded) and its peak memory, and
times Telea (cv2.inpaint, radius 3; Debian's python3-opencv, a reference
only) on the same picture and mask in this same script, so that the ratio
holds on a busy machine. Best of --repeat runs for the times.

Rows: a round 2,800-pixel spot in the middle at 12.8 and 97 MP; ellipses of
5 %, 10 % and 40 %; the whole command PNG to PNG, for the spot and for the
5 % ellipse, against a Python script doing cv2.imread, cv2.inpaint and
cv2.imwrite; the spot on a 16-bit RGBA PNG (the photo's samples with
noise in their low bytes, a translucent corner), PNG to PNG, against its
own 16-bit size; and, with --window, the memory the
window holds after ten Inpaints of 5 % holes on the 12.8 MP photo
(velmora_inpaint_window_bench).

    bench/cost.py [--build build] [--repeat 3] [--skip-97] [--window]
                  [--only png-spot|png|jpeg|png16]

--only png-spot runs the one row of the whole command PNG to PNG on the
spot, --only png both PNG rows, --only jpeg the JPEG rows, --only png16
the 16-bit RGBA row.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from quality import OPENCV_DATA, make_mask  # noqa: E402

TELEA_SCRIPT = """
import sys, cv2
image = cv2.imread(sys.argv[1], cv2.IMREAD_COLOR)
mask = cv2.imread(sys.argv[2], cv2.IMREAD_GRAYSCALE)
cv2.imwrite(sys.argv[3], cv2.inpaint(image, mask, 3, cv2.INPAINT_TELEA))
"""


def run_measured(command):
    """Runs a command; returns (wall seconds, peak resident MiB, stderr).
    The peak is GNU time's: a child's own maximum counted by the kernel
    from before its exec would include this script's pictures."""
    with tempfile.NamedTemporaryFile("r") as peak:
        t0 = time.perf_counter()
        p = subprocess.run(["/usr/bin/time", "-q", "-f", "%M", "-o", peak.name,
                            *command], stdout=subprocess.DEVNULL,
                           stderr=subprocess.PIPE, text=True)
        wall = time.perf_counter() - t0
        if p.returncode != 0:
            raise SystemExit(f"failed ({p.returncode}): {' '.join(command)}\n{p.stderr}")
        return wall, int(peak.read().split()[-1]) / 1024.0, p.stderr


def inpaint_time(stderr):
    for line in stderr.splitlines():
        if line.startswith("inpaint time:"):
            return float(line.split()[2])
    raise SystemExit("no inpaint time in: " + stderr)


def spot_mask(h, w, pixels=2800):
    mask = np.zeros((h, w), np.uint8)
    r = int(round((pixels / np.pi) ** 0.5))
    cv2.circle(mask, (w // 2, h // 2), r, 255, -1)
    return mask


def compare(cli, tmp, name, photo, mask, repeat, extra=()):
    """One row: best inpaint time and peak memory of velmora-cli, Telea's
    best time on the same input."""
    src = os.path.join(tmp, name + ".bmp")
    msk = os.path.join(tmp, name + "-mask.png")
    cv2.imwrite(src, photo)
    cv2.imwrite(msk, mask)
    best_v = best_t = float("inf")
    peak = 0.0
    for _ in range(repeat):
        _, rss, err = run_measured([cli, "inpaint", src, "--mask", msk, "-o",
                                    os.path.join(tmp, "out.bmp"), "--seed", "1",
                                    "-q", "--verbose", *extra])
        best_v = min(best_v, inpaint_time(err))
        peak = max(peak, rss)
        t0 = time.perf_counter()
        cv2.inpaint(photo, mask, 3, cv2.INPAINT_TELEA)
        best_t = min(best_t, time.perf_counter() - t0)
    os.remove(src)
    return best_v, best_t, peak


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="build")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--skip-97", action="store_true",
                    help="leave out the 97-megapixel row")
    ap.add_argument("--only", choices=("png-spot", "png", "jpeg", "png16"),
                    help="run only these rows of the whole command")
    ap.add_argument("--window", action="store_true",
                    help="also measure the window's memory (needs the Qt tests built)")
    args = ap.parse_args()
    cli = os.path.join(args.build, "cli", "velmora-cli")
    base = cv2.imread(f"{OPENCV_DATA}/building.jpg")
    photo = cv2.resize(base, (4128, 3096), interpolation=cv2.INTER_CUBIC)
    h, w = photo.shape[:2]
    picture_mib = h * w * 3 / 2**20
    print(f"load average {os.getloadavg()[0]:.1f} on {os.cpu_count()} cores; "
          f"best of {args.repeat}")
    print("| case (command-line defaults) | Velmora | OpenCV Telea | ratio | "
          "Velmora peak memory |")
    print("|---|---|---|---|---|")
    rows = {}
    with tempfile.TemporaryDirectory() as tmp:
        def row(label, key, picture, mask, extra=()):
            v, t, peak = compare(cli, tmp, key, picture, mask, args.repeat, extra)
            rows[key] = v
            pic = picture.shape[0] * picture.shape[1] * 3 / 2**20
            print(f"| {label} | {v:.3f} s | {t:.3f} s | {v / t:.2f} | "
                  f"{peak:.0f} MiB ({peak / pic:.2f} x the picture) |", flush=True)

        if not args.only:
            row("2,800 px spot, 12.8 MP", "spot12", photo, spot_mask(h, w))
        if not args.skip_97 and not args.only:
            big = cv2.resize(base, (11352, 8514), interpolation=cv2.INTER_CUBIC)
            row("the same spot, 97 MP", "spot97", big,
                spot_mask(big.shape[0], big.shape[1]))
            del big
        if not args.only:
            row("5 % ellipse, 12.8 MP", "e5", photo,
                make_mask(h, w, "ellipse", 0.05, seed=7))
            row("10 % ellipse, 12.8 MP", "e10", photo,
                make_mask(h, w, "ellipse", 0.10, seed=7))
            row("40 % ellipse, 12.8 MP", "e40", photo,
                make_mask(h, w, "ellipse", 0.40, seed=7))

        # The whole command, PNG in and PNG out, against the same job in a
        # few lines of Python around OpenCV: for the spot, where reading and
        # writing the picture are most of the work, and for a 5 % ellipse.
        src = os.path.join(tmp, "photo.png")
        msk = os.path.join(tmp, "mask.png")
        cv2.imwrite(src, photo)
        script = os.path.join(tmp, "telea.py")
        with open(script, "w") as f:
            f.write(TELEA_SCRIPT)
        png_rows = [("2,800 px spot", spot_mask(h, w))]
        if args.only in (None, "png"):
            png_rows.append(("5 % ellipse", make_mask(h, w, "ellipse", 0.05, seed=7)))
        if args.only in ("jpeg", "png16"):
            png_rows = []
        for label, mask in png_rows:
            cv2.imwrite(msk, mask)
            best_v = best_t = best_c = float("inf")
            peak_v = peak_t = 0.0
            for _ in range(args.repeat):
                # Telea's call alone on the loaded picture, in this run.
                t0 = time.perf_counter()
                cv2.inpaint(photo, mask, 3, cv2.INPAINT_TELEA)
                best_c = min(best_c, time.perf_counter() - t0)
                v, rv, _ = run_measured([cli, "inpaint", src, "--mask", msk, "-o",
                                         os.path.join(tmp, "out.png"), "--seed", "1",
                                         "-q"])
                t, rt, _ = run_measured(["/usr/bin/python3", script, src, msk,
                                         os.path.join(tmp, "telea.png")])
                best_v, best_t = min(best_v, v), min(best_t, t)
                peak_v, peak_t = max(peak_v, rv), max(peak_t, rt)
            print(f"| whole command PNG to PNG, 12.8 MP, {label} | {best_v:.3f} s | "
                  f"{best_t:.3f} s (Python) | {best_v / best_t:.2f} | "
                  f"{peak_v:.0f} MiB (Python {peak_t:.0f} MiB) |", flush=True)
            print(f"|   the same against Telea's call alone | {best_v:.3f} s | "
                  f"{best_c:.3f} s (call) | {best_v / best_c:.2f} | "
                  f"{peak_v:.0f} MiB ({peak_v / picture_mib:.2f} x the picture) |",
                  flush=True)

        # A dust spot on a camera's JPEG, the whole command JPEG to JPEG
        # (the file is read and written in parts), against Telea's call
        # alone on the loaded picture; the 97 MP row shows what still grows
        # with the picture (the patch holds every coefficient of the file).
        jpeg_rows = [("12.8 MP", photo)] if args.only in (None, "jpeg") else []
        if not args.skip_97 and args.only in (None, "jpeg"):
            jpeg_rows.append(("97 MP", cv2.resize(base, (11352, 8514),
                                                  interpolation=cv2.INTER_CUBIC)))
        for label, picture in jpeg_rows:
            src = os.path.join(tmp, "camera.jpg")
            cv2.imwrite(src, picture, [cv2.IMWRITE_JPEG_QUALITY, 92])
            mask = spot_mask(picture.shape[0], picture.shape[1])
            cv2.imwrite(msk, mask)
            best_v = best_t = float("inf")
            peak_v = 0.0
            for _ in range(args.repeat):
                v, rv, _ = run_measured([cli, "inpaint", src, "--mask", msk, "-o",
                                         os.path.join(tmp, "out.jpg"), "--seed", "1",
                                         "-q", "--max-megapixels", "250"])
                t0 = time.perf_counter()
                cv2.inpaint(picture, mask, 3, cv2.INPAINT_TELEA)
                best_t = min(best_t, time.perf_counter() - t0)
                best_v, peak_v = min(best_v, v), max(peak_v, rv)
            print(f"| whole command JPEG to JPEG, {label}, 2,800 px spot | "
                  f"{best_v:.3f} s | {best_t:.3f} s (call) | {best_v / best_t:.2f} | "
                  f"{peak_v:.0f} MiB |", flush=True)
        del jpeg_rows

        # A 16-bit RGBA PNG (a scan or a raw developer's export): what the
        # file holds beyond 8-bit colour is kept, so its own size at 16
        # bits is what the peak is measured against.
        if args.only in (None, "png16"):
            rng = np.random.default_rng(1)
            deep = photo.astype(np.uint16) * 257 + rng.integers(
                0, 256, photo.shape, dtype=np.uint16)
            alpha = np.full((h, w), 65535, np.uint16)
            alpha[: h // 10, : w // 10] = 30000
            src = os.path.join(tmp, "deep.png")
            cv2.imwrite(src, np.dstack([deep, alpha]))
            del deep, alpha
            cv2.imwrite(msk, spot_mask(h, w))
            best_v, peak_v = float("inf"), 0.0
            for _ in range(args.repeat):
                v, rv, _ = run_measured([cli, "inpaint", src, "--mask", msk, "-o",
                                         os.path.join(tmp, "deep-out.png"), "--seed",
                                         "1", "-q"])
                best_v, peak_v = min(best_v, v), max(peak_v, rv)
            own = h * w * 8 / 2**20
            print(f"| whole command 16-bit RGBA PNG to PNG, 12.8 MP, 2,800 px spot | "
                  f"{best_v:.3f} s | | | {peak_v:.0f} MiB ({peak_v / own:.2f} x its "
                  f"own {own:.0f} MiB; goal at most 1.5) |", flush=True)

        print()
        if "spot97" in rows:
            print(f"97 MP spot over 12.8 MP spot: {rows['spot97'] / rows['spot12']:.2f} "
                  "(goal at most 1.2)")
        if "e40" in rows:
            print(f"40 % ellipse over 5 % ellipse: {rows['e40'] / rows['e5']:.2f} "
                  "(goal at most 8)")
        print(f"picture: {picture_mib:.0f} MiB at 12.8 MP; goal for the peak: at most "
              f"{1.5 * picture_mib:.0f} MiB for holes up to 10 %")

        if args.window:
            bench = os.path.join(args.build, "tests", "ui", "velmora_inpaint_window_bench")
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
            for extra in ([], ["--best-match"]):
                p = subprocess.run([bench, src, *extra], capture_output=True, text=True,
                                   env=env, check=True)
                seeding = [l for l in p.stdout.splitlines() if l.startswith("seeding")]
                last = p.stdout.strip().splitlines()[-1]
                print(f"window, {seeding[0] if seeding else ''}: {last}")


if __name__ == "__main__":
    main()
