#!/usr/bin/env bash
# Runs the codec listen tests under ThreadSanitizer: the audio side and the worker
# thread share two FIFOs and a few atomics, and only a race detector sees a mistake
# there. Builds only the codec test programs, in a build folder of their own.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-2}
build=build/tsan-codec

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHEERSTONE_BENCH=OFF \
    -DSHEERSTONE_SANITIZE=thread >/dev/null
cmake --build "$build" -j "$jobs" --target codec_CodecListen_test codec_AacConverter_test
# halt_on_error makes any report fail the run; the FFmpeg libraries are not
# instrumented, but only the worker thread ever calls into them.
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    ctest --test-dir "$build" --output-on-failure -j "$jobs" -L codec
