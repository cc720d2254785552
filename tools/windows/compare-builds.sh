#!/usr/bin/env bash
# Compares what the Windows builds wrote with what the Linux builds write:
#  - the saved forms the unit tests write into HX_SAVED_FORMS_OUT;
#  - what hx_crosscheck (tools/crosscheck) writes with each build: the saved
#    settings of fresh devices, and the settings, saved outputs and
#    heightfield bits of a graph of all four sample devices.
# Every file must be byte-identical across 64-bit and 32-bit Linux and
# the Windows builds given.
#
# Usage: compare-builds.sh FOLDER WIDTH...   (WIDTH: 64, 32: the MSVC-ABI
# builds build/msvc64, build/msvc32)
# FOLDER/saved-forms/windows64 and windows32 hold what the Windows test runs
# wrote; the Linux side is produced here from build/linux64 and
# build/linux32 (built with their presets when missing).
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
folder="$1"
shift
mkdir -p "$folder"
windows=()
for width in "$@"; do
  case "$width" in 64) windows+=(windows64) ;; 32) windows+=(windows32) ;; esac
done
status=0
export WINEDEBUG="${WINEDEBUG:--all}" WINEPREFIX="${WINEPREFIX:-$root/build/wine}"

declare -A linuxdir=([linux64]="$root/build/linux64" [linux32]="$root/build/linux32")
for preset in linux64 linux32; do
  if [ ! -x "${linuxdir[$preset]}/tests/kit_tests" ] || [ ! -x "${linuxdir[$preset]}/tests/device_tests" ] ||
      [ ! -x "${linuxdir[$preset]}/tools/hx_crosscheck" ]; then
    echo "compare: building the $preset preset"
    { cmake --preset "$preset" && cmake --build --preset "$preset" -j "${HX_JOBS:-4}"; } \
      >"$folder/$preset-build.log" 2>&1 || { cat "$folder/$preset-build.log"; exit 1; }
  fi
done

# Byte-for-byte comparison of the files of two folders, relative names.
same_files() {  # same_files WHAT REFERENCE OTHER
  local what=$1 reference=$2 other=$3 ok=0 file
  if [ -z "$(ls -A "$reference" 2>/dev/null)" ]; then
    echo "compare: $what: the reference build wrote none"
    return 2
  fi
  while IFS= read -r file; do
    if [ ! -f "$other/$file" ]; then
      echo "compare: $what: $(basename "$other") did not write $file"
      ok=1
    elif ! cmp -s "$reference/$file" "$other/$file"; then
      echo "compare: $what: $file differs: $(cmp "$reference/$file" "$other/$file" 2>&1 | head -1)"
      ok=1
    fi
  done < <(cd "$reference" && find . -type f | sed 's|^\./||' | sort)
  if [ $ok -eq 0 ]; then
    echo "compare: $what: $(basename "$other") matches ($(cd "$reference" && find . -type f | wc -l) files)"
  fi
  return $ok
}

# ---- saved forms written by the unit tests --------------------------------
# (the kit's and the devices' tests write them).
for preset in linux64 linux32; do
  mkdir -p "$folder/saved-forms/$preset"
  for tests in kit_tests device_tests; do
    HX_SAVED_FORMS_OUT="$folder/saved-forms/$preset" "${linuxdir[$preset]}/tests/$tests" \
      >"$folder/saved-forms/$preset-$tests.log" 2>&1 || { echo "compare: $preset $tests failed"; status=1; }
  done
done
for other in linux32 "${windows[@]}"; do
  same_files "saved forms" "$folder/saved-forms/linux64" "$folder/saved-forms/$other"
  case $? in 0) ;; 2) break ;; *) status=1 ;; esac
done

# ---- fresh devices and a graph of all four, written by hx_crosscheck ------
declare -A program=([linux64]="${linuxdir[linux64]}/tools/hx_crosscheck"
                    [linux32]="${linuxdir[linux32]}/tools/hx_crosscheck"
                    [windows64]="$root/build/msvc64/tools/hx_crosscheck.exe"
                    [windows32]="$root/build/msvc32/tools/hx_crosscheck.exe")
declare -A plugin=([linux64]="${linuxdir[linux64]}/Demo Nodes64.so"
                   [linux32]="${linuxdir[linux32]}/Demo Nodes.so"
                   [windows64]="$root/build/msvc64/Demo Nodes64.dll"
                   [windows32]="$root/build/msvc32/Demo Nodes.dll")
for name in linux64 linux32 "${windows[@]}"; do
  target="$folder/crosscheck/$name"
  rm -rf "$target"
  mkdir -p "$target"
  launcher=()
  case "$name" in windows*) launcher=(wine) ;; esac
  if [ ! -f "${program[$name]}" ] ||
      ! "${launcher[@]}" "${program[$name]}" "${plugin[$name]}" "$target" >"$target.log" 2>&1; then
    echo "compare: hx_crosscheck of the $name build failed:"
    cat "$target.log" 2>/dev/null
    status=1
  fi
done
for other in linux32 "${windows[@]}"; do
  same_files "saved bytes and heightfield bits" "$folder/crosscheck/linux64" "$folder/crosscheck/$other" ||
    status=1
done
exit $status
