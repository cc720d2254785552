#!/usr/bin/env bash
# hxhost run tells what a plug-in left behind once its devices are deleted
# (a warning; the status stays 0), here the scalar packet Faulty Builds'
# leaky filter makes in every build.
#
#   left-behind.sh HXHOST DEMO-PLUGIN FAULTY-BUILDS
set -uo pipefail
hxhost=$1 demo=$2 builds=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/hx-left-behind.XXXXXX")
trap 'rm -rf "$work"' EXIT
cat >"$work/g.json" <<GRAPH
{ "plugins": ["$demo", "$builds"],
  "world": { "extent": [0, 0, 10, 10], "resolution": 16 },
  "devices": [ { "name": "noise", "tag": "EXSG" }, { "name": "leaky", "tag": "FXLK" }, { "name": "out", "tag": "EXSO" } ],
  "connections": [ { "from": "noise", "to": "leaky" }, { "from": "leaky", "to": "out" } ] }
GRAPH
"$hxhost" run "$work/g.json" --no-pictures --quiet --summary "$work/s.json" >"$work/out" 2>&1
status=$?
ok=1
[ $status -eq 0 ] || { echo "left-behind: status $status, not 0"; ok=0; }
grep -q "warning: after its devices were deleted the plug-in left 1 packet (a scalar) behind" "$work/out" ||
  { cat "$work/out"; echo "left-behind: no warning of the packet left"; ok=0; }
grep -q "left 1 packet (a scalar) behind" "$work/s.json" || { echo "left-behind: not in the summary's warnings"; ok=0; }
# A plug-in that leaves nothing gets no such warning.
sed -e 's/"leaky", "tag": "FXLK"/"leaky", "tag": "EXIV"/' "$work/g.json" >"$work/clean.json"
"$hxhost" run "$work/clean.json" --no-pictures --quiet >"$work/out" 2>&1 || { cat "$work/out"; ok=0; }
grep -q "left .* behind" "$work/out" && { echo "left-behind: a warning without a leak"; ok=0; }
[ $ok -eq 1 ] && echo "left-behind: as expected"
[ $ok -eq 1 ]
