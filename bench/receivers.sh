#!/usr/bin/env bash
# This project's receivers against minimodem's, on the same files sent by minimodem and
# changed by sox as recordings differ (bench/peer_cases.sh): `fskrx FILE` without options,
# `fskdemod | fsktext` on the file's samples, and `minimodem --rx` told the rate, the baud and
# the tones. Per case, over the same files, how many messages come out intact (garbage before
# or after a message is allowed) and the mean character error rate (edit distance over the
# message's length, garbage included). Prints a Markdown table; rows run two at a time.
#   bench/receivers.sh [SEEDS]    (default 10 seeds a case; 12 start phases; 1 for the slips)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seeds=${1:-10}
for tool in minimodem sox soxi; do
  command -v "$tool" >/dev/null || { echo "receivers: $tool is needed" >&2; exit 1; }
done
cmake --preset default -S "$root" >/dev/null
cmake --build "$root/build" -j2 --target fskdemod fsktext fsknoise fskrx fskbench_cer >/dev/null
build=$root/build
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
source "$root/bench/peer_cases.sh"

message=$root/tests/data/cq.txt
"$root/bench/text.sh" 3000 3 >"$top/long.txt"  # five minutes at 100 baud
"$root/bench/text.sh" 400 3 >"$top/minute.txt" # 40 s

mean() {
  awk -v s="$1" -v n="$2" 'BEGIN { printf "%.4f", s / n }'
}

# One row, into its own scratch folder: prints the table's line.
row() {
  local label=$1 name=$2 text=$3 n=$4 seed decoder
  local -A hits=() cer=()
  work=$(mktemp -d -p "$top")
  for decoder in rx ours peer; do
    hits[$decoder]=0 cer[$decoder]=0
  done
  for seed in $(seq 1 "$n"); do
    make_signal "$name" "$seed" "$text" "$work/in.wav"
    decode_rx "$work/in.wav" "$work/rx.txt"
    decode_ours "$work/in.wav" "$work/ours.txt"
    decode_peer "$name" "$work/in.wav" "$work/peer.txt"
    for decoder in rx ours peer; do
      intact "$text" "$work/$decoder.txt" && hits[$decoder]=$((hits[$decoder] + 1))
      cer[$decoder]=$(awk -v a="${cer[$decoder]}" \
        -v b="$("$build/bench/fskbench_cer" "$text" "$work/$decoder.txt")" 'BEGIN { print a + b }')
    done
  done
  printf '| %s | %d/%d | %s | %d/%d | %s | %d/%d | %s |\n' "$label" \
    "${hits[rx]}" "$n" "$(mean "${cer[rx]}" "$n")" \
    "${hits[ours]}" "$n" "$(mean "${cer[ours]}" "$n")" \
    "${hits[peer]}" "$n" "$(mean "${cer[peer]}" "$n")"
}

rows=()
add() { rows+=("$(printf '%q ' "$@")"); }
for tones in lead low; do
  if [[ $tones == lead ]]; then hz="3750/5718.75 Hz"; else hz="2250/4218.75 Hz"; fi
  add "$hz, silence before" "$tones-none" "$message" "$seeds"
  add "$hz, very faint noise before (σ 10)" "$tones-vfaint" "$message" "$seeds"
  add "$hz, faint noise before (σ 300)" "$tones-faint" "$message" "$seeds"
  add "$hz, strong noise before (σ 3000)" "$tones-strong" "$message" "$seeds"
done
add "one idle symbol" idle1 "$message" "$seeds"
add "two idle symbols" idle2 "$message" "$seeds"
add "479 samples a symbol, 5 min" slip479 "$top/long.txt" 1
add "481 samples a symbol, 5 min" slip481 "$top/long.txt" 1
add "10 dB SNR" snr10 "$message" "$seeds"
add "6 dB SNR" snr6 "$message" "$seeds"
add "0 dB SNR" snr0 "$message" "$seeds"
for rate in 44100 22050 96000; do
  add "resampled to $rate Hz" "rate$rate" "$message" "$seeds"
done
add "sender's clock +100 ppm, 40 s" clock+100 "$top/minute.txt" "$seeds"
for e in +0.1 -0.1 +0.2 -0.2; do
  add "sender's clock $e %, 40 s" "clock${e:0:1}$((${e:3} * 1000))" "$top/minute.txt" "$seeds"
done
add "12 start phases, 40 samples apart" phase "$message" 12
add "whistle at 1 kHz, 6 dB above the signal" whistle1000 "$message" "$seeds"
add "whistle at 14718.75 Hz, 6 dB above the signal" whistle14718.75 "$message" "$seeds"

echo "| case | fskrx intact | CER | fskdemod \| fsktext intact | CER | minimodem intact | CER |"
echo "|---|---|---|---|---|---|---|"
for i in "${!rows[@]}"; do
  ((i < 2)) || wait -n
  eval "row ${rows[i]}" >"$top/row-$i" &
done
wait
for i in "${!rows[@]}"; do
  cat "$top/row-$i"
done
