#!/usr/bin/env bash
# What the receiver costs: `fskrx FILE` (reading the WAV file, measuring, conditioning,
# demodulating and decoding the text) against `fskdemod` alone on the same 10-minute, 48 kHz
# signal sent by minimodem (the clean signal of bench/run.sh), alternating over several runs;
# prints the median CPU and wall times of each and the median ratios, pair by pair.
#   bench/fskrx_cost.sh [RUNS]    (default 7)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-7}
for tool in minimodem sox; do
  command -v "$tool" >/dev/null || { echo "fskrx_cost: $tool is needed" >&2; exit 1; }
done
cmake --preset default -S "$root" >/dev/null
cmake --build "$root/build" -j2 --target fskdemod fskrx fskbench_compare >/dev/null
build=$root/build
work=${BENCH_DIR:-$root/build/bench-signals}
mkdir -p "$work"

# The same signal as bench/run.sh's: 10 minutes of text at a quarter of full scale.
if [[ ! -f $work/clean.raw ]]; then
  "$root/bench/text.sh" 5990 1 >"$work/text.txt"
  minimodem --tx -R 48000 -M 3750 -S 5718.75 -v 0.25 -f "$work/clean.wav" 100 <"$work/text.txt"
  sox "$work/clean.wav" -t raw -e signed-integer -b 16 -c 1 -r 48000 -L "$work/clean.raw"
fi

samples=$(($(stat -c %s "$work/clean.raw") / 2))
echo "fskrx on the WAV file against fskdemod on its samples, output to a file, $runs runs each:"
"$build/bench/fskbench_compare" --output "file:$work/out.txt" "$runs" "$samples" \
  /dev/null "$build/fskrx" "$work/clean.wav" --vs "$work/clean.raw" "$build/fskdemod"
rm -f "$work/out.txt"
