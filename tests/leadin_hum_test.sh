#!/usr/bin/env bash
# fskrx on short lead-ins and under mains hum:
#   leadin_hum_test.sh BUILD_DIR CASE
# CASE leadin: fskgen's text after 2 and 5 idle symbols at bauds and rates where the mark
# lies 17 to 28 bins above bin 0 in the demodulator's geometry, each decoded whole.
# CASE hum: a 100-baud signal under 60 and 50 Hz hum with 3 to 120 harmonics, up to 15 dB
# each over the signal: each is decoded whole, and -v says the hum was removed.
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
  # mains Hz, harmonics, each one's level over the signal's power (dB); the input clips from
  # 40 harmonics at +2.5 dB on.
  for c in "60 3 2.5" "60 40 2.5" "60 120 2.5" "60 90 11" "60 120 15" "50 3 2.5" "50 100 11"; do
    read -r mains harmonics db <<<"$c"
    python3 - "$work/s.raw" "$work/x.raw" "$mains" "$harmonics" "$db" <<'PY'
import array, math, sys
a = array.array('h'); a.frombytes(open(sys.argv[1], 'rb').read())
hz, n, db = float(sys.argv[3]), int(sys.argv[4]), float(sys.argv[5])
amp = math.sqrt(2 * sum(x * x for x in a) / len(a) * 10 ** (db / 10))
# The mains at 48000 Hz repeats every 800 (60 Hz) or 960 (50 Hz) samples: one period, tiled.
p = round(48000 / hz)
hum = [sum(amp * math.sin(2 * math.pi * hz * (k + 1) * i / 48000 + k) for k in range(n))
       for i in range(p)]
out = array.array('h', (max(-32768, min(32767, round(x + hum[i % p]))) for i, x in enumerate(a)))
open(sys.argv[2], 'wb').write(out.tobytes())
PY
    status=0
    got=$("$build/fskrx" -v --raw "$work/x.raw" 2>"$work/err") || status=$?
    said="mains hum at $mains.0 Hz, [0-9]+ harmonics, removed"
    if [[ $got != "$text" || $status != 0 ]] || ! grep -Eq "$said" "$work/err"; then
      printf 'hum %s x %s Hz at +%s dB: status %s, got %q, said %q\n' "$harmonics" "$mains" \
        "$db" "$status" "$got" "$(cat "$work/err")" >&2
      fail=1
    fi
  done
  # No hum, nothing said of it.
  if "$build/fskrx" -v --raw "$work/s.raw" 2>&1 >/dev/null | grep -q "mains hum"; then
    echo "hum: found in a signal without it" >&2
    fail=1
  fi
  ;;
*)
  echo "leadin_hum_test.sh: unknown case $case" >&2
  exit 2
  ;;
esac
exit $fail
