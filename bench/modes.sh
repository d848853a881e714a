#!/usr/bin/env bash
# The common modes through fskrx --mode against minimodem told the same mode: for each mode,
# a text of about a minute of audio sent by `minimodem --tx` (48000 Hz), white noise added by
# fsknoise at two signal-to-noise ratios (over the whole band, as fsknoise counts it), decoded
# by `minimodem --rx MODE` and by `fskrx --mode MODE`. Prints a Markdown table: the character
# error rate (Levenshtein distance over the text's length) of each, fskrx's also told nothing
# (the mode recognised), and each one's CPU time (user + system, GNU time) per minute of audio.
#   bench/modes.sh [MODE...]      (default: rtty tdd 300 1200 same)
#   FSKRX=PATH  the fskrx to measure (default: build/fskrx)
#   BENCH_DIR   scratch folder (default build/bench-modes)
# SAME's bytes are synchronous: fskrx gives the demodulator's characters, framed here after
# the 0xAB preamble (bytes least significant bit first).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
fskrx=${FSKRX:-$build/fskrx}
dir=${BENCH_DIR:-$build/bench-modes}
mkdir -p "$dir"
modes=("$@")
((${#modes[@]})) || modes=(rtty tdd 300 1200 same)
declare -A snrs=([rtty]="-10 -15" [tdd]="-10 -15" [300]="-3 -8" [1200]="2 -2" [same]="-2 -6"
  [callerid]="2 -2")
declare -A chars=([rtty]=340 [tdd]=340 [300]=1750 [1200]=7000 [same]=3800 [callerid]=7000)

text() { # MODE COUNT: pseudo-words, capitals for Baudot
  /usr/bin/python3 - "$1" "$2" <<'PY'
import random, sys
mode, n = sys.argv[1], int(sys.argv[2])
r = random.Random(sum(map(ord, mode)))
words = [''.join(r.choice('abcdefghijklmnopqrstuvwxyz') for _ in range(r.randint(2, 8)))
         for _ in range(300)]
out = []
while sum(len(w) + 1 for w in out) < n:
    w = str(r.randint(0, 9999)) if r.random() < 0.08 else r.choice(words)
    out.append(w.upper() if mode in ('rtty', 'tdd') else w)
print(' '.join(out)[:n].strip())
PY
}

cer() { # REFERENCE DECODED [same]
  /usr/bin/python3 - "$@" <<'PY'
import sys, Levenshtein
ref = open(sys.argv[1], encoding='latin-1').read().strip()
hyp = open(sys.argv[2], encoding='latin-1').read()
if len(sys.argv) > 3:  # the demodulator's characters: bytes after the 0xAB preamble
    s = hyp.split('\n')[0].replace('.', '')
    sync = format(0xAB, '08b')[::-1]
    i = s.find(sync + sync)
    if i >= 0:
        while s[i:i + 8] == sync:
            i += 8
        hyp = bytes(int(s[j:j + 8][::-1], 2) for j in range(i, len(s) - 7, 8)).decode('latin-1')
    else:
        hyp = ''
hyp = hyp.strip()
print('%.4f' % (Levenshtein.distance(ref, hyp) / len(ref)))
PY
}

cpu() { # OUT CMD...: user + system seconds, the command's stdout to OUT
  local out=$1
  shift
  /usr/bin/time -o "$dir/time" -f '%U %S' "$@" >"$out" 2>/dev/null || true
  awk '{ print $1 + $2 }' "$dir/time"
}

echo "| mode | SNR dB | minimodem CER | fskrx --mode CER | fskrx (no option) CER | minimodem CPU s/min | fskrx --mode CPU s/min |"
echo "|---|---|---|---|---|---|---|"
for mode in "${modes[@]}"; do
  ref=$dir/$mode.txt clean=$dir/$mode.wav
  if [[ ! -s $clean ]]; then
    text "$mode" "${chars[$mode]}" >"$ref"
    minimodem --tx -q -f "$clean" "$mode" <"$ref"
  fi
  seconds=$(soxi -D "$clean")
  for snr in clean ${snrs[$mode]}; do
    wav=$dir/$mode.$snr.wav
    if [[ $snr == clean ]]; then
      wav=$clean
    elif [[ ! -s $wav ]]; then
      sox "$clean" -t raw - | "$build/fsknoise" --snr "$snr" --seed 7 |
        sox -t raw -r 48000 -e signed-integer -b 16 -c 1 - "$wav"
    fi
    tm=$(cpu "$dir/mm.out" minimodem --rx -q -f "$wav" "$mode" || true)
    tf=$(cpu "$dir/fr.out" "$fskrx" --mode "$mode" "$wav" || true)
    extra=()
    [[ $mode == same ]] && extra=(same)
    cm=$(cer "$ref" "$dir/mm.out")
    cf=$(cer "$ref" "$dir/fr.out" "${extra[@]}")
    if [[ $mode == same ]]; then
      cn="(refused: --mode same)"
    else
      "$fskrx" "$wav" >"$dir/fn.out" 2>/dev/null || true
      cn=$(cer "$ref" "$dir/fn.out")
    fi
    printf '| %s | %s | %s | %s | %s | %.2f | %.2f |\n' "$mode" "$snr" "$cm" "$cf" "$cn" \
      "$(awk -v t="$tm" -v s="$seconds" 'BEGIN { print t * 60 / s }')" \
      "$(awk -v t="$tf" -v s="$seconds" 'BEGIN { print t * 60 / s }')"
  done
done
