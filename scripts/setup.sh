#!/usr/bin/env bash
# Installs what the build and the tests need from Debian's packages.
# Safe to run again: it installs only what is missing and refreshes the
# package lists only when something has to be installed.
set -euo pipefail

# Every package the project needs, in one place. Add new ones here.
PACKAGES=(
  cmake
  g++
  g++-multilib
  googletest
  libbenchmark-dev
  libbenchmark-dev:i386
  libpng-dev
  libpng-dev:i386
  zlib1g-dev:i386
  nlohmann-json3-dev
  clang
  libclang-rt-14-dev
  binutils
)
# Stages in scripts/test.d may add packages through this variable, one
# name per word, before calling this script.
if [[ -n "${HX_EXTRA_PACKAGES:-}" ]]; then
  # shellcheck disable=SC2206
  PACKAGES+=(${HX_EXTRA_PACKAGES})
fi

SUDO=()
if [[ $(id -u) -ne 0 ]]; then
  if command -v sudo >/dev/null 2>&1; then SUDO=(sudo); else
    echo "setup: not root and no sudo; install these by hand: ${PACKAGES[*]}" >&2
  fi
fi

export DEBIAN_FRONTEND=noninteractive

# The 32-bit libraries come from Debian's i386 architecture.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  "${SUDO[@]}" dpkg --add-architecture i386
  NEED_UPDATE=1
else
  NEED_UPDATE=0
fi

missing=()
for package in "${PACKAGES[@]}"; do
  # A name without an architecture matches each installed architecture,
  # one status line each.
  if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -qx 'install ok installed'; then
    missing+=("$package")
  fi
done

if [[ ${#missing[@]} -eq 0 ]]; then
  echo "setup: all ${#PACKAGES[@]} packages present"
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
