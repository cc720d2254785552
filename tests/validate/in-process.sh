#!/usr/bin/env bash
# The form of a failed check's command that runs it in this process, for a
# debugger: it runs the one check without a child, says how it ended and
# gives no verdict (status 3); under gdb a crash of the plug-in stops in the
# plug-in's own code.
#
#   in-process.sh HXHOST DEMO-PLUGIN FAULTY-BUILDS FAULTY-SETTINGS [gdb]
set -uo pipefail
hxhost=$1 demo=$2 builds=$3 settings=$4 debugger=${5:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/hx-in-process.XXXXXX")
trap 'rm -rf "$work"' EXIT
ok=1
fail() { echo "in-process: $*"; ok=0; }

# A failing check, a passing one, and command lines that name no single check.
declare -A plugins=([demo]="$demo" [builds]="$builds")
while IFS='|' read -r which args status text; do
  # shellcheck disable=SC2086
  "$hxhost" validate "${plugins[$which]}" $args >"$work/out" 2>&1
  got=$?
  [ "$got" -eq "$status" ] && grep -qF -- "$text" "$work/out" ||
    { cat "$work/out"; fail "validate $which $args: status $got, wanted $status and \"$text\""; }
done <<TABLE
builds|--device FXTP --check build-progress --threads 4 --in-process|3|The check ended: failed: ReportProgress was called
demo|--device EXIV --check build-leaks --in-process|3|The check ended: passed
builds|--device FXLK --check build-leaks --size 32 --in-process|3|; the preview build of 33 x 17 on the noise input left a scalar;
demo|--device EXIV --check parameters --in-process|3|no verdict
demo|--device EXIV --in-process|2|--in-process runs one check
demo|--check build-leaks --in-process|2|name it with --device
TABLE

# The crash of a Load, stopped by the debugger in the plug-in's code.
if [ "$debugger" = gdb ]; then
  gdb -batch -ex run -ex bt --args "$hxhost" validate "$settings" --device FXTR --check settings-prefixes \
    --in-process >"$work/gdb" 2>&1
  grep -q "SIGSEGV" "$work/gdb" && grep -q "NoteKeeper::Load" "$work/gdb" ||
    { tail -20 "$work/gdb"; fail "gdb: the crash is not shown in NoteKeeper::Load"; }
fi

[ $ok -eq 1 ] && echo "in-process: all as expected"
[ $ok -eq 1 ]
