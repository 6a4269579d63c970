#!/usr/bin/env bash
# Installs everything the build, the tests, the benchmarks and the fuzzers need, from Debian's
# package registry. Safe to run again: it installs only what is missing.
set -euo pipefail
pkgs=(
  build-essential cmake pkg-config git
  zlib1g-dev libre2-dev
  googletest libgtest-dev libgmock-dev
  libbenchmark-dev
  libcairo2-dev libpango1.0-dev
  libx11-dev libxext-dev xvfb xauth xdotool
  fontconfig fonts-dejavu-core fonts-wqy-microhei
  clang libclang-rt-dev
  attr
  libxfixes-dev xclip
  libpng-dev xdg-utils
)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
