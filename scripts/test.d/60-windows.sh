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
# The two widths run steps 2 to 4 at the same time, each with HX_JOBS jobs,
# beside the layout proof and the making of the Wine prefix: one width's
# Wine runs, configure steps and links, which keep few cores busy, share
# the cores with the other width's compiles.
# Says so in one line and passes when HX_MSVC_STL names no headers.
# Installs what it needs from Debian's packages when missing.
#
#   HX_MSVC_STL    Microsoft's C++ library headers (stl/inc of the public
#                  repository microsoft/STL, tag vs-2022-17.4)
#   HX_JOBS        parallel jobs of each width (default: nproc, at most 8)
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

if [ -z "${HX_MSVC_STL:-}" ] || [ ! -f "$HX_MSVC_STL/yvals_core.h" ]; then
  echo "[windows] skipped: HX_MSVC_STL names no MSVC library headers (stl/inc of microsoft/STL, tag vs-2022-17.4)"
  exit 0
fi
export HX_MSVC_STL

# The failures of both widths, one a line, in one file.
failures_file="$out/windows.failures"
: >"$failures_file"
fail() { echo "[windows] FAILED: $*"; echo "$1" >>"$failures_file"; }
show() { sed "s/^/$2: /" "$1"; }  # show LOG PRESET: the log, each line marked

# ---- packages -------------------------------------------------------------
wine=1
[ "${HX_SKIP_WINE:-0}" = 1 ] && wine=0
groups=(windows)
[ $wine = 1 ] && groups+=(wine)
scripts/setup.sh "${groups[@]}"

# ---- Wine: one server for the whole run, the prefix made meanwhile ----------
if [ $wine = 1 ]; then
  export WINEDEBUG=-all WINEPREFIX="$out/wine" WINEDLLOVERRIDES="mscoree,mshtml="
  mkdir -p "$WINEPREFIX"
  rm -f "$out/wine.ready"
  wineserver -p 2>/dev/null || true  # (or the one already running)
  trap 'wineserver -k 2>/dev/null || true' EXIT
  stamp "Wine prefix, in the background"
  # Creates the prefix on the first run and starts its services outside any
  # test's pipes; bounded, so a stuck start fails.
  { timeout 600 wine cmd /c exit >/dev/null 2>&1 || true; touch "$out/wine.ready"; stamp "Wine ready"; } &
  wine_pid=$!
fi
wine_ready() {  # waits for the prefix
  while [ ! -e "$out/wine.ready" ] && kill -0 "$wine_pid" 2>/dev/null; do sleep 1; done
}

# ---- 2. to 4., one width ------------------------------------------------------
declare -A arch=([64]=x86_64 [32]=i686)
declare -A dll=([64]="Demo Nodes64.dll" [32]="Demo Nodes.dll")
declare -A example_dll=([64]="Terraces64.dll" [32]="Terraces.dll")
compare="$out/windows-compare"
rm -rf "$compare"

