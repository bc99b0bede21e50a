#!/usr/bin/env bash
# Installs what is missing (the build's packages and, for the benchmark
# only, Debian's python3-opencv, python3-skimage, opencv-doc and gmic),
# builds, and runs the quality benchmark: fills scored against the original
# photos beside OpenCV's Telea and shift-map and G'MIC's two inpainting
# methods. Prints the tables; picture grids and zoomed crops go to
# docs/quality/. The references' results are kept in build/quality-cache:
# the first run takes about an hour on 2 busy cores, later ones minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
missing=()
for p in python3-opencv python3-skimage opencv-doc gmic; do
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
/usr/bin/python3 bench/quality.py --grid docs/quality --crops docs/quality "$@"
