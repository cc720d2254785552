#!/usr/bin/env bash
# The options of `hxhost validate` around the checks themselves: usage
# errors, the choice of checks and devices, --only-failed and --json.
#
#   options.sh HXHOST DEMO-PLUGIN FAULTY-PLUGIN
set -uo pipefail
hxhost=$1 demo=$2 faulty=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/hx-validate-options.XXXXXX")
trap 'rm -rf "$work"' EXIT
ok=1
fail() { echo "options: $*"; ok=0; }

"$hxhost" validate >"$work/out" 2>&1
[ $? -eq 2 ] && grep -q "needs a plug-in file" "$work/out" || fail "no plug-in: not a usage error"
"$hxhost" validate "$demo" --check nosuch >"$work/out" 2>&1
[ $? -eq 2 ] && grep -q "file-exports" "$work/out" || fail "unknown check: not refused with the list of checks"
"$hxhost" validate "$demo" --device ZZZZ >"$work/out" 2>&1
[ $? -eq 2 ] && grep -q "EXSG" "$work/out" || fail "unknown tag: not refused with the plug-in's tags"
"$hxhost" validate "$demo" --size 0 >"$work/out" 2>&1
[ $? -eq 2 ] || fail "--size 0 accepted"

# One check on one device, the report as JSON on standard output.
"$hxhost" validate "$demo" --check parameters --device EXSG --json - >"$work/json" 2>"$work/text"
[ $? -eq 0 ] || fail "one passing check: exit status not 0"
grep -q '"check": "parameters"' "$work/json" && grep -q '"tag": "EXSG"' "$work/json" &&
  grep -q '"failed": 0' "$work/json" || fail "--json -: not the report"
[ "$(grep -c '"check"' "$work/json")" -eq 1 ] || fail "--check and --device ran more than one check"
grep -q "^passed   parameters" "$work/text" || fail "--json -: the lines are not on standard error"

# Only the failures, and the command that repeats one.
"$hxhost" validate "$faulty" --check descriptor --only-failed --json "$work/report.json" >"$work/text" 2>&1
[ $? -eq 1 ] || fail "a failing check: exit status not 1"
grep -q "^passed" "$work/text" && fail "--only-failed printed a passed check"
grep -q "^failed   descriptor          FXNL" "$work/text" || fail "--only-failed: the failure is missing"
grep -q "again: .* validate .* --device FXNL --check descriptor --seed 1 " "$work/text" ||
  fail "no command that repeats the failure"
grep -q '"command"' "$work/report.json" || fail "--json FILE: no command in the report"

# Build checks run with one thread and with several (at least 4), or with
# --threads alone; each line and JSON entry says how many.
"$hxhost" validate "$demo" --threads 0 >"$work/out" 2>&1
[ $? -eq 2 ] && grep -q "from 1 to 256" "$work/out" || fail "--threads 0 accepted"
"$hxhost" validate "$demo" --check build-leaks --device EXIV >"$work/text" 2>&1 || fail "build-leaks of EXIV failed"
grep -q "^passed   build-leaks         EXIV  1 thread$" "$work/text" || fail "no build check run on one thread"
several=$(sed -n 's/^passed   build-leaks         EXIV  \([0-9]*\) threads$/\1/p' "$work/text")
[ -n "$several" ] && [ "$several" -ge 4 ] || fail "no build check run on 4 or more threads"
"$hxhost" validate "$demo" --check build-leaks --check parameters --device EXIV --threads 3 --json - >"$work/json" 2>"$work/text"
[ "$(grep -c "^passed   build-leaks         EXIV  3 threads$" "$work/text")" -eq 1 ] &&
  [ "$(grep -c "build-leaks" "$work/text")" -eq 1 ] || fail "--threads 3: not one run on 3 threads"
grep -q '"threads": 3' "$work/json" || fail "--json: a build check's threads are missing"
grep -q "^passed   parameters          EXIV *[0-9]* parameter" "$work/text" || fail "--threads: other checks changed"

[ $ok -eq 1 ] && echo "options: all as expected"
[ $ok -eq 1 ]
