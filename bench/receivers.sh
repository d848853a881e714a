#!/usr/bin/env bash
# `fskdemod | fsktext` against minimodem as receivers of minimodem's transmissions: per case,
# over the same files, how many messages come out intact (garbage before or after a message
# is allowed) and the mean character error rate (edit distance over the message's length,
# garbage included). Prints a Markdown table.
#   bench/receivers.sh [SEEDS]    (default 10 seeds for the short cases, 1 for the slips)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seeds=${1:-10}
for tool in minimodem sox; do
  command -v "$tool" >/dev/null || { echo "receivers: $tool is needed" >&2; exit 1; }
done
cmake --preset default -S "$root" >/dev/null
cmake --build "$root/build" -j2 --target fskdemod fsktext fsknoise fskbench_cer >/dev/null
build=$root/build
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
source "$root/bench/peer_cases.sh"

message=$root/tests/data/cq.txt
"$root/bench/text.sh" 3000 3 >"$work/long.txt" # five minutes at 100 baud

row() {
  local label=$1 name=$2 text=$3 n=$4 ours=0 peer=0 ours_cer=0 peer_cer=0 seed
  for seed in $(seq 1 "$n"); do
    make_signal "$name" "$seed" "$text" "$work/in.raw"
    decode_ours "$work/in.raw" "$work/ours.txt"
    decode_peer "$name" "$work/in.raw" "$work/peer.txt"
    intact "$text" "$work/ours.txt" && ours=$((ours + 1))
    intact "$text" "$work/peer.txt" && peer=$((peer + 1))
    ours_cer=$(awk -v a="$ours_cer" -v b="$("$build/bench/fskbench_cer" "$text" "$work/ours.txt")" 'BEGIN { print a + b }')
    peer_cer=$(awk -v a="$peer_cer" -v b="$("$build/bench/fskbench_cer" "$text" "$work/peer.txt")" 'BEGIN { print a + b }')
  done
  printf '| %s | %d/%d | %.4f | %d/%d | %.4f |\n' "$label" "$ours" "$n" \
    "$(awk -v s="$ours_cer" -v n="$n" 'BEGIN { print s / n }')" "$peer" "$n" \
    "$(awk -v s="$peer_cer" -v n="$n" 'BEGIN { print s / n }')"
}

echo "| case | fskdemod \| fsktext intact | CER | minimodem intact | CER |"
echo "|---|---|---|---|---|"
for tones in lead low; do
  if [[ $tones == lead ]]; then hz="3750/5718.75 Hz"; else hz="2250/4218.75 Hz"; fi
  row "$hz, silence before" "$tones-none" "$message" "$seeds"
  row "$hz, very faint noise before (σ 10)" "$tones-vfaint" "$message" "$seeds"
  row "$hz, faint noise before (σ 300)" "$tones-faint" "$message" "$seeds"
  row "$hz, strong noise before (σ 3000)" "$tones-strong" "$message" "$seeds"
done
row "one idle symbol" idle1 "$message" "$seeds"
row "two idle symbols" idle2 "$message" "$seeds"
row "479 samples a symbol, 5 min" slip479 "$work/long.txt" 1
row "481 samples a symbol, 5 min" slip481 "$work/long.txt" 1
row "10 dB SNR" snr10 "$message" "$seeds"
row "0 dB SNR" snr0 "$message" "$seeds"
