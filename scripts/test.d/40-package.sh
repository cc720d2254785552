#!/usr/bin/env bash
# Package stage of the test command: the kit as a plug-in author gets it.
# For the 64-bit and the 32-bit Linux build:
#  1. installs the kit (cmake --install) into a temporary prefix, moves the
#     prefix elsewhere, and fails if an installed file names the source or
#     the build folder;
#  2. configures and builds the stand-alone project examples/terraces
#     against the moved prefix alone (the 32-bit one with the installed
#     toolchain file, from a copy that names its table with CATALOGUE, the
#     former name of DEVICE_TABLE, which the package still takes), and runs
#     its own test, written on the installed test support
#     (kit/testing/DeviceTest.h, target HXKit::testing);
#  3. checks the plug-in it makes (file name, exactly three exports), lists
#     and validates it with the installed host program, and runs a graph in
#     which its device works with the Demo Nodes devices;
#  4. makes a project with a device of every kind with the installed
#     host's new-plugin, builds it, runs its test, validates it and runs
#     its graph.
# Then compares the heights both widths computed, runs every shell command
# of the plug-in authors' guide as written (in a fresh HOME), and checks
# that every code block of the guide is the text of the region of the
# example project or of devices/ it names.
#
#   HX_JOBS   parallel build jobs (default: nproc, at most 8)
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
jobs="${HX_JOBS:-$(nproc)}"
[ "$jobs" -gt 8 ] && jobs=8
start=$SECONDS
stamp() { echo "[package +$((SECONDS - start))s] $*"; }
failures=()
fail() { echo "[package] FAILED: $*"; failures+=("$1"); }

work="$(mktemp -d "${TMPDIR:-/tmp}/hx-package.XXXXXX")"
trap 'rm -rf "$work"' EXIT

# run LOG COMMAND...: runs it quietly, shows the log when it fails.
run() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { tail -40 "$log"; return 1; }
}

