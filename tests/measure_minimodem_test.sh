#!/usr/bin/env bash
# The receiver's measurement of minimodem's transmissions (100 baud, mark 3750 Hz, space
# 5718.75 Hz, sent at 48000 samples a second):
#   measure_minimodem_test.sh BUILD_DIR MESSAGE 48000|44100|fast|noise
# 44100: resampled by sox, the baud and tones stay; fast: played 0.1 % fast (a sender's clock
# 1000 ppm fast: tones and baud 0.1 % up); noise: white noise at 6 dB through fsknoise.
# Exits 77 (skipped) when minimodem or sox is missing, except under CI, where that fails.
set -euo pipefail
build=$1 message=$2 what=$3

source "$(dirname "${BASH_SOURCE[0]}")/need_tools.sh"
need_tools minimodem sox

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
raw=(-t raw -e signed-integer -b 16 -L -c 1)
minimodem --tx -R 48000 -M 3750 -S 5718.75 -f "$work/tx.wav" 100 <"$message"
sox "$work/tx.wav" "${raw[@]}" "$work/tx.raw"
rate=48000 scale=1 ppm=0 tone_tol=1 ppm_tol=20
case $what in
  48000) cp "$work/tx.raw" "$work/in.raw" ;;
  44100)
    rate=44100
    sox -D "$work/tx.wav" "${raw[@]}" -r 44100 "$work/in.raw" 2>/dev/null ;;
  fast)
    scale=1.001 ppm=1000
    sox -D "${raw[@]}" -r 48048 "$work/tx.raw" "${raw[@]}" -r 48000 "$work/in.raw" 2>/dev/null ;;
  noise)
    tone_tol=2 ppm_tol=50
    "$build/fsknoise" --snr 6 --seed 3 <"$work/tx.raw" >"$work/in.raw" ;;
  *) echo "unknown case $what" >&2; exit 2 ;;
esac
"$build/tests/measure_probe" "$work/in.raw" "$rate" >"$work/m.txt"
cat "$work/m.txt"
awk -F= -v scale="$scale" -v ppm="$ppm" -v tone_tol="$tone_tol" -v ppm_tol="$ppm_tol" '
  function off(name, got, want, tol) {
    d = got - want; if (d < 0) d = -d
    if (d > tol) { printf "%s: %s, expected %s within %s\n", name, got, want, tol; bad = 1 }
  }
  { v[$1] = $2 }
  END {
    off("found", v["found"], 1, 0)
    off("mark", v["mark"], 3750 * scale, tone_tol)
    off("space", v["space"], 5718.75 * scale, tone_tol)
    off("nominal", v["nominal"], 100, 0)
    off("ppm", v["ppm"], ppm, ppm_tol)
    # minimodem starts on a symbol boundary at the first sample.
    s = v["symbol_start"] % (rate / 100); if (s > rate / 200) s -= rate / 100
    off("symbol_start", s, 0, 5)
    exit bad
  }' rate="$rate" "$work/m.txt"
