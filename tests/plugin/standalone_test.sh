#!/usr/bin/env bash
# The standalone app started as a user starts it.
#   standalone_test.sh APP no-display   without a display: exit code 1 and one line on stderr
#   standalone_test.sh APP no-device    on a virtual display (xvfb-run) with no audio device:
#                                       it keeps running and says so; exit 77 (skip) without xvfb-run
#   standalone_test.sh APP hostile-settings  settings files it cannot read: it sets them aside,
#                                       says so and opens its window; exit 77 without xvfb-run
#   standalone_test.sh APP quit-signals SIGTERM, SIGHUP and SIGINT end it as its close button
#                                       does: exit code 0, settings and plug-in state saved;
#                                       exit 77 without xvfb-run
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
hostile-settings)
    if ! command -v xvfb-run >/dev/null || ! command -v xwininfo >/dev/null; then
        echo "xvfb-run or xwininfo is not installed: skipped"
        exit 77
    fi
    settings="$HOME/.config/Sheerstone Limiter.settings"
    # name|expected line on stderr (empty: none)|file text
    cases=(
        'loops the XML parser|could not be read; it is kept as|<PROPERTIES>x<?p?>y</PROPERTIES>'
        'cut short|could not be read; it is kept as|<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="shouldMuteInput" val="1'
        'device setup that loops the XML parser|audio device setup could not be read|<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup" val="&lt;DEVICESETUP&gt;x&lt;?p?&gt;y&lt;/DEVICESETUP&gt;"/>
</PROPERTIES>'
        'a device setup as the app writes it||<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup" val="&lt;DEVICESETUP deviceType=&quot;ALSA&quot; audioOutputDeviceName=&quot;&quot; audioInputDeviceName=&quot;&quot; audioDeviceRate=&quot;48000.0&quot; audioDeviceBufferSize=&quot;512&quot;/&gt;"/>
</PROPERTIES>'
    )
    for c in "${cases[@]}"; do
        name=${c%%|*}
        rest=${c#*|}
        expected=${rest%%|*}
        text=${rest#*|}
        rm -rf "$HOME/.config"
        mkdir -p "$HOME/.config"
        printf '%s' "$text" >"$settings"
        # The window must appear within 20 s; the app is then ended by its process id.
        xvfb-run -a sh -c '"$1" 2>"$2" & pid=$!
            for i in $(seq 1 200); do
                if xwininfo -root -tree 2>/dev/null | grep -q "\"Sheerstone Limiter\""; then
                    kill "$pid"; wait "$pid"; exit 0
                fi
                kill -0 "$pid" 2>/dev/null || { echo "the app ended by itself"; exit 1; }
                sleep 0.1
            done
            kill -9 "$pid"; echo "no window after 20 s"; exit 1' sh "$app" "$err"
        code=$?
        if [ "$code" -ne 0 ]; then
            echo "FAIL ($name): the window did not open; stderr:"
            cat "$err"
            fail=1
        elif [ -n "$expected" ] && ! grep -q "$expected" "$err"; then
            echo "FAIL ($name): stderr does not say \"$expected\":"
            cat "$err"
            fail=1
        elif [ -z "$expected" ] && grep -q "could not be read" "$err"; then
            echo "FAIL ($name): a readable file was refused:"
            cat "$err"
            fail=1
        else
            echo "ok ($name): the window opened${expected:+; $(grep "could not be read" "$err")}"
        fi
    done
    ;;
quit-signals)
    if ! command -v xvfb-run >/dev/null || ! command -v xwininfo >/dev/null; then
        echo "xvfb-run or xwininfo is not installed: skipped"
        exit 77
    fi
    settings="$HOME/.config/Sheerstone Limiter.settings"
    for signal in TERM HUP INT; do
        rm -rf "$HOME/.config"
        # A first start writes nothing until it quits: the settings file must then hold
        # the plug-in state, in the wrapper the framework reads back ("VC2!", which is
        # "VMjLg" in the framework's base 64), and the window's position.
        xvfb-run -a sh -c '"$1" 2>"$2" & pid=$!
            for i in $(seq 1 200); do
                if xwininfo -root -tree 2>/dev/null | grep -q "\"Sheerstone Limiter\""; then
                    kill -s "$3" "$pid"; wait "$pid"; exit $?
                fi
                kill -0 "$pid" 2>/dev/null || { echo "the app ended by itself"; exit 1; }
                sleep 0.1
            done
            kill -9 "$pid"; echo "no window after 20 s"; exit 1' sh "$app" "$err" "$signal"
        code=$?
        state=$(sed -n 's/.*name="filterState" val="\([0-9]*\)\.\([^"]*\)".*/\2/p' "$settings" 2>/dev/null)
        if [ "$code" -ne 0 ]; then
            echo "FAIL (SIG$signal): exit code $code; stderr:"
            cat "$err"
            fail=1
        elif [ "${state:0:5}" != "VMjLg" ] || ! grep -q 'name="windowX"' "$settings"; then
            echo "FAIL (SIG$signal): the settings and the plug-in state were not saved:"
            cat "$settings" 2>/dev/null || echo "(no settings file)"
            fail=1
        else
            echo "ok (SIG$signal): exit code 0, the plug-in state and the settings saved"
        fi
    done
    ;;
*)
    echo "unknown mode $mode"
    exit 2
    ;;
esac
exit "$fail"
