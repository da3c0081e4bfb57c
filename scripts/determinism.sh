#!/usr/bin/env bash
# Builds the engine with GCC at -O0 and -O2 and with clang at -O2, renders the same
# input with each and checks that all three print the committed output hashes.
set -euo pipefail
cd "$(dirname "$0")/.."
golden=tests/determinism/golden.txt
status=0
for variant in "gcc O0 g++" "gcc O2 g++" "clang O2 clang++"; do
    set -- $variant
    dir="build/determinism-$1-$2"
    CXX=$3 cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS="-$2" \
        -DSHEERSTONE_ENGINE_ONLY=ON -DSHEERSTONE_BENCH=OFF >/dev/null
    cmake --build "$dir" --target engine_hash >/dev/null
    "$dir/tests/determinism/engine_hash" > "$dir/hashes.txt"
    if cmp -s "$dir/hashes.txt" "$golden"; then
        echo "$1 -$2: identical"
    else
        echo "$1 -$2: DIFFERENT from $golden"
        diff "$golden" "$dir/hashes.txt" || true
        status=1
    fi
done
exit $status
