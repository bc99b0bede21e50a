#!/usr/bin/env bash
# Installs what is missing (the build's packages and, for the benchmark
# only, Debian's python3-opencv, python3-skimage and opencv-doc), builds,
# and runs the quality benchmark: fills scored against the original photos
# beside OpenCV's Telea and shift-map. Prints the table; picture grids go to
# docs/quality/. Takes about 15 minutes on 2 cores.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
missing=()
for p in python3-opencv python3-skimage opencv-doc; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed" ||
    missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
/usr/bin/python3 bench/quality.py --grid docs/quality "$@"
