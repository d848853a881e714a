#!/usr/bin/env bash
# Serial formats against minimodem: text sent by `minimodem --tx` with a format comes back
# through `fskdemod | fsktext` and through fskrx given the same format, at 100 baud and 48000
# samples a second (mark 3750 Hz, space 5718.75 Hz).
#   serial_format_test.sh BUILD_DIR CASE
# Exits 77 (skipped) when minimodem or sox is missing, except under CI, where that fails.
set -euo pipefail
build=$1 case=$2

source "$(dirname "${BASH_SOURCE[0]}")/need_tools.sh"
need_tools minimodem sox

ascii="The quick brown fox jumps over the lazy dog 0123456789."
baudot="THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789."
whole=1
case $case in
  8N1) sent=$ascii want=$ascii peer=() ours=() ;;
  7N1) sent=$ascii want=$ascii peer=(-7) ours=(--data-bits 7) ;;
  8N2) sent=$ascii want=$ascii peer=(--stopbits 2) ours=(--stop-bits 2) ;;
  8N1.5) sent="Hello, world!" want="Hello, world!" peer=(--stopbits 1.5) ours=(--stop-bits 1.5) ;;
  start2) sent=$ascii want=$ascii peer=(--startbits 2 --stopbits 2) ours=(--start-bits 2 --stop-bits 2) ;;
  7start2) sent=$ascii want=$ascii peer=(-7 --startbits 2) ours=(-b7 --start-bits 2) ;;
  baudot) sent=${ascii,,} want=$baudot peer=(--baudot) ours=(--baudot) ;;
  baudot2) sent=$ascii want=$baudot peer=(--baudot --stopbits 2) ours=(--baudot --stop-bits 2) ;;
  # At 1.5 stop bits every other character starts half a symbol off the demodulator's frames,
  # and while its window synchroniser settles it may lose or repeat a symbol: the message must
  # come out whole, with whatever came before it.
  baudot1.5) sent="QST DE K1ABC" want="QST DE K1ABC" whole=0 peer=(--baudot --stopbits 1.5)
    ours=(--baudot --stop-bits 1.5) ;;
  *) echo "unknown case $case" >&2; exit 2 ;;
esac

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
printf '%s\n' "$sent" | minimodem --tx -q "${peer[@]}" -R 48000 -M 3750 -S 5718.75 \
  -f "$work/tx.wav" 100
sox "$work/tx.wav" -t raw -e signed-integer -b 16 -c 1 -r 48000 -L "$work/tx.raw"

check() {  # check WHO FILE
  local got
  got=$(cat "$2")
  if [[ $whole == 1 && $got != "$want" ]] || [[ $got != *"$want"* ]]; then
    echo "$1 ($case): got '$got', want '$want'" >&2
    exit 1
  fi
}
"$build/fskdemod" <"$work/tx.raw" 2>/dev/null | "$build/fsktext" "${ours[@]}" >"$work/text.txt"
check fsktext "$work/text.txt"
if [[ -x $build/fskrx ]]; then
  "$build/fskrx" "${ours[@]}" "$work/tx.wav" >"$work/rx.txt"
  check fskrx "$work/rx.txt"
fi
