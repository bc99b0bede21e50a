#!/usr/bin/python3
"""Quality benchmark: fills scored against the original photo in the hole.

Photos come from Debian packages (python3-skimage's data, opencv-doc's
sample pictures); masks are made here, deterministically: an ellipse, an
irregular blob and a long brush stroke, each of 1, 5 and 10 % of the
picture, away from the border. Every method gets the picture with the hole
blanked to black, so none can see what was removed.

Methods: OpenCV's Telea diffusion and xphoto shift-map (references only,
run from Debian's python3-opencv), and velmora-cli with its defaults and
with the window's defaults.

Figures per method, shape and size (means over the photos): PSNR in the
hole, SSIM over the hole's bounding box, gradient ratio (mean Sobel
magnitude of the result in the hole over the photo's), unfilled pixels
(still black), pixels changed outside the selection, and time.

    bench/quality.py [--cli build/cli/velmora-cli] [--out docs/quality.md]
                     [--photos N] [--methods a,b] [--shapes ...] [--sizes ...]
"""

import argparse
import math
import os
import subprocess
import sys
import tempfile
import time

import cv2
import numpy as np
from skimage.metrics import structural_similarity

SKIMAGE_DATA = "/usr/lib/python3/dist-packages/skimage/data"
OPENCV_DATA = "/usr/share/doc/opencv-doc/examples/data"

# (file, source and licence)
PHOTOS = [
    (f"{SKIMAGE_DATA}/coffee.png", "scikit-image data, Rachel Michetti, CC0"),
    (f"{SKIMAGE_DATA}/chelsea.png", "scikit-image data, Stefan van der Walt, CC0"),
    (f"{SKIMAGE_DATA}/astronaut.png", "scikit-image data, NASA, public domain"),
    (f"{SKIMAGE_DATA}/rocket.jpg", "scikit-image data, SpaceX, CC0"),
    (f"{OPENCV_DATA}/building.jpg", "opencv-doc sample data, BSD-3-Clause (OpenCV)"),
    (f"{OPENCV_DATA}/home.jpg", "opencv-doc sample data, BSD-3-Clause (OpenCV)"),
    (f"{OPENCV_DATA}/fruits.jpg", "opencv-doc sample data, BSD-3-Clause (OpenCV)"),
]

SHAPES = ["ellipse", "blob", "stroke"]
SIZES = [0.01, 0.05, 0.10]


def make_mask(h, w, shape, fraction, seed):
    """A deterministic mask of about `fraction` of the picture."""
    rng = np.random.default_rng(seed)
    target = fraction * h * w
    mask = np.zeros((h, w), np.uint8)
    margin = int(0.08 * min(h, w))
    if shape == "ellipse":
        aspect = 1.5
        b = math.sqrt(target / (math.pi * aspect))
        a = aspect * b
        cy = int(rng.uniform(margin + b, h - margin - b))
        cx = int(rng.uniform(margin + a, w - margin - a))
        cv2.ellipse(mask, (cx, cy), (int(a), int(b)), float(rng.uniform(0, 180)),
                    0, 360, 255, -1)
    elif shape == "blob":
        r = math.sqrt(target / math.pi)
        cy = int(rng.uniform(margin + r * 1.2, h - margin - r * 1.2))
        cx = int(rng.uniform(margin + r * 1.2, w - margin - r * 1.2))
        angles = np.linspace(0, 2 * math.pi, 24, endpoint=False)
        radii = r * (1 + 0.35 * rng.uniform(-1, 1, size=24))
        radii = np.convolve(np.r_[radii[-2:], radii, radii[:2]], np.ones(5) / 5, "valid")
        pts = np.stack([cx + radii * np.cos(angles), cy + radii * np.sin(angles)], 1)
        cv2.fillPoly(mask, [pts.astype(np.int32)], 255)
    else:  # a long brush stroke: a thick polyline wandering across
        thick = max(3, int(0.012 * min(h, w) + fraction * 60))
        for _ in range(200):
            n = 6
            xs = np.linspace(margin, w - margin, n) + rng.uniform(-0.05, 0.05, n) * w
            ys = rng.uniform(margin, h - margin, n)
            pts = np.stack([np.clip(xs, margin, w - margin), ys], 1).astype(np.int32)
            cv2.polylines(mask, [pts], False, 255, thick)
            if mask.sum() / 255 >= target:
                break
    return mask


