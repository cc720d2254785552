#!/usr/bin/env bash
# The behaviour baseline of hxhost: runs every case of cases.txt in a fresh
# work folder and compares what each one did with expected.txt.
#
#   run.sh HXHOST PLUGIN_FOLDER [--record]
#
# PLUGIN_FOLDER holds the plug-in the program loads by default (the name
# `hxhost --version` gives, "Demo Nodes64.so" or "Demo Nodes.so"). A case's
# record is its exit status, its standard output and standard error and the
# SHA-256 of every file it wrote (and the folders it made); project files (they hold absolute paths)
# and JSON files are listed without their hash. Before comparing, the work
# folder, the plug-in file, the program's folder and the source folder are
# replaced by @WORK@, @PLUGIN@, @BUILD@ and @SRC@, and times ("0.012 s") by
# "# s". Exits 1 and prints a diff when anything differs; --record writes
# expected.txt anew instead.
set -uo pipefail
export LC_ALL=C

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
usage() {
  echo "usage: run.sh HXHOST PLUGIN_FOLDER [--record]" >&2
  exit 2
}
[[ $# -eq 2 || ( $# -eq 3 && $3 == --record ) ]] || usage
record=0
[[ $# -eq 3 ]] && record=1
[[ -x $1 && -f $1 ]] || { echo "run.sh: $1: not an executable file" >&2; exit 2; }
[[ -d $2 ]] || { echo "run.sh: $2: not a folder" >&2; exit 2; }
hxhost=$(realpath "$1")
build=$(dirname "$hxhost")
src=$(cd "$here/../.." && pwd)
cases=$here/cases.txt
expected=$here/expected.txt

version=$("$hxhost" --version </dev/null) || { echo "run.sh: $hxhost --version failed" >&2; exit 1; }
name=$(sed -n 's/.*plug-in file \(.*\))$/\1/p' <<<"$version")
[[ -n $name ]] || { echo "run.sh: $hxhost --version names no plug-in file: $version" >&2; exit 1; }
plugin=$(realpath "$2")/$name
[[ -f $plugin ]] || { echo "run.sh: $plugin: no such plug-in file" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/hx_baseline_XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
logs=$work/.logs
mkdir "$logs"
actual=$logs/actual.txt

# sed expression replacing the literal text $1 by $2.
literal() {
  local from
  from=$(printf '%s' "$1" | sed 's/[][\/.*^$&]/\\&/g')
  printf 's/%s/%s/g' "$from" "$2"
}
normalise=(
  -e "$(literal "$plugin" @PLUGIN@)"
  -e "$(literal "$work" @WORK@)"
  -e "$(literal "$build" @BUILD@)"
  -e "$(literal "$src" @SRC@)"
  -e 's/[0-9]+\.[0-9]+ s\b/# s/g'
)

expand() {  # expand WORD: the word with its @...@ names replaced
  local w=$1
  w=${w//@PLUGIN@/$plugin}
  w=${w//@EXAMPLES@/$src/examples}
  w=${w//@INPUTS@/$here/inputs}
  w=${w//@WORK@/$work}
  printf '%s' "$w"
}

text() {  # text PREFIX FILE: the file's lines, normalised, each after "PREFIX| "
  [[ -s $2 ]] || return 0
  sed -E "${normalise[@]}" -e "s/^/$1| /" -e '$a\' "$2"
  [[ $(tail -c1 "$2" | od -An -c | tr -d ' ') == '\n' ]] || echo "$1: (no newline at the end)"
}

fail() {
  echo "run.sh: cases.txt line $line: $*" >&2
  exit 1
}

run_case() {  # run_case NAME ARGS...
  local name=$1
  shift
  [[ $name =~ ^[A-Za-z0-9._-]+$ ]] || fail "bad case name '$name'"
  [[ ! -e $work/$name ]] || fail "case $name given twice"
  local args=() w
  for w in "$@"; do args+=("$(expand "$w")"); done
  local folder=$work/$name
  mkdir "$folder"
  (cd "$folder" && exec timeout 120 "$hxhost" "${args[@]}" </dev/null >"$logs/$name.out" 2>"$logs/$name.err")
  local status=$?
  {
    echo "== $name: $*"
    echo "status $status"
    text out "$logs/$name.out"
    text err "$logs/$name.err"
    (cd "$folder" && find . -mindepth 1 \( -type d -printf 'folder %P\n' \) -o -printf '%P\n' | sort) |
      while IFS= read -r file; do
        case $file in
          folder\ *) echo "$file" ;;
          *.hxp | *.json) echo "file $file (not hashed)" ;;
          *) echo "file $file $(sha256sum <"$folder/$file" | cut -d' ' -f1)" ;;
        esac
      done
  } >>"$actual"
}

cut_file() {  # cut_file SRC BYTES DST: BYTES < 0 keeps all but that many
  local size keep
  [[ -f $work/$1 ]] || fail "cut: no file $1"
  size=$(stat -c %s "$work/$1")
  keep=$2
  ((keep < 0)) && keep=$((size + keep))
  ((keep >= 0 && keep <= size)) || fail "cut: $1 has $size bytes, cannot keep $2"
  head -c "$keep" "$work/$1" >"$work/$3"
}

flip_byte() {  # flip_byte SRC OFFSET DST: OFFSET < 0 counts from the end
  local size at byte
  [[ -f $work/$1 ]] || fail "flip: no file $1"
  size=$(stat -c %s "$work/$1")
  at=$2
  ((at < 0)) && at=$((size + at))
  ((at >= 0 && at < size)) || fail "flip: $1 has $size bytes, no byte $2"
  byte=$(od -An -tu1 -j "$at" -N1 "$work/$1" | tr -d ' ')
  cp "$work/$1" "$work/$3"
  printf "\\$(printf '%03o' $((255 - byte)))" | dd of="$work/$3" bs=1 seek="$at" conv=notrunc status=none
}

started=$SECONDS
line=0
count=0
while read -r -a words; do
  line=$((line + 1))
  [[ ${#words[@]} -eq 0 || ${words[0]} == \#* ]] && continue
  case ${words[0]} in
    case)
      [[ ${#words[@]} -ge 2 ]] || fail "case without a name"
      run_case "${words[@]:1}"
      count=$((count + 1))
      ;;
    cut)
      [[ ${#words[@]} -eq 4 && ${words[2]} =~ ^-?[0-9]+$ ]] || fail "expected: cut SRC BYTES DST"
      cut_file "${words[@]:1}"
      ;;
    flip)
      [[ ${#words[@]} -eq 4 && ${words[2]} =~ ^-?[0-9]+$ ]] || fail "expected: flip SRC OFFSET DST"
      flip_byte "${words[@]:1}"
      ;;
    *) fail "unknown line '${words[0]}' (case, cut or flip)" ;;
  esac
done <"$cases"

if ((record)); then
  cp "$actual" "$expected"
  echo "run.sh: recorded $count cases in $expected ($((SECONDS - started)) s)"
  exit 0
fi
if [[ ! -f $expected ]]; then
  echo "run.sh: $expected: missing (run with --record to make it)" >&2
  exit 1
fi
if ! diff -u --label expected.txt --label actual "$expected" "$actual"; then
  echo "run.sh: $count cases run; the behaviour differs from expected.txt (above)" >&2
  exit 1
fi
echo "run.sh: $count cases, all as expected ($((SECONDS - started)) s)"
