#!/usr/bin/env bash
# Installs what building and testing Velmora needs on Debian 12, with
# apt-get, only where something is missing (safe to run again).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libbenchmark-dev
  qt6-base-dev libmagick++-6.q16-dev zlib1g-dev
  libcli11-dev nlohmann-json3-dev libspng-dev libjpeg62-turbo-dev
  libeigen3-dev libboost-graph-dev
  pngcheck parallel
  xvfb xauth fonts-dejavu-core
  appstream desktop-file-utils man-db
  clang libclang-rt-14-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
