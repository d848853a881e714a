#!/usr/bin/env bash
# AX.25 frames from fskgen decoded by fsktext and by the peers, and served as KISS over TCP:
#   ax25_test.sh BUILD_DIR DATA_DIR CASE
# CASE roundtrip: `fskgen --ax25` (the demodulator's geometry, lines on standard input) through
# `fskdemod | fsktext --ax25`, compared with the monitor lines expected; atest-1200, atest-300:
# `fskgen --mode ax25 / ax25-300` decoded by direwolf's atest, which prints the same lines;
# multimon: `multimon-ng -a AFSK1200` on the 1200 baud signal; kiss: a client on the loopback
# receives every frame of `fsktext --ax25 --kiss 0` as a KISS frame, 0xC0 and 0xDB escaped.
# Exits 77 (skipped) when a peer or sox is missing, except under CI, where that fails.
set -euo pipefail
build=$1 data=$2 case=$3

source "$(dirname "${BASH_SOURCE[0]}")/need_tools.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
frames=$data/ax25_frames.txt want=$data/ax25_monitor.txt

wav() {  # wav MODE: fskgen's frames in MODE as $work/x.wav
  "$build/fskgen" --mode "$1" --text-file "$frames" |
    sox -t raw -e signed-integer -b 16 -c 1 -r 48000 -L - "$work/x.wav"
}
expect() {  # expect WHO WANT-FILE GOT-FILE
  if ! diff "$2" "$3" >&2; then
    echo "$1 ($case): output differs from $2 (< want, > got)" >&2
    exit 1
  fi
}

case $case in
  roundtrip)
    "$build/fskgen" --ax25 <"$frames" | "$build/fskdemod" 2>/dev/null |
      "$build/fsktext" --ax25 >"$work/got"
    expect fsktext "$want" "$work/got"
    ;;
  atest-1200 | atest-300)
    need_tools atest sox
    baud=${case#atest-} mode=ax25
    [[ $baud == 300 ]] && mode=ax25-300
    wav "$mode"
    # atest colours its lines and prints each packet as "[0] LINE".
    atest -B "$baud" "$work/x.wav" 2>&1 | sed 's/\x1b\[[0-9;]*[mJ]//g' |
      sed -n 's/^\[0\] //p' >"$work/got"
    expect atest "$want" "$work/got"
    ;;
  multimon)
    need_tools multimon-ng sox
    wav ax25
    # multimon-ng prints no "*" and each SSID, so its header lines are compared.
    multimon-ng -q -t wav -a AFSK1200 "$work/x.wav" 2>/dev/null | grep '^AFSK1200: ' >"$work/got"
    cat >"$work/want" <<'END'
AFSK1200: fm N0CALL-7 to APRS-0 via WIDE1-1 UI^ pid=F0
AFSK1200: fm N0CALL-0 to APZ-0 via A-0,B-0 UI^ pid=F0
AFSK1200: fm K1ABC-15 to CQ-0 via R1-0,R2-0,R3-0 UI^ pid=F0
AFSK1200: fm W1AW-0 to APRS-0 via RELAY-0,WIDE2-2,WIDE3-3 UI^ pid=F0
AFSK1200: fm AB1CDE-15 to ID-0 via D1-0,D2-0,D3-0,D4-0,D5-0,D6-0,D7-0,D8-0 UI^ pid=F0
END
    expect multimon-ng "$work/want" "$work/got"
    ;;
  kiss)
    need_tools python3
    mkfifo "$work/in"
    "$build/fsktext" --ax25 --kiss 0 <"$work/in" >"$work/out" 2>"$work/err" &
    exec 3>"$work/in"
    for _ in $(seq 100); do
      grep -q 'serving KISS on' "$work/err" && break
      sleep 0.1
    done
    port=$(sed -n 's/^fsktext: serving KISS on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$work/err")
    [[ -n $port ]] || { cat "$work/err" >&2; echo "no KISS port said" >&2; exit 1; }
    python3 - "$port" >"$work/kiss" 3>&- <<'END' &
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
print("connected", flush=True)
data = b""
while chunk := s.recv(4096):
    data += chunk
sys.stdout.write(data.hex() + "\n")
END
    client=$!
    for _ in $(seq 100); do
      grep -q connected "$work/kiss" && break
      sleep 0.1
    done
    { "$build/fskgen" --ax25 --text 'N0CALL>APRS:<0xc0><0xdb>x' | "$build/fskdemod" 2>/dev/null
      "$build/fskgen" --ax25 --text 'N0CALL>APRS:y' | "$build/fskdemod" 2>/dev/null; } >&3
    exec 3>&-
    wait "$client"
    wait
    # FEND, port 0 data, APRS (C bit), N0CALL (last address), UI, PID F0, the info, FEND.
    head='c00082a0a4a64040e09c60868298986103f0'
    printf 'connected\n%sdbdcdbdd78c0%s79c0\n' "$head" "$head" >"$work/want"
    expect "KISS client" "$work/want" "$work/kiss"
    printf 'N0CALL>APRS:<0xc0><0xdb>x\nN0CALL>APRS:y\n' >"$work/want"
    expect fsktext "$work/want" "$work/out"
    ;;
  *) echo "unknown case $case" >&2; exit 2 ;;
esac
