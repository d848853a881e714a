#!/usr/bin/env bash
# AX.25 packet receivers on the same files: `fskrx --mode ax25` (ax25-300 at 300 baud),
# direwolf's atest with its default demodulator and with -F 1 (bit fixing), and
# `multimon-ng -a AFSK1200` (it has no 300-baud AFSK). The files are direwolf's own
# `gen_packets -n 100`: 100 frames in rising noise, numbered "NNNN of 0100", at 48000 and
# 44100 Hz, through sox as FM radios tilt their audio (lowpass 1200, highpass 600), and at 300
# baud (1600/1800 Hz). Per receiver: the distinct frames decoded, and in brackets the false
# ones (lines that are no frame sent). Prints a Markdown table, then each receiver's CPU time
# (user + system) on the first file, and what fskrx without --mode makes of it.
#   bench/packets.sh
#   FSKRX=PATH  the fskrx to measure (default: build/fskrx, built first)
# Takes about a minute on one core.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
for tool in gen_packets atest multimon-ng sox; do
  command -v "$tool" >/dev/null || { echo "bench/packets.sh: $tool is not installed" >&2; exit 1; }
done
if [[ -z ${FSKRX:-} ]]; then
  cmake --build "$root/build" --target fskrx -j4 >/dev/null
  FSKRX=$root/build/fskrx
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The frames as printed in the monitor format; multimon-ng prints the info field alone.
frame='^WB2OSZ-15>TEST:,The quick brown fox jumps over the lazy dog!  [0-9]{4} of 0100$'
info='^,The quick brown fox jumps over the lazy dog!  [0-9]{4} of 0100$'

count() {  # count REGEX < LINES: "GOOD (FALSE)", distinct frames and lines that are none
  local lines good bad
  lines=$(cat)
  good=$(grep -aE "$1" <<<"$lines" | sort -u | grep -c . || true)
  bad=$(grep -avE "$1" <<<"$lines" | grep -c . || true)
  echo "$good ($bad)"
}
fskrx() {  # fskrx BAUD FILE
  local mode=ax25
  [[ $1 == 300 ]] && mode=ax25-300
  "$FSKRX" --mode "$mode" "$2" 2>/dev/null || true
}
atest_lines() {  # atest_lines BAUD FILE [OPTION]...: its packets, colours stripped
  local baud=$1 file=$2
  shift 2
  atest -B "$baud" "$@" "$file" 2>/dev/null | sed 's/\x1b\[[0-9;]*[A-Za-z]//g' |
    sed -n 's/^\[[0-9][^]]*\] //p' || true
}
multimon() {  # multimon FILE: the info field of each frame
  multimon-ng -q -t wav -a AFSK1200 "$1" 2>/dev/null | awk 'h { print; h = 0 } /^AFSK1200: fm/ { h = 1 }' || true
}

echo "| file | fskrx --mode ax25 | atest | atest -F 1 | multimon-ng -a AFSK1200 |"
echo "|---|---|---|---|---|"
cases=("1200 baud, 48000 Hz|1200|48000|" "1200 baud, 44100 Hz|1200|44100|"
  "1200 baud, 48000 Hz, lowpass 1200|1200|48000|lowpass 1200"
  "1200 baud, 48000 Hz, highpass 600|1200|48000|highpass 600"
  "1200 baud, 44100 Hz, lowpass 1200|1200|44100|lowpass 1200"
  "1200 baud, 44100 Hz, highpass 600|1200|44100|highpass 600"
  "300 baud, 48000 Hz|300|48000|" "300 baud, 44100 Hz|300|44100|")
first=
for c in "${cases[@]}"; do
  IFS='|' read -r label baud rate effect <<<"$c"
  f=$work/$baud-$rate.wav
  [[ -f $f ]] || gen_packets -B "$baud" -n 100 -r "$rate" -o "$f" >/dev/null 2>&1
  if [[ -n $effect ]]; then
    g=$work/$baud-$rate-${effect// /}.wav
    # shellcheck disable=SC2086
    sox -V1 "$f" "$g" $effect
    f=$g
  fi
  first=${first:-$f}
  mm=n/a
  [[ $baud == 1200 ]] && mm=$(multimon "$f" | count "$info")
  echo "| $label | $(fskrx "$baud" "$f" | count "$frame") | $(atest_lines "$baud" "$f" | count "$frame") |" \
    "$(atest_lines "$baud" "$f" -F 1 | count "$frame") | $mm |"
done

cpu() {  # cpu COMMAND...: user + system seconds
  local t
  TIMEFORMAT='%U %S'
  t=$({ time "$@" >/dev/null 2>&1; } 2>&1) || true
  awk '{ printf "%.2f", $1 + $2 }' <<<"$t"
}
echo
echo "CPU time on the first file ($(soxi -D "$first" | awk '{ printf "%.0f", $1 }') s of audio):" \
  "fskrx --mode ax25 $(cpu "$FSKRX" --mode ax25 "$first") s," \
  "atest $(cpu atest "$first") s, atest -F 1 $(cpu atest -F 1 "$first") s," \
  "multimon-ng $(cpu multimon-ng -q -t wav -a AFSK1200 "$first") s."
plain=$("$FSKRX" "$first" 2>/dev/null | grep -acE "$frame" || true)
echo "fskrx without --mode on the first file: $plain frames (it prints serial text unless told the mode)."
