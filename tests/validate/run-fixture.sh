#!/usr/bin/env bash
# Runs `hxhost validate` on a plug-in and compares the checks that failed
# with a list of those expected to fail:
#
#   run-fixture.sh HXHOST PLUGIN EXPECTED [validate options...]
#
# EXPECTED holds lines "CHECK TAG" ("-" for checks of the whole plug-in;
# "#" starts a comment). The test fails when a listed check did not fail
# (on at least one device of that tag), when any other check failed, or
# when the exit status does not say whether something failed.
set -uo pipefail
hxhost=$1 plugin=$2 expected=$3
shift 3
report=$("$hxhost" validate "$plugin" "$@")
status=$?
echo "$report"
actual=$(awk '$1 == "failed" { print $2, $3 }' <<<"$report" | sort -u)
wanted=$(sed -e 's/#.*//' -e '/^[[:space:]]*$/d' "$expected" | awk '{ print $1, $2 }' | sort -u)
ok=1
while read -r line; do
  [ -z "$line" ] && continue
  grep -qxF "$line" <<<"$actual" || { echo "run-fixture: expected to fail, did not: $line"; ok=0; }
done <<<"$wanted"
while read -r line; do
  [ -z "$line" ] && continue
  grep -qxF "$line" <<<"$wanted" || { echo "run-fixture: failed, not expected to: $line"; ok=0; }
done <<<"$actual"
if [ -n "$wanted" ] && [ "$status" -ne 1 ]; then echo "run-fixture: exit status $status, not 1"; ok=0; fi
if [ -z "$wanted" ] && [ "$status" -ne 0 ]; then echo "run-fixture: exit status $status, not 0"; ok=0; fi
[ $ok -eq 1 ] && echo "run-fixture: exactly the expected checks failed"
[ $ok -eq 1 ]
