#!/usr/bin/env bash
# The main job: installs what is missing for it (no test tools), builds the
# 64-bit plug-in and the host program into build/main (preset "main": no
# tests, no benchmarks), and runs one example graph (noise inverted under a
# mask of rings), writing its pictures into pictures/masked-noise/.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
JOBS=${HX_JOBS:-$(nproc)}

scripts/setup.sh main
cmake --preset main >/dev/null
cmake --build --preset main -j "$JOBS" --target demonodes hxhost_cli
build/main/hxhost run examples/masked-noise.json --out pictures/masked-noise
