#!/usr/bin/env bash
# Interoperability with minimodem, an independent FSK modem, at 100 baud and 48000 samples a
# second with mark 3750 Hz (bin 40) and space 5718.75 Hz (bin 61).
#   interop_test.sh BUILD_DIR MESSAGE rx [SHIFT_SAMPLES|noise]   minimodem sends, we decode
#   interop_test.sh BUILD_DIR MESSAGE tx                         we send, minimodem decodes
# Exits 77 (skipped) when minimodem or sox is missing, except under CI, where that fails.
set -euo pipefail
build=$1 message=$2 direction=$3 variant=${4:-0}

source "$(dirname "${BASH_SOURCE[0]}")/need_tools.sh"
need_tools minimodem sox

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
modem=(-R 48000 -M 3750 -S 5718.75)

if [[ $direction == rx ]]; then
  minimodem --tx "${modem[@]}" -f "$work/tx.wav" 100 <"$message"
  sox "$work/tx.wav" -t raw -e signed-integer -b 16 -c 1 -r 48000 -L "$work/tx.raw"
  if [[ $variant == noise ]]; then
    "$build/fsknoise" --snr 10 --seed 5 <"$work/tx.raw" >"$work/in.raw"
  else
    # A second of silence and the shift, so that symbols start off the frame grid.
    { head -c $((2 * (48000 + variant))) /dev/zero; cat "$work/tx.raw"; } >"$work/in.raw"
  fi
  "$build/fskdemod" <"$work/in.raw" 2>/dev/null | "$build/fsktext" >"$work/out.txt"
else
  "$build/fskgen" --text-file "$message" --mark-hz 3750 --space-hz 5718.75 --rate 48000 |
    sox -t raw -e signed-integer -b 16 -c 1 -r 48000 -L - "$work/gen.wav"
  minimodem --rx -q "${modem[@]}" -f - 100 <"$work/gen.wav" >"$work/out.txt"
fi

if ! cmp "$work/out.txt" "$message"; then
  echo "decoded text differs from the message:" >&2
  od -c "$work/out.txt" | head -20 >&2
  exit 1
fi
