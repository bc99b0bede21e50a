#!/usr/bin/env bash
# Installs what building and testing Velmora needs on Debian 12, with
# apt-get, only where something is missing (safe to run again).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libgtest-dev libbenchmark-dev
  qt6-base-dev libmagick++-6.q16-dev zlib1g-dev
  libcli11-dev nlohmann-json3-dev libspng-dev libjpeg62-turbo-dev libexiv2-dev libheif-dev
  libisal-dev
  libeigen3-dev libboost-graph-dev
  pngcheck parallel libheif-examples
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

# Another package manager at work (an unattended upgrade, a software
# centre) holds apt's and dpkg's locks; apt-get would stop at once with
# "Could not get lock". Wait for it instead, and say so.
locks=(/var/lib/dpkg/lock-frontend /var/lib/dpkg/lock
       /var/lib/apt/lists/lock /var/cache/apt/archives/lock)
lock_wait=600  # seconds
wait_for_package_manager() {
  command -v fuser >/dev/null 2>&1 || return 0
  local waited=0 said=""
  while $sudo fuser "${locks[@]}" >/dev/null 2>&1; do
    if [ -z "$said" ]; then
      echo "Waiting for another package manager to finish..."
      said=1
    fi
    if [ "$waited" -ge "$lock_wait" ]; then
      echo "The package manager's lock is still held after $lock_wait s." >&2
      return 0
    fi
    sleep 2
    waited=$((waited + 2))
  done
}
# apt-get waits for the lock itself too (where fuser is missing, or the
# lock is taken between the check and the call).
apt=($sudo apt-get -o "DPkg::Lock::Timeout=$lock_wait")

wait_for_package_manager
"${apt[@]}" update -q
wait_for_package_manager
"${apt[@]}" install -y -q --no-install-recommends "${missing[@]}"
