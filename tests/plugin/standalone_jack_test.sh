#!/usr/bin/env bash
# The standalone app on JACK, as a user runs it, in real time.
#   standalone_jack_test.sh APP SHEERSTONE CLIENT
# A JACK server of the test's own (the dummy driver, 48 kHz, 256-frame periods, under a
# server name of its own) and the app on a virtual display; CLIENT plays a 20 s
# programme into the app's inputs and records its outputs. In LIVE and in MASTER the
# recording must equal the offline render by SHEERSTONE of the same programme with the
# same settings, sample for sample once shifted by the reported latency, with its true
# peak at or under the ceiling and no xrun. The app is then ended by SIGTERM, which
# must save its settings; the server is stopped under the running app and started
# again, and the app must say so and play again by itself. Exit 77 (skip) without
# jackd, the test's client (built when JACK's headers are installed), or xvfb-run.
#
# The server runs synchronously (-S): it waits for every client in every cycle, so a
# cycle that starts late on a busy machine is late for all clients alike instead of
# dropping the app's audio, and the recording stays comparable sample for sample. A
# late cycle is still an xrun: a run with xruns is played again, up to twice (a virtual
# machine's timer now and then wakes the server tens of milliseconds late, whoever
# runs), and when the third has them too, they count against the app only if the
# test's own clients, played alone for as long before the app started and again up to
# three times after it ended, ran without any (otherwise the machine is too busy to
# tell, and the line says so).
set -u
app="$1"
cli="$2"
client="$3"

if ! command -v jackd >/dev/null || ! command -v jack_lsp >/dev/null; then
    echo "jackd is not installed (Debian's jackd2): skipped"
    exit 77
fi
if [ -z "$client" ] || [ ! -x "$client" ]; then
    echo "the test's JACK client was not built (JACK's headers, libjack-jackd2-dev, are missing): skipped"
    exit 77
fi
if ! command -v xvfb-run >/dev/null; then
    echo "xvfb-run is not installed: skipped"
    exit 77
fi
# The whole test runs inside one virtual display's session.
if [ -z "${SHEERSTONE_JACK_TEST_IN_XVFB:-}" ]; then
    exec xvfb-run -a -s "-screen 0 1280x1024x24" env SHEERSTONE_JACK_TEST_IN_XVFB=1 bash "$0" "$@"
fi

work="$(mktemp -d)"
export HOME="$work/home"
mkdir -p "$HOME/.config"
settings="$HOME/.config/Sheerstone Limiter.settings"
# A server of this run's own: other runs and a user's own server are left alone.
export JACK_DEFAULT_SERVER="sheerstone-test-$$"
export JACK_NO_START_SERVER=1
export JACK_NO_AUDIO_RESERVATION=1
app_name="Sheerstone Limiter"
seconds=20
drive=6
ceiling=-1
jack_pid=""
app_pid=""
fail=0
xrun_suspects=()

