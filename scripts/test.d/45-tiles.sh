#!/usr/bin/env bash
# Tiles stage of the test command: a world built in tiles on a batch engine
# joins into the world built at once.
#  1. installs Slurm, munge and GDAL's tools (scripts/setup.sh tiles), builds
#     the host program and the plug-in, installs the kit and builds the
#     stand-alone World Noise plug-in (examples/worldnoise) on it, with its
#     own test and the validator's tiles check;
#  2. builds the example tiled graph (World Noise, a mask of rings, the
#     Inverter, an output) at 257 x 257 samples at once;
#  3. plans it as 4 x 4 tiles and runs the plan on a one-node Slurm that the
#     stage starts itself (munged, slurmctld and slurmd, their configuration
#     in a temporary folder): the job array builds the tiles, a job that
#     depends on it joins them; and runs the same plan's job list without
#     Slurm, with xargs -P;
#  4. checks with GDAL that both mosaics are the single build: the values at
#     every tile corner and along the tile edges, every sample, and the
#     georeferencing; and that a missing or a foreign tile stops the join,
#     named.
# Every daemon it started is stopped by its process id, and its temporary
# folder removed, however it ends. Slurm runs jobs as root here: without
# root the Slurm part is reported as failed.
#
#   HX_JOBS   parallel build jobs (default: nproc, at most 8)
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
jobs="${HX_JOBS:-$(nproc)}"
[ "$jobs" -gt 8 ] && jobs=8
start=$SECONDS
stamp() { echo "[tiles +$((SECONDS - start))s] $*"; }
failures=()
fail() { echo "[tiles] FAILED: $*"; failures+=("$1"); }

