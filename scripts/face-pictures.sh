#!/usr/bin/env bash
# Draws the editor at its five sizes for a fixed set of states and prints one checksum per
# picture, so that a change meant to leave the drawing alone can be checked picture by
# picture against the commit before it:
#
#   scripts/face-pictures.sh build/release/cli/sheerstone /tmp/before > before.txt
#   ... change, rebuild ...
#   scripts/face-pictures.sh build/release/cli/sheerstone /tmp/after > after.txt
#   diff before.txt after.txt        # empty when every picture is byte-identical
set -euo pipefail
sheerstone=${1:?usage: face-pictures.sh SHEERSTONE_BINARY OUTDIR}
outdir=${2:?usage: face-pictures.sh SHEERSTONE_BINARY OUTDIR}
mkdir -p "$outdir"

# name | arguments. Codec listening is left out: its caption shows the round trip's measured
# delay, which depends on the codec worker's timing.
states=(
    "default|"
    "drive12|--param drive=12"
    "clear|--param style=Clear --param drive=9"
    "punch|--param style=Punch --param drive=9"
    "dense|--param style=Dense --param drive=9"
    "live|--param quality=Live --param drive=6"
    "listen-unity|--param listen=Unity --param drive=6"
    "listen-delta|--param listen=Delta --param drive=6"
    "advanced|--advanced --param drive=6"
    "target14|--param target_kind=Integrated --param target_value=-14 --param drive=6"
)
sizes=(780x480 1040x640 1300x800 1560x960 1664x1024)

run() { if [[ -z ${DISPLAY:-} ]] && command -v xvfb-run >/dev/null; then xvfb-run -a "$@"; else "$@"; fi; }

for state in "${states[@]}"; do
    name=${state%%|*}
    read -r -a args <<<"${state#*|}"
    for size in "${sizes[@]}"; do
        png="$outdir/$name-$size.png"
        rm -f "$png"
        run "$sheerstone" snapshot "$png" --size "$size" --seconds 4 "${args[@]}" >/dev/null
        sha256sum "$png" | sed "s|  $outdir/|  |"
    done
done
