#!/usr/bin/env bash
# The main job: installs what is missing, builds the 64-bit plug-in and the
# host program, and runs one example graph (noise inverted under a mask of
# rings), writing its pictures into pictures/masked-noise/.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$ROOT"
JOBS=${HX_JOBS:-$(nproc)}

scripts/setup.sh
cmake --preset linux64 >/dev/null
cmake --build --preset linux64 -j "$JOBS" --target demonodes hxhost_cli
build/linux64/hxhost run examples/masked-noise.json --out pictures/masked-noise