work="$(mktemp -d "${TMPDIR:-/tmp}/hx-tiles.XXXXXX")"
# shellcheck source=../../tools/tiles/slurm-node.sh
. "$root/tools/tiles/slurm-node.sh"
trap 'slurm_node_stop; rm -rf "$work"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# run LOG COMMAND...: runs it quietly, shows the log when it fails.
run() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 || { tail -40 "$log"; return 1; }
}
finish() {
  stamp "done"
  if [ ${#failures[@]} -ne 0 ]; then
    echo "[tiles] FAILED: ${failures[*]}"
    exit 1
  fi
  echo "[tiles] all passed"
  exit 0
}

stamp "packages"
run "$work/setup.log" scripts/setup.sh tiles || { fail "setup"; finish; }

build="$root/build/linux64"
stamp "linux64: the kit, the plug-in and the host program"
if [ ! -f "$build/CMakeCache.txt" ]; then
  run "$work/configure.log" cmake --preset linux64 || { fail "configure"; finish; }
fi
run "$work/build.log" cmake --build "$build" -j "$jobs" --target kit ||
  { fail "build"; finish; }
hxhost="$build/hxhost"

stamp "World Noise on the installed kit"
run "$work/install.log" cmake --install "$build" --prefix "$work/kit" || { fail "kit install"; finish; }
noise="$work/noise"
run "$work/noise-configure.log" cmake -S "$root/examples/worldnoise" -B "$noise" -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_PREFIX_PATH="$work/kit" -DCMAKE_FIND_PACKAGE_NO_PACKAGE_REGISTRY=ON || { fail "noise configure"; finish; }
run "$work/noise-build.log" cmake --build "$noise" -j "$jobs" || { fail "noise build"; finish; }
run "$work/noise-test.log" ctest --test-dir "$noise" --output-on-failure || fail "noise test"
if run "$work/noise-validate.log" "$hxhost" validate "$noise/WorldNoise64.so" --size 64; then
  grep -Eq "^passed +tiles +WNOI +tile-coherent" "$work/noise-validate.log" ||
    { cat "$work/noise-validate.log"; fail "noise not tile-coherent"; }
else
  fail "noise validate"
fi

# The example graph at 257 x 257 samples, beside the World Noise plug-in;
# Demo Nodes is found beside the program.
graph="$work/world.json"
cp "$noise/WorldNoise64.so" "$work/"
sed 's/"resolution": 65537/"resolution": 257/' "$root/examples/worldnoise/tiled-world.json" >"$graph"
grep -q '"resolution": 257' "$graph" || { fail "example graph"; finish; }

stamp "the whole world at once"
run "$work/whole.log" "$hxhost" run "$graph" --out "$work/whole" --formats geotiff,raw --quiet ||
  { fail "whole build"; finish; }
whole="$work/whole/world-height.tif"

stamp "plans of 4 x 4 tiles"
for plan in slurm local; do
  run "$work/plan-$plan.log" "$hxhost" tiles "$graph" --tiles 4,4 --out "$work/$plan" --formats geotiff,raw \
    --threads 1 || { fail "plan"; finish; }
done
[ "$(wc -l <"$work/slurm/jobs.txt")" -eq 16 ] || fail "job list of 16 tiles"
grep -q -- "--array=0-15" "$work/slurm/tiles.sbatch" || fail "batch script array"

stamp "the job list without Slurm: xargs -P 4, then the join"
if run "$work/local-jobs.log" xargs -d '\n' -n 1 -P 4 sh -c <"$work/local/jobs.txt"; then
  run "$work/local-join.log" "$hxhost" tiles --join "$work/local" || fail "local join"
else
  fail "local jobs"
fi

stamp "a one-node Slurm"
slurm_ok=0
if [ "$(id -u)" -ne 0 ]; then
  fail "slurm (needs root)"
else
  s="$work/slurm-daemons"
  mkdir -p "$s"
  if ! slurm_node_start "$s" 4 2048; then
    fail "slurm start"
  else
    stamp "slurm: the tiles' job array and the join after it"
    if ids=$("$work/slurm/submit.sh" 2>"$work/submit.log"); then
      read -r array joinjob <<<"$ids"
      if slurm_wait "$array" 16 "$joinjob" 120; then
        slurm_ok=1
      else
        tail -5 "$work"/slurm/logs/*.log 2>/dev/null | tail -40
        fail "slurm jobs"
      fi
    else
      cat "$work/submit.log"
      fail "slurm submit"
    fi
  fi
  slurm_node_stop
  # Nothing the daemons started may outlive them.
  left=$(pgrep -f "$s/"; slurm_node_leftovers "$s/slurm.conf")
  if [ -n "$left" ]; then
    ps -o pid,cmd -p $left
    fail "slurm processes left"
  fi
fi

# compare NAME MOSAIC: the mosaic against the single build.
compare() {
  local name=$1 mosaic=$2
  [ -f "$mosaic" ] || { fail "$name: no mosaic"; return; }
  # The corners of every tile and points along every tile edge (pixel,
  # line): tiles are 65 samples with one sample shared, so edges lie on
  # multiples of 64.
  : >"$work/points"
  for e in 0 64 128 192 256; do
    for f in 0 1 31 63 64 65 127 128 129 191 192 193 255 256; do
      echo "$e $f" >>"$work/points"
      echo "$f $e" >>"$work/points"
    done
  done
  gdallocationinfo -valonly "$mosaic" <"$work/points" >"$work/$name.values" 2>"$work/$name.err" ||
    { cat "$work/$name.err"; fail "$name: gdallocationinfo"; return; }
  gdallocationinfo -valonly "$whole" <"$work/points" >"$work/whole.values"
  [ "$(wc -l <"$work/whole.values")" -eq "$(wc -l <"$work/points")" ] || fail "$name: values of the single build"
  cmp -s "$work/$name.values" "$work/whole.values" ||
    { paste "$work/points" "$work/$name.values" "$work/whole.values" | awk '$3 != $4' | head; fail "$name: edge values"; }
  # Every sample, and the place of the raster in the world.
  gdal_translate -q -of ENVI "$mosaic" "$work/$name.f32" || { fail "$name: gdal_translate"; return; }
  cmp -s "$work/$name.f32" "$work/whole/world-height.f32" || fail "$name: samples"
  gdalinfo "$mosaic" | grep -E '^(Size is|Origin =|Pixel Size =)' >"$work/$name.info"
  gdalinfo "$whole" | grep -E '^(Size is|Origin =|Pixel Size =)' >"$work/whole.info"
  cmp -s "$work/$name.info" "$work/whole.info" ||
    { diff "$work/$name.info" "$work/whole.info"; fail "$name: georeferencing"; }
}

stamp "GDAL: the mosaics against the single build"
[ $slurm_ok -eq 1 ] && {
  compare slurm-geotiff "$work/slurm/world-height.vrt"
  compare slurm-raw "$work/slurm/world-height-raw.vrt"
}
compare local-geotiff "$work/local/world-height.vrt"

stamp "a missing and a foreign tile are named"
rm "$work/local/world-tile-3-2-height.tif"
if "$hxhost" tiles --join "$work/local" >"$work/missing.log" 2>&1 ||
    ! grep -q "world-tile-3-2-height.tif: missing (tile 3,2" "$work/missing.log"; then
  cat "$work/missing.log"
  fail "missing tile"
fi
cp "$work/local/world-tile-0-0-height.tif" "$work/local/world-tile-3-2-height.tif"
if "$hxhost" tiles --join "$work/local" >"$work/foreign.log" 2>&1 ||
    ! grep -q "world-tile-3-2-height.tif: not tile 3,2 of device \"world\": its first sample lies at 0, 4096" \
      "$work/foreign.log"; then
  cat "$work/foreign.log"
  fail "foreign tile"
fi

finish
