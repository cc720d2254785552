#!/usr/bin/env bash
# Proves the interface layout that an MSVC-built host sees: compiles the
# kit's interface headers with clang for both MSVC targets (syntax, layout
# and code generation to nowhere; nothing is linked), so that every layout
# static_assert holds under the MSVC ABI, then compares the dumped record
# layouts and virtual tables with the interface tables. Every source of the
# plug-in, and of the authors' test support, is also compiled for both
# targets (syntax only), so nothing in them stops an MSVC build.
#
# Needs clang and MinGW-w64's C++ headers (Debian: clang, mingw-w64), which
# stand in for the MSVC library headers (those of the posix thread model,
# which have std::thread as MSVC's library has; the threading headers they
# include come with mingw-w64).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
out="${1:-$root/build/msvc-layout}"
mkdir -p "$out"
clangxx="${CLANGXX:-clang++}"
resource="$("$clangxx" -print-resource-dir)"

# The device-table sources the plug-in's exports include, made by the native
# device-table program as a build makes them.
"${CXX:-c++}" -std=c++17 -O1 -o "$out/hx_device_table" "$root"/kit/devicetable/*.cpp
mkdir -p "$out/device-table"
"$out/hx_device_table" "$root/plugin/device-table.txt" "$out/device-table"

status=0
for arch in x86_64 i686; do
  gcc_dir="$(ls -d /usr/lib/gcc/$arch-w64-mingw32/*-posix 2>/dev/null | sort -V | tail -1)"
  if [ -z "$gcc_dir" ]; then
    echo "MinGW-w64 headers for $arch not found (install mingw-w64)" >&2
    exit 2
  fi
  cxx="$gcc_dir/include/c++"
  if [ "$arch" = x86_64 ]; then bits=64; extra=(); else bits=32; extra=(-D_X86_=1 -msse2 -mfpmath=sse); fi
  dump="$out/msvc-$bits.txt"
  # __STRICT_ANSI__: clang does not set it for MSVC targets, but these
  # headers expect it in a strict -std=c++17 build. __declspec: they pick
  # their import macro (used by <ctime>, which <thread> includes) by testing
  # whether __declspec is a macro; for clang's MSVC targets it is a keyword.
  flags=(--target=$arch-pc-windows-msvc -std=c++17 -fgnuc-version=12
         -D__STRICT_ANSI__ -D__declspec=__declspec "${extra[@]}" -nostdinc
         -isystem "$resource/include" -isystem "$cxx" -isystem "$cxx/$arch-w64-mingw32"
         -isystem "/usr/$arch-w64-mingw32/include" -I"$root" -I"$out/device-table"
         -Wall -Wextra -Werror -ffp-contract=off)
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
