#!/usr/bin/env bash
# The main job: builds the product and runs the command-line renderer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "${JOBS:-2}" --target sheerstone
exec build/release/cli/sheerstone "$@"
