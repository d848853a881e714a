#!/usr/bin/env bash
# Long runs through the real program: one minute and one hour of signal, made on the fly and
# never stored, each minute 59 s of random bits and 1 s of silence, so that the carrier is
# lost and found again every minute. Every 480-sample block must give its character, and the
# peak memory after an hour must be what it is after a minute.
#   long_run_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

signal() {  # minutes
  for ((m = 0; m < $1; m++)); do
    "$build/fskgen" --random 5900 --seed "$((m + 1))" --snr 12 --noise-seed "$((m + 1))"
    head -c 96000 /dev/zero
  done
}

run() {  # minutes
  signal "$1" | "$build/tests/peak_rss" "$build/fskdemod" >"$work/out.$1" 2>/dev/null 3>"$work/rss.$1"
  local frames=$(( $1 * 6000 ))
  local chars
  chars=$(head -c "$frames" "$work/out.$1")
  [[ ${#chars} -eq $frames && $chars != *[!.01]* ]] ||
    { echo "$1 min: expected $frames frame characters" >&2; exit 1; }
  [[ $(tail -c +$((frames + 1)) "$work/out.$1") == $'\n-- FIN' ]] ||
    { echo "$1 min: no closing line after the frames" >&2; exit 1; }
  # Each minute's silence loses the carrier; the next minute's signal must be found again.
  local relocks
  relocks=$(tr -s '.' <<<"$chars" | grep -o '\.[01]' | wc -l)
  [[ $relocks -ge $1 ]] || { echo "$1 min: only $relocks re-locks" >&2; exit 1; }
  echo "$1 min: $frames frames, $relocks re-locks, peak $(cat "$work/rss.$1") KiB"
}

run 1
run 60
one=$(cat "$work/rss.1") sixty=$(cat "$work/rss.60")
if ((sixty > one + 256)); then
  echo "peak memory grew from $one KiB at 1 minute to $sixty KiB at 60 minutes" >&2
  exit 1
fi
