#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job: removes the spoon
# from the sample photograph with the command-line tool.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh
./build/cli/velmora-cli inpaint samples/coffee.png \
  --mask samples/coffee-mask.png -o samples/coffee-inpainted.png \
  --seed 1 --verbose
echo "Wrote samples/coffee-inpainted.png"