def run_telea(img, mask):
    return cv2.inpaint(img, mask, 3, cv2.INPAINT_TELEA)


def run_shiftmap(img, mask):
    lab = cv2.cvtColor(img, cv2.COLOR_BGR2Lab)
    dst = np.zeros_like(lab)
    cv2.xphoto.inpaint(lab, 255 - mask, dst, cv2.xphoto.INPAINT_SHIFTMAP)
    return cv2.cvtColor(dst, cv2.COLOR_Lab2BGR)


def make_velmora(cli, extra):
    def run(img, mask, tmp):
        src, msk, out = (os.path.join(tmp, n) for n in ("in.png", "mask.png", "out.png"))
        cv2.imwrite(src, img)
        cv2.imwrite(msk, mask)
        cmd = [cli, "inpaint", src, "--mask", msk, "-o", out, "--seed", "1",
               "--quiet", "--verbose"] + extra
        p = subprocess.run(cmd, capture_output=True, text=True)
        if p.returncode != 0:
            raise RuntimeError(p.stderr.strip())
        seconds, left = None, 0
        for line in p.stderr.splitlines():
            if line.startswith("inpaint time:"):
                seconds = float(line.split()[2])
            if "left unfilled" in line:
                left = int(line.split(":")[1].split()[0])
        return cv2.imread(out), seconds, left
    return run


def sobel_mag(img, hole):
    g = cv2.cvtColor(img, cv2.COLOR_BGR2GRAY).astype(np.float32)
    gx = cv2.Sobel(g, cv2.CV_32F, 1, 0)
    gy = cv2.Sobel(g, cv2.CV_32F, 0, 1)
    return float(np.sqrt(gx * gx + gy * gy)[hole].mean())


