#!/usr/bin/env bash
# The main job: builds the plug-ins (VST3, LV2 and the standalone app), installs the
# bundles into ~/.vst3 and ~/.lv2, and runs the command-line renderer. Without
# arguments the renderer masters its built-in demo programme into sheerstone-demo.wav
# in the current folder and prints the result's loudness and true peak; arguments are
# passed to it (for example: scripts/run.sh render in.wav out.wav --param drive=6).
set -euo pipefail
here=$(pwd)
cd "$(dirname "$0")/.."
scripts/setup.sh
build=${BUILD_DIR:-build/release}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j "${JOBS:-2}" --target \
    SheerstoneLimiter_VST3 SheerstoneLimiter_LV2 SheerstoneLimiter_Standalone sheerstone
echo "Plug-ins installed into: $(grep -E '^SHEERSTONE_(VST3|LV2)_DIR' "$build/CMakeCache.txt" | sed 's/.*=//' | tr '\n' ' ')" >&2
renderer=$(pwd)/$build/cli/sheerstone
cd "$here"
exec "$renderer" "$@"
