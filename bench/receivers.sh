#!/usr/bin/env bash
# This project's receivers against minimodem's, on the same files sent by minimodem and
# changed by sox as recordings differ (bench/peer_cases.sh): `fskrx FILE` without options,
# `fskdemod | fsktext` on the file's samples, and `minimodem --rx` told the rate, the baud and
# the tones. Per case, over the same files: how many messages come out intact (garbage before,
# between or after them is allowed), the mean character error rate (edit distance over the
# messages' length, garbage included) and the mean number of bytes printed outside the
# messages (fskbench_cer --outside: garbage before, between and after transmissions). Prints a
# Markdown table, and under it the rows where fskrx gets fewer messages intact than minimodem
# or than fskdemod | fsktext; rows run two at a time.
#   bench/receivers.sh [--long] [--rows REGEX] [SEEDS]
#     SEEDS     files a case (default 10; 12 start phases; 1 for the slips; at most 3 for
#               the 1-hour recording)
#     --long    adds the 1-hour recording (about 1 GB of scratch files while a seed runs)
#     --rows    only the cases whose label or name matches the extended regular expression
#   FSKRX=PATH  the fskrx to measure (default: build/fskrx, built first)
# The default table takes about four minutes on two cores, and --long adds about two.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seeds=10 long=false only=
usage() {
  echo "usage: bench/receivers.sh [--long] [--rows REGEX] [SEEDS]" >&2
  exit 2
}
while (($#)); do
  case $1 in
    --long) long=true ;;
    --rows) (($# > 1)) || usage; only=$2; shift ;;
    *) [[ $1 =~ ^[1-9][0-9]*$ ]] || usage; seeds=$1 ;;
  esac
  shift
done
for tool in minimodem sox soxi; do
  command -v "$tool" >/dev/null || { echo "receivers: $tool is needed" >&2; exit 1; }
done
cmake --preset default -S "$root" >/dev/null
cmake --build "$root/build" -j2 --target fskdemod fsktext fsknoise fskrx fskbench_cer >/dev/null
build=$root/build
fskrx=${FSKRX:-$build/fskrx}
[[ -x $fskrx ]] || { echo "receivers: $fskrx is not a program" >&2; exit 1; }
top=$(mktemp -d)
trap 'rm -rf "$top"' EXIT
source "$root/bench/peer_cases.sh"

message=$root/tests/data/cq.txt
"$root/bench/text.sh" 3000 3 >"$top/long.txt"  # five minutes at 100 baud
"$root/bench/text.sh" 400 3 >"$top/minute.txt" # 40 s
"$root/bench/text.sh" 88 21 >"$top/nine.txt"    # 9 s

mean() {
  awk -v s="$1" -v n="$2" 'BEGIN { printf "%.4f", s / n }'
}

# One row, into its own scratch folder: prints the table's line.
row() {
  local label=$1 name=$2 text=$3 n=$4 seed decoder message msgs=()
  local -A hits=() cer=() outside=()
  work=$(mktemp -d -p "$top")
  mapfile -t msgs < <(messages "$name" "$text")
  cat "${msgs[@]}" >"$work/sent.txt"
  for decoder in rx ours peer; do
    hits[$decoder]=0 cer[$decoder]=0 outside[$decoder]=0
  done
  for seed in $(seq 1 "$n"); do
    make_signal "$name" "$seed" "$text" "$work/in.wav"
    decode_rx "$work/in.wav" "$work/rx.txt"
    decode_ours "$work/in.wav" "$work/ours.txt"
    decode_peer "$name" "$work/in.wav" "$work/peer.txt"
    rm -f "$work/in.wav"
    for decoder in rx ours peer; do
      for message in "${msgs[@]}"; do
        intact "$message" "$work/$decoder.txt" && hits[$decoder]=$((hits[$decoder] + 1))
      done
      cer[$decoder]=$(awk -v a="${cer[$decoder]}" \
        -v b="$("$build/bench/fskbench_cer" "$work/sent.txt" "$work/$decoder.txt")" 'BEGIN { print a + b }')
      outside[$decoder]=$((outside[$decoder] + $("$build/bench/fskbench_cer" --outside \
        "$work/$decoder.txt" "${msgs[@]}")))
    done
  done
  local total=$((n * ${#msgs[@]}))
  printf '| %s |' "$label"
  for decoder in rx ours peer; do
    printf ' %d/%d | %s | %s |' "${hits[$decoder]}" "$total" "$(mean "${cer[$decoder]}" "$n")" \
      "$(awk -v s="${outside[$decoder]}" -v n="$n" 'BEGIN { printf "%.1f", s / n }')"
  done
  echo
  rm -rf "$work"
}

rows=()
# Only the rows that --rows selects, by label or case name.
add() {
  [[ -z $only || $1 =~ $only || $2 =~ $only ]] || return 0
  rows+=("$(printf '%q ' "$@")")
}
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
# Whole recordings under receiver hiss.
add "9 s message at 70 s of 240 s of hiss" late70 "$top/nine.txt" "$seeds"
add "10 min of hiss, messages at 2 and 7 min" hiss10min - "$seeds"
$long && add "1 h of hiss, messages at 12 and 40 min" hiss60min - "$((seeds < 3 ? seeds : 3))"
for fade in 0.3-90 0.1-90 1-90 0.3-80 0.3-95; do
  add "fading: tremolo ${fade%-*} Hz, ${fade#*-} %, 40 s" "tremolo$fade" "$top/minute.txt" "$seeds"
done
add "echoes at 2 ms (0.6) and 5 ms (0.4)" echo2-5 "$message" "$seeds"
add "echo at 5 ms (0.5)" echo5 "$message" "$seeds"
add "3 senders: +1500, -1500, +300 ppm at -32, -7, -20 dBFS" senders3 - "$seeds"
add "2 senders 3000 ppm apart (+1500, -1500 ppm)" senders2 - "$seeds"

echo "| case | fskrx intact | CER | garbage | fskdemod \| fsktext intact | CER | garbage | minimodem intact | CER | garbage |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for i in "${!rows[@]}"; do
  ((i < 2)) || wait -n
  eval "row ${rows[i]}" >"$top/row-$i" &
done
wait
for i in "${!rows[@]}"; do
  cat "$top/row-$i"
done >"$top/table"
cat "$top/table"
# The rows where fskrx falls behind, by messages intact.
echo
awk -F ' [|] ' '{
    split($2, rx, "/"); split($5, ours, "/"); split($8, peer, "/")
    if (rx[1] + 0 < peer[1] + 0) behind_peer = behind_peer "\n- " substr($1, 3)
    if (rx[1] + 0 < ours[1] + 0) behind_ours = behind_ours "\n- " substr($1, 3)
  }
  END {
    printf "fskrx gets fewer messages intact than minimodem on:%s\n", behind_peer == "" ? " none" : behind_peer
    printf "fskrx gets fewer messages intact than fskdemod | fsktext on:%s\n", behind_ours == "" ? " none" : behind_ours
  }' "$top/table"
