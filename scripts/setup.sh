#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, when any is missing.
# Works as root, and through sudo otherwise.
set -euo pipefail

packages=(
    cmake ninja-build g++ pkg-config git
    libgtest-dev libgmock-dev libbenchmark-dev
    clang libclang-rt-14-dev clang-format
    libebur128-dev
    juce-modules-source juce-tools xvfb x11-utils
    libflac-dev libvorbis-dev libogg-dev libsndfile1-dev
    libavcodec-dev libavutil-dev libswresample-dev
    libfreetype-dev libpng-dev libjpeg-dev python3
    libcurl4-gnutls-dev
    libjack-jackd2-dev jackd2
    sox
)

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# jackd2 asks whether to give the audio group real-time priority: not on a build machine.
if [[ " ${missing[*]} " == *" jackd2 "* ]]; then
    echo "jackd2 jackd/tweak_rt_limits boolean false" | $sudo debconf-set-selections
fi
$sudo apt-get install -y --no-install-recommends "${missing[@]}" || {
    $sudo apt-get update
    $sudo apt-get install -y --no-install-recommends "${missing[@]}"
}
