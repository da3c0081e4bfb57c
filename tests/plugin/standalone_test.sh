#!/usr/bin/env bash
# The standalone app started as a user starts it.
#   standalone_test.sh APP no-display   without a display: exit code 1 and one line on stderr
#   standalone_test.sh APP no-device    on a virtual display (xvfb-run) with no audio device:
#                                       it keeps running and says so; exit 77 (skip) without xvfb-run
set -u
app="$1"
mode="$2"
home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
# The app keeps its settings under ~/.config: keep them out of the user's.
export HOME="$home"
err="$home/stderr.txt"
fail=0

case "$mode" in
no-display)
    # JUCE falls back to :0 when DISPLAY is unset, so that case only says something
    # where no X server listens there.
    cases=("DISPLAY=:4093")
    [ -e /tmp/.X11-unix/X0 ] || cases+=("-u DISPLAY")
    for c in "${cases[@]}"; do
        # shellcheck disable=SC2086
        timeout 30 env $c "$app" >/dev/null 2>"$err"
        code=$?
        lines=$(wc -l <"$err")
        if [ "$code" -ne 1 ] || [ "$lines" -ne 1 ] || ! grep -q "no display" "$err"; then
            echo "FAIL with env $c: exit code $code, $lines lines on stderr:"
            cat "$err"
            fail=1
        else
            echo "ok with env $c: exit code 1, $(cat "$err")"
        fi
    done
    ;;
no-device)
    if ! command -v xvfb-run >/dev/null; then
        echo "xvfb-run is not installed: skipped"
        exit 77
    fi
    # The app runs inside the virtual display's session; after 3 s it must still be
    # there, and is then ended by its own process id.
    xvfb-run -a sh -c '"$1" 2>"$2" & pid=$!; sleep 3
        if kill -0 "$pid" 2>/dev/null; then kill "$pid"; wait "$pid"; exit 0; fi
        wait "$pid"; echo "the app ended by itself with exit code $?"; exit 1' sh "$app" "$err"
    code=$?
    if [ "$code" -ne 0 ]; then
        echo "FAIL: the app did not keep running; stderr:"
        cat "$err"
        fail=1
    elif [ ! -e /dev/snd ] && ! grep -q "no audio device" "$err"; then
        # Without sound hardware no device can open, and the app must say so.
        echo "FAIL: no word about the missing audio device; stderr:"
        cat "$err"
        fail=1
    else
        echo "ok: kept running; $(head -n 1 "$err")"
    fi
    ;;
*)
    echo "unknown mode $mode"
    exit 2
    ;;
esac
exit "$fail"
