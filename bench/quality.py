#!/usr/bin/python3
"""Quality benchmark: fills scored against the original photo in the hole.

Photos come from Debian packages (python3-skimage's data, opencv-doc's
sample pictures); masks are made here, deterministically: an ellipse, an
irregular blob and a long brush stroke, each of 1, 5 and 10 % of the
picture, away from the border. Every method gets the picture with the hole
blanked to black, so none can see what was removed.

Methods: OpenCV's Telea diffusion and xphoto shift-map (run from Debian's
python3-opencv), G'MIC's patch-based `inpaint` and multi-scale
`inpaint_matchpatch` (Debian's gmic), all references only, and velmora-cli
with its defaults and with the window's defaults. The references' results
are kept in --cache, so a run that changes only Velmora does not compute
them again.

Figures per method, shape and size (means over the photos): PSNR in the
hole, SSIM averaged over the hole's pixels (the SSIM map over the hole's
bounding box, averaged where the mask is set), SSIM over the bounding box,
gradient ratio (mean Sobel magnitude of the result in the hole over the
photo's), unfilled pixels (still black), pixels changed outside the
selection, and time.

With --crops, zoomed crops (2x) of fixed cases, the README sample among
them, go to that folder: photo, Telea, shift-map, both G'MIC methods and
Velmora side by side.

    bench/quality.py [--cli build/cli/velmora-cli] [--out table.md]
                     [--grid DIR] [--crops DIR] [--cache DIR]
                     [--photos N] [--methods a,b] [--shapes ...] [--sizes ...]
"""

import argparse
import json
import random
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
    # Regular patterns: a brick wall, a chessboard held up in a room.
    (f"{SKIMAGE_DATA}/brick.png", "scikit-image data, CC0Textures Bricks25, CC0"),
    (f"{OPENCV_DATA}/left01.jpg", "opencv-doc sample data, BSD-3-Clause (OpenCV)"),
    # Straight edges crossing the holes: roofs, walls and a street.
    (f"{OPENCV_DATA}/leuvenA.jpg", "opencv-doc sample data, BSD-3-Clause (OpenCV)"),
]

REPO = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# Cases shown as zoomed crops: (photo file name or "sample", shape, size,
# crop centre as fractions of the mask's bounding box or None for its centre).
CROPS = [
    ("sample", None, None, (0.12, 0.7)),  # the README sample: the cup's rim
    ("coffee.png", "ellipse", 0.05, None),
    ("chelsea.png", "blob", 0.05, None),
    ("astronaut.png", "ellipse", 0.05, None),
    ("home.jpg", "blob", 0.05, None),
    ("brick.png", "ellipse", 0.05, None),
    ("left01.jpg", "blob", 0.05, None),
    ("leuvenA.jpg", "ellipse", 0.05, None),
]
# Hand-placed holes for the crops and blind judging only (not in the
# tables): each shows a fault a fill can have. (photo, what it shows, ellipse
# centre x, y and half axes in pixels.)
HAND_CASES = [
    (f"{SKIMAGE_DATA}/rocket.jpg", "open sky beside a lattice tower", (400, 250, 30, 40)),
    (f"{SKIMAGE_DATA}/chelsea.png", "a cat's face beside an eye", (235, 120, 25, 35)),
    (f"{OPENCV_DATA}/butterfly.jpg", "leaf touched by a butterfly's wing", (370, 320, 40, 25)),
]

CROP_METHODS = ["telea", "shiftmap", "gmic-patch", "gmic-matchpatch", "velmora"]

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


def make_gmic(command):
    def run(img, mask, tmp):
        src, msk, out = (os.path.join(tmp, n) for n in ("g-in.png", "g-mask.png", "g-out.png"))
        cv2.imwrite(src, img)
        cv2.imwrite(msk, mask)
        cmd = ["gmic", "-v", "-", src, msk] + command.split() + ["o", out]
        p = subprocess.run(cmd, capture_output=True, text=True)
        if p.returncode != 0:
            raise RuntimeError(p.stderr.strip()[-300:])
        return cv2.imread(out, cv2.IMREAD_COLOR)
    return run


