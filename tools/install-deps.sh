#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing Halvo needs (run as root).
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config binutils libgtest-dev libgmock-dev libbenchmark-dev
  clang-format libcairo2-dev libx11-dev libstb-dev fonts-liberation libsndfile1-dev xvfb
  xauth clang libclang-rt-14-dev googletest g++-mingw-w64-i686 g++-mingw-w64-i686-posix
  g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix wine wine32 wine64 util-linux
  aubio-tools sox praat rubberband-cli soundstretch fillets-ng-data-cs python3 ardour
  zam-plugins jackd2 libjack-jackd2-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; fi
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