width_stage() {  # width_stage WIDTH; marks a build whose DLL passed with $out/msvcWIDTH.built
  local width=$1
  local preset="msvc$width"
  local dir="$out/$preset" package="$out/$preset-package"
  rm -f "$dir.built"

  # 2. The DLL, the host program and the tests.
  stamp "$preset: dependencies"
  if ! tools/windows/build-deps.sh "${arch[$width]}" "$out/windows-deps/$preset" msvc >"$dir.deps.log" 2>&1; then
    show "$dir.deps.log" "$preset"
    fail "$preset dependencies"
    return
  fi
  stamp "$preset: configure"
  if ! cmake --preset "$preset" -DHX_BUILD_HOST=ON -DHX_BUILD_TESTS=ON >"$dir.configure.log" 2>&1; then
    show "$dir.configure.log" "$preset"
    fail "$preset configure"
    return
  fi
  stamp "$preset: build"
  if ! cmake --build --preset "$preset" -j "$jobs" >"$dir.build.log" 2>&1; then
    grep -E "error|Error" "$dir.build.log" | head -40 | sed "s/^/$preset: /" || true
    fail "$preset build"
    return
  fi
  python3 tools/windows/check_pe.py --msvc "$width" "$dir/${dll[$width]}" || { fail "$preset DLL check"; return; }
  touch "$dir.built"

  # 3. A plug-in built outside the tree on the installed kit.
  stamp "$preset: the kit installed, examples/terraces built on it"
  local example=1
  rm -rf "$package"
  if ! { cmake --install "$dir" --prefix "$package/kit" &&
         cmake -S examples/terraces -B "$package/example" -DCMAKE_BUILD_TYPE=Release \
           -DCMAKE_TOOLCHAIN_FILE="$package/kit/lib/cmake/HXKit/msvc-clang-${arch[$width]}.cmake" \
           -DHXKit_DIR="$package/kit/lib/cmake/HXKit" -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON &&
         cmake --build "$package/example" -j "$jobs"; } >"$package.log" 2>&1; then
    tail -40 "$package.log" | sed "s/^/$preset: /"
    fail "$preset example build"
    example=0
  elif ! python3 tools/windows/check_pe.py --cells 1 --msvc "$width" "$package/example/${example_dll[$width]}"; then
    fail "$preset example DLL check"
    example=0
  fi
  [ $wine = 1 ] || return 0

  # 4. Under Wine.
  wine_ready
  local host="$dir/hxhost.exe"
  mkdir -p "$compare/saved-forms/windows$width"
  stamp "$preset: ctest under Wine"
  # Saved forms that the unit tests write, for the comparison below.
  if ! HX_SAVED_FORMS_OUT="$compare/saved-forms/windows$width" \
      ctest --preset "$preset" -j "$jobs" --timeout 900 >"$dir.ctest.log" 2>&1; then
    show "$dir.ctest.log" "$preset"
    fail "$preset tests under Wine"
  else
    echo "$preset: $(grep -E "tests passed" "$dir.ctest.log")"
  fi

  stamp "$preset: run, save and open of every example"
  local graphs="$out/$preset-graphs" graph name log
  rm -rf "$graphs"
  mkdir -p "$graphs"
  # The graphs name the 64-bit Linux plug-in: each build runs them with its own.
  local plugin=(--plugin "$dir/${dll[$width]}")
  for graph in examples/*.json; do
    name="$(basename "$graph" .json)"
    log="$graphs/$name.log"
    if ! { wine "$host" run "$graph" "${plugin[@]}" --out "$graphs/$name-run" --quiet &&
           wine "$host" save "$graph" "$graphs/$name.hxp" "${plugin[@]}" --quiet &&
           wine "$host" open "$graphs/$name.hxp" "${plugin[@]}" --out "$graphs/$name-open" --quiet; } >"$log" 2>&1; then
      show "$log" "$preset"
      fail "$preset example $name"
    # Byte for byte, but for the line of the raw file's header that names
    # the file it describes.
    elif [ -d "$graphs/$name-run" ] &&
        ! diff -r -I '^description = ' "$graphs/$name-run" "$graphs/$name-open" >>"$log"; then
      show "$log" "$preset"
      fail "$preset example $name: the opened project wrote other files than the run"
    fi
  done

  [ $example = 1 ] || return 0
  stamp "$preset: examples/terraces under Wine"
  wine "$package/example/terrace_test.exe" >"$package.test.log" 2>&1 ||
    { show "$package.test.log" "$preset"; fail "$preset example test under Wine"; }
  wine "$host" validate "$package/example/${example_dll[$width]}" >"$package.validate.log" 2>&1 ||
    { show "$package.validate.log" "$preset"; fail "$preset example validate"; }
}

declare -A stage_pid
for width in 64 32; do
  width_stage "$width" &
  stage_pid[$width]=$!
done

# ---- 1. MSVC layout proof, meanwhile ----------------------------------------
stamp "MSVC layout proof"
tools/msvc_layout/run.sh "$out/msvc-layout" || fail "MSVC layout"
stamp "MSVC layout proof done"

built=()
for width in 64 32; do
  wait "${stage_pid[$width]}" || fail "msvc$width: its steps stopped on an unexpected error"
  [ -e "$out/msvc$width.built" ] && built+=("$width")
done
stamp "both widths done; built: ${built[*]:-nothing}"

# ---- 5. the same bytes and bits as the Linux builds ------------------------
if [ $wine = 1 ]; then
  stamp "comparing with the Linux builds"
  [ ${#built[@]} -gt 0 ] && tools/windows/compare-builds.sh "$compare" "${built[@]}" || fail "Linux/Windows comparison"
fi

stamp "done"
mapfile -t failures <"$failures_file"
if [ ${#failures[@]} -ne 0 ]; then
  echo "[windows] FAILED: ${failures[*]}"
  exit 1
fi
echo "[windows] all passed"
