#!/usr/bin/env bash
# Builds what the Windows host needs and Debian has no MinGW package for,
# into PREFIX: a static libpng from Debian's source package (against the
# zlib of libz-mingw-w64-dev) and the header-only nlohmann-json of
# nlohmann-json3-dev, made findable inside the cross-build's root.
#
# Usage: build-deps.sh ARCH PREFIX      (ARCH: x86_64 or i686)
set -euo pipefail
arch="$1"
prefix="$2"
root="$(cd "$(dirname "$0")/../.." && pwd)"
if [ -f "$prefix/.complete" ]; then exit 0; fi
mkdir -p "$prefix"
work="$prefix/.work"
rm -rf "$work"
mkdir -p "$work"

# Debian's libpng source package, fetched once per prefix's parent.
srcdir="$(dirname "$prefix")/libpng-source"
if [ ! -f "$srcdir/.complete" ]; then
  rm -rf "$srcdir"
  mkdir -p "$srcdir"
  if ! (cd "$srcdir" && apt-get source -qq libpng1.6 >/dev/null 2>&1); then
    # The source lists are needed once.
    if ! grep -rqs "deb-src" /etc/apt/sources.list /etc/apt/sources.list.d/; then
      cat >/etc/apt/sources.list.d/hx-debian-src.sources <<'SRC'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
    fi
    apt-get update -qq
    (cd "$srcdir" && apt-get source -qq libpng1.6 >/dev/null)
  fi
  touch "$srcdir/.complete"
fi
pngsrc="$(ls -d "$srcdir"/libpng1.6-*/ | head -1)"

cmake -S "$pngsrc" -B "$work/libpng" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$root/kit/cmake/mingw-w64-$arch.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
  -DPNG_HARDWARE_OPTIMIZATIONS=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON \
  -DZLIB_LIBRARY="/usr/$arch-w64-mingw32/lib/libz.a" \
  -DZLIB_INCLUDE_DIR="/usr/$arch-w64-mingw32/include" >"$work/libpng.log" 2>&1 \
  || { cat "$work/libpng.log"; exit 1; }
cmake --build "$work/libpng" --target install -j "${HX_JOBS:-4}" >>"$work/libpng.log" 2>&1 \
  || { cat "$work/libpng.log"; exit 1; }

# nlohmann-json: its package configuration finds the headers relative to
# itself, so a copy of both inside the prefix serves the cross-build.
mkdir -p "$prefix/include" "$prefix/share/cmake"
cp -r /usr/include/nlohmann "$prefix/include/"
cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/"

rm -rf "$work"
touch "$prefix/.complete"
