#!/usr/bin/env bash
# Installs the Debian 12 packages that building and testing Halvo needs (run as root).
set -euo pipefail
packages=(cmake ninja-build g++ pkg-config binutils libgtest-dev libgmock-dev libbenchmark-dev
  clang-format libcairo2-dev libx11-dev libstb-dev fonts-liberation libsndfile1-dev xvfb
  xauth clang libclang-rt-14-dev googletest g++-mingw-w64-i686 g++-mingw-w64-i686-posix
  g++-mingw-w64-x86-64 g++-mingw-w64-x86-64-posix wine wine32 wine64 util-linux)
# Listening to the voice and scoring it against other pitch shifters, on recorded speech.
packages+=(aubio-tools sox praat rubberband-cli soundstretch fillets-ng-data-cs python3)
# Real hosts and third-party plug-ins the tests load: Ardour's scanners and sessions, a VST 3
# module of another maker, Qtractor's scanner.
packages+=(ardour zam-plugins qtractor)
# The LV2 bundle: its headers, lilv for the host library's loader, and the hosts its tests run
# (lv2_validate, lv2info, lv2apply, jalv on JACK with a player, PipeWire).
packages+=(lv2-dev liblilv-dev lilv-utils sordi jalv jackd2 sndfile-tools pipewire-bin
  libspa-0.2-modules x11-utils)
# The Python module: pybind11 and Debian's Python with NumPy, pytest, venv and Dask.
packages+=(pybind11-dev python3-dev python3-numpy python3-pytest python3-venv python3-dask
  python3-distributed python3-setuptools python3-wheel)
# halvo-live: JACK's server and development files (its tests run jackd with the dummy driver
# and jack_iodelay).
packages+=(jackd2 libjack-jackd2-dev)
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
