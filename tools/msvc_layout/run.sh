#!/usr/bin/env bash
# Proves the interface layout that an MSVC-built host sees: compiles the
# kit's interface headers with clang for both MSVC targets (syntax, layout
# and code generation to nowhere; nothing is linked), so that every layout
# static_assert holds under the MSVC ABI, then compares the dumped record
# layouts and virtual tables with the interface tables. Every source of the
# plug-in, and of the authors' test support, is also compiled for both
# targets (syntax only), so nothing in them stops an MSVC build.
#
# Needs clang 14 (Debian clang-14), Wine's headers (libwine-dev) and
# Microsoft's C++ library headers in HX_MSVC_STL: the flags are those of the
# MSVC-ABI builds (kit/cmake/msvc/Runtime.cmake).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="${1:-$root/build/msvc-layout}"
mkdir -p "$out"
clangxx=clang++-14

# The device-table sources the plug-in's exports include, made by the native
# device-table program as a build makes them.
"${CXX:-c++}" -std=c++17 -O1 -o "$out/hx_device_table" "$root"/kit/devicetable/*.cpp
mkdir -p "$out/device-table"
"$out/hx_device_table" "$root/plugin/device-table.txt" "$out/device-table"

status=0
for arch in x86_64 i686; do
  if [ "$arch" = x86_64 ]; then bits=64; else bits=32; fi
  dump="$out/msvc-$bits.txt"
  mapfile -t toolchain < <(cmake -DHX_MSVC_ARCH=$arch -DHX_MSVC_STL="${HX_MSVC_STL:?must name the MSVC library headers}" \
    -P "$root/kit/cmake/msvc/Runtime.cmake" 2>&1)
  flags=("${toolchain[@]}" -std=c++17 -I"$root" -I"$out/device-table" -Wall -Wextra -Werror -ffp-contract=off)
  if ! ls "$root"/kit/src/*.cpp "$root"/devices/*.cpp "$root"/kit/entries/*.cpp "$root"/kit/testing/src/*.cpp |
      xargs -P "${HX_JOBS:-4}" -I{} "$clangxx" "${flags[@]}" -fsyntax-only {}; then
    echo "MSVC $bits-bit: the plug-in's sources do not compile for $arch-pc-windows-msvc" >&2
    status=1
  fi
  if ! "$clangxx" "${flags[@]}" -S -emit-llvm -o /dev/null \
      -Xclang -fdump-record-layouts -Xclang -fdump-vtable-layouts \
      "$here/probe.cpp" >"$dump"; then
    echo "MSVC $bits-bit: the interface headers do not compile for $arch-pc-windows-msvc" >&2
    status=1
    continue
  fi
  python3 "$here/check_layout.py" "$dump" "$bits" || status=1
done
exit $status
