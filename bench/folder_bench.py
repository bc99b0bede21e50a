#!/usr/bin/python3
"""A folder of 20 photograph-like PNG pictures of 2 to 12 megapixels, each
with a 5 % ellipse mask of its own, done by one velmora-cli command with
--jobs 1 and with --jobs 2; prints both times and the speed-up, and checks
that both give the same files. Benchmark only.

  bench/folder_bench.py [--cli build/cli/velmora-cli] [--keep DIR]
"""
import argparse
import filecmp
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cli", default="build/cli/velmora-cli")
    parser.add_argument("--count", type=int, default=20)
    parser.add_argument("--keep", help="folder to keep the pictures in")
    args = parser.parse_args()

    folder = args.keep or tempfile.mkdtemp(prefix="velmora-folder-")
    pictures = os.path.join(folder, "in")
    masks = os.path.join(folder, "masks")
    os.makedirs(pictures, exist_ok=True)
    os.makedirs(masks, exist_ok=True)
    total = 0.0
    for k in range(args.count):
        megapixels = 2 + 10 * k / max(1, args.count - 1)
        height = int((megapixels * 1e6 / 1.5) ** 0.5)
        width = int(height * 1.5)
        total += width * height / 1e6
        name = "photo%02d.png" % k
        if not os.path.exists(os.path.join(masks, name)):
            subprocess.run(["/usr/bin/python3",
                            os.path.join(HERE, "benchpictures.py"),
                            str(width), str(height),
                            os.path.join(pictures, name),
                            os.path.join(masks, name), str(k + 1)],
                           check=True, capture_output=True)
    print("%d pictures, 2 to 12 MP, %.0f MP in all, PNG in and out"
          % (args.count, total))
    times = {}
    for jobs in (1, 2):
        out = os.path.join(folder, "out%d" % jobs)
        shutil.rmtree(out, ignore_errors=True)
        before = resource.getrusage(resource.RUSAGE_CHILDREN)
        start = time.monotonic()
        subprocess.run([args.cli, "inpaint", pictures, "--mask-dir", masks,
                        "-o", out, "--seed", "1", "--quiet",
                        "--jobs", str(jobs)], check=True,
                       stderr=subprocess.DEVNULL)
        times[jobs] = time.monotonic() - start
        after = resource.getrusage(resource.RUSAGE_CHILDREN)
        cpu = (after.ru_utime - before.ru_utime
               + after.ru_stime - before.ru_stime)
        print("--jobs %d: %.1f s (processor time %.1f s; load average "
              "before %.1f)" % (jobs, times[jobs], cpu, os.getloadavg()[0]))
    # A result for every picture on both sides (one missing from either is
    # a difference), each byte for byte the same.
    names1 = sorted(os.listdir(os.path.join(folder, "out1")))
    names2 = sorted(os.listdir(os.path.join(folder, "out2")))
    same = names1 == names2 and len(names1) == args.count and all(
        filecmp.cmp(os.path.join(folder, "out1", n),
                    os.path.join(folder, "out2", n), shallow=False)
        for n in names1)
    print("speed-up --jobs 2 over --jobs 1: %.2f x; results %s"
          % (times[1] / times[2], "identical" if same else "DIFFER"))
    if not args.keep:
        shutil.rmtree(folder)
    sys.exit(0 if same else 1)


if __name__ == "__main__":
    main()
