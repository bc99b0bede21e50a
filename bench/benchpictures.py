#!/usr/bin/python3
"""Writes a photograph-like PNG picture and a PNG mask with a 5 % ellipse,
for the whole-process benchmarks; prints the share of the picture the mask
covers, in per cent. Benchmark only (numpy and OpenCV from Debian).

  bench/benchpictures.py WIDTH HEIGHT PICTURE MASK [SEED]
"""
import sys

import cv2
import numpy as np


def photo_like(width, height, seed):
    """Smooth shapes with sensor-like noise, so that it compresses like a
    photograph (not like flat colour or pure noise)."""
    rng = np.random.default_rng(seed)
    u = np.linspace(0, 1, width, dtype=np.float32)[None, :]
    v = np.linspace(0, 1, height, dtype=np.float32)[:, None]
    k = 1 + 0.1 * (seed % 7)
    base = [120 + 80 * np.sin(6 * k * u + 2 * v),
            110 + 70 * np.sin(4 * v - 3 * k * u * v),
            100 + 90 * np.cos(5 * u * u + 4 * k * v)]
    picture = np.empty((height, width, 3), np.uint8)
    for c in range(3):
        noisy = base[c] + rng.normal(0, 3, (height, width)).astype(np.float32)
        picture[:, :, c] = np.clip(noisy, 0, 255).astype(np.uint8)
    return picture


def ellipse_mask(width, height, fraction):
    mask = np.zeros((height, width), np.uint8)
    # An ellipse of axes a, b covers pi*a*b; here a = 1.5 b.
    b = (fraction * width * height / (np.pi * 1.5)) ** 0.5
    cv2.ellipse(mask, (width // 2, height // 2), (int(1.5 * b), int(b)), 20,
                0, 360, 255, -1)
    return mask


def main():
    if len(sys.argv) not in (5, 6):
        sys.exit(__doc__)
    width, height = int(sys.argv[1]), int(sys.argv[2])
    seed = int(sys.argv[5]) if len(sys.argv) == 6 else 1
    cv2.imwrite(sys.argv[3], photo_like(width, height, seed))
    mask = ellipse_mask(width, height, 0.05)
    cv2.imwrite(sys.argv[4], mask)
    print("%.1f" % (100.0 * np.count_nonzero(mask) / mask.size))


if __name__ == "__main__":
    main()
