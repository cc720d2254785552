#!/usr/bin/env bash
# Compares what the Windows builds wrote with what the Linux builds write:
#  - the saved forms the unit tests write into HX_SAVED_FORMS_OUT;
#  - the raw heightfields and the saved project of a graph of all four
#    sample devices, built by each build's hxhost.
# Every file must be byte-identical across 64-bit and 32-bit Linux and
# the Windows builds given.
#
# Usage: compare-builds.sh FOLDER ARCH...   (ARCH: x86_64, i686)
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
for arch in "$@"; do
  case "$arch" in x86_64) windows+=(windows64) ;; i686) windows+=(windows32) ;; esac
done
status=0

declare -A linuxdir=([linux64]="$root/build/linux64" [linux32]="$root/build/linux32")
for preset in linux64 linux32; do
  if [ ! -x "${linuxdir[$preset]}/tests/kit_tests" ]; then
    echo "compare: building the $preset preset"
    { cmake --preset "$preset" && cmake --build --preset "$preset" -j "${HX_JOBS:-4}"; } \
      >"$folder/$preset-build.log" 2>&1 || { cat "$folder/$preset-build.log"; exit 1; }
  fi
done

# Byte-for-byte comparison of the files of two folders, relative names.
same_files() {  # same_files WHAT REFERENCE OTHER
  local what=$1 reference=$2 other=$3 ok=0 file
  if [ -z "$(ls -A "$reference" 2>/dev/null)" ]; then
    echo "compare: $what: nothing written by the reference build"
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
for preset in linux64 linux32; do
  mkdir -p "$folder/saved-forms/$preset"
  HX_SAVED_FORMS_OUT="$folder/saved-forms/$preset" "${linuxdir[$preset]}/tests/kit_tests" \
    >"$folder/saved-forms/$preset.log" 2>&1 || { echo "compare: $preset kit_tests failed"; status=1; }
done
for other in linux32 "${windows[@]}"; do
  same_files "saved forms" "$folder/saved-forms/linux64" "$folder/saved-forms/$other"
  case $? in 0) ;; 2) break ;; *) status=1 ;; esac
done

# ---- a graph of all four devices, built by each host ----------------------
graph="$root/tools/windows/crosscheck-graph.json"
run_graph() {  # run_graph NAME LAUNCHER... HOST PLUGIN
  local name=$1
  shift
  local target="$folder/graph/$name"
  rm -rf "$target"
  mkdir -p "$target"
  "$@" >"$target.log" 2>&1 || { echo "compare: the $name host failed on the graph:"; cat "$target.log"; return 1; }
}
if [ -f "$graph" ]; then
  declare -A hostexe=([windows64]="$root/build/mingw64/hxhost.exe" [windows32]="$root/build/mingw32/hxhost.exe")
  declare -A plugin=([linux64]="Demo Nodes64.so" [linux32]="Demo Nodes.so"
                     [windows64]="$root/build/mingw64/Demo Nodes64.dll"
                     [windows32]="$root/build/mingw32/Demo Nodes.dll")
  for name in linux64 linux32 "${windows[@]}"; do
    case "$name" in
      linux*) host=("${linuxdir[$name]}/hxhost"); plug="${linuxdir[$name]}/${plugin[$name]}" ;;
      *) host=(wine "${hostexe[$name]}"); plug="${plugin[$name]}" ;;
    esac
    run_graph "$name" "${host[@]}" run "$graph" --quiet --plugin "$plug" \
      --out "$folder/graph/$name" --save "$folder/graph/$name/project.hxp" || status=1
  done
  for other in linux32 "${windows[@]}"; do
    same_files "graph results" "$folder/graph/linux64" "$folder/graph/$other" || status=1
  done
fi
exit $status
