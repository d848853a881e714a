#!/usr/bin/env bash
# fskrx on short lead-ins and under mains hum:
#   leadin_hum_test.sh BUILD_DIR CASE
# CASE leadin: fskgen's text after 2 and 5 idle symbols at bauds and rates where the mark
# lies 17 to 28 bins above bin 0 in the demodulator's geometry, each decoded whole.
# CASE hum: a 100-baud signal under 60 Hz hum with 3 and 120 harmonics; each is decoded
# whole, or refused with a message and a non-zero status, never status 0 and silence.
set -euo pipefail
build=$1 case=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
text="THE QUICK BROWN FOX"
fail=0

case $case in
leadin)
  # baud rate idle
  for c in "50 8000 2" "50 22050 2" "50 11025 5" "75 22050 2" "75 44100 2" "45.45 11025 2" \
    "110 48000 5" "100 48000 2"; do
    read -r baud rate idle <<<"$c"
    space=$(awk -v b="$baud" 'BEGIN { printf "%.4f", 1200 + 19.6875 * b }')
    "$build/fskgen" --rate "$rate" --baud "$baud" --mark-hz 1200 --space-hz "$space" \
      --idle "$idle" -t "$text" >"$work/x.raw" 2>/dev/null
    got=$("$build/fskrx" --raw --rate "$rate" "$work/x.raw" 2>/dev/null) || true
    if [[ $got != "$text" ]]; then
      printf 'leadin %s baud at %s Hz, %s idle: got %q\n' "$baud" "$rate" "$idle" "$got" >&2
      fail=1
    fi
  done
  ;;
hum)
  "$build/fskgen" -a 3000 -t "$text" >"$work/s.raw"
  # harmonics, their level each over the signal's power (dB)
  for c in "3 2.5" "120 2.5" "90 11" "120 15"; do
    read -r harmonics db <<<"$c"
    python3 - "$work/s.raw" "$work/x.raw" "$harmonics" "$db" <<'PY'
import array, math, sys
a = array.array('h'); a.frombytes(open(sys.argv[1], 'rb').read())
n, db = int(sys.argv[3]), float(sys.argv[4])
amp = math.sqrt(2 * sum(x * x for x in a) / len(a) * 10 ** (db / 10))
# 60 Hz at 48000 Hz repeats every 800 samples: one period, tiled.
hum = [sum(amp * math.sin(2 * math.pi * 60 * (k + 1) * i / 48000 + k) for k in range(n))
       for i in range(800)]
out = array.array('h', (max(-32768, min(32767, round(x + hum[i % 800]))) for i, x in enumerate(a)))
open(sys.argv[2], 'wb').write(out.tobytes())
PY
    status=0
    got=$("$build/fskrx" --raw "$work/x.raw" 2>"$work/err") || status=$?
    if [[ $got == "$text" && $status == 0 ]]; then
      continue
    fi
    if [[ $status == 0 || ! -s $work/err ]]; then
      printf 'hum %s harmonics at +%s dB: status %s, got %q, said %q\n' "$harmonics" "$db" \
        "$status" "$got" "$(cat "$work/err")" >&2
      fail=1
    fi
  done
  ;;
*)
  echo "leadin_hum_test.sh: unknown case $case" >&2
  exit 2
  ;;
esac
exit $fail