# The 32-bit projects take the toolchain file installed with the kit.
declare -A toolchain=([64]="" [32]="linux-x86.cmake")
declare -A plugin=([64]="Terraces64.so" [32]="Terraces.so")
declare -A demo=([64]="Demo Nodes64.so" [32]="Demo Nodes.so")
declare -A kinds=([64]="Kinds64.so" [32]="Kinds.so")
for bits in 64 32; do
  preset="linux$bits"
  build="$root/build/$preset"
  here="$work/$bits"
  mkdir -p "$here"
  stamp "$preset: the kit, the plug-in and the host program"
  if [ ! -f "$build/CMakeCache.txt" ]; then
    run "$here/configure.log" cmake --preset "$preset" || { fail "$preset configure"; continue; }
  fi
  run "$here/build.log" cmake --build "$build" -j "$jobs" --target kit ||
    { fail "$preset build"; continue; }

  stamp "$preset: install, move the prefix"
  run "$here/install.log" cmake --install "$build" --prefix "$here/installed" ||
    { fail "$preset install"; continue; }
  mv "$here/installed" "$here/moved"
  named=$(grep -rlaF -e "$root" -e "$(realpath "$root")" -e "$(realpath "$build")" "$here/moved")
  if [ -n "$named" ]; then
    echo "installed files that name the source or build folder:"
    echo "$named"
    fail "$preset relocatable"
  fi

  for installed in include/hxkit/kit/testing/DeviceTest.h lib/libhxkit_testing.a; do
    [ -f "$here/moved/$installed" ] || fail "$preset installed $installed"
  done
  hxhost="$here/moved/bin/hxhost"
  [ -x "$hxhost" ] && [ -f "$here/moved/bin/${demo[$bits]}" ] ||
    { ls "$here/moved/bin"; fail "$preset host program installed"; continue; }
  # configure SOURCE BUILD LOG: a project on the moved prefix alone.
  configure() {
    local with=()
    [ -n "${toolchain[$bits]}" ] && with=(-DCMAKE_TOOLCHAIN_FILE="$here/moved/lib/cmake/HXKit/${toolchain[$bits]}")
    run "$3" cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release "${with[@]}" \
      -DCMAKE_PREFIX_PATH="$here/moved" -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON
  }

  stamp "$preset: the example project against the moved prefix"
  example="$here/example"
  source="$root/examples/terraces"
  if [ "$bits" = 32 ]; then
    source="$here/example-source"
    cp -r "$root/examples/terraces" "$source"
    sed -i 's/DEVICE_TABLE /CATALOGUE /' "$source/CMakeLists.txt"
    grep -q "CATALOGUE device-table.txt" "$source/CMakeLists.txt" || fail "$preset example with CATALOGUE"
  fi
  configure "$source" "$example" "$here/example-configure.log" ||
    { fail "$preset example configure"; continue; }
  grep -q "HXKit_DIR:PATH=$here/moved/" "$example/CMakeCache.txt" ||
    { grep HXKit_DIR "$example/CMakeCache.txt"; fail "$preset example found another kit"; }
  run "$here/example-build.log" cmake --build "$example" -j "$jobs" ||
    { fail "$preset example build"; continue; }
  run "$here/example-test.log" ctest --test-dir "$example" --output-on-failure ||
    fail "$preset example test"

  file="$example/${plugin[$bits]}"
  [ -f "$file" ] || { fail "$preset plug-in file name"; ls "$example"; continue; }
  exports=$(nm -D --defined-only "$file" | awk '{print $3}' | sort | tr '\n' ' ')
  [ "$exports" = "GetDevPlugin GetHeaderVersion SetupGlobalAccess " ] ||
    { echo "exports: $exports"; fail "$preset plug-in exports"; }

  stamp "$preset: the plug-in in the installed host program"
  if run "$here/list.log" "$hxhost" list "$file"; then
    grep -q "TRRC  Terrace" "$here/list.log" || { cat "$here/list.log"; fail "$preset list"; }
  else
    fail "$preset list"
  fi
  # The build checks use threads from 256 x 256 samples on.
  run "$here/validate.log" "$hxhost" validate "$file" --size 256 || fail "$preset validate"

  stamp "$preset: a graph of Demo Nodes and Terrace devices, saved and opened"
  # Both widths find both plug-ins from the names the graph gives (its
  # 64-bit files): the graph's copy beside Terrace's file, Demo Nodes
  # beside the program.
  graph="$example/terraced-noise.json"
  project="$here/terraced.hxp"
  if run "$here/run.log" "$hxhost" save "$graph" "$project" --out "$here/pictures" --formats raw --quiet; then
    [ -f "$here/pictures/terrain-height.f32" ] || { cat "$here/run.log"; fail "$preset graph pictures"; }
    run "$here/open.log" "$hxhost" open "$project" --no-pictures --quiet || fail "$preset open"
    # Without the Terrace plug-in the project is refused, naming the file
    # and the device that came from it.
    mv "$file" "$file.away"
    if "$hxhost" open "$project" --no-pictures --quiet >"$here/missing.log" 2>&1 ||
        ! grep -q "${plugin[$bits]}.*the device \"terrace\" comes from it" "$here/missing.log"; then
      cat "$here/missing.log"
      fail "$preset open without a plug-in"
    fi
    mv "$file.away" "$file"
  else
    fail "$preset graph"
  fi

  stamp "$preset: a new project of every kind of device"
  fresh="$here/fresh"
  if run "$here/new.log" "$hxhost" new-plugin "$fresh" --name Kinds --device filter \
      --device generator:KNWV:Waves --device output; then
    if configure "$fresh" "$fresh/build" "$here/new-configure.log" &&
        run "$here/new-build.log" cmake --build "$fresh/build" -j "$jobs"; then
      run "$here/new-test.log" ctest --test-dir "$fresh/build" --output-on-failure || fail "$preset new project test"
      run "$here/new-validate.log" "$hxhost" validate "$fresh/build/${kinds[$bits]}" --size 256 ||
        fail "$preset new project validate"
      run "$here/new-run.log" "$hxhost" run "$fresh/build/kinds.json" --out "$here/kinds" --formats raw --quiet &&
        [ -f "$here/kinds/out1-height.f32" ] || { cat "$here/new-run.log"; fail "$preset new project graph"; }
    else
      fail "$preset new project build"
    fi
  else
    fail "$preset new-plugin"
  fi
done

stamp "the same heights from both widths"
cmp "$work/64/pictures/terrain-height.f32" "$work/32/pictures/terrain-height.f32" ||
  fail "64-bit and 32-bit heights"
cmp "$work/64/kinds/out1-height.f32" "$work/32/kinds/out1-height.f32" ||
  fail "64-bit and 32-bit heights of the new project"

stamp "the guide's shell commands"
mkdir -p "$work/home"
python3 tools/guide/check_code.py --shell docs/writing-a-device.md >"$work/guide.sh" &&
  (HOME="$work/home" run "$work/guide.log" bash -euo pipefail "$work/guide.sh") || fail "guide commands"

stamp "the guide's code"
python3 tools/guide/check_code.py "$root" docs/writing-a-device.md || fail "guide code"

stamp "done"
if [ ${#failures[@]} -ne 0 ]; then
  echo "[package] FAILED: ${failures[*]}"
  exit 1
fi
echo "[package] all passed"
