#!/usr/bin/env bash
# fskrx --mode on minimodem's own transmissions of each common mode: `minimodem --tx MODE`
# then `fskrx --mode MODE` gives the text back, clean and with white noise added by fsknoise
# (a few dB above where errors begin); SAME's bits (--bits) hold the message after its
# preamble; --save-conditioned's samples give --bits's characters through fskdemod; --invert
# on a signal sent the right way round gives no text.
#   fskrx_modes_test.sh BUILD_DIR CASE    CASE: MODE, MODE-noise (MODE: rtty tdd 300 1200 same),
#                                   save-conditioned, invert, noise-alone, recognise
# (options: --mode's and --invert's refusals, status 2;
# recognise: fskrx with no option gives the text of every mode but SAME, and for SAME a
# refusal that names --mode same.)
# Exits 77 (skipped) when minimodem or sox is missing, except under CI, where that fails.
set -euo pipefail
build=$1 case=$2

source "$(dirname "${BASH_SOURCE[0]}")/need_tools.sh"
need_tools minimodem sox

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mode=${case%-noise}
noise=
[[ $case == *-noise ]] && noise=1
# The slow modes at 8000 Hz, the fast ones at 48000 Hz; the SNR (over the input's band) a few
# dB above where errors begin.
declare -A rates=([rtty]=8000 [tdd]=8000 [300]=8000 [1200]=48000 [same]=48000)
declare -A snrs=([rtty]=-4 [tdd]=-4 [300]=4 [1200]=6 [same]=2)
text="THE QUICK BROWN FOX JUMPS OVER THE LAZY DOG 0123456789"
case $mode in
  rtty | tdd | 300 | 1200 | same) ;;
  save-conditioned | invert) mode=300 ;;
  options)
    for args in "--mode bell" "--mode" "--invert x.wav" "--mode rtty --as-is x.wav" \
      "--mark 1585 --space 1415 x.wav" "--mode rtty --invert --as-is x.wav"; do
      status=0
      # shellcheck disable=SC2086
      "$build/fskrx" $args </dev/null >/dev/null 2>"$work/err.txt" || status=$?
      if [[ $status != 2 ]] || ! grep -q "^fskrx: " "$work/err.txt"; then
        echo "fskrx $args: status $status, $(cat "$work/err.txt")" >&2
        exit 1
      fi
    done
    exit 0 ;;
  recognise)
    # (At 11025 Hz V.21's correlators hear RTTY through their side lobes; at 48000 Hz the
    # finder hears Bell 103 near V.21's tones.)
    for rate in 8000 11025 48000; do
    for mode in rtty tdd 300 1200 same; do
      [[ $mode == same && $rate != 48000 ]] && continue
      want="THE QUICK BROWN FOX 0123"
      printf '%s\n' "$want" | minimodem --tx -q -R "$rate" -f "$work/$mode.wav" "$mode"
      status=0
      got=$("$build/fskrx" "$work/$mode.wav" 2>"$work/err.txt") || status=$?
      if [[ $mode == same ]]; then
        if [[ $status != 3 ]] || ! grep -q -- "--mode same" "$work/err.txt"; then
          echo "fskrx, no option, on SAME: status $status, $(cat "$work/err.txt")" >&2
          exit 1
        fi
      elif [[ $got != "$want" ]]; then
        echo "fskrx, no option, on $mode at $rate Hz: got '$got' (status $status)" >&2
        exit 1
      elif ! "$build/fskrx" -v "$work/$mode.wav" 2>"$work/v.txt" >/dev/null ||
        ! grep -q "recognised: the $mode mode" "$work/v.txt"; then
        echo "fskrx, no option, on $mode at $rate Hz: another mode recognised" >&2
        exit 1
      fi
    done
    done
    exit 0 ;;
  noise-alone)
    # No keying: refused (status 3) for every mode, nothing on standard output.
    head -c 480000 /dev/zero | "$build/fsknoise" --sigma 3000 --seed 2 >"$work/noise.raw"
    for mode in rtty tdd 300 1200 same callerid; do
      status=0
      "$build/fskrx" --raw --mode "$mode" "$work/noise.raw" >"$work/out.txt" 2>"$work/err.txt" ||
        status=$?
      if [[ $status != 3 || -s $work/out.txt ]] || ! grep -q "no keying" "$work/err.txt"; then
        echo "noise alone, --mode $mode: status $status, output '$(cat "$work/out.txt")'" >&2
        exit 1
      fi
    done
    exit 0 ;;
  *) echo "unknown case $case" >&2; exit 2 ;;
esac
[[ $mode == 300 || $mode == 1200 ]] && text="The quick brown fox jumps over the lazy dog 0123456789."
rate=${rates[$mode]}
printf '%s\n' "$text" | minimodem --tx -q -R "$rate" -f "$work/tx.wav" "$mode"
sox "$work/tx.wav" -t raw -e signed-integer -b 16 -c 1 -L "$work/tx.raw"
if [[ -n $noise ]]; then
  "$build/fsknoise" --snr "${snrs[$mode]}" --seed 5 <"$work/tx.raw" >"$work/in.raw"
else
  cp "$work/tx.raw" "$work/in.raw"
fi
rx=("$build/fskrx" --raw --rate "$rate" --mode "$mode")

# SAME: bytes least significant bit first after the 0xAB preamble, no start or stop bits.
same_bytes() {
  tr -d '.\n' | sed 's/-- FIN$//' | awk '{
    sync = "11010101"; i = index($0, sync sync)
    if (i == 0) exit
    while (substr($0, i, 8) == sync) i += 8
    out = ""
    for (; i + 7 <= length($0); i += 8) {
      v = 0
      for (b = 7; b >= 0; b--) v = v * 2 + substr($0, i + b, 1)
      if (v >= 32 && v < 127) out = out sprintf("%c", v); else if (v == 10) out = out "\n"
    }
    printf "%s", out
  }'
}

case $case in
  save-conditioned)
    "${rx[@]}" --bits --save-conditioned "$work/cond.wav" "$work/in.raw" >"$work/bits.txt"
    sox "$work/cond.wav" -t raw "$work/cond.raw"
    "$build/fskdemod" <"$work/cond.raw" 2>/dev/null >"$work/demod.txt"
    if ! cmp -s "$work/bits.txt" "$work/demod.txt"; then
      echo "fskrx --bits and fskdemod on --save-conditioned's samples differ" >&2
      exit 1
    fi
    exit 0 ;;
  invert)
    got=$("${rx[@]}" --invert "$work/in.raw" 2>/dev/null || true)
    if [[ $got == *"$text"* ]]; then
      echo "--invert on a signal sent the right way round still gave the text" >&2
      exit 1
    fi
    exit 0 ;;
esac
if [[ $mode == same ]]; then
  got=$("${rx[@]}" --bits "$work/in.raw" | same_bytes)
else
  got=$("${rx[@]}" "$work/in.raw")
fi
if [[ $got != "$text" ]]; then
  echo "fskrx --mode $mode ($case): got '$got', want '$text'" >&2
  exit 1
fi
