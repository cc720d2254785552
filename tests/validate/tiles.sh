#!/usr/bin/env bash
# The tiles check on Demo Nodes: the devices that compute each sample from
# its world point and their inputs join across tiles, the noise generator,
# whose sequence runs over the samples of the section built, does not; the
# check says so without failing the plug-in.
#
#   tiles.sh HXHOST DEMO-PLUGIN
set -uo pipefail
hxhost=$1 demo=$2
out=$("$hxhost" validate "$demo" --check tiles 2>&1)
status=$?
ok=1
fail() { echo "tiles: $*"; ok=0; }
[ $status -eq 0 ] || fail "exit status $status"
for tag in EXIV EXSW EXSO; do
  grep -Eq "^passed +tiles +$tag +tile-coherent: " <<<"$out" || fail "$tag not named tile-coherent"
done
grep -Eq "^passed +tiles +EXSG +not tile-coherent: tile 0,0 of 2 x 2, output 0: sample [0-9]+,[0-9]+ is " <<<"$out" ||
  fail "EXSG not named as not tile-coherent, with the sample that differs"
[ $ok -eq 1 ] || echo "$out"
[ $ok -eq 1 ] && echo "tiles: as expected"
[ $ok -eq 1 ]
