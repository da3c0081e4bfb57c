#!/usr/bin/env bash
# Runs every test: the code's layout, the unit and host tests of a release build, the engine and meter
# tests again under AddressSanitizer and UndefinedBehaviorSanitizer, the cross-build
# determinism check, the fuzz targets for a bounded time and the benchmarks.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=${JOBS:-2}
fuzz_seconds=${FUZZ_SECONDS:-30}

scripts/setup.sh

step() { printf '\n=== %s\n' "$*"; }

# One bounded fuzz run: every input has a few seconds and a memory limit, so a slow
# or greedy input fails the run at once instead of stalling it. The whole output
# stays on screen when it fails (the reproducer's file name is in it).
fuzz() {
    local fuzzer=$1 work=$2 corpus=$3 log
    mkdir -p "$work"
    log=$(mktemp)
    echo "$(basename "$fuzzer")"
    if ! "$fuzzer" -max_total_time="$fuzz_seconds" -timeout=5 -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$work/" "$work" "$corpus" >"$log" 2>&1; then
        cat "$log"
        rm -f "$log"
        echo "fuzz target $(basename "$fuzzer") failed; the input is saved under $work/" >&2
        return 1
    fi
    tail -n 3 "$log"
    rm -f "$log"
}

step "Formatting"
scripts/check-format.sh

step "Release build and tests"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

step "Engine and meter tests under address and undefined-behaviour sanitizers"
cmake -S . -B build/sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHEERSTONE_ENGINE_ONLY=ON \
    -DSHEERSTONE_BENCH=OFF -DSHEERSTONE_SANITIZE=address,undefined >/dev/null
cmake --build build/sanitize -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir build/sanitize --output-on-failure -j "$jobs" -L limiter -E 'EngineTruePeak|design\.' 

if [ -x scripts/determinism.sh ]; then
    step "Bit-identical engine output across compilers and optimisation levels"
    scripts/determinism.sh
fi

step "Fuzz targets, ${fuzz_seconds} s each"
CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSHEERSTONE_ENGINE_ONLY=ON \
    -DSHEERSTONE_TESTS=OFF -DSHEERSTONE_BENCH=OFF -DSHEERSTONE_FUZZ=ON >/dev/null
cmake --build build/fuzz -j "$jobs"
for fuzzer in build/fuzz/tests/fuzz/*_fuzz; do
    name=$(basename "$fuzzer" _fuzz)
    fuzz "$fuzzer" "build/fuzz/corpus-$name" "$root/tests/fuzz/corpus/$name"
done

step "Plug-in state restore fuzz target, ${fuzz_seconds} s, and the gesture and editor tests under sanitizers"
# The whole build is instrumented for coverage so the fuzzer also sees into the
# framework's XML parser. The same address- and undefined-behaviour-sanitized build of
# the plug-in code runs the gesture slider's tests, which delete the slider from inside
# its own callbacks, and the editor's, which run its menu items after it is deleted.
CC=clang CXX=clang++ cmake -S . -B build/fuzz-plugin -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DSHEERSTONE_FUZZ=ON -DSHEERSTONE_TESTS=OFF -DSHEERSTONE_BENCH=OFF -DSHEERSTONE_INSTALL_PLUGINS=OFF \
    -DSHEERSTONE_SANITIZE=address,undefined \
    -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build build/fuzz-plugin -j "$jobs" --target state_restore_fuzz kit_FeelSlider_test update_reply_fuzz ui_Editor_test
fuzz build/fuzz-plugin/tests/fuzz/plugin/state_restore_fuzz build/fuzz-plugin/corpus-state_restore \
    "$root/tests/fuzz/corpus/state_restore"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 build/fuzz-plugin/tests/kit/kit_FeelSlider_test
# The window system's own libraries keep allocations for the life of the process.
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 \
    xvfb-run -a -s "-screen 0 1280x1024x24" build/fuzz-plugin/tests/ui/ui_Editor_test

step "Update service reply fuzz target, ${fuzz_seconds} s"
fuzz build/fuzz-plugin/tests/fuzz/updates/update_reply_fuzz build/fuzz-plugin/corpus-update_reply \
    "$root/tests/fuzz/corpus/update_reply"

step "Codec listen tests under ThreadSanitizer"
scripts/tsan-codec.sh

step "Plug-in validators"
scripts/validate-plugin.sh build/release

step "Benchmarks (figures only)"
for bench in build/release/bench/*_bench; do
    [ -x "$bench" ] || continue
    "$bench" --benchmark_min_time=0.05 2>/dev/null
done

step "All tests passed"
