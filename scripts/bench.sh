#!/usr/bin/env bash
# Installs what is missing, builds, and prints the inpaint benchmark:
# time, sweeps and peak memory for 12-megapixel pictures with elliptical
# and irregular holes of 1, 5 and 10 % of the area.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
./build/bench/inpaint_bench "$@"
