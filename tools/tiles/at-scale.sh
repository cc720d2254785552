#!/usr/bin/env bash
# Builds the example tiled world (examples/worldnoise/tiled-world.json,
# 65537 x 65537 samples) in tiles through the tiles' Slurm job array on a
# one-node Slurm of this machine, and reports the time and peak memory of
# every tile and the whole. Only the GeoTIFF and the raw heights are written
# (about 32 GB for the whole world); everything is deleted afterwards but
# the report.
#
#   tools/tiles/at-scale.sh HXHOST NOISE_PLUGIN FOLDER [COLUMNS [THREADS [AT_ONCE]]]
#
# COLUMNS tiles a side (default 8: tiles of 8193 samples), THREADS per tile
# (default 4), AT_ONCE tiles at a time (default 2). Tiles run under nice -n
# 10. HX_RESOLUTION builds the world at another size (a trial run). Needs root (Slurm runs the jobs as root), Slurm, munge and GDAL's tools
# (scripts/setup.sh tiles).
set -uo pipefail
[ $# -ge 3 ] || { sed -n 2,15p "$0"; exit 2; }
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
hxhost=$(realpath "$1") noise=$(realpath "$2") folder=$3
columns=${4:-8} threads=${5:-4} at_once=${6:-2}
graph="$root/examples/worldnoise/tiled-world.json"
resolution=${HX_RESOLUTION:-65537}
demo="$(dirname "$hxhost")/Demo Nodes64.so"
mkdir -p "$folder"
folder=$(realpath "$folder")
plan="$folder/plan"
report="$folder/report.txt"
# shellcheck source=slurm-node.sh
. "$root/tools/tiles/slurm-node.sh"
trap 'slurm_node_stop; rm -rf "$plan" "$folder/slurm" "$folder/tiled-world.json"' EXIT

{
  echo "# $(date -u '+%F %T') $(nproc) cores, $(free -g | awk '/^Mem/ {print $2}') GiB"
  df -h "$folder" | tail -1
} | tee "$report"

if [ "$resolution" != 65537 ]; then
  sed "s/\"resolution\": 65537/\"resolution\": $resolution/" "$graph" >"$folder/tiled-world.json"
  graph="$folder/tiled-world.json"
fi
"$hxhost" tiles "$graph" --tiles "$columns,$columns" --out "$plan" --formats geotiff,raw --threads "$threads" \
  --plugin "$demo" --plugin "$noise" | tee -a "$report" || exit 1
# Each tile under nice, its time and peak memory appended to the report.
line=0
while IFS= read -r job; do
  printf 'nice -n 10 /usr/bin/time -a -o %q -f "tile %d: %%e s, %%M KiB peak, %%P cpu" %s\n' \
    "$folder/times.txt" "$line" "$job"
  line=$((line + 1))
done <"$plan/jobs.txt" >"$plan/jobs.timed" && mv "$plan/jobs.timed" "$plan/jobs.txt"
: >"$folder/times.txt"

mkdir -p "$folder/slurm"
memory=$(( $(grep -o -- '--mem=[0-9]*' "$plan/tiles.sbatch" | tr -dc 0-9) * at_once ))
slurm_node_start "$folder/slurm" $((threads * at_once)) "$memory" || exit 1
began=$SECONDS
read -r array join < <("$plan/submit.sh") || exit 1
slurm_wait "$array" $((columns * columns)) "$join" 36000
ok=$?
took=$((SECONDS - began))
slurm_node_stop

sort -t: -k1,1V "$folder/times.txt" | sed 's/^tile /  tile /' >>"$report"
awk -F'[ :,]+' '/tile/ { s += $3; if ($5 > m) m = $5; n++ }
  END { printf "%d tiles: %.1f s each on average, %.1f s in all, peak %.0f MiB\n", n, s / n, s, m / 1024 }' \
  "$folder/times.txt" | tee -a "$report"
echo "array and join: $took s from submission to the mosaic, $at_once tiles at a time, $threads threads each" |
  tee -a "$report"
if [ $ok -eq 0 ]; then
  du -sh "$plan" | tee -a "$report"
  gdalinfo "$plan/world-height.vrt" | grep -E '^(Size is|Origin =|Pixel Size =)' | tee -a "$report"
  # The edge a tile shares with its east and south neighbours holds the same
  # heights in both files.
  step=$(((resolution - 1) / columns))
  for i in 0 $((step / 3)) $((step - 1)) "$step"; do echo "$step $i"; done >"$folder/east"
  for i in 0 $((step / 3)) $((step - 1)) "$step"; do echo "0 $i"; done >"$folder/west"
  a=$(gdallocationinfo -valonly "$plan/world-tile-0-0-height.tif" <"$folder/east")
  b=$(gdallocationinfo -valonly "$plan/world-tile-1-0-height.tif" <"$folder/west")
  [ "$a" = "$b" ] && echo "the edge of tiles 0,0 and 1,0 agrees: $(echo $a)" | tee -a "$report" ||
    echo "the edge of tiles 0,0 and 1,0 differs: $a / $b" | tee -a "$report"
  rm -f "$folder/east" "$folder/west"
fi
df -h "$folder" | tail -1 | tee -a "$report"
exit $ok