def score(orig, blanked, result, mask):
    hole = mask > 0
    diff = (orig.astype(np.float64) - result.astype(np.float64))[hole]
    mse = float((diff ** 2).mean())
    psnr = 99.0 if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)
    ys, xs = np.nonzero(mask)
    y0, y1, x0, x1 = ys.min(), ys.max() + 1, xs.min(), xs.max() + 1
    a, b = orig[y0:y1, x0:x1], result[y0:y1, x0:x1]
    win = min(7, (min(a.shape[0], a.shape[1]) // 2) * 2 + 1)
    ssim = structural_similarity(a, b, channel_axis=2, win_size=max(3, win))
    grad = sobel_mag(result, hole) / max(1e-6, sobel_mag(orig, hole))
    # Pixels left as blanked (black) where the photo is not black; for the
    # reference tools only an estimate (a fill may copy black on purpose).
    unfilled = int(((result == 0).all(axis=2) & hole & ~(orig == 0).all(axis=2)).sum())
    changed = int(((result != blanked).any(axis=2) & ~hole).sum())
    return psnr, ssim, grad, unfilled, changed


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cli", default="build/cli/velmora-cli")
    ap.add_argument("--out", default=None, help="write the markdown report here")
    ap.add_argument("--grid", default=None, help="folder for the picture grids")
    ap.add_argument("--photos", type=int, default=len(PHOTOS))
    ap.add_argument("--methods", default="telea,shiftmap,velmora,velmora-window")
    ap.add_argument("--shapes", default=",".join(SHAPES))
    ap.add_argument("--sizes", default=",".join(str(s) for s in SIZES))
    ap.add_argument("--velmora-args", default="", help="extra options for velmora")
    args = ap.parse_args()

    extra = args.velmora_args.split()
    methods = {
        "telea": run_telea,
        "shiftmap": run_shiftmap,
        "velmora": make_velmora(args.cli, ["--feather", "0"] + extra),
        "velmora-window": make_velmora(args.cli, ["--window-defaults", "--feather", "0"]),
    }
    chosen = args.methods.split(",")
    shapes = args.shapes.split(",")
    sizes = [float(s) for s in args.sizes.split(",")]
    rows = {}
    grids = []
    with tempfile.TemporaryDirectory() as tmp:
        for pi, (path, _) in enumerate(PHOTOS[: args.photos]):
            orig = cv2.imread(path, cv2.IMREAD_COLOR)
            h, w = orig.shape[:2]
            for si, shape in enumerate(shapes):
                for zi, size in enumerate(sizes):
                    mask = make_mask(h, w, shape, size, seed=1000 * pi + 10 * si + zi)
                    blanked = orig.copy()
                    blanked[mask > 0] = 0
                    results = {}
                    for m in chosen:
                        t0 = time.perf_counter()
                        try:
                            left = None
                            if m.startswith("velmora"):
                                res, inner, left = methods[m](blanked, mask, tmp)
                            else:
                                res, inner = methods[m](blanked, mask), None
                        except Exception as e:  # a failure is a row, not a crash
                            print(f"{os.path.basename(path)} {shape} {size}: {m} failed: {e}",
                                  file=sys.stderr)
                            continue
                        secs = inner if inner is not None else time.perf_counter() - t0
                        results[m] = res
                        sc = score(orig, blanked, res, mask)
                        if left is not None:  # the tool says how many exactly
                            sc = sc[:3] + (left,) + sc[4:]
                        rows.setdefault((m, shape, size), []).append(sc + (secs,))
                    if pi < 3 and size == 0.05:
                        grids.append((os.path.basename(path), shape, orig, mask, results))
                    print(f"{os.path.basename(path)} {shape} {size:.2f} done", file=sys.stderr)

    lines = ["| Method | Shape | Size | PSNR in hole (dB) | SSIM (box) | Gradient ratio "
             "| Unfilled px | Changed outside | Time (s) |",
             "|---|---|---|---|---|---|---|---|---|"]
    for m in chosen:
        for shape in shapes:
            for size in sizes:
                r = rows.get((m, shape, size))
                if not r:
                    continue
                a = np.array(r)
                lines.append(
                    f"| {m} | {shape} | {int(size * 100)} % | {a[:, 0].mean():.2f} | "
                    f"{a[:, 1].mean():.3f} | {a[:, 2].mean():.2f} | {int(a[:, 3].sum())} | "
                    f"{int(a[:, 4].sum())} | {a[:, 5].mean():.3f} |")
    lines.append("")
    lines.append("| Method | Shape | PSNR in hole (dB) | Gradient ratio | Unfilled px |")
    lines.append("|---|---|---|---|---|")
    for m in chosen:
        for shape in shapes:
            a = np.array(sum((rows.get((m, shape, s), []) for s in sizes), []))
            if len(a):
                lines.append(f"| {m} | {shape} | {a[:, 0].mean():.2f} | {a[:, 2].mean():.2f} "
                             f"| {int(a[:, 3].sum())} |")
    table = "\n".join(lines)
    print(table)

    if args.grid:
        os.makedirs(args.grid, exist_ok=True)
        for name, shape, orig, mask, results in grids:
            tiles = [orig, cv2.cvtColor(mask, cv2.COLOR_GRAY2BGR)] + [
                results[m] for m in chosen if m in results]
            scale = 320 / orig.shape[1]
            tiles = [cv2.resize(t, None, fx=scale, fy=scale, interpolation=cv2.INTER_AREA)
                     for t in tiles]
            stem = os.path.splitext(name)[0]
            cv2.imwrite(os.path.join(args.grid, f"{stem}-{shape}.jpg"), np.hstack(tiles),
                        [cv2.IMWRITE_JPEG_QUALITY, 88])
    if args.out:
        with open(args.out, "w") as f:
            f.write(table + "\n")


if __name__ == "__main__":
    main()
