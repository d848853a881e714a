#!/usr/bin/env bash
# Throughput benchmark: fskdemod against minimodem on 10-minute, 48 kHz signals of 100-baud
# FSK (mark 3750 Hz = bin 40, space 5718.75 Hz = bin 61): a text sent by minimodem, the same
# with white noise at 0 dB SNR, and noise alone. Builds the release preset first.
#   bench/run.sh [RUNS]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-7}
for tool in minimodem sox; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is needed (apt-get install $tool)" >&2; exit 1; }
done
cmake --preset default -S "$root" >/dev/null
cmake --build "$root/build" -j2 --target fskdemod fsknoise fskbench_compare >/dev/null
build=$root/build
work=${BENCH_DIR:-$root/build/bench-signals}
mkdir -p "$work"
modem=(-R 48000 -M 3750 -S 5718.75)

# 10 minutes at 100 baud and 10 symbols a byte: 6000 bytes, less minimodem's lead-in. The
# tone is sent at a quarter of full scale (peak 8192) so that 0 dB of noise does not clip.
if [[ ! -f $work/clean.raw ]]; then
  "$root/bench/text.sh" 5990 1 >"$work/text.txt"
  minimodem --tx "${modem[@]}" -v 0.25 -f "$work/clean.wav" 100 <"$work/text.txt"
  sox "$work/clean.wav" -t raw -e signed-integer -b 16 -c 1 -r 48000 -L "$work/clean.raw"
  "$build/fsknoise" --snr 0 --seed 2 <"$work/clean.raw" >"$work/noisy.raw"
  # Noise alone, of the tone's power: sigma = 8192 / sqrt(2).
  head -c "$(stat -c %s "$work/clean.raw")" /dev/zero |
    "$build/fsknoise" --sigma 5792.6 --seed 3 >"$work/noise.raw"
  for s in noisy noise; do
    sox -t raw -e signed-integer -b 16 -c 1 -r 48000 -L "$work/$s.raw" "$work/$s.wav"
  done
fi
samples=$(($(stat -c %s "$work/clean.raw") / 2))
echo "signals: $samples samples each ($(awk "BEGIN { printf \"%.1f\", $samples / 48000 / 60 }") min at 48 kHz); $runs runs each, alternating"
for s in clean noisy noise; do
  echo "$s:"
  "$build/bench/fskbench_compare" "$runs" "$samples" "$work/$s.raw" "$build/fskdemod" \
    --vs /dev/null minimodem --rx -q "${modem[@]}" -f "$work/$s.wav" 100
done
