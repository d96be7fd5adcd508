#!/usr/bin/env bash
# Installs what building, running and testing need on Debian 12.
# Safe to run again: it only calls apt-get when something is missing.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config make
  libboost-dev libboost-thread-dev libboost-filesystem-dev libboost-system-dev
  libssl-dev libudev-dev libexpat1-dev libc-ares-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  unzip zip
  umockdev libumockdev-dev libglib2.0-dev
  duktape-dev
  nginx-light gpsbabel python3 python3-gpxpy curl openssl ca-certificates
  fuse python3-fuse
  util-linux time libxml2-utils locales
  clang libclang-rt-14-dev clang-format
  libqt5webkit5 python3-pyqt5.qtwebkit xvfb
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed$' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-deps: missing packages: ${missing[*]}; run this script as root" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
# nginx is used by tests on loopback only; the packaged service stays off.
if command -v systemctl >/dev/null 2>&1; then systemctl disable --now nginx >/dev/null 2>&1 || true; fi
