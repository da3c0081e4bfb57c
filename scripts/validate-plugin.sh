#!/usr/bin/env bash
# Runs the standard plug-in validators on the VST3 of a build folder (default
# build/release): pluginval at its strictest level under a virtual display, once in
# its own order and once in random orders from fixed seeds (state and threading
# faults show up there), and Steinberg's validator in its extensive mode. They come
# prebuilt beside the checkout (../shared/validators, as in CI); without them the
# step says so and passes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/release}
validators=${SHEERSTONE_VALIDATORS:-../shared/validators}
vst3="$(cd "$build" && pwd)/plugin/SheerstoneLimiter_artefacts/Release/VST3/Sheerstone Limiter.vst3"
# Seeds of orders that once failed, and a few more.
seeds=(0x3944b51 0x1 0x2 0xbadc0de)
# pluginval's own timeout only fires when a test stops printing; this one bounds a run.
run_limit=20m

if [ ! -d "$validators" ]; then
    echo "skipped: no validators in $validators"
    exit 0
fi
for tool in pluginval vst3-validator; do
    [ -x "$validators/$tool" ] || { echo "$validators has no $tool" >&2; exit 1; }
done
[ -d "$vst3" ] || { echo "no VST3 bundle at $vst3" >&2; exit 1; }

# Each run's whole log is shown when it fails.
run() {
    local what=$1 log
    shift
    log=$(mktemp)
    if ! "$@" >"$log" 2>&1; then
        cat "$log"
        rm -f "$log"
        echo "FAILED: $what" >&2
        return 1
    fi
    rm -f "$log"
    echo "passed: $what"
}

display=(timeout "$run_limit" xvfb-run -a -s "-screen 0 1280x1024x24")
pluginval=("$validators/pluginval" --strictness-level 10 --timeout-ms 120000)
run "pluginval, strictness 10" "${display[@]}" "${pluginval[@]}" --validate "$vst3"
for seed in "${seeds[@]}"; do
    run "pluginval, strictness 10, random order from seed $seed" "${display[@]}" "${pluginval[@]}" \
        --repeat 3 --randomise --random-seed "$seed" --validate "$vst3"
done
run "vst3-validator -e" timeout "$run_limit" "$validators/vst3-validator" -e "$vst3"
