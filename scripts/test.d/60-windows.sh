#!/usr/bin/env bash
# Windows stage of the test command, in the MSVC ABI (the ABI of the host
# application on Windows), for 64 and 32 bits (presets msvc64, msvc32):
#  1. the MSVC layout proof (clang for both MSVC targets, Microsoft's C++
#     library headers);
#  2. zlib and libpng from Debian's source packages, the plug-in DLL, the
#     host program and the test suite built with the MSVC-ABI toolchain; the
#     DLL's export table, resources, imports and SafeSEH table checked;
#  3. the kit of each build installed, the stand-alone project
#     examples/terraces built on it with the installed toolchain and its DLL
#     checked the same way;
#  4. under Wine: the test suite against its DLL (one CTest entry per test
#     program, hxhost validate among them), hxhost run, save and open of
#     every example graph (the opened project writes the same files as the
#     run), the example's own test and hxhost validate of its DLL;
#  5. saved bytes and heightfield bits written by the Windows runs compared
#     with those the Linux builds write.
# Says so in one line and passes when HX_MSVC_STL names no headers.
# Installs what it needs from Debian's packages when missing.
#
#   HX_MSVC_STL    Microsoft's C++ library headers (stl/inc of the public
#                  repository microsoft/STL, tag vs-2022-17.4)
#   HX_JOBS        parallel jobs (default: nproc, at most 8)
#   HX_SKIP_WINE=1 stop after the builds and the DLL checks (no Wine runs)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
jobs="${HX_JOBS:-$(nproc)}"
[ "$jobs" -gt 8 ] && jobs=8
out="$root/build"
mkdir -p "$out"
start=$SECONDS
stamp() { echo "[windows +$((SECONDS - start))s] $*"; }
failures=()
fail() { echo "[windows] FAILED: $*"; failures+=("$1"); }

if [ -z "${HX_MSVC_STL:-}" ] || [ ! -f "$HX_MSVC_STL/yvals_core.h" ]; then
  echo "[windows] skipped: HX_MSVC_STL names no MSVC library headers (stl/inc of microsoft/STL, tag vs-2022-17.4)"
  exit 0
fi
export HX_MSVC_STL

# ---- packages -------------------------------------------------------------
groups=(windows)
[ "${HX_SKIP_WINE:-0}" = 1 ] || groups+=(wine)
scripts/setup.sh "${groups[@]}"

# ---- 1. MSVC layout proof -------------------------------------------------
stamp "MSVC layout proof"
tools/msvc_layout/run.sh "$out/msvc-layout" || fail "MSVC layout"

# ---- 2. DLLs, host and tests built ------------------------------------------
declare -A arch=([64]=x86_64 [32]=i686)
declare -A dll=([64]="Demo Nodes64.dll" [32]="Demo Nodes.dll")
built=()
for width in 64 32; do
  preset="msvc$width"
  dir="$out/$preset"
  stamp "$preset: dependencies, configure, build"
  if ! tools/windows/build-deps.sh "${arch[$width]}" "$out/windows-deps/$preset" msvc; then
    fail "$preset dependencies"
    continue
  fi
  if ! cmake --preset "$preset" -DHX_BUILD_HOST=ON -DHX_BUILD_TESTS=ON >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"
    fail "$preset configure"
    continue
  fi
  if ! cmake --build --preset "$preset" -j "$jobs" >"$dir.build.log" 2>&1; then
    grep -E "error|Error" "$dir.build.log" | head -40
    fail "$preset build"
    continue
  fi
  python3 tools/windows/check_pe.py --msvc "$width" "$dir/${dll[$width]}" || { fail "$preset DLL check"; continue; }
  built+=("$width")
done
stamp "built: ${built[*]:-nothing}"

# ---- 3. a plug-in built outside the tree on the installed kit ---------------
declare -A example_dll=([64]="Terraces64.dll" [32]="Terraces.dll")
examples=()
for width in "${built[@]}"; do
  preset="msvc$width"
  package="$out/$preset-package"
  stamp "$preset: the kit installed, examples/terraces built on it"
  rm -rf "$package"
  if ! { cmake --install "$out/$preset" --prefix "$package/kit" &&
         cmake -S examples/terraces -B "$package/example" -DCMAKE_BUILD_TYPE=Release \
           -DCMAKE_TOOLCHAIN_FILE="$package/kit/lib/cmake/HXKit/msvc-clang-${arch[$width]}.cmake" \
           -DHXKit_DIR="$package/kit/lib/cmake/HXKit" -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON &&
         cmake --build "$package/example" -j "$jobs"; } >"$package.log" 2>&1; then
    tail -40 "$package.log"
    fail "$preset example build"
    continue
  fi
  python3 tools/windows/check_pe.py --cells 1 --msvc "$width" "$package/example/${example_dll[$width]}" ||
    { fail "$preset example DLL check"; continue; }
  examples+=("$width")