cleanup() {
    [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null
    [ -n "$jack_pid" ] && kill "$jack_pid" 2>/dev/null && wait "$jack_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' TERM INT HUP

failed() {
    echo "FAIL: $*"
    fail=1
}

start_jack() {
    jackd -n "$JACK_DEFAULT_SERVER" -S -d dummy -r 48000 -p 256 -C 2 -P 2 >>"$work/jackd.log" 2>&1 &
    jack_pid=$!
    if ! jack_wait -w -t 10 >/dev/null 2>&1; then
        echo "FAIL: the JACK server did not start:"
        cat "$work/jackd.log"
        exit 1
    fi
}

stop_jack() {
    kill "$jack_pid"
    wait "$jack_pid" 2>/dev/null
    jack_pid=""
}

# Waits until the app's ports are on the server (or SECONDS pass); false if they are not.
wait_for_ports() {
    for _ in $(seq 1 "$(($1 * 10))"); do
        jack_lsp 2>/dev/null | grep -qx "$app_name:out_2" && return 0
        kill -0 "$app_pid" 2>/dev/null || return 1
        sleep 0.1
    done
    return 1
}

start_app() {
    "$app" 2>>"$work/app.err" &
    app_pid=$!
    if ! wait_for_ports 20; then
        echo "FAIL: the app's ports did not appear on the JACK server; its stderr:"
        cat "$work/app.err"
        jack_lsp
        exit 1
    fi
    if grep -q "could not be read" "$work/app.err"; then
        echo "FAIL: the app refused the settings the test wrote:"
        cat "$work/app.err"
        exit 1
    fi
}

# Ends the app with a signal: it must exit with code 0 and save its settings.
stop_app() {
    local signal=$1 code
    rm -f "$settings"
    kill -s "$signal" "$app_pid"
    wait "$app_pid"
    code=$?
    app_pid=""
    if [ "$code" -ne 0 ]; then
        failed "the app ended by SIG$signal with exit code $code"
    elif ! grep -q 'name="filterState"' "$settings" 2>/dev/null || ! grep -q 'deviceType=&quot;JACK&quot;' "$settings"; then
        failed "the app did not save its state and its JACK setup on SIG$signal"
    else
        echo "ok: SIG$signal ended the app with exit code 0; it saved the plug-in state and the JACK setup"
    fi
}

# The app's settings: input not muted, and a plug-in state with QUALITY (0 Master,
# 1 Live) and the drive, in the framework's binary wrapper and base-64 form. A stored
# audio setup is kept.
write_settings() {
    python3 - "$settings" "$1" "$drive" <<'EOF'
import os, struct, sys
import xml.etree.ElementTree as ET
path, quality, drive = sys.argv[1], sys.argv[2], sys.argv[3]
state = ('<SHEERSTONE stateVersion="1"><PARAMETERS>'
         f'<PARAM id="quality" value="{quality}"/><PARAM id="drive" value="{drive}"/>'
         '</PARAMETERS></SHEERSTONE>').encode()
blob = struct.pack('<II', 0x21324356, len(state)) + state + b'\0'
table = '.ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+'
bits = int.from_bytes(blob, 'little')
encoded = f'{len(blob)}.' + ''.join(table[(bits >> (6 * i)) & 63] for i in range((len(blob) * 8 + 5) // 6))
root = ET.parse(path).getroot() if os.path.exists(path) else ET.Element('PROPERTIES')
values = {v.get('name'): v for v in root.findall('VALUE')}
for name, val in (('shouldMuteInput', '0'), ('filterState', encoded)):
    if name not in values:
        values[name] = ET.SubElement(root, 'VALUE', name=name)
    values[name].set('val', val)
ET.ElementTree(root).write(path, encoding='UTF-8', xml_declaration=True)
EOF
}

latency_of() {
    "$cli" info --rate 48000 --param quality="$1" | sed -n 's/.*"latency_samples":\([0-9]*\).*/\1/p'
}

# The server's figures of one run of the client: "xruns: N" and "DSP load: ...".
figures() {
    grep -E '^(DSP load|xruns)' <<<"$1" | paste -sd ';' | sed 's/;/; /'
}

median_load() {
    sed -n 's/^DSP load: median \([0-9.]*\) %.*/\1/p' <<<"$1"
}

# Plays PROGRAMME through the app into RECORDING, up to twice more while the server
# reports xruns, and checks the recording against REFERENCE, the true peak and the xruns.
play_and_check() {
    local name=$1 programme=$2 recording=$3 reference=$4 latency=$5 out xruns peak
    for attempt in 1 2 3; do
        if ! out=$("$client" play "$app_name" "$programme" "$recording" 1 2>&1); then
            failed "$name: the test client could not play and record: $out"
            return
        fi
        xruns=$(sed -n 's/^xruns: //p' <<<"$out")
        echo "$name: $(figures "$out")"
        [ "$xruns" = 0 ] && break
        [ "$attempt" != 3 ] && echo "$name: the server reported $xruns xruns; playing again"
    done
    echo "$name: the app's DSP load at 48 kHz / 256 frames: $(python3 -c \
        "print(f'{$(median_load "$out") - $(median_load "$baseline"):.1f}')") % of the period" \
        "(the graph's median $(median_load "$out") % less $(median_load "$baseline") % for the test's clients alone)"
    if [ "$xruns" != 0 ]; then
        if [ "$machine_xruns" = 0 ]; then
            # Weighed at the end, once the clients alone have been measured again.
            xrun_suspects+=("$name")
        else
            echo "$name: xruns on all three runs, not held against the app: the test's clients alone had $machine_xruns in as long"
        fi
    fi
    if out=$("$client" compare "$recording" "$reference" "$latency"); then
        echo "ok ($name): the recording equals the offline render, $out"
    else
        failed "$name: the recording differs from the offline render: $out"
    fi
    peak=$("$cli" measure "$recording" | sed -n 's/.*"true_peak_annex2_db":\([-0-9.e]*\).*/\1/p')
    if python3 -c "import sys; sys.exit(0 if float('$peak') <= $ceiling + 0.01 else 1)"; then
        echo "ok ($name): true peak $peak dBTP at a ceiling of $ceiling dBTP"
    else
        failed "$name: true peak $peak dBTP over the ceiling of $ceiling dBTP"
    fi
}

"$client" programme "$work/programme.wav" "$seconds" || exit 1
"$client" programme "$work/short.wav" 4 || exit 1
for quality in Live Master; do
    "$cli" render "$work/programme.wav" "$work/reference-$quality.wav" --float --force \
        --param quality=$quality --param drive=$drive --param ceiling=$ceiling >/dev/null || exit 1
done
"$cli" render "$work/short.wav" "$work/reference-short.wav" --float --force \
    --param quality=Master --param drive=$drive --param ceiling=$ceiling >/dev/null || exit 1

start_jack

# The server's load and xruns with the test's clients alone, for as long as a run.
baseline=$("$client" play - "$work/programme.wav" "$work/recording-none.wav" 1 2>&1) || {
    echo "FAIL: the test client could not play on the server: $baseline"
    exit 1
}
machine_xruns=$(sed -n 's/^xruns: //p' <<<"$baseline")
echo "the test's clients alone: $(figures "$baseline")"

# LIVE, on a first start with no device stored: the app must choose JACK by itself.
write_settings 1
start_app
echo "ok: with no device stored the app opened JACK: $(jack_lsp | grep "^$app_name:" | paste -sd ' ')"
play_and_check LIVE "$work/programme.wav" "$work/recording-Live.wav" "$work/reference-Live.wav" "$(latency_of Live)"
stop_app TERM

# MASTER, with the JACK setup the app stored.
write_settings 0
start_app
play_and_check MASTER "$work/programme.wav" "$work/recording-Master.wav" "$work/reference-Master.wav" "$(latency_of Master)"

# The server stops under the running app and starts again.
stop_jack
sleep 2
if ! kill -0 "$app_pid" 2>/dev/null; then
    failed "the app ended when the JACK server stopped"
    cat "$work/app.err"
    exit 1
fi
grep -q "JACK server has stopped" "$work/app.err" && echo "ok: the app kept running and said: $(grep "JACK server has stopped" "$work/app.err")" ||
    failed "the app did not say that the JACK server stopped"
start_jack
if wait_for_ports 15 && grep -q "JACK server is back" "$work/app.err"; then
    echo "ok: the app reconnected by itself and said: $(grep "JACK server is back" "$work/app.err")"
    play_and_check "MASTER after the restart" "$work/short.wav" "$work/recording-short.wav" "$work/reference-short.wav" \
        "$(latency_of Master)"
else
    failed "the app did not come back on the restarted JACK server"
fi
stop_app TERM
# Runs that had xruns every time are held against the app only if the machine, with
# the test's clients alone, is still without any now.
if [ "${#xrun_suspects[@]}" -gt 0 ]; then
    later_xruns=0
    for attempt in 1 2 3; do
        again=$("$client" play - "$work/programme.wav" "$work/recording-none.wav" 1 2>&1) || break
        echo "the test's clients alone, again: $(figures "$again")"
        later_xruns=$(sed -n 's/^xruns: //p' <<<"$again")
        [ "$later_xruns" = 0 ] || break
    done
    for name in "${xrun_suspects[@]}"; do
        if [ "$later_xruns" = 0 ]; then
            failed "$name: the server reported xruns on all three runs, and none for the test's clients alone"
        else
            echo "$name: xruns on all three runs, not held against the app: the test's clients alone had $later_xruns afterwards"
        fi
    done
fi
stop_jack
# What the server said of its xruns: which client was late, or how late the driver's
# cycle started.
if grep -q XRun "$work/jackd.log"; then
    echo "the server's xrun lines:"
    grep XRun "$work/jackd.log" | sed 's/XRun = [0-9]* usec/XRun = N usec/' | sort | uniq -c
    echo "its latest cycle start: $(sed -n 's/.*XRun = \([0-9]*\) usec.*/\1/p' "$work/jackd.log" | sort -n | tail -n 1) us late"
fi
[ "$fail" -eq 0 ] || { echo "app stderr:"; cat "$work/app.err"; }
exit "$fail"
