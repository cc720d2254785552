#!/usr/bin/env bash
# Layer check of the test command: fails when a source file includes a part
# of the project its layer must not see.
#
#   contract/      nothing of ours but contract/
#   kit/           contract/ and kit/, but not kit/testing/
#   kit/testing/   contract/, the kit's public headers and kit/testing/
#   devices/       contract/, the kit's public headers and devices/
#   plugin/        anything but host/, kit/testing/ and the kit's internals
#   host/          contract/, the kit's public headers and host/
#
# The kit's internals (kit/src/) are for the kit alone; its test support
# (kit/testing/) is a layer above it, for tests only; tests, benchmarks,
# fuzz targets and tools may include anything. Includes are written from the
# repository root ("kit/Kinds.h"), so a path with ".." is refused as well.
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"

status=0
check() {  # check FOLDER ALLOWED-PATTERN [SUBFOLDER: a layer of its own, denied to FOLDER]
  local folder=$1 allowed=$2 above=${3:-} file line path
  while IFS= read -r hit; do
    file=${hit%%:*}
    [[ -n $above && $file == "$above"/* ]] && continue
    line=${hit#*:}
    line=${line%%:*}
    path=$(sed -n "${line}p" "$file" | sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/')
    if [[ $path == *..* ]] || { [[ $path =~ $ours ]] && ! [[ $path =~ $allowed ]]; } ||
        [[ -n $above && $path == "$above"/* ]]; then
      echo "layers: $file:$line includes \"$path\", which $folder/ must not see"
      status=1
    fi
  done < <(grep -rnE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$folder" --include='*.h' --include='*.cpp' || true)
}

# Every path of ours names its top folder; other paths belong to libraries.
ours='^(contract|kit|devices|plugin|host|tests|bench|fuzz|tools)/'
public_kit='kit/[^/]+$'
check contract '^contract/'
check kit '^(contract|kit)/' kit/testing
check kit/testing "^(contract/|$public_kit|kit/testing/)"
check devices "^(contract/|$public_kit|devices/)"
check plugin "^(contract/|$public_kit|devices/|plugin/)"
check host "^(contract/|$public_kit|host/)"

if [ $status -eq 0 ]; then echo "layers: every include keeps to its layer"; fi
exit $status