done

if [ "${HX_SKIP_WINE:-0}" = 1 ]; then
  [ ${#failures[@]} -eq 0 ] || { echo "[windows] FAILED: ${failures[*]}"; exit 1; }
  exit 0
fi

# ---- 4. under Wine ------------------------------------------------------------
export WINEDEBUG=-all WINEPREFIX="$out/wine" WINEDLLOVERRIDES="mscoree,mshtml="
stamp "Wine prefix"
mkdir -p "$WINEPREFIX"
wineserver -p 2>/dev/null || true  # one server for the whole run (or the one already running)
trap 'wineserver -k 2>/dev/null || true' EXIT
# Creates the prefix on the first run and starts its services outside any
# test's pipes; bounded, so a stuck start fails.
timeout 600 wine cmd /c exit >/dev/null 2>&1 || true
stamp "Wine ready"

compare="$out/windows-compare"
rm -rf "$compare"
for width in "${built[@]}"; do
  preset="msvc$width"
  host="$out/$preset/hxhost.exe"
  mkdir -p "$compare/saved-forms/windows$width"
  stamp "$preset: ctest under Wine"
  # Saved forms that the unit tests write, for the comparison below.
  if ! HX_SAVED_FORMS_OUT="$compare/saved-forms/windows$width" \
      ctest --preset "$preset" -j "$jobs" --timeout 900 >"$out/$preset.ctest.log" 2>&1; then
    cat "$out/$preset.ctest.log"
    fail "$preset tests under Wine"
  else
    grep -E "tests passed" "$out/$preset.ctest.log"
  fi

  stamp "$preset: run, save and open of every example"
  graphs="$out/$preset-graphs"
  rm -rf "$graphs"
  mkdir -p "$graphs"
  # The graphs name the 64-bit Linux plug-in: each build runs them with its own.
  plugin=(--plugin "$out/$preset/${dll[$width]}")
  for graph in examples/*.json; do
    name="$(basename "$graph" .json)"
    log="$graphs/$name.log"
    if ! { wine "$host" run "$graph" "${plugin[@]}" --out "$graphs/$name-run" --quiet &&
           wine "$host" save "$graph" "$graphs/$name.hxp" "${plugin[@]}" --quiet &&
           wine "$host" open "$graphs/$name.hxp" "${plugin[@]}" --out "$graphs/$name-open" --quiet; } >"$log" 2>&1; then
      cat "$log"
      fail "$preset example $name"
    # Byte for byte, but for the line of the raw file's header that names
    # the file it describes.
    elif [ -d "$graphs/$name-run" ] &&
        ! diff -r -I '^description = ' "$graphs/$name-run" "$graphs/$name-open" >>"$log"; then
      cat "$log"
      fail "$preset example $name: the opened project wrote other files than the run"
    fi
  done
done

for width in "${examples[@]}"; do
  preset="msvc$width"
  package="$out/$preset-package"
  stamp "$preset: examples/terraces under Wine"
  wine "$package/example/terrace_test.exe" >"$package.test.log" 2>&1 ||
    { cat "$package.test.log"; fail "$preset example test under Wine"; }
  wine "$out/$preset/hxhost.exe" validate "$package/example/${example_dll[$width]}" >"$package.validate.log" 2>&1 ||
    { cat "$package.validate.log"; fail "$preset example validate"; }
done

# ---- 5. the same bytes and bits as the Linux builds ------------------------
stamp "comparing with the Linux builds"
[ ${#built[@]} -gt 0 ] && tools/windows/compare-builds.sh "$compare" "${built[@]}" || fail "Linux/Windows comparison"

stamp "done"
if [ ${#failures[@]} -ne 0 ]; then
  echo "[windows] FAILED: ${failures[*]}"
  exit 1
fi
echo "[windows] all passed"
