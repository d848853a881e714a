#!/usr/bin/env bash
# What the receiver costs, whole process: `fskrx FILE` (reading the WAV file, measuring,
# conditioning, demodulating and decoding the text) against `minimodem --rx -f FILE` told the
# rate, the tones and the baud, and against `fskdemod` alone on the file's samples, on the three
# 10-minute, 48 kHz signals of bench/run.sh (a text sent by minimodem, the same at 0 dB SNR,
# noise alone). The three run in turn, RUNS times over, each writing its text to a file; GNU
# time gives each run's user and system CPU time and peak resident memory.
#
# Prints a Markdown table per signal: the medians over the runs of each program's CPU time and
# peak memory, fskrx's exit status, and the medians of the ratios fskrx / minimodem and
# fskrx / fskdemod taken run by run. Then the memory against the file's length: fskrx's peak
# memory and CPU time (medians of up to 3 runs) on 1-, 10- and 60-minute files of the same
# kind, with the signal and with noise alone (the 60-minute files take 0.7 GB in the folder).
#   bench/fskrx_cost.sh [--runs N] [--no-lengths] [RUNS]    (default 7 runs)
#   FSKRX=PATH  the fskrx to measure (default: build/fskrx, built first)
#   BENCH_DIR   where the signals are kept between runs (default build/bench-signals)
# GNU time counts CPU time in hundredths of a second. The default run takes about three
# minutes, and making the files the first time another two.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
runs=7 lengths=true
usage() {
  echo "usage: bench/fskrx_cost.sh [--runs N] [--no-lengths] [RUNS]" >&2
  exit 2
}
while (($#)); do
  case $1 in
    --no-lengths) lengths=false ;;
    --runs) (($# > 1)) || usage; [[ $2 =~ ^[1-9][0-9]*$ ]] || usage; runs=$2; shift ;;
    *) [[ $1 =~ ^[1-9][0-9]*$ ]] || usage; runs=$1 ;;
  esac
  shift
done
for tool in minimodem sox /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "fskrx_cost: $tool is needed (apt-get install ${tool##*/})" >&2; exit 1; }
done
cmake --preset default -S "$root" >/dev/null
cmake --build "$root/build" -j2 --target fskdemod fskrx fsknoise >/dev/null
build=$root/build
fskrx=${FSKRX:-$build/fskrx}
[[ -x $fskrx ]] || { echo "fskrx_cost: $fskrx is not a program" >&2; exit 1; }
work=${BENCH_DIR:-$root/build/bench-signals}
mkdir -p "$work"
source "$root/bench/signals.sh"
bench_signals
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# One run of a program: appends "cpu_seconds peak_kib status" to the file LOG.
measure() {
  local log=$1 input=$2
  shift 2
  /usr/bin/time -f "%U %S %M %x" -o "$scratch/time" "$@" <"$input" >"$scratch/out.txt" 2>/dev/null || true
  # GNU time writes "Command exited with non-zero status N" before the figures.
  tail -n 1 "$scratch/time" | awk '{ printf "%.2f %d %d\n", $1 + $2, $3, $4 }' >>"$log"
}

median() { # of column C of FILE
  sort -g -k "$2,$2" "$1" | awk -v c="$2" '{ v[NR] = $c } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# The medians of the ratios, run by run, of column C of two logs.
ratio() {
  paste -d ' ' "$1" "$2" | awk -v c="$3" '{ print ($(c + 3) > 0 ? $c / $(c + 3) : "inf") }' >"$scratch/ratio"
  median "$scratch/ratio" 1
}

mib() { awk -v k="$1" 'BEGIN { printf "%.1f MB", k / 1024 }'; }

echo "fskrx: $fskrx; $runs runs of each program on each signal, in turn"
echo
echo "| signal | \`fskrx FILE\` | \`minimodem --rx\` | \`fskdemod < raw\` | fskrx / minimodem CPU | fskrx / minimodem memory | fskrx / fskdemod CPU | fskrx status |"
echo "|---|---|---|---|---|---|---|---|"
for s in clean noisy noise; do
  for p in rx mm fd; do : >"$scratch/$p.log"; done
  for r in $(seq 0 "$runs"); do
    # Run 0 warms the page cache and the programs, and is not counted.
    logfile() { ((r == 0)) && echo "$scratch/warm.log" || echo "$scratch/$1.log"; }
    measure "$(logfile rx)" /dev/null "$fskrx" "$work/$s.wav"
    measure "$(logfile mm)" /dev/null minimodem --rx -q "${bench_modem[@]}" -f "$work/$s.wav" 100
    measure "$(logfile fd)" "$work/$s.raw" "$build/fskdemod"
  done
  case $s in
    clean) label="clean" ;;
    noisy) label="0 dB" ;;
    noise) label="noise alone" ;;
  esac
  cell() { echo "$(median "$scratch/$1.log" 1) s, $(mib "$(median "$scratch/$1.log" 2)")"; }
  printf '| %s | %s | %s | %s | %.2f | %.2f | %.2f | %s |\n' "$label" "$(cell rx)" "$(cell mm)" "$(cell fd)" \
    "$(ratio "$scratch/rx.log" "$scratch/mm.log" 1)" "$(ratio "$scratch/rx.log" "$scratch/mm.log" 2)" \
    "$(ratio "$scratch/rx.log" "$scratch/fd.log" 1)" "$(awk '{ print $3 }' "$scratch/rx.log" | sort -u | paste -sd /)"
done

if $lengths; then
  echo
  echo "fskrx's peak memory against the file's length (medians of $((runs < 3 ? runs : 3)) runs):"
  echo
  echo "| length | signal: peak memory | CPU | status | noise alone: peak memory | CPU | status |"
  echo "|---|---|---|---|---|---|---|"
  for minutes in 1 10 60; do
    bench_length "$minutes"
    printf '| %d min |' "$minutes"
    for kind in signal noise; do
      : >"$scratch/len.log"
      for r in $(seq 1 $((runs < 3 ? runs : 3))); do
        measure "$scratch/len.log" /dev/null "$fskrx" "$work/$kind-$minutes.wav"
      done
      printf ' %s | %s s | %s |' "$(mib "$(median "$scratch/len.log" 2)")" "$(median "$scratch/len.log" 1)" \
        "$(awk '{ print $3 }' "$scratch/len.log" | sort -u | paste -sd /)"
    done
    echo
  done
fi
