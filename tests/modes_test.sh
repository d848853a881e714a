#!/usr/bin/env bash
# fskgen's modes against the peers, and fsktext's link decoders on the same framings in the
# demodulator's geometry:
#   modes_test.sh BUILD_DIR CASE
# CASE rtty, tdd, 300, 1200, 1200-44100, rtty-8000: `fskgen --mode` decoded by minimodem;
# callerid-sdmf, callerid-mdmf: by `minimodem callerid`; same: by `multimon-ng -a EAS`;
# fsktext-same, fsktext-callerid, fsktext-rtty: fskgen at bins 40/61, 480 samples a symbol,
# through `fskdemod | fsktext`.
# Exits 77 (skipped) when a peer or sox is missing, except under CI, where that fails.
set -euo pipefail
build=$1 case=$2

source "$(dirname "${BASH_SOURCE[0]}")/need_tools.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

header="ZCZC-WXR-TOR-039173-039175+0030-1591829-KCLE/NWS-"
text="THE QUICK BROWN FOX 0123456789."
geometry=(--mark 40 --space 61 --symbol-samples 480)

wav() {  # wav RATE FSKGEN-ARGS...: fskgen's signal as $work/x.wav
  local rate=$1
  shift
  "$build/fskgen" --rate "$rate" "$@" |
    sox -t raw -e signed-integer -b 16 -c 1 -r "$rate" -L - "$work/x.wav"
}
expect() {  # expect WHO WANT GOT
  if [[ $3 != "$2" ]]; then
    printf '%s (%s): got\n%s\nwant\n%s\n' "$1" "$case" "$3" "$2" >&2
    exit 1
  fi
}

case $case in
  rtty | tdd | 300 | 1200 | 1200-44100 | rtty-8000)
    need_tools minimodem sox
    mode=${case%-*} rate=48000 peer=()
    [[ $case == *-* ]] && rate=${case#*-}
    [[ $mode == rtty ]] && peer=(-M 2125 -S 2295)
    [[ $mode == 300 || $mode == 1200 ]] && sent="Bell ${mode} text, 8-N-1." || sent=$text
    wav "$rate" --mode "$mode" --text "$sent"
    got=$(minimodem --rx -q "${peer[@]}" -f "$work/x.wav" "$mode")
    expect minimodem "$sent" "$got"
    ;;
  callerid-sdmf | callerid-mdmf)
    need_tools minimodem sox
    sent="12151030,5551234567" want=$'CALLER-ID\nTime:  12/15 10:30\nPhone: 555-123-4567'
    if [[ $case == callerid-mdmf ]]; then
      sent+=",JOHN DOE" want+=$'\nName:  JOHN DOE'
    fi
    wav 48000 --mode callerid --text "$sent"
    got=$(minimodem --rx -q -f "$work/x.wav" callerid)
    expect minimodem "$want" "$got"
    ;;
  same)
    need_tools multimon-ng sox
    wav 48000 --mode same --text "$header"
    # multimon-ng prints a header once however often it is repeated, and each NNNN.
    got=$(multimon-ng -q -t wav -a EAS "$work/x.wav" 2>/dev/null | sort -u)
    expect multimon-ng "EAS: NNNN"$'\n'"EAS: $header" "$got"
    ;;
  fsktext-same)
    got=$("$build/fskgen" --mode same "${geometry[@]}" --text "$header" |
      "$build/fskdemod" 2>/dev/null | "$build/fsktext" --same)
    expect fsktext "$header"$'\nNNNN' "$got"
    ;;
  fsktext-callerid)
    got=$("$build/fskgen" --mode callerid "${geometry[@]}" --text "12151030,5551234567,JOHN DOE" |
      "$build/fskdemod" 2>/dev/null | "$build/fsktext" --callerid)
    expect fsktext $'DATE=1215\nTIME=1030\nNUMBER=5551234567\nNAME=JOHN DOE' "$got"
    ;;
  fsktext-tdd)
    # Two stop bits, as the receiver gives 1.5 too: fsktext takes either for 1.5.
    for stop in 2 1.5; do
      got=$("$build/fskgen" --mode tdd "${geometry[@]}" --text "$text" |
        "$build/fskdemod" 2>/dev/null | "$build/fsktext" --baudot --stop-bits "$stop")
      expect "fsktext --stop-bits $stop" "$text" "$got"
    done
    ;;
  *) echo "unknown case $case" >&2; exit 2 ;;
esac