# The parameters of G'MIC's "Inpaint [Patch-Based]" filter, and the
# multi-scale method with its defaults.
run_gmic_patch = make_gmic("inpaint[0] [1],7,112,0.1,1,8.4,0,0.05,10,1 rm[1] cut 0,255 round")
run_gmic_matchpatch = make_gmic("inpaint_matchpatch[0] [1] rm[1] cut 0,255 round")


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
    ssim, smap = structural_similarity(a, b, channel_axis=2, win_size=max(3, win), full=True)
    ssim_hole = float(smap.mean(axis=2)[mask[y0:y1, x0:x1] > 0].mean())
    grad = sobel_mag(result, hole) / max(1e-6, sobel_mag(orig, hole))
    # Pixels left as blanked (black) where the photo is not black; for the
    # reference tools only an estimate (a fill may copy black on purpose).
    unfilled = int(((result == 0).all(axis=2) & hole & ~(orig == 0).all(axis=2)).sum())
    changed = int(((result != blanked).any(axis=2) & ~hole).sum())
    return psnr, ssim_hole, ssim, grad, unfilled, changed


def run_method(methods, m, img, mask, tmp, cache, key):
    """(result, seconds, unfilled or None); the references' from the cache
    when it has them."""
    if m.startswith("velmora"):
        return methods[m](img, mask, tmp)
    if cache:
        path = os.path.join(cache, f"{key}-{m}.png")
        if os.path.exists(path) and os.path.exists(path + ".time"):
            with open(path + ".time") as f:
                return cv2.imread(path, cv2.IMREAD_COLOR), float(f.read()), None
    t0 = time.perf_counter()
    if m.startswith("gmic"):
        res = methods[m](img, mask, tmp)
    else:
        res = methods[m](img, mask)
    secs = time.perf_counter() - t0
    if cache:
        os.makedirs(cache, exist_ok=True)
        cv2.imwrite(path, res)
        with open(path + ".time", "w") as f:
            f.write(f"{secs:.4f}")
    return res, secs, None


def outlined(img, mask):
    """A copy of `img` with the hole's outline drawn in yellow."""
    out = img.copy()
    contours, _ = cv2.findContours(mask, cv2.RETR_EXTERNAL, cv2.CHAIN_APPROX_NONE)
    cv2.drawContours(out, contours, -1, (0, 255, 255), 1)
    return out


