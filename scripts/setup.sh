#!/usr/bin/env bash
# Installs Debian packages the build needs, by group:
#
#   scripts/setup.sh main         what the main job needs: the compiler, CMake,
#                                 the picture, JSON and GIS libraries
#   scripts/setup.sh              main and test: everything scripts/test.sh
#                                 builds with (the same as "main test")
#   scripts/setup.sh GROUP...     the groups named: main, test, windows, wine,
#                                 tiles
#
# Safe to run again: it installs only what is missing and refreshes the
# package lists only when something has to be installed.
set -euo pipefail

# Every package the project needs, in one place, one per line, sorted within
# each group. Add new ones here.
MAIN=(
  cmake
  g++
  libdeflate-dev
  libgeotiff-dev
  libpng-dev
  libtiff-dev
  make
  nlohmann-json3-dev
)
# The test suite, the 32-bit and sanitizer builds, the benchmarks and the
# fuzzing stage (gdb: the validator's in-process form and the guide's
# debugging commands are run under it; doxygen: the reference of the
# public headers).
TEST=(
  binutils
  clang
  doxygen
  g++-multilib
  gdb
  googletest
  libbenchmark-dev
  libbenchmark-dev:i386
  libclang-rt-14-dev
  libdeflate-dev:i386
  libgeotiff-dev:i386
  libpng-dev:i386
  libtiff-dev:i386
  zlib1g-dev:i386
)
# The Windows cross-builds of scripts/test.d/60-windows.sh, in the MSVC ABI:
# clang, lld-link and the LLVM tools over Wine's headers, DLLs and import
# libraries (both architectures); zlib and libpng from their source packages.
WINDOWS=(
  clang
  clang-14
  cmake
  dpkg-dev
  googletest
  libwine-dev
  libwine-dev:i386
  lld-14
  llvm-14
  ninja-build
  nlohmann-json3-dev
  python3
)
# Tiled builds on a batch engine (scripts/test.d/45-tiles.sh): a one-node
# Slurm with its authentication service, and GDAL's tools to read the joined
# tiles.
TILES=(
  gdal-bin
  munge
  slurm-wlm
)
# Running the Windows builds.
WINE=(
  wine
  wine32:i386
  wine64
)

if [[ $# -eq 0 ]]; then set -- main test; fi
PACKAGES=()
for group in "$@"; do
  case $group in
    main) PACKAGES+=("${MAIN[@]}") ;;
    test) PACKAGES+=("${TEST[@]}") ;;
    windows) PACKAGES+=("${WINDOWS[@]}") ;;
    wine) PACKAGES+=("${WINE[@]}") ;;
    tiles) PACKAGES+=("${TILES[@]}") ;;
    *) echo "setup: unknown group '$group' (main, test, windows, wine, tiles)" >&2; exit 2 ;;
  esac
done

SUDO=()
if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null 2>&1; then SUDO=(sudo); else
    echo "setup: not root and no sudo; install these by hand: ${PACKAGES[*]}" >&2
  fi
fi

export DEBIAN_FRONTEND=noninteractive

# The 32-bit libraries come from Debian's i386 architecture, added only when
# a group asks for one of them.
NEED_UPDATE=0
if [[ " ${PACKAGES[*]} " == *":i386 "* ]] &&
    ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${SUDO[@]}" dpkg --add-architecture i386
  NEED_UPDATE=1
fi

missing=()
for package in "${PACKAGES[@]}"; do
  # A name without an architecture matches each installed architecture,
  # one status line each.
  if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -qx 'install ok installed'; then
    [[ " ${missing[*]} " == *" $package "* ]] || missing+=("$package")
  fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
  echo "setup: all packages of '$*' present"
  exit 0
fi

echo "setup: installing ${missing[*]}"
# Other builds on the same machine may be using apt at the same moment: wait
# for its lock rather than failing.
APT=("${SUDO[@]}" apt-get -o DPkg::Lock::Timeout=600 -y -q)
install() {
  "${APT[@]}" install --no-install-recommends "${missing[@]}" </dev/null
}
if [[ $NEED_UPDATE -eq 1 ]] || ! install; then
  "${APT[@]}" update </dev/null
  install
fi
