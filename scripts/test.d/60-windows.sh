#!/usr/bin/env bash
# Windows stage of the test command:
#  1. the MSVC layout proof (clang, MSVC targets, MinGW's C++ headers);
#  2. both plug-in DLLs cross-built with MinGW-w64, their export tables and
#     resource directories checked in the built files;
#  3. the host and test suite built for Windows and run under Wine against
#     both DLLs, and their saved bytes and heightfield bits compared with the
#     Linux build's.
# Installs what it needs from Debian's packages when missing.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
jobs="${HX_JOBS:-$(nproc)}"
[ "$jobs" -gt 8 ] && jobs=8

stamp() { echo "[windows $(date +%H:%M:%S) +$((SECONDS - start))s] $*"; }
start=$SECONDS

# ---- packages -------------------------------------------------------------
need=()
command -v clang++ >/dev/null || need+=(clang)
command -v x86_64-w64-mingw32-g++-posix >/dev/null || need+=(mingw-w64)
command -v python3 >/dev/null || need+=(python3)
if [ "${HX_SKIP_WINE:-0}" != 1 ]; then
  command -v wine >/dev/null || need+=(wine)
  [ -x /usr/lib/wine/wine64 ] || need+=(wine64)
  if ! dpkg -s wine32:i386 >/dev/null 2>&1; then
    dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
    need+=(wine32:i386)
  fi
fi
if [ ${#need[@]} -gt 0 ]; then
  stamp "installing ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
  stamp "installed"
fi

# ---- 1. MSVC layout proof -------------------------------------------------
stamp "MSVC layout proof"
tools/msvc_layout/run.sh "$root/build-windows/msvc-layout"
