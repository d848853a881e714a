#!/usr/bin/env bash
# Throughput benchmark: fskdemod against minimodem on 10-minute, 48 kHz signals of 100-baud
# FSK (mark 3750 Hz = bin 40, space 5718.75 Hz = bin 61): a text sent by minimodem, the same
# with white noise at 0 dB SNR, and noise alone. Each pair of programs writes its output to a
# file, and then into a pipe that a reader drains as it comes. Builds the release preset first.
#   bench/run.sh [RUNS [KERNEL...]]
# With KERNEL names (see fskbench_kernel --all) every signal is measured with each of those
# transform kernels in turn; without, with the one fskdemod picks on this CPU (or the one that
# FSKDEMOD_KERNEL names). Ends with a table of the median CPU and wall time ratios.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=${1:-7}
shift || true
for tool in minimodem sox; do
  command -v "$tool" >/dev/null || { echo "bench: $tool is needed (apt-get install $tool)" >&2; exit 1; }
done
cmake --preset default -S "$root" >/dev/null
cmake --build "$root/build" -j2 --target fskdemod fsknoise fskbench_compare fskbench_kernel >/dev/null
build=$root/build
work=${BENCH_DIR:-$root/build/bench-signals}
mkdir -p "$work"

# The three signals, made on the first run and kept in $work.
source "$root/bench/signals.sh"
bench_signals

kernels=("$@")
if ((${#kernels[@]} == 0)); then
  kernels=("$("$build/bench/fskbench_kernel")")
fi
for k in "${kernels[@]}"; do
  if ! "$build/bench/fskbench_kernel" --all | grep -qx "$k yes"; then
    echo "bench: this CPU cannot run kernel $k; it has: $("$build/bench/fskbench_kernel" --all | tr '\n' ' ')" >&2
    exit 1
  fi
done

samples=$(($(stat -c %s "$work/clean.raw") / 2))
echo "signals: $samples samples each ($(awk "BEGIN { printf \"%.1f\", $samples / 48000 / 60 }") min at 48 kHz); $runs runs each, alternating"
table=()
for k in "${kernels[@]}"; do
  for s in clean noisy noise; do
    for out in file pipe; do
      target=$out
      [[ $out == file ]] && target=file:$work/out.txt
      echo "$s, output to a $out, kernel $k:"
      result=$(FSKDEMOD_KERNEL=$k "$build/bench/fskbench_compare" --output "$target" "$runs" \
        "$samples" "$work/$s.raw" "$build/fskdemod" \
        --vs /dev/null minimodem --rx -q "${bench_modem[@]}" -f "$work/$s.wav" 100)
      echo "$result"
      cpu=$(awk '/median cpu ratio/ { print $(NF-4) }' <<<"$result")
      wall=$(awk '/median wall ratio/ { print $(NF-4) }' <<<"$result")
      table+=("$(printf '%-11s %-6s %-5s %9s %10s' "$k" "$s" "$out" "$cpu" "$wall")")
    done
  done
done
rm -f "$work/out.txt"
echo
echo "fskdemod / minimodem, medians over $runs pairs"
printf '%-11s %-6s %-5s %9s %10s\n' kernel signal out "cpu ratio" "wall ratio"
printf '%s\n' "${table[@]}"