def labelled_row(mask, centre, side, tiles):
    """One row of 2x zoomed crops, side x side pixels of each picture
    around `centre` (fractions of the hole's bounding box, None for its
    middle), each labelled below."""
    ys, xs = np.nonzero(mask)
    y0, y1, x0, x1 = ys.min(), ys.max() + 1, xs.min(), xs.max() + 1
    fy, fx = centre if centre else (0.5, 0.5)
    cy, cx = int(y0 + fy * (y1 - y0)), int(x0 + fx * (x1 - x0))
    h, w = mask.shape[:2]
    ch, cw = min(h, side), min(w, side)
    top = int(np.clip(cy - ch // 2, 0, h - ch))
    left = int(np.clip(cx - cw // 2, 0, w - cw))
    row = []
    for label, img in tiles:
        t = cv2.resize(img[top:top + ch, left:left + cw], None, fx=2, fy=2,
                       interpolation=cv2.INTER_NEAREST)
        t = np.vstack([t, np.full((18, t.shape[1], 3), 255, np.uint8)])
        cv2.putText(t, label, (4, t.shape[0] - 5), cv2.FONT_HERSHEY_SIMPLEX, 0.45,
                    (0, 0, 0), 1, cv2.LINE_AA)
        row.append(t)
        row.append(np.full((t.shape[0], 4, 3), 255, np.uint8))
    return np.hstack(row[:-1])


def crop_case(orig, mask, results, centre):
    """The zoomed (2x) crop of one case: the photo with the hole outlined,
    then each method's result, labelled."""
    tiles = [("photo", outlined(orig, mask))]
    for m in CROP_METHODS:
        img = results.get(m)
        tiles.append((m, np.zeros_like(orig) if img is None else img))
    return labelled_row(mask, centre, 120, tiles)


def blind_case(orig, mask, results, centre, seed):
    """One case for a blind judge: the picture with the hole blanked and
    outlined, then each method's result under a letter, in an order drawn
    from `seed`; returns the image and the letters' key."""
    names = [m for m in CROP_METHODS if results.get(m) is not None]
    random.Random(seed).shuffle(names)
    blanked = orig.copy()
    blanked[mask > 0] = 0
    key = dict(zip("ABCDEFG", names))
    tiles = [("hole", outlined(blanked, mask))] + [(k, results[m]) for k, m in key.items()]
    return labelled_row(mask, centre, 160, tiles), key


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cli", default="build/cli/velmora-cli")
    ap.add_argument("--out", default=None, help="write the markdown tables here")
    ap.add_argument("--grid", default=None, help="folder for the picture grids")
    ap.add_argument("--crops", default=None, help="folder for the zoomed crops")
    ap.add_argument("--blind", default=None,
                    help="folder for blind judging: each crop case with the methods "
                         "shuffled under letters; the key goes to FOLDER-key.json")
    ap.add_argument("--blind-key", default=None, help="where to write the blind key")
    ap.add_argument("--only-crops", action="store_true",
                    help="run only the cases shown as crops (with --crops or --blind)")
    ap.add_argument("--cache", default="build/quality-cache",
                    help="folder keeping the reference methods' results ('' for none)")
    ap.add_argument("--photos", type=int, default=len(PHOTOS))
    ap.add_argument("--first-photo", type=int, default=0,
                    help="start at this photo (a second run can fill the cache)")
    ap.add_argument("--methods",
                    default="telea,shiftmap,gmic-patch,gmic-matchpatch,velmora,velmora-window")
    ap.add_argument("--shapes", default=",".join(SHAPES))
    ap.add_argument("--sizes", default=",".join(str(s) for s in SIZES))
    ap.add_argument("--velmora-args", default="", help="extra options for velmora")
    args = ap.parse_args()

    extra = args.velmora_args.split()
    methods = {
        "telea": run_telea,
        "shiftmap": run_shiftmap,
        "gmic-patch": run_gmic_patch,
        "gmic-matchpatch": run_gmic_matchpatch,
        "velmora": make_velmora(args.cli, ["--feather", "0"] + extra),
        "velmora-window": make_velmora(args.cli, ["--window-defaults", "--feather", "0"]),
    }
    chosen = args.methods.split(",")
    shapes = args.shapes.split(",")
    sizes = [float(s) for s in args.sizes.split(",")]
    rows = {}
    grids = []
    crops = []
    blind = []
    crop_keys = {(c[0], c[1], c[2]): c[3] for c in CROPS}
    with tempfile.TemporaryDirectory() as tmp:
        cases = []
        for pi, (path, _) in enumerate(PHOTOS[: args.photos]):
            if pi < args.first_photo:
                continue
            for shape in shapes:
                for size in sizes:
                    # The mask depends on the case alone, not on which
                    # sizes and shapes this run chose.
                    zi = SIZES.index(size) if size in SIZES else len(SIZES)
                    si = SHAPES.index(shape) if shape in SHAPES else len(SHAPES)
                    cases.append((pi, path, shape, size, 1000 * pi + 10 * si + zi))
        if args.crops or args.blind:
            cases.append((-1, os.path.join(REPO, "samples/coffee.png"), None, None, None))
            for hi, (path, _, _) in enumerate(HAND_CASES):
                cases.append((-2, path, "hand", hi, None))
        if args.only_crops:
            cases = [c for c in cases
                     if c[0] < 0 or (os.path.basename(c[1]), c[2], c[3]) in crop_keys]
        for pi, path, shape, size, seed in cases:
            orig = cv2.imread(path, cv2.IMREAD_COLOR)
            h, w = orig.shape[:2]
            name = os.path.basename(path) if pi != -1 else "sample"
            if pi >= 0:
                mask = make_mask(h, w, shape, size, seed=seed)
            elif pi == -2:
                cx, cy, rx, ry = HAND_CASES[size][2]
                mask = np.zeros((h, w), np.uint8)
                cv2.ellipse(mask, (cx, cy), (rx, ry), 0, 0, 360, 255, -1)
            else:
                mask = (cv2.imread(os.path.join(REPO, "samples/coffee-mask.png"),
                                   cv2.IMREAD_GRAYSCALE) > 0).astype(np.uint8) * 255
            stem = os.path.splitext(name)[0]
            key = f"{stem}-{shape}-{size}-{seed}"
            blanked = orig.copy()
            blanked[mask > 0] = 0
            results = {}
            for m in chosen:
                try:
                    res, secs, left = run_method(methods, m, blanked, mask, tmp,
                                                 args.cache, key)
                except Exception as e:  # a failure is a row, not a crash
                    print(f"{name} {shape} {size}: {m} failed: {e}", file=sys.stderr)
                    continue
                results[m] = res
                if pi < 0:
                    continue
                sc = score(orig, blanked, res, mask)
                if left is not None:  # the tool says how many exactly
                    sc = sc[:4] + (left,) + sc[5:]
                rows.setdefault((m, shape, size), []).append(sc + (secs,))
            if pi >= 0 and pi < 3 and size == 0.05:
                grids.append((name, shape, orig, mask, results))
            if pi == -2:
                blind.append((key, orig, mask, results, None))
            if (name, shape, size) in crop_keys:
                crops.append((key if pi >= 0 else "sample",
                              crop_case(orig, mask, results, crop_keys[(name, shape, size)])))
                blind.append((key if pi >= 0 else "sample", orig, mask, results,
                              crop_keys[(name, shape, size)]))
            figures = " ".join(f"{m} {rows[(m, shape, size)][-1][0]:.2f}/{rows[(m, shape, size)][-1][1]:.3f}"
                               for m in results if pi >= 0)
            print(f"{name} {shape} {size} done {figures}", file=sys.stderr)

    lines = ["| Method | Shape | Size | PSNR in hole (dB) | SSIM in hole | SSIM (box) "
             "| Gradient ratio | Unfilled px | Changed outside | Time (s) |",
             "|---|---|---|---|---|---|---|---|---|---|"]
    for m in chosen:
        for shape in shapes:
            for size in sizes:
                r = rows.get((m, shape, size))
                if not r:
                    continue
                a = np.array(r)
                lines.append(
                    f"| {m} | {shape} | {int(size * 100)} % | {a[:, 0].mean():.2f} | "
                    f"{a[:, 1].mean():.3f} | {a[:, 2].mean():.3f} | {a[:, 3].mean():.2f} | "
                    f"{int(a[:, 4].sum())} | {int(a[:, 5].sum())} | {a[:, 6].mean():.3f} |")
    lines.append("")
    lines.append("| Method | Shape | PSNR in hole (dB) | SSIM in hole | Gradient ratio "
                 "| Unfilled px | Jobs |")
    lines.append("|---|---|---|---|---|---|---|")
    means = {}
    for m in chosen:
        for shape in shapes:
            a = np.array(sum((rows.get((m, shape, s), []) for s in sizes), []))
            if len(a):
                means[(m, shape)] = a[:, 0].mean(), a[:, 1].mean(), a[:, 3].mean()
                lines.append(f"| {m} | {shape} | {a[:, 0].mean():.2f} | {a[:, 1].mean():.3f} "
                             f"| {a[:, 3].mean():.2f} | {int(a[:, 4].sum())} | {len(a)} |")
    if "velmora" in chosen and "telea" in chosen:
        lines.append("")
        lines.append("Best match against Telea (PSNR and SSIM in the hole at least Telea's, "
                     "gradient ratio within 0.85-1.15):")
        lines.append("")
        for shape in shapes:
            v, t = means.get(("velmora", shape)), means.get(("telea", shape))
            if not v or not t:
                continue
            ok = lambda b: "met" if b else "missed"
            lines.append(f"- {shape}: PSNR {v[0] - t[0]:+.2f} dB ({ok(v[0] >= t[0])}), "
                         f"SSIM {v[1] - t[1]:+.3f} ({ok(v[1] >= t[1])}), gradient ratio "
                         f"{v[2]:.2f} ({ok(0.85 <= v[2] <= 1.15)})")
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
    if args.crops:
        os.makedirs(args.crops, exist_ok=True)
        for key, img in crops:
            cv2.imwrite(os.path.join(args.crops, f"crop-{key}.png"), img)
    if args.blind:
        # Cases in a shuffled order, numbered; the key goes to its own file,
        # which a judge is not shown.
        os.makedirs(args.blind, exist_ok=True)
        order = list(range(len(blind)))
        random.Random(2026).shuffle(order)
        keys = {}
        for n, i in enumerate(order, 1):
            case, orig, mask, results, centre = blind[i]
            img, key = blind_case(orig, mask, results, centre, seed=f"{case}-{n}")
            cv2.imwrite(os.path.join(args.blind, f"case-{n}.png"), img)
            keys[f"case-{n}"] = {"case": case, "letters": key}
        key_path = args.blind_key or os.path.join(args.blind + "-key.json")
        with open(key_path, "w") as f:
            json.dump(keys, f, indent=1)
    if args.out:
        with open(args.out, "w") as f:
            f.write(table + "\n")


if __name__ == "__main__":
    main()
