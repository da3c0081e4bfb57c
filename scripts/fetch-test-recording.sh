#!/usr/bin/env bash
# Fetches two tracks of real music for the optional learn test on a real recording:
# Max McCracken's soundtrack of Endgame: Singularity (CC BY-SA 3.0), packaged by Debian
# as singularity-music (Ogg Vorbis, 48 kHz stereo, about 50 MB to download). Only the
# two tracks are kept; never commit them. Prints their paths joined by ':', the form
# SHEERSTONE_TEST_RECORDING takes.
#
#   scripts/fetch-test-recording.sh [FOLDER]     # default ~/.cache/sheerstone-test-recording
set -euo pipefail

dest="${1:-${SHEERSTONE_TEST_RECORDING_DIR:-$HOME/.cache/sheerstone-test-recording}}"
# A loud opening over a quieter stretch, and a track whose loudness wanders widely.
tracks=("Advanced Simulacra.ogg" "A New Journey.ogg")

mkdir -p "$dest"
missing=0
for t in "${tracks[@]}"; do [ -s "$dest/$t" ] || missing=1; done
if [ "$missing" -eq 1 ]; then
    work="$(mktemp -d)"
    trap 'rm -rf "$work"' EXIT
    # apt's sandbox user cannot write into a private temporary folder.
    chmod 755 "$work"
    (cd "$work" && apt-get download singularity-music >/dev/null 2>&1) || {
        echo "fetch-test-recording: apt-get download singularity-music failed (run apt-get update first?)" >&2
        exit 1
    }
    dpkg-deb -x "$work"/singularity-music_*.deb "$work/root"
    for t in "${tracks[@]}"; do cp "$work/root/usr/share/games/singularity/music/$t" "$dest/"; done
fi

paths=()
for t in "${tracks[@]}"; do paths+=("$dest/$t"); done
(IFS=:; echo "${paths[*]}")
