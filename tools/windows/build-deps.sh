#!/usr/bin/env bash
# Builds what the Windows host needs and Debian has no package for, into
# PREFIX: a static libpng from Debian's source package and the header-only
# nlohmann-json of nlohmann-json3-dev, made findable inside the
# cross-build's root. For MinGW-w64 libpng links the zlib of
# libz-mingw-w64-dev; for the MSVC ABI (toolchain kit/cmake/msvc-clang-*,
# which needs HX_MSVC_STL) a static zlib is built from Debian's source
# package too.
#
# Usage: build-deps.sh ARCH PREFIX [mingw|msvc]    (ARCH: x86_64 or i686)
set -euo pipefail
arch="$1"
mkdir -p "$2"
prefix="$(cd "$2" && pwd)"
abi="${3:-mingw}"
root="$(cd "$(dirname "$0")/../.." && pwd)"
if [ -f "$prefix/.complete" ]; then exit 0; fi
mkdir -p "$prefix"
work="$prefix/.work"
rm -rf "$work"
mkdir -p "$work"

# A Debian source package, fetched once per prefix's parent into
# PARENT/PACKAGE-source; prints the folder of its sources. The builds of
# both widths may ask at once: one fetches, the other waits for it.
fetch_source() {  # fetch_source PACKAGE
  local srcdir
  srcdir="$(dirname "$prefix")/$1-source"
  (
    flock 9
    if [ ! -f "$srcdir/.complete" ]; then
      rm -rf "$srcdir"
      mkdir -p "$srcdir"
      (cd "$srcdir" && apt-get source -qq "$1" >/dev/null 2>&1) || add_source_lists_and_fetch "$1" "$srcdir"
      touch "$srcdir/.complete"
    fi
  ) 9>"$(dirname "$prefix")/.fetch.lock"
  ls -d "$srcdir/$1"-*/ | head -1 | sed "s|/$||"
}
add_source_lists_and_fetch() {  # add_source_lists_and_fetch PACKAGE FOLDER
  {
    # The source lists are needed once: the machine's own package lists,
    # as source lists.
    if ! grep -rqs "deb-src" /etc/apt/sources.list /etc/apt/sources.list.d/; then
      derived=/etc/apt/sources.list.d/hx-sources
      for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        if [ -f "$list" ]; then sed -n 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$list"; fi
      done >"$derived.list"
      for list in /etc/apt/sources.list.d/*.sources; do
        if [ -f "$list" ]; then
          awk 'BEGIN { RS = ""; ORS = "\n\n" }
            /(^|\n)Types:[^\n]*deb([ \n]|$)/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$list"
        fi
      done >"$derived.sources"
    fi
    apt-get update -qq
    (cd "$2" && apt-get source -qq "$1" >/dev/null)
  } >&2
}

if [ "$abi" = msvc ]; then
  toolchain="$root/kit/cmake/msvc-clang-$arch.cmake"
  zsrc="$(fetch_source zlib)"
  # zlib's own build wants Windows resource files Debian's package leaves
  # out: its library sources are compiled plainly instead.
  mkdir -p "$work/zlib-project"
  cat >"$work/zlib-project/CMakeLists.txt" <<'ZLIB'
cmake_minimum_required(VERSION 3.20)
project(zlib C)
file(GLOB sources ${ZLIB_SOURCE}/*.c)
add_library(zlib STATIC ${sources})
ZLIB
  cmake -S "$work/zlib-project" -B "$work/zlib" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DHX_MSVC_RUNTIME_DIR="$work/runtime" -DZLIB_SOURCE="$zsrc" \
    -DCMAKE_BUILD_TYPE=Release >"$work/zlib.log" 2>&1 \
    && cmake --build "$work/zlib" -j "${HX_JOBS:-4}" >>"$work/zlib.log" 2>&1 \
    || { cat "$work/zlib.log"; exit 1; }
  mkdir -p "$prefix/include" "$prefix/lib"
  cp "$zsrc/zlib.h" "$zsrc/zconf.h" "$prefix/include/"
  cp "$work/zlib/zlib.lib" "$prefix/lib/zlib.lib"
  zlib_library="$prefix/lib/zlib.lib"
  zlib_include="$prefix/include"
  runtime=(-DHX_MSVC_RUNTIME_DIR="$work/runtime")
else
  toolchain="$root/kit/cmake/mingw-w64-$arch.cmake"
  zlib_library="/usr/$arch-w64-mingw32/lib/libz.a"
  zlib_include="/usr/$arch-w64-mingw32/include"
  runtime=()
fi
pngsrc="$(fetch_source libpng1.6)"

cmake -S "$pngsrc" -B "$work/libpng" -G Ninja "${runtime[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF \
  -DPNG_HARDWARE_OPTIMIZATIONS=OFF -DSKIP_INSTALL_PROGRAMS=ON -DSKIP_INSTALL_FILES=ON \
  -DZLIB_LIBRARY="$zlib_library" -DZLIB_INCLUDE_DIR="$zlib_include" >"$work/libpng.log" 2>&1 \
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
