#!/usr/bin/env bash
# Windows stage of the test command:
#  1. the MSVC layout proof (clang for both MSVC targets, MinGW's C++ headers);
#  2. both plug-in DLLs cross-built with MinGW-w64, their export tables,
#     resource directories and imports checked in the built files;
#     Then the kit of each build installed, the stand-alone project
#     examples/terraces built on it and its DLL checked the same way;
#  3. the host and the test suite built for Windows and run under Wine, each
#     against its DLL (one CTest entry per test program), and the example's
#     own test and its DLL listed by the host program;
#  4. saved bytes and heightfield bits written by the Windows runs compared
#     with those the Linux builds write.
# Installs what it needs from Debian's packages when missing.
#
#   HX_JOBS        parallel jobs (default: nproc, at most 8)
#   HX_SKIP_WINE=1 stop after the DLL checks (no Wine runs)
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

# ---- packages -------------------------------------------------------------
groups=(windows)
[ "${HX_SKIP_WINE:-0}" = 1 ] || groups+=(wine)
scripts/setup.sh "${groups[@]}"

# ---- 1. MSVC layout proof -------------------------------------------------
stamp "MSVC layout proof"
tools/msvc_layout/run.sh "$out/msvc-layout" || fail "MSVC layout"

# ---- 2. DLLs, host and tests cross-built ----------------------------------
declare -A bits=([x86_64]=64 [i686]=32)
declare -A dll=([x86_64]="Demo Nodes64.dll" [i686]="Demo Nodes.dll")
# Besides the system, the 32-bit DLL may import only the GCC run-time it
# shares with its host.
declare -A runtime=([x86_64]="" [i686]="libgcc_s_dw2-1.dll libwinpthread-1.dll")
built=()
for arch in x86_64 i686; do
  preset="mingw${bits[$arch]}"
  dir="$out/$preset"
  stamp "$arch: dependencies, configure, build"
  if ! tools/windows/build-deps.sh "$arch" "$out/windows-deps/$arch"; then
    fail "$arch dependencies"
    continue
  fi
  if ! cmake --preset "$preset" >"$dir.configure.log" 2>&1; then
    cat "$dir.configure.log"
    fail "$arch configure"
    continue
  fi
  if ! cmake --build --preset "$preset" -j "$jobs" >"$dir.build.log" 2>&1; then
    grep -E "error|Error" "$dir.build.log" | head -40
    fail "$arch build"
    continue
  fi
  # shellcheck disable=SC2086
  python3 tools/windows/check_pe.py "${bits[$arch]}" "$dir/${dll[$arch]}" ${runtime[$arch]} ||
    { fail "$arch DLL check"; continue; }
  built+=("$arch")
done
stamp "built: ${built[*]:-nothing}"

# ---- 2b. a plug-in built outside the tree on the installed Windows kit -----
declare -A example_dll=([x86_64]="Terraces64.dll" [i686]="Terraces.dll")
examples=()
for arch in "${built[@]}"; do
  preset="mingw${bits[$arch]}"
  package="$out/$preset-package"
  stamp "$arch: the kit installed, examples/terraces built on it"
  rm -rf "$package"
  if ! { cmake --install "$out/$preset" --prefix "$package/kit" &&
         cmake -S examples/terraces -B "$package/example" -DCMAKE_BUILD_TYPE=Release \
           -DCMAKE_TOOLCHAIN_FILE="$root/kit/cmake/mingw-w64-$arch.cmake" \
           -DHXKit_DIR="$package/kit/lib/cmake/HXKit" -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON &&
         cmake --build "$package/example" -j "$jobs"; } >"$package.log" 2>&1; then
    tail -40 "$package.log"
    fail "$arch example build"
    continue
  fi
  # shellcheck disable=SC2086
  python3 tools/windows/check_pe.py --cells 1 "${bits[$arch]}" "$package/example/${example_dll[$arch]}" \
    ${runtime[$arch]} || { fail "$arch example DLL check"; continue; }
  examples+=("$arch")
done

if [ "${HX_SKIP_WINE:-0}" = 1 ]; then
  [ ${#failures[@]} -eq 0 ] || { echo "[windows] FAILED: ${failures[*]}"; exit 1; }
  exit 0
fi

# ---- 3. the test suite under Wine ------------------------------------------
export WINEDEBUG=-all WINEPREFIX="$out/wine" WINEDLLOVERRIDES="mscoree,mshtml="
stamp "Wine prefix"
mkdir -p "$WINEPREFIX"
wineserver -p  # one server for the whole run
trap 'wineserver -k 2>/dev/null || true' EXIT
# Creates the prefix on the first run; bounded, so a stuck start fails.
timeout 600 wine cmd /c exit >/dev/null 2>&1 || true
stamp "Wine ready"

compare="$out/windows-compare"
rm -rf "$compare"
for arch in "${built[@]}"; do
  preset="mingw${bits[$arch]}"
  mkdir -p "$compare/saved-forms/windows${bits[$arch]}"
  stamp "$arch: ctest under Wine"
  # Saved forms that the unit tests write, for the comparison below.
  if ! HX_SAVED_FORMS_OUT="$compare/saved-forms/windows${bits[$arch]}" \
      ctest --preset "$preset" -j 2 --timeout 900 2>&1 | tee "$out/$preset.ctest.log"; then
    fail "$arch tests under Wine"
  fi
done

for arch in "${examples[@]}"; do
  preset="mingw${bits[$arch]}"
  package="$out/$preset-package"
  stamp "$arch: examples/terraces under Wine"
  wine "$package/example/terrace_test.exe" >"$package.test.log" 2>&1 ||
    { cat "$package.test.log"; fail "$arch example test under Wine"; }
  if wine "$out/$preset/hxhost.exe" list "$package/example/${example_dll[$arch]}" \
      >"$package.list.log" 2>&1; then
    grep -q "TRRC  Terrace" "$package.list.log" || { cat "$package.list.log"; fail "$arch example list"; }
  else
    cat "$package.list.log"
    fail "$arch example list"
  fi
done

# ---- 4. the same bytes and bits as the Linux builds ------------------------
stamp "comparing with the Linux builds"
[ ${#built[@]} -gt 0 ] && tools/windows/compare-builds.sh "$compare" "${built[@]}" || fail "Linux/Windows comparison"

stamp "done"
if [ ${#failures[@]} -ne 0 ]; then
  echo "[windows] FAILED: ${failures[*]}"
  exit 1
fi
echo "[windows] all passed"
