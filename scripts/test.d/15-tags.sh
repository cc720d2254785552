#!/usr/bin/env bash
# Tag check of the test command: fails when an operation of the headers a
# device author reads (contract/Device.h, kit/Kinds.h, kit/Output.h) says
# neither who writes it nor who calls it (@author_writes, @kit_answers,
# @host_calls; see docs/writing-a-device.md, section 7).
set -uo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
exec python3 "$root/tools/tags/check_tags.py" "$root"
